#pragma once

#include "shared/Presets/FileTableViewPresets.h"
#include "shared/Presets/FileViewControllerPresetsDelegate.h"

#include "platform/ui/UIButton.h"
#include "platform/ui/UIViewController.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

// The preset browser screen: the table of a preset set, buttons for the
// factory and the user set, Save, Import and Close. Presented modally by the
// editor, which sets itself as delegate before the view loads. Save, Import and
// Export reach the delegate only once the screen is gone.
class FileViewControllerPresets : public platform::UIViewController {
public:
    // Not owned: the presenter keeps the delegate.
    std::weak_ptr<FileViewControllerPresetsDelegate> delegate;
    bool hasUserFolder = true;
    bool loadUserFolder = false;

    // The outlets, made with the view.
    QPointer<::FileTableViewPresets> fileTableViewPresets;  // the table outlet
    QPointer<platform::UIButton> closeButton;
    QPointer<platform::UIButton> buttonFactory;
    QPointer<platform::UIButton> buttonUser;
    QPointer<platform::UIButton> buttonSave;
    QPointer<platform::UIButton> buttonImport;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewDidDisappear(bool animated) override;

    // Runs `then` on the main queue once the screen has gone (soon, when it is not
    // on screen): what the presenter must show after a choice, such as why a
    // preset did not load, while the screen still covers it.
    void whenGone(std::function<void()> then);

    void onCloseButton(platform::UIButton* sender);
    void onButtonFactory();
    void onButtonUser();
    void onButtonSave();
    void onButtonImport();

    // Asks before the table deletes its pending file.
    void alertFileDelete();
    // Tells that factory content cannot be deleted.
    void alertFileDelete2();

private:
    void layoutBar();
    // Dismisses the screen; the completion keeps it alive until the report has run.
    void dismissThen(std::function<void(FileViewControllerPresetsDelegate&)> report);

    std::vector<std::function<void()>> whenGone_;
};

#pragma once

#include "platform/ui/UIViewController.h"

#include <QFileDialog>
#include <QPointer>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

class UIDocumentPickerViewController;

enum class UTType { data, folder };

class UIDocumentPickerDelegate {
public:
    virtual ~UIDocumentPickerDelegate() = default;
    virtual void documentPickerDidPickDocumentsAtURLs(UIDocumentPickerViewController&, const std::vector<std::filesystem::path>&) {}
    virtual void documentPickerWasCancelled(UIDocumentPickerViewController&) {}
};

// Picks files or folders with Qt's own (non-native) file dialog, opened when
// the picker is presented and never run modally. With asCopy the delegate
// gets copies in a fresh folder of the temporary folder, not the originals.
// The delegate is not owned.
class UIDocumentPickerViewController : public UIViewController {
public:
    static std::shared_ptr<UIDocumentPickerViewController> forOpeningContentTypes(std::vector<UTType> types, bool asCopy);
    ~UIDocumentPickerViewController() override;

    UIDocumentPickerDelegate* delegate = nullptr;
    bool allowsMultipleSelection = false;
    std::optional<std::filesystem::path> directoryURL;

    // The dialog while the picker is shown (tests answer through it).
    QFileDialog* fileDialog() const { return dialog_.data(); }

    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    UIDocumentPickerViewController(std::vector<UTType> types, bool asCopy);
    void picked(const QStringList& files);
    void cancelled();
    std::optional<std::filesystem::path> copyOf(const std::filesystem::path& original);

    std::vector<UTType> types_;
    bool asCopy_;
    QPointer<QFileDialog> dialog_;
    bool answered_ = false;
};

} // namespace platform

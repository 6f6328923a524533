#pragma once

#include "platform/ui/UIView.h"

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class UIViewController;

struct UIStoryboardSegue {
    std::string identifier;
    UIViewController* source = nullptr;
    std::shared_ptr<UIViewController> destination;
};

// A screen: its view is built on first use by loadView (the programmatic
// builder), then viewDidLoad runs once. The controller owns its root view
// only while that view has no superview; a superview owns it otherwise.
// Presentation is modal and never blocks: the presented view covers the
// presenting one, and completions run on the main queue after the view shows
// or after it is gone.
class UIViewController : public std::enable_shared_from_this<UIViewController> {
public:
    using Completion = std::function<void()>;

    UIViewController();
    virtual ~UIViewController();
    UIViewController(const UIViewController&) = delete;
    UIViewController& operator=(const UIViewController&) = delete;

    UIView* view();
    bool isViewLoaded() const { return !view_.isNull(); }
    void loadViewIfNeeded() { view(); }
    // Gives the controller its root view (loadView calls it).
    void setView(UIView* view);

    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool) {}
    virtual void viewDidAppear(bool) {}
    virtual void viewWillDisappear(bool) {}
    virtual void viewDidDisappear(bool) {}
    virtual void viewDidLayoutSubviews() {}
    virtual void prepareForSegue(const UIStoryboardSegue&, void* sender) { (void)sender; }

    void present(std::shared_ptr<UIViewController> controller, bool animated, Completion completion = nullptr);
    // On a presenting controller: dismisses what it presents. On a presented
    // one: asks its presenter to dismiss it.
    void dismiss(bool animated, Completion completion = nullptr);
    UIViewController* presentingViewController() const { return presenting_; }
    const std::shared_ptr<UIViewController>& presentedViewController() const { return presented_; }

    // The destination's maker stands for the interface file's segue.
    void registerSegue(const std::string& identifier, std::function<std::shared_ptr<UIViewController>()> makeDestination);
    void performSegueWithIdentifier(const std::string& identifier, void* sender);

    void addChildViewController(std::shared_ptr<UIViewController> child);
    void removeFromParentViewController();
    const std::vector<std::shared_ptr<UIViewController>>& childViewControllers() const { return children_; }
    UIViewController* parentViewController() const { return parent_; }

    std::string title;

    // Appearance calls for a view shown or taken away by a window or a container.
    void beginAppearance(bool appearing, bool animated);
    void endAppearance(bool appearing, bool animated);

private:
    QPointer<UIView> view_;
    UIViewController* presenting_ = nullptr;
    UIViewController* parent_ = nullptr;
    std::shared_ptr<UIViewController> presented_;
    std::vector<std::shared_ptr<UIViewController>> children_;
    std::map<std::string, std::function<std::shared_ptr<UIViewController>()>> segues_;
    bool loading_ = false;
};

} // namespace platform

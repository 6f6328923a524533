/*
 * Builds a controller's view on demand and runs modal presentation, segues and the parent-child
 * tree. Controllers hold what they present and their children by shared pointer, while the links
 * back to presenter and parent are raw, so both sides are updated together. A segue ends in the
 * same presentation path as a direct call, which loads the view, places it over the host's and
 * wraps that in the appearance calls. Completions are queued on the main queue.
 */
#include "platform/ui/UIViewController.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/DispatchQueue.h"

namespace platform {

UIViewController::UIViewController() = default;

UIViewController::~UIViewController() {
    // A child or presented controller may be kept alive by another holder, so its raw link back is
    // cleared before this one goes.
    for (auto& child : children_) child->parent_ = nullptr;
    if (presented_) presented_->presenting_ = nullptr;
    if (view_) {
        // The observer captures this controller, and a view left in a superview can outlive it.
        view_->setLayoutObserver(nullptr);
        view_->setOwnedByController(false);
        if (view_->parentWidget() == nullptr) delete view_.data();
    }
}

UIView* UIViewController::view() {
    // The loading flag stops recursion: a loadView that calls view() before setting one gets null
    // back. If a superview has deleted the view, the guarded pointer is null and the next call
    // builds a new one.
    if (!view_ && !loading_) {
        loading_ = true;
        loadView();
        if (!view_) setView(new UIView());
        loading_ = false;
        viewDidLoad();
    }
    return view_.data();
}

void UIViewController::setView(UIView* view) {
    // Without this return, setting the same parentless view again would delete it and then store
    // it.
    if (view_ == view) return;
    if (view_) {
        view_->setLayoutObserver(nullptr);
        view_->setOwnedByController(false);
        if (view_->parentWidget() == nullptr) delete view_.data();
    }
    view_ = view;
    if (view_) {
        view_->setOwnedByController(true);
        view_->setLayoutObserver([this] { viewDidLayoutSubviews(); });
    }
}

void UIViewController::loadView() { setView(new UIView()); }

void UIViewController::beginAppearance(bool appearing, bool animated) {
    appearing ? viewWillAppear(animated) : viewWillDisappear(animated);
}

void UIViewController::endAppearance(bool appearing, bool animated) {
    appearing ? viewDidAppear(animated) : viewDidDisappear(animated);
}

void UIViewController::present(std::shared_ptr<UIViewController> controller, bool animated, Completion completion) {
    if (!controller) return;
    if (presented_) {
        Console::writeLine("UIViewController::present() : WARNING: Attempt to present a view controller while one is "
                           "already presented; ignored.");
        return;
    }
    if (controller->presenting_ != nullptr || controller.get() == this) {
        Console::writeLine("UIViewController::present() : WARNING: The view controller is already presented; ignored.");
        return;
    }
    UIView* host = view();
    // Both links are set before the view loads, so viewDidLoad can already see its presenter, and
    // a nested present() on this controller is refused.
    presented_ = controller;
    controller->presenting_ = this;
    UIView* shown = controller->view();
    controller->beginAppearance(true, animated);
    host->addSubview(shown);
    shown->setCoversWhatLiesBehind(true);
    // The frame fits the view at once; the four edge constraints keep it fitted when the host is
    // resized later.
    shown->setFrame(host->bounds());
    shown->setTranslatesAutoresizingMaskIntoConstraints(false);
    NSLayoutConstraint::activateConstraints({shown->topAnchor().constraintEqualToAnchor(host->topAnchor()),
                                             shown->leadingAnchor().constraintEqualToAnchor(host->leadingAnchor()),
                                             shown->bottomAnchor().constraintEqualToAnchor(host->bottomAnchor()),
                                             shown->trailingAnchor().constraintEqualToAnchor(host->trailingAnchor())});
    shown->raise();
    shown->setFocus();
    controller->endAppearance(true, animated);
    if (completion) DispatchQueue::main().async(std::move(completion));
}

void UIViewController::dismiss(bool animated, Completion completion) {
    if (!presented_) {
        if (presenting_ != nullptr) {
            presenting_->dismiss(animated, std::move(completion));
        } else if (completion) {
            DispatchQueue::main().async(std::move(completion));
        }
        return;
    }
    // What the presented controller presents goes first.
    auto controller = presented_;
    // If A presents B and B presents C, dismissing on A first has B remove C, unanimated, then
    // removes B.
    if (controller->presented_) controller->dismiss(false);
    controller->beginAppearance(false, animated);
    if (UIView* shown = controller->view_.data()) {
        // Without a superview the view belongs to its controller again, so it can be presented
        // anew.
        shown->setParent(nullptr);
        shown->setCoversWhatLiesBehind(false);
        shown->hide();
    }
    // Cleared before the final appearance call, so viewDidDisappear can already present something
    // else here; the local pointer keeps the controller alive until then.
    presented_.reset();
    controller->presenting_ = nullptr;
    controller->endAppearance(false, animated);
    if (completion) DispatchQueue::main().async(std::move(completion));
}

void UIViewController::registerSegue(const std::string& identifier,
                                     std::function<std::shared_ptr<UIViewController>()> makeDestination) {
    segues_[identifier] = std::move(makeDestination);
}

void UIViewController::performSegueWithIdentifier(const std::string& identifier, void* sender) {
    const auto it = segues_.find(identifier);
    if (it == segues_.end() || !it->second) {
        Console::writeLine("UIViewController::performSegue() : ERROR: No segue with identifier '" + identifier + "'.");
        return;
    }
    UIStoryboardSegue segue{identifier, this, it->second()};
    if (!segue.destination) return;
    // Runs before present() asks for the destination's view, so values set here are ready for
    // viewDidLoad unless the maker has loaded the view already.
    prepareForSegue(segue, sender);
    present(segue.destination, true);
}

void UIViewController::addChildViewController(std::shared_ptr<UIViewController> child) {
    if (!child || child.get() == this) return;
    // Leaving the old parent first keeps a child in one list only; adding it again to the same
    // parent moves it to the end.
    child->removeFromParentViewController();
    child->parent_ = this;
    children_.push_back(std::move(child));
}

void UIViewController::removeFromParentViewController() {
    if (parent_ == nullptr) return;
    auto* parent = parent_;
    parent_ = nullptr;
    // Keeps this controller alive until the end of the call.
    auto self = weak_from_this().lock();
    std::erase_if(parent->children_, [this](const auto& child) { return child.get() == this; });
}

} // namespace platform

#include "platform/ui/UIWindow.h"

#include <cmath>

namespace platform {

UIWindow::UIWindow(const CGRect& frame) {
    setGeometry(static_cast<int>(std::lround(frame.minX())), static_cast<int>(std::lround(frame.minY())),
                static_cast<int>(std::lround(frame.width())), static_cast<int>(std::lround(frame.height())));
}

UIWindow::~UIWindow() {
    if (root_ && root_->isViewLoaded()) {
        root_->view()->setParent(nullptr);
        root_->endAppearance(false, false);
    }
}

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller) {
    if (root_ && root_->isViewLoaded()) {
        root_->beginAppearance(false, false);
        root_->view()->setParent(nullptr);
        root_->endAppearance(false, false);
    }
    root_ = std::move(controller);
    if (!root_) return;
    UIView* view = root_->view();
    root_->beginAppearance(true, false);
    view->setParent(this);
    fitRootView();
    view->show();
    root_->endAppearance(true, false);
}

void UIWindow::makeKeyAndVisible() {
    show();
    activateWindow();
}

void UIWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitRootView();
}

void UIWindow::fitRootView() {
    if (root_ && root_->isViewLoaded()) root_->view()->setFrame({0, 0, double(width()), double(height())});
}

} // namespace platform

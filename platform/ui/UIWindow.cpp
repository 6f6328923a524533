#include "platform/ui/UIWindow.h"

#include <QScreen>

#include <cmath>

namespace platform {

// A window asked for at the origin is placed by the window manager; elsewhere,
// the place is its frame's. Placing the client instead would push a frame that a
// window manager adds above and left of it off the screen, title bar and all.
UIWindow::UIWindow(const CGRect& frame) {
    resize(static_cast<int>(std::lround(frame.width())), static_cast<int>(std::lround(frame.height())));
    const QPoint origin(static_cast<int>(std::lround(frame.minX())), static_cast<int>(std::lround(frame.minY())));
    if (!origin.isNull()) move(origin);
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
    setWindowTitle(QString::fromStdString(root_->title));
    UIView* view = root_->view();
    root_->beginAppearance(true, false);
    view->setParent(this);
    fitRootView();
    view->show();
    root_->endAppearance(true, false);
}

// A window asked for larger than the screen opens as large as the screen's free
// area allows, so that none of it lies out of reach.
void UIWindow::makeKeyAndVisible() {
    if (const QScreen* display = screen()) resize(size().boundedTo(display->availableGeometry().size()));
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

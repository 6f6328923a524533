#include "platform/ui/UIWindow.h"

#include <QScreen>

#include <algorithm>

#include <cmath>

namespace platform {

// A window asked for at the origin is placed by the window manager; elsewhere,
// the place is its frame's. Placing the client instead would push a frame that a
// window manager adds above and left of it off the screen, title bar and all.
UIWindow::UIWindow(const CGRect& frame) {
    resize(static_cast<int>(std::lround(frame.width())), static_cast<int>(std::lround(frame.height())));
    const QPoint origin(static_cast<int>(std::lround(frame.minX())), static_cast<int>(std::lround(frame.minY())));
    centred_ = origin.isNull();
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

QRect UIWindow::fittedClientGeometry(const QRect& freeArea, const QMargins& frame, const QSize& wanted,
                                     const QSize& minimum) {
    const QSize room(freeArea.width() - frame.left() - frame.right(), freeArea.height() - frame.top() - frame.bottom());
    const QSize client = wanted.boundedTo(room).expandedTo(minimum);
    const QSize outer = client.grownBy(frame);
    const QPoint corner(freeArea.x() + std::max(0, (freeArea.width() - outer.width()) / 2),
                        freeArea.y() + std::max(0, (freeArea.height() - outer.height()) / 2));
    return QRect(corner + QPoint(frame.left(), frame.top()), client);
}

void UIWindow::makeKeyAndVisible() {
    wanted_ = size();
    fitToScreen();
    awaitingFrame_ = true;
    show();
    activateWindow();
}

// Client and frame both: a top-level widget moves by its frame's corner.
void UIWindow::fitToScreen() {
    const QScreen* display = screen();
    if (!display) return;
    const QMargins frame(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                         frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom());
    const QRect freeArea = display->availableGeometry();
    const QRect client = fittedClientGeometry(freeArea, frame, wanted_, minimumSize());
    resize(client.size());
    if (centred_ || !freeArea.contains(frameGeometry()))
        move(client.topLeft() - QPoint(frame.left(), frame.top()));
}

void UIWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitRootView();
}

// The window manager's frame shows in the window's position: the first move that
// finds one fits the window to it; later moves are the user's.
void UIWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (!awaitingFrame_ || frameGeometry() == geometry()) return;
    awaitingFrame_ = false;
    fitToScreen();
}

void UIWindow::fitRootView() {
    if (root_ && root_->isViewLoaded()) root_->view()->setFrame({0, 0, double(width()), double(height())});
}

} // namespace platform

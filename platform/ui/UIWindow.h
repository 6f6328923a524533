#pragma once

#include "platform/ui/UIViewController.h"

#include <QWidget>

#include <memory>

namespace platform {

// A top-level window showing its root controller's view over its whole area.
class UIWindow : public QWidget {
public:
    explicit UIWindow(const CGRect& frame = {0, 0, 1024, 768});
    ~UIWindow() override;

    const std::shared_ptr<UIViewController>& rootViewController() const { return root_; }
    void setRootViewController(std::shared_ptr<UIViewController> controller);
    // Shows the window with its whole frame inside the screen's free area: a window
    // asked for larger is made smaller (not below its minimum size), and a window
    // asked for at the origin is centred. The frame a window manager adds is known
    // only once it has framed the window; the window is fitted again then.
    void makeKeyAndVisible();

    // The client area that a window wanting `wanted` gets inside `freeArea` when its
    // frame adds `frame` around it: the whole frame inside, centred.
    static QRect fittedClientGeometry(const QRect& freeArea, const QMargins& frame, const QSize& wanted,
                                      const QSize& minimum);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void fitRootView();
    void fitToScreen();
    std::shared_ptr<UIViewController> root_;
    QSize wanted_;
    bool centred_ = false;
    bool awaitingFrame_ = false;
};

} // namespace platform

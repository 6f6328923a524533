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
    void makeKeyAndVisible();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitRootView();
    std::shared_ptr<UIViewController> root_;
};

} // namespace platform

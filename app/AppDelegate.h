#pragma once

#include "platform/ui/UIApplication.h"
#include "platform/ui/UIWindow.h"

#include <memory>

// The application's delegate: launching gives the window the application's icon
// and name for the desktop and starts the help program once the window is first
// drawn, and no change of the application's state needs work of its own.
class AppDelegate : public platform::UIApplicationDelegate {
public:
    static const char* const kDesktopFileName;

    std::shared_ptr<platform::UIWindow> window() const override { return window_; }
    void setWindow(std::shared_ptr<platform::UIWindow> window) override { window_ = std::move(window); }

    bool didFinishLaunchingWithOptions(platform::UIApplication& application, const LaunchOptions& options) override;
    void applicationWillResignActive(platform::UIApplication& application) override;
    void applicationDidEnterBackground(platform::UIApplication& application) override;
    void applicationWillEnterForeground(platform::UIApplication& application) override;
    void applicationDidBecomeActive(platform::UIApplication& application) override;
    void applicationWillTerminate(platform::UIApplication& application) override;

private:
    std::shared_ptr<platform::UIWindow> window_;
};

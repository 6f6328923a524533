#pragma once

#include "platform/foundation/Value.h"
#include "platform/ui/UIViewController.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

class UIApplication;
class UIWindow;

enum class UIApplicationState { active, inactive, background };

// What the application tells its delegate about its life. The window is the
// one the platform made for the initial scene.
class UIApplicationDelegate {
public:
    using LaunchOptions = Value::Dictionary;

    virtual ~UIApplicationDelegate() = default;

    virtual std::shared_ptr<UIWindow> window() const { return nullptr; }
    virtual void setWindow(std::shared_ptr<UIWindow>) {}

    virtual bool didFinishLaunchingWithOptions(UIApplication&, const LaunchOptions&) { return true; }
    virtual void applicationWillResignActive(UIApplication&) {}
    virtual void applicationDidEnterBackground(UIApplication&) {}
    virtual void applicationWillEnterForeground(UIApplication&) {}
    virtual void applicationDidBecomeActive(UIApplication&) {}
    virtual void applicationWillTerminate(UIApplication&) {}
};

// The running application: opens URLs with the desktop's opener (xdg-open), never a
// shell, and tells its delegate (not owned) how its state changes.
class UIApplication {
public:
    using OpenURLHandler = std::function<bool(const std::string& url)>;

    static UIApplication& shared();

    // Hands the address to the handler installed (tests) or to the desktop; the
    // completion gets whether it was opened, on the main queue.
    void open(const std::string& url, std::function<void(bool)> completion = nullptr);
    void setOpenURLHandler(OpenURLHandler handler) { handler_ = std::move(handler); }

    UIApplicationDelegate* delegate() const { return delegate_; }
    void setDelegate(UIApplicationDelegate* delegate) { delegate_ = delegate; }

    // Inactive while launching. A change tells the delegate what happened on the
    // way: leaving active resigns first, reaching the foreground from the
    // background enters it first.
    UIApplicationState applicationState() const { return state_; }
    void setApplicationState(UIApplicationState state);
    // Qt's loop is ending.
    void willTerminate();

private:
    OpenURLHandler handler_;
    UIApplicationDelegate* delegate_ = nullptr;
    UIApplicationState state_ = UIApplicationState::inactive;
};

// Makes the QApplication, the delegate and a window showing the initial scene,
// tells the delegate that launching finished and runs Qt's loop, which serves
// the main run loop; returns the exit code. Either maker may be empty.
int UIApplicationMain(int argc, char** argv, const std::function<std::shared_ptr<UIApplicationDelegate>()>& makeDelegate,
                      const std::function<std::shared_ptr<UIViewController>()>& makeInitialController);

} // namespace platform

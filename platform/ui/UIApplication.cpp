/*
 * Runs a Qt application behind one shared object that reports to a delegate. UIApplicationMain
 * sets up Qt, the main run loop, the delegate and the window, then blocks in Qt's loop until it
 * ends. Qt's state signal passes through stateOf to setApplicationState, which turns a real change
 * into delegate calls. URLs take a separate path: they are parsed first, then go to the installed
 * handler or to a spawned opener.
 */
#include "platform/ui/UIApplication.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/MainLoopPump.h"
#include "platform/ui/UIWindow.h"

#include <QApplication>
#include <QUrl>

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace platform {

namespace {

// Hands the address to the desktop's opener as one argument. posix_spawn starts it
// without copying this process (a fork would make every page of the audio thread's
// copy-on-write while it runs), and a thread of its own reaps it.
bool openWithDesktop(const std::string& url) {
    // The argument array needs writable char pointers, hence the local strings. They only have to
    // last until the spawn call returns.
    std::string program = "xdg-open";
    std::string address = url;
    char* arguments[] = {program.data(), address.data(), nullptr};
    pid_t child = 0;
    // True means that the opener was started, not that it managed to show the address.
    if (::posix_spawnp(&child, program.c_str(), nullptr, nullptr, arguments, environ) != 0)
        return false;
    std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
    return true;
}

UIApplicationState stateOf(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive: return UIApplicationState::active;
    case Qt::ApplicationInactive: return UIApplicationState::inactive;
    // Hidden and suspended both count as background.
    default: return UIApplicationState::background;
    }
}

} // namespace

UIApplication& UIApplication::shared() {
    static UIApplication application;
    return application;
}

void UIApplication::open(const std::string& url, std::function<void(bool)> completion) {
    // Text without a scheme, such as "docs/page", can parse as a valid relative URL, so the scheme
    // is checked as well. A refused address still reaches the completion, with false.
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    bool opened = false;
    if (address.isValid() && !address.scheme().isEmpty())
        opened = handler_ ? handler_(address.toString().toStdString()) : openWithDesktop(address.toString().toStdString());
    if (completion) DispatchQueue::main().async([completion = std::move(completion), opened] { completion(opened); });
}

void UIApplication::setApplicationState(UIApplicationState state) {
    const UIApplicationState previous = state_;
    if (state == previous) return;
    // Stored before the delegate is called, so even the "will" calls already see the new state.
    // Going from active to background gives resign, then entered background; coming back gives
    // will enter foreground, then became active.
    state_ = state;
    if (delegate_ == nullptr) return;
    if (previous == UIApplicationState::active) delegate_->applicationWillResignActive(*this);
    if (previous == UIApplicationState::background) delegate_->applicationWillEnterForeground(*this);
    if (state == UIApplicationState::background) delegate_->applicationDidEnterBackground(*this);
    if (state == UIApplicationState::active) delegate_->applicationDidBecomeActive(*this);
}

void UIApplication::willTerminate() {
    if (delegate_ != nullptr) delegate_->applicationWillTerminate(*this);
}

int UIApplicationMain(int argc, char** argv, const std::function<std::shared_ptr<UIApplicationDelegate>()>& makeDelegate,
                      const std::function<std::shared_ptr<UIViewController>()>& makeInitialController) {
    QApplication application(argc, argv);
    RunLoop::main().bindToCurrentThread();

    MainLoopPump pump;

    auto& shared = UIApplication::shared();
    std::shared_ptr<UIApplicationDelegate> delegate = makeDelegate ? makeDelegate() : nullptr;
    // Only a raw pointer is stored; the local shared_ptr keeps the delegate alive while the loop
    // runs.
    shared.setDelegate(delegate.get());
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &application,
                     [&shared](Qt::ApplicationState state) { shared.setApplicationState(stateOf(state)); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application, [&shared] { shared.willTerminate(); });

    auto window = std::make_shared<UIWindow>();
    // The root controller is in place before the delegate receives the window, and the window is
    // shown only after the delegate has finished launching.
    window->setRootViewController(makeInitialController ? makeInitialController() : nullptr);
    if (delegate) {
        delegate->setWindow(window);
        delegate->didFinishLaunchingWithOptions(shared, {});
    }
    window->makeKeyAndVisible();
    const int code = application.exec();
    // The controller goes while the delegate still exists, and the shared pointer is cleared
    // before the delegate is released, so it never dangles. Everything here is let go before the
    // QApplication, which was declared first and is destroyed last.
    window->setRootViewController(nullptr);
    shared.setDelegate(nullptr);
    delegate.reset();
    window.reset();
    return code;
}

} // namespace platform

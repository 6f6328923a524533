#include "platform/ui/UIApplication.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/MainLoopPump.h"
#include "platform/ui/UIWindow.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>


namespace platform {

namespace {

UIApplicationState stateOf(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive: return UIApplicationState::active;
    case Qt::ApplicationInactive: return UIApplicationState::inactive;
    default: return UIApplicationState::background;
    }
}

} // namespace

UIApplication& UIApplication::shared() {
    static UIApplication application;
    return application;
}

void UIApplication::open(const std::string& url, std::function<void(bool)> completion) {
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    bool opened = false;
    if (address.isValid() && !address.scheme().isEmpty())
        opened = handler_ ? handler_(address.toString().toStdString()) : QDesktopServices::openUrl(address);
    if (completion) DispatchQueue::main().async([completion = std::move(completion), opened] { completion(opened); });
}

void UIApplication::setApplicationState(UIApplicationState state) {
    const UIApplicationState previous = state_;
    if (state == previous) return;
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
    shared.setDelegate(delegate.get());
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &application,
                     [&shared](Qt::ApplicationState state) { shared.setApplicationState(stateOf(state)); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application, [&shared] { shared.willTerminate(); });

    auto window = std::make_shared<UIWindow>();
    window->setRootViewController(makeInitialController ? makeInitialController() : nullptr);
    if (delegate) {
        delegate->setWindow(window);
        delegate->didFinishLaunchingWithOptions(shared, {});
    }
    window->makeKeyAndVisible();
    const int code = application.exec();
    window->setRootViewController(nullptr);
    shared.setDelegate(nullptr);
    delegate.reset();
    window.reset();
    return code;
}

} // namespace platform

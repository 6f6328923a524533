#include "platform/ui/UIApplication.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIWindow.h"

#include <QApplication>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace platform {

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

int UIApplicationMain(int argc, char** argv, const std::function<std::shared_ptr<UIViewController>()>& makeRootController) {
    QApplication application(argc, argv);
    RunLoop::main().bindToCurrentThread();

    // Qt's loop serves the main run loop: a single-shot timer set to the next
    // thing due, so nothing spins while the loop is idle.
    QTimer pump;
    pump.setSingleShot(true);
    QObject::connect(&pump, &QTimer::timeout, &pump, [&pump] {
        RunLoop::main().runDue();
        const double wait = RunLoop::main().secondsUntilNextEvent();
        pump.start(static_cast<int>(std::clamp(std::ceil(wait * 1000.0), 1.0, 5.0)));
    });
    pump.start(0);

    UIWindow window;
    window.setRootViewController(makeRootController ? makeRootController() : nullptr);
    window.makeKeyAndVisible();
    const int code = application.exec();
    window.setRootViewController(nullptr);
    return code;
}

} // namespace platform

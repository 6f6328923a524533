#include "app/AppDelegate.h"

#include "platform/foundation/Bundle.h"
#include "platform/web/WKProcessPool.h"

#include <QGuiApplication>
#include <QIcon>

const char* const AppDelegate::kDesktopFileName = "kov-qz-flanger";

// The window shows the application's icon, and desktops match it to the
// application's desktop entry by name. The help program, which runs the help's
// web engine in a process of its own, starts once the window's first frame is on
// screen, before anything can play: the window answers all the while, and the
// first Help finds it up.
bool AppDelegate::didFinishLaunchingWithOptions(platform::UIApplication&, const LaunchOptions&) {
    QGuiApplication::setDesktopFileName(kDesktopFileName);
    if (qGuiApp && window_)
        platform::WKProcessPool::shared().startAfterFirstFrame(*window_);
    if (const auto icon = platform::Bundle::mainBundle().URLForResource("AppIcon", "png"); icon && qGuiApp) {
        QGuiApplication::setWindowIcon(QIcon(QString::fromStdString(icon->string())));
        if (window_)
            window_->setWindowIcon(QGuiApplication::windowIcon());
    }
    return true;
}

// Playback goes on while the window is not in front; the main screen stops it
// and takes the unit out when it goes away at quit.
void AppDelegate::applicationWillResignActive(platform::UIApplication&) {}

void AppDelegate::applicationDidEnterBackground(platform::UIApplication&) {}

void AppDelegate::applicationWillEnterForeground(platform::UIApplication&) {}

void AppDelegate::applicationDidBecomeActive(platform::UIApplication&) {}

void AppDelegate::applicationWillTerminate(platform::UIApplication&) {}

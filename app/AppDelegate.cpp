#include "app/AppDelegate.h"

#include "platform/foundation/Bundle.h"
#include "platform/web/WKWebView.h"

#include <QGuiApplication>
#include <QIcon>

const char* const AppDelegate::kDesktopFileName = "kov-qz-flanger";

// The window shows the application's icon, and desktops match it to the
// application's desktop entry by name. The help's web engine forks its processes
// from this one once the window's first frame is on screen, before anything can
// play (a fork while a loop plays costs the audio thread a dropout) and after the
// window shows (starting them holds the main thread for seconds on a busy machine).
bool AppDelegate::didFinishLaunchingWithOptions(platform::UIApplication&, const LaunchOptions&) {
    QGuiApplication::setDesktopFileName(kDesktopFileName);
    if (qGuiApp && window_)
        platform::WKWebView::startEngineProcessesAfterFirstFrame(*window_);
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

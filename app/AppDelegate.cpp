#include "app/AppDelegate.h"

#include "platform/foundation/Bundle.h"
#include "platform/web/WKWebView.h"

#include <QGuiApplication>
#include <QIcon>

const char* const AppDelegate::kDesktopFileName = "kov-qz-flanger";

// The window shows the application's icon, and desktops match it to the
// application's desktop entry by name. The help's web engine forks its processes
// from this one now, before the window shows and anything can play: a fork while
// a loop plays costs the audio thread a dropout.
bool AppDelegate::didFinishLaunchingWithOptions(platform::UIApplication&, const LaunchOptions&) {
    QGuiApplication::setDesktopFileName(kDesktopFileName);
    if (qGuiApp)
        platform::WKWebView::startEngineProcesses();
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

#include "app/AppDelegate.h"

bool AppDelegate::didFinishLaunchingWithOptions(platform::UIApplication&, const LaunchOptions&) { return true; }

// Playback goes on while the window is not in front; the main screen stops it
// and takes the unit out when it goes away at quit.
void AppDelegate::applicationWillResignActive(platform::UIApplication&) {}

void AppDelegate::applicationDidEnterBackground(platform::UIApplication&) {}

void AppDelegate::applicationWillEnterForeground(platform::UIApplication&) {}

void AppDelegate::applicationDidBecomeActive(platform::UIApplication&) {}

void AppDelegate::applicationWillTerminate(platform::UIApplication&) {}

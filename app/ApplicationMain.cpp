/*
 * Runs the application under the platform's main loop, handing it factories for the delegate and
 * the first screen.
 */
#include "app/ApplicationMain.h"

#include "app/AppDelegate.h"
#include "app/interface/ViewController.h"
#include "platform/ui/UIApplication.h"

#include <memory>

int applicationMain(int argc, char** argv) {
    platform::UIApplicationMain(argc, argv, [] { return std::make_shared<AppDelegate>(); },
                                [] { return std::make_shared<ViewController>(); });
    return 0;
}

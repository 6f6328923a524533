#include "app/AppDelegate.h"
#include "app/interface/ViewController.h"
#include "platform/ui/UIApplication.h"
#include "platform/web/WKWebView.h"

#include <memory>

int main(int argc, char** argv) {
    platform::WKWebView::prepareProcess();
    platform::UIApplicationMain(argc, argv, [] { return std::make_shared<AppDelegate>(); },
                                [] { return std::make_shared<ViewController>(); });
    return 0;
}

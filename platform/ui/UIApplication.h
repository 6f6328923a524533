#pragma once

#include "platform/ui/UIViewController.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

// The running application: opens URLs with the desktop's handler, never a shell.
class UIApplication {
public:
    using OpenURLHandler = std::function<bool(const std::string& url)>;

    static UIApplication& shared();

    // Hands the address to the handler installed (tests) or to the desktop; the
    // completion gets whether it was opened, on the main queue.
    void open(const std::string& url, std::function<void(bool)> completion = nullptr);
    void setOpenURLHandler(OpenURLHandler handler) { handler_ = std::move(handler); }

private:
    OpenURLHandler handler_;
};

// Makes the QApplication, shows the root controller in a window and runs Qt's
// loop, which serves the main run loop; returns the exit code.
int UIApplicationMain(int argc, char** argv, const std::function<std::shared_ptr<UIViewController>()>& makeRootController);

} // namespace platform

#include "app/AppDelegate.h"
#include "app/interface/HelpViewController.h"
#include "platform/foundation/Console.h"
#include "platform/ui/UIWindow.h"
#include "tests/app/HelpPages.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

namespace {


} // namespace

// The help's web engine forks its helper processes from the application's own, and
// a fork write-protects every page of a process: an audio thread playing then takes
// page faults and waits on the memory map, a dropout at the first Help. Starting the
// engine holds the main thread until its processes answer (seconds on a busy
// machine), so the launch does not start it: the window's first frame does, before
// anything can play, and opening the help and loading its pages forks nothing more.
TEST(HelpEngineAtLaunch, TheWindowsFirstFrameForksTheEnginesProcessesAndTheHelpForksNoneLater) {
    ASSERT_TRUE(app_test::webEngineProcessPrepared);
    test_support::qtApplication();
    if (!test_support::childProcesses().empty())
        GTEST_SKIP() << "Something started processes in this test process before: run this suite on its own.";

    AppDelegate delegate;
    auto window = std::make_shared<platform::UIWindow>(platform::CGRect(0, 0, 800, 600));
    window->setRootViewController(std::make_shared<platform::UIViewController>());
    delegate.setWindow(window);
    ASSERT_TRUE(delegate.didFinishLaunchingWithOptions(platform::UIApplication::shared(), {}));
    EXPECT_TRUE(test_support::childProcesses().empty()) << "the launch started the web engine before the window showed";
    window->makeKeyAndVisible();
    EXPECT_TRUE(test_support::childProcesses().empty()) << "showing the window started the web engine before its first frame";
    ASSERT_TRUE(app_test::serveWebEngineUntil([] { return !test_support::childProcesses().empty(); }))
        << "the window's first frame started no process of the web engine";
    ASSERT_TRUE(window->windowHandle() && window->windowHandle()->isExposed());
    const auto atLaunch = test_support::childProcesses();

    platform::ScopedConsoleCapture console;
    auto help = std::make_shared<HelpViewController>();
    help->loadViewIfNeeded();
    help->viewWillAppear(false);  // as Help opens it: the page on the controls
    QWebEnginePage& page = *help->webView()->engineView()->page();
    struct Load {
        const char* title;
        std::function<void()> next;
    };
    const Load loads[] = {
        {"KOV QZ Flanger: the controls", [] {}},
        {"KOV QZ Flanger", [&] { help->navigateWeb(); }},
        {"KOV QZ Flanger: the host application", [&] { help->loadHelpHtml(); }},
    };
    for (const auto& load : loads) {
        SCOPED_TRACE(load.title);
        load.next();
        ASSERT_TRUE(app_test::serveWebEngineUntil([&] { return page.title() == load.title; }))
            << page.title().toStdString();
        EXPECT_EQ(test_support::childProcesses(), atLaunch);
    }
}

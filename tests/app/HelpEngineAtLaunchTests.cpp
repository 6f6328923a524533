#include "app/AppDelegate.h"
#include "app/interface/HelpViewController.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/UIWindow.h"
#include "platform/web/WKProcessPool.h"
#include "tests/app/HelpPages.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/FirstFrame.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <QWindow>

#include <signal.h>

#include <functional>
#include <string>

// The help's web engine runs in the help program, a process of its own: starting
// it in this one held the main thread for seconds on a busy machine, and it forked
// its helpers from this process, where a fork write-protects every page and costs
// a playing audio thread a dropout. The launch starts the program once the window's
// first frame is drawn, before anything can play and not before (the program's start
// would take the processor from that frame); opening the help and loading its pages
// then starts no process from this one. A program an earlier test started is ended
// first, so that every run, in any order, sees a launch's own start.
TEST(HelpEngineAtLaunch, TheWindowsFirstFrameStartsTheHelpProgramAndTheHelpStartsNoProcessLater) {
    test_support::qtApplication();
    platform::ScopedConsoleCapture console;
    platform::WKProcessPool& pool = platform::WKProcessPool::shared();
    if (pool.isRunning()) {
        ::kill(pool.processIdentifier(), SIGKILL);
        ASSERT_TRUE(app_test::serveHelpProgramUntil([&] { return !pool.isRunning(); }));
    }

    AppDelegate delegate;
    auto window = std::make_shared<platform::UIWindow>(platform::CGRect(0, 0, 800, 600));
    window->setRootViewController(std::make_shared<platform::UIViewController>());
    delegate.setWindow(window);
    ASSERT_TRUE(delegate.didFinishLaunchingWithOptions(platform::UIApplication::shared(), {}));
    EXPECT_FALSE(pool.isRunning()) << "the launch started the help program before the window showed";
    const test_support::FirstFrame firstFrame(*window, [&] { return pool.isRunning(); });
    window->makeKeyAndVisible();
    EXPECT_FALSE(pool.isRunning()) << "showing the window started the help program before its first frame";
    ASSERT_TRUE(app_test::serveHelpProgramUntil([&] { return pool.isRunning(); }))
        << "the window's first frame started no help program";
    ASSERT_TRUE(firstFrame.probed()) << "the help program started before the window's first frame was drawn";
    EXPECT_FALSE(*firstFrame.probed()) << "the help program ran when the window's first frame was drawn";
    ASSERT_TRUE(window->windowHandle() && window->windowHandle()->isExposed());
    const auto atLaunch = test_support::childProcesses();
    EXPECT_TRUE(atLaunch.contains(std::to_string(pool.processIdentifier())));

    auto help = std::make_shared<HelpViewController>();
    help->loadViewIfNeeded();
    help->viewWillAppear(false);  // as Help opens it: the page on the controls
    struct Load {
        const char* title;
        std::function<void()> next;
    };
    const Load loads[] = {
        {"KOV QZ Flanger: the controls", [] {}},
        {"KOV QZ Flanger", [&] { help->navigateWeb(); }},
        {"KOV QZ Flanger: the host application", [&] { help->loadHelpHtml(); }},
    };
    const platform::WKWebView& pages = *help->webView();
    for (const auto& load : loads) {
        SCOPED_TRACE(load.title);
        load.next();
        ASSERT_TRUE(app_test::serveHelpProgramUntil([&] { return !pages.isLoading() && pages.title() == load.title; }))
            << pages.title().value_or("no title");
        EXPECT_EQ(test_support::childProcesses(), atLaunch);
    }
}

// Starting the help program leaves this process as it was for the thread sanitizer:
// a value the main thread hands to a serial queue's thread and back is no race.
TEST(HelpEngineAtLaunch, StartingTheHelpProgramLeavesTheThreadSanitizerSeeing) {
    test_support::qtApplication();
    platform::WKProcessPool pool("/bin/true");
    ASSERT_TRUE(pool.start()) << pool.failure();
    platform::DispatchQueue queue("help program start");
    int handedOver = 1;
    queue.sync([&] { ++handedOver; });
    ++handedOver;
    EXPECT_EQ(handedOver, 3);
}

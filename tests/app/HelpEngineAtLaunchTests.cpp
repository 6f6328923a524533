#include "app/AppDelegate.h"
#include "app/interface/HelpViewController.h"
#include "platform/foundation/Console.h"
#include "tests/app/HelpPages.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <QWebEnginePage>
#include <QWebEngineView>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

namespace {

// The processes forked from this one (by any of its threads) that still run.
std::set<std::string> forkedFromHere() {
    std::set<std::string> children;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        for (std::string child; list >> child;)
            children.insert(child);
    }
    return children;
}

} // namespace

// The help's web engine forks its helper processes from the application's own, and
// a fork write-protects every page of a process: an audio thread playing then takes
// page faults and waits on the memory map, a dropout at the first Help. Launching
// forks them, before the window shows and anything can play; opening the help
// and loading its pages forks nothing more from here.
TEST(HelpEngineAtLaunch, LaunchingForksTheEnginesProcessesAndTheHelpForksNoneLater) {
    ASSERT_TRUE(app_test::webEngineProcessPrepared);
    test_support::qtApplication();
    if (!forkedFromHere().empty())
        GTEST_SKIP() << "Something started processes in this test process before: run this suite on its own.";

    AppDelegate delegate;
    ASSERT_TRUE(delegate.didFinishLaunchingWithOptions(platform::UIApplication::shared(), {}));
    const auto atLaunch = forkedFromHere();
    EXPECT_FALSE(atLaunch.empty()) << "the launch started no process of the web engine";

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
        EXPECT_EQ(forkedFromHere(), atLaunch);
    }
}

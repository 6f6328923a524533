#include "tests/support/ChildProcesses.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitForState.h"
#include "tests/x11/X11Session.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace application_launch_tests {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using x11_session::DisplayConnection;

using test_support::childrenOf;
using test_support::commandLineOf;

// The processes of the browser engine below `process`, each with its parent.
std::set<std::pair<pid_t, pid_t>> engineProcessesBelow(pid_t process) {
    std::set<std::pair<pid_t, pid_t>> found;
    for (pid_t child : childrenOf(process)) {
        if (commandLineOf(child).find("--type=") != std::string::npos) found.insert({child, process});
        found.merge(engineProcessesBelow(child));
    }
    return found;
}

// The built application, started on the test's display in folders of its own,
// with no sound server. The browser engine's first process is started through
// `hold`, which keeps the engine's start from finishing until the test lets it.
class LaunchedApplication {
public:
    explicit LaunchedApplication(const fs::path& folder) : go_(folder / "go") {
        const fs::path hold = folder / "hold";
        test_support::writeText(hold, "#!/bin/sh\n: > '" + (folder / "held").string() + "'\nwhile [ ! -e '" +
                                          (folder / "go").string() + "' ]; do sleep 0.02; done\nexec \"$@\"\n");
        fs::permissions(hold, fs::perms::owner_all);
        std::vector<std::string> environment{"HOME=" + (folder / "home").string(), "PULSE_SERVER=unix:/nonexistent",
                                             "QT_QPA_PLATFORM=xcb",
                                             "QTWEBENGINE_CHROMIUM_FLAGS=--zygote-cmd-prefix=" + hold.string()};
        // The test's own environment otherwise, without its folders.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const std::string& own) {
                return own.compare(0, name.size() + 1, name + "=") == 0;
            });
            if (!replaced && name.rfind("XDG_", 0) != 0) environment.push_back(text);
        }
        std::vector<char*> pointers;
        for (auto& entry : environment) pointers.push_back(entry.data());
        pointers.push_back(nullptr);
        char* arguments[] = {const_cast<char*>(KOV_APP_EXECUTABLE), nullptr};
        if (::posix_spawn(&process_, KOV_APP_EXECUTABLE, nullptr, nullptr, arguments, pointers.data()) != 0)
            process_ = -1;
    }
    ~LaunchedApplication() {
        // A held engine goes on, so that nothing of the application's outlives the test.
        test_support::writeText(go_, "");
        if (process_ <= 0) return;
        ::kill(process_, SIGKILL);
        ::waitpid(process_, nullptr, 0);
    }
    LaunchedApplication(const LaunchedApplication&) = delete;
    LaunchedApplication& operator=(const LaunchedApplication&) = delete;

    pid_t process() const { return process_; }
    bool runs() const { return process_ > 0 && ::waitpid(process_, nullptr, WNOHANG) == 0; }

private:
    std::filesystem::path go_;
    pid_t process_ = -1;
};

// What `done` records (a process's tree, caught while one of them execs, say) is
// what its last call saw.
bool waitUntil(const std::function<bool()>& done) {
    return test_support::waitForState(done, std::chrono::seconds(x11_session::kAnswerSeconds),
                                      [] { ::usleep(10000); });
}

} // namespace application_launch_tests

// The window answers from its first frame: while the help's browser engine is
// starting (here held at its first process until the test lets it go) the
// application's main thread still answers the window manager's ping. And the
// engine's processes are not forked from the application's own process, where a
// fork write-protects the memory a playing audio thread uses.
TEST(ApplicationLaunchOnX11, TheWindowAnswersWhileTheHelpEngineStartsAndNoEngineProcessIsForkedFromIt) {
    using namespace application_launch_tests;
    if (!x11_session::hasDisplay()) GTEST_SKIP() << "No X display: run under xvfb-run.";
    DisplayConnection display;
    ASSERT_TRUE(display.connected()) << "no connection to the display (error " << display.error() << ")";
    test_support::TemporaryFolder folder;
    LaunchedApplication application(folder.path());
    ASSERT_GT(application.process(), 0);
    const auto window = display.mainWindowOf(application.process(), [&] { return application.runs(); });
    ASSERT_TRUE(window) << "the application's window was never mapped";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(folder / "held") || !application.runs(); }))
        << "the help's engine never started";
    ASSERT_TRUE(fs::exists(folder / "held")) << "the application ended";

    EXPECT_TRUE(display.pingAnswered(*window, [&] { return application.runs(); }))
        << "the window does not answer while the help's engine starts";

    test_support::writeText(folder / "go", "");
    std::set<std::pair<pid_t, pid_t>> engine;
    ASSERT_TRUE(waitUntil([&] {
        engine = engineProcessesBelow(application.process());
        return !engine.empty() || !application.runs();
    })) << "the help's engine started no process";
    for (const auto& [process, parent] : engine)
        EXPECT_NE(parent, application.process()) << commandLineOf(process) << " was forked from the application";
    EXPECT_TRUE(display.pingAnswered(*window, [&] { return application.runs(); }))
        << "the window does not answer once the help's engine is up";
}

// Killed while the help's engine starts (held at its first process), the
// application takes the help program and the engine's processes along: a help
// program that learnt of it only once its engine was up went on starting it, and
// lived on, for seconds after the application was gone.
TEST(ApplicationLaunchOnX11, AKilledApplicationTakesTheHelpProgramAndItsEngineAlong) {
    using namespace application_launch_tests;
    if (!x11_session::hasDisplay()) GTEST_SKIP() << "No X display: run under xvfb-run.";
    test_support::TemporaryFolder folder;
    test_support::OrphanCatcher orphans;
    LaunchedApplication application(folder.path());
    ASSERT_GT(application.process(), 0);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(folder / "held") || !application.runs(); }))
        << "the help's engine never started";
    ASSERT_TRUE(fs::exists(folder / "held")) << "the application ended";

    ::kill(application.process(), SIGKILL);
    // Gone once nothing runs at two looks a tenth of a second apart: the wrapper that
    // holds the engine, ended with the rest, leaves its last `sleep 0.02` to run out,
    // handed on to this process, where a look just before it came found nothing.
    const bool gone = waitUntil([&] {
        if (!orphans.running(application.process()).empty()) return false;
        ::usleep(100000);
        return orphans.running(application.process()).empty();
    });
    std::string left;
    for (pid_t process : orphans.running(application.process()))
        left += "\n  " + std::to_string(process) + " " + test_support::commandLineOf(process);
    EXPECT_TRUE(gone) << "still running:" << left;
}

#include "tests/support/TemporaryFolder.h"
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

// The processes whose parent is `process`.
std::set<pid_t> childrenOf(pid_t process) {
    std::set<pid_t> children;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(process) + "/task")) {
        std::ifstream list(task.path() / "children");
        for (pid_t child; list >> child;) children.insert(child);
    }
    return children;
}

std::string commandLineOf(pid_t process) {
    std::string text = test_support::readText("/proc/" + std::to_string(process) + "/cmdline");
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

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

bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(x11_session::kAnswerSeconds);
    while (!done() && Clock::now() < deadline) ::usleep(10000);
    return done();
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
    ASSERT_TRUE(display.connected());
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

#include "tests/support/TemporaryFolder.h"
#include "tests/x11/X11Session.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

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

// The test's own connection to the display: it hears every window mapped on the
// root and every answer a client sends there, as a window manager does.
class DisplayConnection {
public:
    DisplayConnection() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        // Windows mapped on the root; a client's answer to a ping, sent to the root
        // for its structure's listeners.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        protocols_ = atom("WM_PROTOCOLS");
        ping_ = atom("_NET_WM_PING");
        pid_ = atom("_NET_WM_PID");
    }
    ~DisplayConnection() { xcb_disconnect(connection_); }
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

    bool connected() const { return !xcb_connection_has_error(connection_); }

    // The first window of `process` mapped 400 pixels or more across (its main
    // window), waiting for it while `until` holds.
    std::optional<xcb_window_t> mainWindowOf(pid_t process, const std::function<bool()>& until) {
        std::optional<xcb_window_t> found;
        serve([&](const xcb_generic_event_t& event) {
            if ((event.response_type & 0x7f) != XCB_MAP_NOTIFY) return;
            const auto& map = reinterpret_cast<const xcb_map_notify_event_t&>(event);
            if (!map.override_redirect && processOf(map.window) == process && widthOf(map.window) >= 400)
                found = map.window;
        }, [&] { return found.has_value() || !until(); });
        return found;
    }

    // Sends the window manager's _NET_WM_PING to `window` and waits for its answer,
    // which only the client's main thread gives.
    bool pingAnswered(xcb_window_t window, const std::function<bool()>& until) {
        const uint32_t token = ++pings_;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = protocols_;
        message.data.data32[0] = ping_;
        message.data.data32[1] = token;
        message.data.data32[2] = window;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        xcb_flush(connection_);
        bool answered = false;
        serve([&](const xcb_generic_event_t& event) {
            if ((event.response_type & 0x7f) != XCB_CLIENT_MESSAGE) return;
            const auto& reply = reinterpret_cast<const xcb_client_message_event_t&>(event);
            answered = answered || (reply.window == root_ && reply.data.data32[0] == ping_ &&
                                    reply.data.data32[1] == token && reply.data.data32[2] == window);
        }, [&] { return answered || !until(); });
        return answered;
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }
    pid_t processOf(xcb_window_t window) {
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, pid_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        pid_t process = 0;
        if (reply && xcb_get_property_value_length(reply) == 4)
            process = pid_t(*static_cast<const uint32_t*>(xcb_get_property_value(reply)));
        std::free(reply);
        return process;
    }
    int widthOf(xcb_window_t window) {
        auto* reply = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        const int width = reply ? reply->width : 0;
        std::free(reply);
        return width;
    }
    // Hands every event to `handle` until `done`, or the answer time has passed.
    void serve(const std::function<void(const xcb_generic_event_t&)>& handle, const std::function<bool()>& done) {
        const auto deadline = Clock::now() + std::chrono::seconds(x11_session::kAnswerSeconds);
        while (!done() && Clock::now() < deadline && connected()) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                handle(*event);
                std::free(event);
            }
            if (done()) break;
            pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&descriptor, 1, 50);
        }
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_atom_t protocols_ = 0, ping_ = 0, pid_ = 0;
    uint32_t pings_ = 0;
};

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
    explicit LaunchedApplication(const fs::path& folder) {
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
        if (process_ <= 0) return;
        ::kill(process_, SIGKILL);
        ::waitpid(process_, nullptr, 0);
    }
    LaunchedApplication(const LaunchedApplication&) = delete;
    LaunchedApplication& operator=(const LaunchedApplication&) = delete;

    pid_t process() const { return process_; }
    bool runs() const { return process_ > 0 && ::waitpid(process_, nullptr, WNOHANG) == 0; }

private:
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

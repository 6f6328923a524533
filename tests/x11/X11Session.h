#pragma once

// What the tests of native windows share: the display, waiting on Qt's events
// and a window manager like a user's.
//
// On X11 everything a test looks at arrives as an answer: the server exposes a
// window, the window manager frames, iconifies or restores it, and Qt learns of
// each in an event some time later. A test waits for the state its assertion
// reads, never for a time: on a busy machine any time is too short.

#include "platform/foundation/RunLoop.h"
#include "tests/support/WaitForState.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

namespace x11_session {

// How long a test waits for an answer before it fails: far longer than any
// machine takes, so that only an answer that never comes fails a test.
constexpr int kAnswerSeconds = 60;

inline bool hasDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

// Runs Qt's events and the main run loop until `done` holds.
inline bool waitFor(const std::function<bool()>& done, int seconds = kAnswerSeconds) {
    return test_support::waitForState(done, std::chrono::seconds(seconds), [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        platform::RunLoop::main().drain();
    });
}

inline bool exposed(const QWidget& widget) {
    return widget.windowHandle() != nullptr && widget.windowHandle()->isExposed();
}

inline bool waitUntilExposed(const QWidget& widget) {
    return waitFor([&] { return exposed(widget); });
}

// A window manager on the test's display, when one is installed: it frames,
// places, iconifies and restores windows as a user's does, which the X server
// alone never does. It runs once it has framed a window of its own.
class WindowManager {
public:
    WindowManager() {
        const QString openbox = QStandardPaths::findExecutable("openbox");
        if (openbox.isEmpty()) return;
        process_.start(openbox, {"--sm-disable"});
        if (!process_.waitForStarted()) return;
        // It has taken over once it frames a window of ours. One mapped before or
        // while it starts may never be answered: each round maps a new one.
        QDeadlineTimer deadline(kAnswerSeconds * 1000);
        for (bool framed = false; runs() && !framed && !deadline.hasExpired();) {
            QWidget probe;
            probe.setGeometry(0, 0, 64, 48);
            probe.show();
            framed = waitFor([&] { return !runs() || probe.frameGeometry() != probe.geometry(); }, 1);
        }
    }
    ~WindowManager() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(5000);
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool runs() const { return process_.state() == QProcess::Running; }

private:
    QProcess process_;
};

// The test's own connection to the display, beside Qt's: it asks the X server
// itself what it shows, and hears every window mapped on the root and every
// answer a client sends there, as a window manager does.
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
        wmState_ = atom("WM_STATE");
        netWmState_ = atom("_NET_WM_STATE");
        hidden_ = atom("_NET_WM_STATE_HIDDEN");
    }
    ~DisplayConnection() { xcb_disconnect(connection_); }
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

    bool connected() const { return !xcb_connection_has_error(connection_); }
    // Why there is no connection (an XCB_CONN_ error), or 0.
    int error() const { return xcb_connection_has_error(connection_); }

    // Whether the X server shows `window`: mapped, and every window it lies in too.
    bool viewable(xcb_window_t window) {
        auto* reply =
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
        const bool shown = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return shown;
    }

    // The window that `window` is kept above, as window managers read it.
    xcb_window_t transientFor(xcb_window_t window) {
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
            nullptr);
        xcb_window_t above = XCB_WINDOW_NONE;
        if (reply && xcb_get_property_value_length(reply) == 4)
            above = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        std::free(reply);
        return above;
    }

    // Whether no window manager holds `window`: it has no state of the window
    // manager's, or a withdrawn one.
    bool withdrawn(xcb_window_t window) {
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, wmState_, wmState_, 0, 1), nullptr);
        const bool none = reply == nullptr || xcb_get_property_value_length(reply) < 4 ||
                          *static_cast<const uint32_t*>(xcb_get_property_value(reply)) == 0;
        std::free(reply);
        return none;
    }

    // Marks `window` iconic, as a window manager does that iconifies it: hidden
    // in its extended state, and iconic in its state.
    void markIconic(xcb_window_t window) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, netWmState_, XCB_ATOM_ATOM, 32, 1, &hidden_);
        const uint32_t iconic[2] = {3, XCB_WINDOW_NONE};  // IconicState, no icon window
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, wmState_, wmState_, 32, 2, iconic);
        xcb_flush(connection_);
    }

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
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kAnswerSeconds);
        while (!done() && std::chrono::steady_clock::now() < deadline && connected()) {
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
    xcb_atom_t protocols_ = 0, ping_ = 0, pid_ = 0, wmState_ = 0, netWmState_ = 0, hidden_ = 0;
    uint32_t pings_ = 0;
};

} // namespace x11_session

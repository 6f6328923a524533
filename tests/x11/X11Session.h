#pragma once

// What the tests of native windows share: the display, waiting on Qt's events
// and a window manager like a user's.
//
// On X11 everything a test looks at arrives as an answer: the server exposes a
// window, the window manager frames, iconifies or restores it, and Qt learns of
// each in an event some time later. A test waits for the state its assertion
// reads, never for a time: on a busy machine any time is too short.

#include "platform/foundation/RunLoop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <functional>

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
    QDeadlineTimer deadline(seconds * 1000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        platform::RunLoop::main().drain();
    }
    return done();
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

} // namespace x11_session

#pragma once

// What the tests of native windows share: the display, waiting on Qt's events
// and a window manager like a user's.

#include "platform/foundation/RunLoop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>

#include <cstdlib>
#include <functional>

namespace x11_session {

inline bool hasDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

inline bool waitFor(const std::function<bool()>& done, int seconds = 30) {
    QDeadlineTimer deadline(seconds * 1000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

inline void settle(int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    platform::RunLoop::main().drain();
}

// A window manager on the test's display, when one is installed: it frames,
// places, iconifies and restores windows as a user's does, which the X server
// alone never does.
class WindowManager {
public:
    WindowManager() {
        const QString openbox = QStandardPaths::findExecutable("openbox");
        if (openbox.isEmpty()) return;
        process_.start(openbox, {"--sm-disable"});
        if (process_.waitForStarted()) settle(1500);  // it takes over the screen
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

#pragma once

#include "platform/foundation/Bundle.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>
#include <string>

namespace app_test {

// The file URL of a page in the bundle's help folder, as the help view is given it.
inline std::string helpURL(const std::string& relative) {
    return "file://" + (*platform::Bundle::mainBundle().resourceURL() / "help").string() + "/" + relative;
}

// Serves Qt's loop, where the help program's messages arrive, until `done` or the deadline.
inline bool serveHelpProgramUntil(const std::function<bool()>& done, int seconds = 60) {
    QDeadlineTimer deadline(seconds * 1000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

} // namespace app_test

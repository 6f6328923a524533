#pragma once

#include "platform/foundation/Bundle.h"
#include "platform/web/WKProcessPool.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>
#include <string>

namespace app_test {

// The file URL of a page in the bundle's help folder, as the help view is given it.
inline std::string helpURL(const std::string& relative) {
    return "file://" + (*platform::Bundle::mainBundle().resourceURL() / "help").string() + "/" + relative;
}

// Serves Qt's loop, where the help program's messages arrive, until `done` or the
// deadline; not at all where a help program never said its engine is up, so that
// the tests fail within the bound.
inline bool serveHelpProgramUntil(const std::function<bool()>& done, int seconds = 60) {
    QDeadlineTimer deadline(seconds * 1000);
    while (!done() && !deadline.hasExpired() && !platform::WKProcessPool::aStartHasHung())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!done() && platform::WKProcessPool::aStartHasHung())
        ADD_FAILURE() << "a help program did not say its engine is up within "
                      << platform::WKProcessPool::kStartBound.count() << " s: not waiting for it";
    return done();
}

} // namespace app_test

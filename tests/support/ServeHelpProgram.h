#pragma once

#include "platform/web/WKProcessPool.h"
#include "tests/support/WaitForState.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <functional>

namespace test_support {

// Serves Qt's loop, where the help program's messages arrive, until `done` (as its
// last look found) or the bound; no longer once a help program has not said its
// engine is up within the pool's bound: nothing it would bring comes then, so that
// the tests fail within the bound.
inline bool serveHelpProgramUntil(const std::function<bool()>& done, int seconds = 60) {
    bool hung = false;
    const bool held = waitForState(
        [&] {
            if (done()) return true;
            hung = platform::WKProcessPool::aStartHasHung();
            return hung;
        },
        std::chrono::seconds(seconds), [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); });
    if (hung)
        ADD_FAILURE() << "a help program did not say its engine is up within "
                      << platform::WKProcessPool::kStartBound.count() << " s: not waiting for it";
    return held && !hung;
}

} // namespace test_support

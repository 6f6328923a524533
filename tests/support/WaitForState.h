#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// Looks at `done` until it holds, doing `between` between two looks (a millisecond's
// sleep, or serving a loop that brings the state about); false if it does not hold
// within `bound`, so that a test which would wait for ever fails instead. Answers
// with what its last look found: a state read from processes that come and go (a
// list of children, a command line caught while its process execs) may not hold at
// a second look.
inline bool waitForState(const std::function<bool()>& done,
                         std::chrono::milliseconds bound = std::chrono::seconds(20),
                         const std::function<void()>& between = {}) {
    const auto giveUp = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        if (between)
            between();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace test_support

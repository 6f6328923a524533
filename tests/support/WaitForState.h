#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// Polls for a state that another thread brings about; false if it never comes within
// `bound`, so that a test which would wait for ever fails instead.
inline bool waitForState(const std::function<bool()>& done,
                         std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto giveUp = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

} // namespace test_support

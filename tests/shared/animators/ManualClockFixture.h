#pragma once

#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Runs the main loop on a manual clock starting at 0, so timers started in a test
// fire at whole multiples of their period. Objects handed to track() are stopped
// at the end of the test (held weakly, so lifetime checks still see releases),
// then the system clock comes back: other tests share the main run loop.
class ManualClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& loop = platform::RunLoop::main();
        loop.drain();
        timersBefore = loop.timerCount();
        clock = loop.useManualClock();
    }

    void TearDown() override {
        for (auto& stop : stoppers)
            stop();
        platform::RunLoop::main().drain();
        platform::RunLoop::main().useSystemClock();
    }

    template <class Object>
    std::shared_ptr<Object> track(std::shared_ptr<Object> object) {
        stoppers.push_back([weak = std::weak_ptr<Object>(object)] {
            if (auto alive = weak.lock())
                alive->stop();
        });
        return object;
    }

    // The period a timer really runs with: the float interval widened to double.
    static double period(float interval) { return static_cast<double>(interval); }

    // Moves time to half a period after the given tick of a timer started at 0.
    void runToTick(std::int64_t tick, float interval) {
        const double target = (static_cast<double>(tick) + 0.5) * period(interval);
        platform::RunLoop::main().advance(target - clock->now());
    }

    // The tick, firing now, of a timer started at `origin`.
    std::int64_t currentTick(float interval, double origin = 0.0) const {
        return static_cast<std::int64_t>(std::lround((clock->now() - origin) / period(interval)));
    }

    std::size_t runningTimers() const { return platform::RunLoop::main().timerCount() - timersBefore; }

    std::shared_ptr<platform::ManualClock> clock;
    std::size_t timersBefore = 0;
    std::vector<std::function<void()>> stoppers;
};

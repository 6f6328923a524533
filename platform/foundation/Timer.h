#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace platform {

class RunLoop;

// A timer on a run loop. The run loop holds a scheduled timer until it is
// invalidated (or, for a one-shot timer, until it has fired). A repeating timer
// fires every `interval` seconds, the first time one interval after scheduling;
// fire times do not drift, and fire times missed while the loop was busy are
// skipped rather than caught up.
// Timers belong to the thread that runs their loop: invalidate them there.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Block = std::function<void(Timer& timer)>;

    // Schedules on the main run loop.
    static std::shared_ptr<Timer> scheduledTimer(double interval, bool repeats, Block block);
    static std::shared_ptr<Timer> scheduledTimer(RunLoop& runLoop, double interval, bool repeats, Block block);

    Timer(double interval, bool repeats, Block block);

    void invalidate();
    bool isValid() const { return valid_; }
    double timeInterval() const { return interval_; }
    bool repeats() const { return repeats_; }
    double fireDate() const { return fireDate_; }

    // Runs the block now without changing the schedule.
    void fire();

private:
    friend class RunLoop;

    double interval_;
    bool repeats_;
    Block block_;
    std::atomic<bool> valid_{true};
    bool firing_ = false;
    double fireDate_ = 0.0;
    RunLoop* runLoop_ = nullptr;
};

} // namespace platform

#pragma once

#include "platform/foundation/Timer.h"

#include <memory>
#include <utility>

// The repeating timer an animator class runs from. While scheduled, the timer's
// block holds the owner (when a shared_ptr owns it), so a running animator stays
// alive with no other reference; invalidate() ends that. Scheduling again first
// invalidates the timer held, so an owner never runs from two timers at once.
class AnimationTimer {
public:
    AnimationTimer() = default;
    ~AnimationTimer() { invalidate(); }
    AnimationTimer(const AnimationTimer&) = delete;
    AnimationTimer& operator=(const AnimationTimer&) = delete;

    // Calls tick(owner) every `interval` seconds on the main run loop, the first
    // time one interval from now.
    template <class Owner, class Tick>
    void schedule(Owner& owner, float interval, Tick tick) {
        // Taken before the held timer goes: its block may hold the owner's last
        // reference. An owner that no shared_ptr holds is kept alive by its holder;
        // its destructor then invalidates the timer through this member.
        std::shared_ptr<Owner> keepAlive = owner.weak_from_this().lock();
        invalidate();
        timer_ = platform::Timer::scheduledTimer(
            static_cast<double>(interval), true,
            [keepAlive = std::move(keepAlive), target = &owner, tick](platform::Timer&) { tick(*target); });
    }

    void invalidate() {
        if (timer_) {
            timer_->invalidate();
            timer_.reset();
        }
    }

    bool isScheduled() const { return timer_ != nullptr; }
    double interval() const { return timer_ ? timer_->timeInterval() : 0.0; }

private:
    std::shared_ptr<platform::Timer> timer_;
};

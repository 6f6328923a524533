/*
 * Runs queued work, render messages and timers on the thread that calls it. Other threads hand
 * over work, timers and render-polling counts under mutex_, then signal workArrived_ and call the
 * installed wake handler. A turn covers the render message queue, the work items waiting at its
 * start and the timers that are due; work and timer blocks are called with the mutex released, so
 * they may queue, schedule or run the loop again. drain() repeats such turns until one does
 * nothing, and advance() and runUntil() build on it, moving the manual clock or sleeping between
 * drains.
 */
#include "platform/foundation/RunLoop.h"

#include "platform/foundation/RenderMessageQueue.h"
#include "platform/foundation/RenderThread.h"
#include "platform/foundation/Timer.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <limits>

namespace platform {

RunLoop& RunLoop::main() {
    // Never destroyed, like the main queue that feeds it: work may still arrive
    // from other threads while the process exits.
    static RunLoop& loop = *new RunLoop;
    return loop;
}

RunLoop::RunLoop() : clock_(std::make_shared<SystemClock>()) {}

RunLoop::~RunLoop() = default;

// A null clock falls back to the system clock. Fire dates are absolute times on the loop's clock,
// so they have to move with it: a timer due at 12 when the old clock reads 10 is due at 2 on a new
// clock that reads 0.
void RunLoop::setClock(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(mutex_);
    const double before = clock_->now();
    clock_ = clock ? std::move(clock) : std::make_shared<SystemClock>();
    // Timers keep the time they had left.
    const double shift = clock_->now() - before;
    for (auto& timer : timers_)
        timer->fireDate_ += shift;
}

std::shared_ptr<ManualClock> RunLoop::useManualClock() {
    auto clock = std::make_shared<ManualClock>();
    setClock(clock);
    return clock;
}

void RunLoop::useSystemClock() { setClock(std::make_shared<SystemClock>()); }

double RunLoop::now() const {
    std::lock_guard lock(mutex_);
    return clock_->now();
}

void RunLoop::bindToCurrentThread() {
    std::lock_guard lock(mutex_);
    owner_ = std::this_thread::get_id();
}

bool RunLoop::isCurrentThread() const {
    std::lock_guard lock(mutex_);
    return owner_ == std::this_thread::get_id();
}

void RunLoop::enqueue(Work work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
        // Under the lock, so that no call outlives clearWakeHandler().
        if (wake_)
            wake_();
    }
    workArrived_.notify_one();
}

// The same owner may replace its handler, and an empty one gives the place up. The handler is
// called with mutex_ held, so it must not call back into this loop's methods, which take the same
// mutex.
bool RunLoop::setWakeHandler(const void* owner, std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    if (wakeOwner_ != nullptr && wakeOwner_ != owner)
        return false;
    wakeOwner_ = wake ? owner : nullptr;
    wake_ = std::move(wake);
    return true;
}

void RunLoop::clearWakeHandler(const void* owner) {
    std::lock_guard lock(mutex_);
    if (owner != wakeOwner_)
        return;
    wakeOwner_ = nullptr;
    wake_ = nullptr;
}

RunLoop::RenderPolling RunLoop::beginRenderPolling() {
    {
        std::lock_guard lock(mutex_);
        ++renderPolls_;
        // The outer loop may be asleep for up to kIdleSeconds: it turns now and then polls.
        if (wake_)
            wake_();
    }
    workArrived_.notify_one();
    return RenderPolling(*this);
}

void RunLoop::endRenderPolling() {
    std::lock_guard lock(mutex_);
    --renderPolls_;
}

RunLoop::RenderPolling& RunLoop::RenderPolling::operator=(RenderPolling&& other) noexcept {
    if (this != &other) {
        if (loop_)
            loop_->endRenderPolling();
        loop_ = std::exchange(other.loop_, nullptr);
    }
    return *this;
}

RunLoop::RenderPolling::~RenderPolling() {
    if (loop_)
        loop_->endRenderPolling();
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer) {
    {
        std::lock_guard lock(mutex_);
        timer->runLoop_ = this;
        timer->fireDate_ = clock_->now() + timer->interval_;
        timers_.push_back(timer);
        if (wake_)
            wake_();
    }
    workArrived_.notify_one();
}

// Timer::invalidate() clears the flag but leaves the timer in the list until fireDueTimers() ends,
// so the list's size could count too many.
std::size_t RunLoop::timerCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(timers_.begin(), timers_.end(), [](const auto& timer) { return timer->isValid(); }));
}

std::size_t RunLoop::pendingWorkCount() const {
    std::lock_guard lock(mutex_);
    return work_.size();
}

std::size_t RunLoop::runQueuedOnce() {
    {
        std::lock_guard lock(mutex_);
        if (owner_ == std::thread::id{})
            owner_ = std::this_thread::get_id();
    }
    std::size_t count = RenderMessageQueue::shared().drain();
    // One item at a time, so that work which runs the loop again (a nested
    // drain or runUntil) goes on with the items queued before its own.
    std::size_t waiting = pendingWorkCount();
    for (; waiting > 0; --waiting) {
        Work work;
        {
            std::lock_guard lock(mutex_);
            if (work_.empty())
                break;
            work = std::move(work_.front());
            work_.pop_front();
        }
        work();
        ++count;
    }
    return count;
}

// Looks for the earliest due timer afresh after each fire, because a block may add or invalidate
// timers. Equal fire dates go in the order of the list.
std::size_t RunLoop::fireDueTimers() {
    std::size_t count = 0;
    for (;;) {
        std::shared_ptr<Timer> due;
        {
            std::lock_guard lock(mutex_);
            const double now = clock_->now();
            for (auto& timer : timers_)
                if (timer->valid_ && timer->fireDate_ <= now && (!due || timer->fireDate_ < due->fireDate_))
                    due = timer;
            if (!due)
                break;
            // Moved on before the block runs, so a nested run does not fire the same date again.
            // With interval 1, due at 3 and now 5.4, missed is 2 and the next date is 6.
            if (due->repeats_) {
                // Next fire on the original grid; skip the ones already missed.
                const double missed = std::floor((now - due->fireDate_) / due->interval_);
                due->fireDate_ += (missed + 1.0) * due->interval_;
            }
        }
        // Cleared first, so the block sees a one-shot timer as no longer valid and Timer::fire()
        // drops the block afterwards.
        if (!due->repeats_)
            due->valid_ = false;
        due->fire();
        ++count;
    }
    removeInvalidTimers();
    return count;
}

void RunLoop::removeInvalidTimers() {
    std::lock_guard lock(mutex_);
    std::erase_if(timers_, [](const auto& timer) { return !timer->valid_; });
}

std::size_t RunLoop::drain() {
    std::size_t total = 0;
    for (;;) {
        const std::size_t ran = runQueuedOnce() + fireDueTimers();
        if (ran == 0)
            return total;
        total += ran;
    }
}

std::size_t RunLoop::runDue() {
    const std::uint64_t passes = RenderThread::passes();
    {
        std::lock_guard lock(mutex_);
        renderedLastTurn_ = passes != renderPassesSeen_;
        renderPassesSeen_ = passes;
    }
    return runQueuedOnce() + fireDueTimers();
}

void RunLoop::advance(double seconds) {
    std::shared_ptr<ManualClock> manual;
    {
        std::lock_guard lock(mutex_);
        manual = std::dynamic_pointer_cast<ManualClock>(clock_);
    }
    if (!manual) {
        runFor(seconds);
        return;
    }
    const double target = manual->now() + seconds;
    drain();
    for (;;) {
        // Stops at each fire date up to and including the target: with a 0.25 s repeating timer,
        // advancing from 0 by 1 fires at 0.25, 0.5, 0.75 and 1.0. With no valid timer left,
        // infinity ends the loop.
        double next = std::numeric_limits<double>::infinity();
        {
            std::lock_guard lock(mutex_);
            for (const auto& timer : timers_)
                if (timer->valid_)
                    next = std::min(next, timer->fireDate_);
        }
        if (next > target)
            break;
        manual->setNow(std::max(next, manual->now()));
        drain();
    }
    manual->setNow(target);
    drain();
}

// The shortest bound wins: a timer due in 0.2 s cuts the idle 0.5 to 0.2, an overdue one gives 0,
// and render polling caps the wait at 0.005.
double RunLoop::secondsUntilNextEvent() const {
    std::lock_guard lock(mutex_);
    if (!work_.empty())
        return 0.0;
    double wait = kIdleSeconds;
    if (renderPolls_ > 0 || renderedLastTurn_ || !RenderMessageQueue::shared().empty())
        wait = kRenderPollSeconds;
    const double now = clock_->now();
    for (const auto& timer : timers_)
        if (timer->valid_)
            wait = std::min(wait, std::max(0.0, timer->fireDate_ - now));
    return wait;
}

// The deadline is real time even under a manual clock. The condition is tested before the
// deadline, so it is asked at least once with a timeout of 0.
bool RunLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        drain();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::unique_lock lock(mutex_);
        // Kept short because render messages and timers falling due do not signal workArrived_.
        // Work queued since the drain skips the wait.
        if (work_.empty())
            workArrived_.wait_for(lock, std::chrono::duration<double>(kRenderPollSeconds));
    }
}

void RunLoop::runFor(double seconds) {
    runUntil([] { return false; }, seconds);
}

} // namespace platform

#pragma once

#include "platform/foundation/Clock.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

class Timer;

// The main thread's loop: it runs the main queue's work items (first in, first
// out across all producers), the messages that render threads leave in the
// render message queue, and its timers.
//
// Tests install a ManualClock and call drain() and advance(); the application
// lets its event loop call runDue() often (or uses runFor()/runUntil()).
class RunLoop {
public:
    using Work = std::function<void()>;

    static RunLoop& main();

    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The loop's clock; the default is the system clock.
    void setClock(std::shared_ptr<Clock> clock);
    // Installs a fresh manual clock at time 0 and returns it.
    std::shared_ptr<ManualClock> useManualClock();
    // Back to the system clock; timers keep their remaining time.
    void useSystemClock();
    double now() const;

    // The thread that runs the loop; the first thread to run it claims it.
    void bindToCurrentThread();
    bool isCurrentThread() const;

    // Queues work; safe from any thread but a render thread. Never runs it inline.
    void enqueue(Work work);

    // Runs everything that is due now, including work queued by that work, until
    // nothing is left. Returns the number of items and timer fires run.
    std::size_t drain();
    // One turn of an outer event loop: what is due now, not what it queues.
    std::size_t runDue();
    // Manual clock only: moves time forward to each timer's fire date in turn,
    // firing and draining on the way, and ends at now + seconds.
    void advance(double seconds);
    // System clock: serves work and timers for the given time.
    void runFor(double seconds);
    // Serves work and timers until `done` returns true or the timeout passes;
    // returns the last result of `done`.
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds);

    // Seconds until the next timer is due: 0 when work waits; kRenderPollSeconds at
    // most while render threads run, so that their messages are picked up promptly;
    // otherwise up to kIdleSeconds, since queued work and new timers wake the loop
    // themselves.
    double secondsUntilNextEvent() const;
    static constexpr double kIdleSeconds = 0.5;
    static constexpr double kRenderPollSeconds = 0.005;

    // A render thread may neither lock nor make a system call, so it cannot wake the
    // loop; whoever runs one (the audio output) holds a RenderPolling for as long as
    // it runs, and the loop polls for render messages while any is held. Moving it
    // hands the polling on; emptying or destroying the last holder ends it, so ends
    // cannot outnumber begins. Any thread; it must not outlive its loop.
    class RenderPolling {
    public:
        RenderPolling() = default;
        RenderPolling(RenderPolling&& other) noexcept : loop_(std::exchange(other.loop_, nullptr)) {}
        RenderPolling& operator=(RenderPolling&& other) noexcept;
        ~RenderPolling();

    private:
        friend class RunLoop;
        explicit RenderPolling(RunLoop& loop) : loop_(&loop) {}
        RunLoop* loop_ = nullptr;
    };
    [[nodiscard]] RenderPolling beginRenderPolling();

    // The outer event loop's wake-up, called from the queueing thread whenever work
    // is queued or a timer added, so that a loop sleeping until its next turn turns
    // at once. Must be safe from any thread. One owner at a time: while another's is
    // installed this returns false and changes nothing.
    bool setWakeHandler(const void* owner, std::function<void()> wake);
    // Removes the owner's wake-up (another's stays); none of its calls runs after this.
    void clearWakeHandler(const void* owner);

    void addTimer(const std::shared_ptr<Timer>& timer);
    std::size_t timerCount() const;
    std::size_t pendingWorkCount() const;

private:
    friend class Timer;

    std::size_t runQueuedOnce();
    std::size_t fireDueTimers();
    void removeInvalidTimers();
    void endRenderPolling();

    mutable std::mutex mutex_;
    std::condition_variable workArrived_;
    std::deque<Work> work_;
    std::vector<std::shared_ptr<Timer>> timers_;
    std::shared_ptr<Clock> clock_;
    std::thread::id owner_{};
    const void* wakeOwner_ = nullptr;
    std::function<void()> wake_;
    int renderPolls_ = 0;
    // Render passes begun up to the last runDue(), and whether any began in the turn
    // before it: render threads the loop was not told of still bring short polling.
    std::uint64_t renderPassesSeen_ = 0;
    bool renderedLastTurn_ = false;
};

} // namespace platform

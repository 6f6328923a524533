/*
 * Runs queued work through an executor: the main one forwards to the main run loop, the threaded
 * one feeds worker threads from a locked list. A labelled queue is serial because it has a single
 * worker, while the global queue shares four. syncVoid is built on async plus a wait, and
 * asyncAfter on a timer that submits the work when it fires.
 */
#include "platform/foundation/DispatchQueue.h"

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class DispatchQueue::Executor {
public:
    virtual ~Executor() = default;
    virtual const std::string& label() const = 0;
    virtual void async(Work work) = 0;
    virtual bool isCurrent() const = 0;
};

namespace {

class MainExecutor final : public DispatchQueue::Executor {
public:
    const std::string& label() const override { return label_; }
    // The work waits until the run loop gets to it, so syncVoid from another thread blocks for
    // that long.
    void async(DispatchQueue::Work work) override { RunLoop::main().enqueue(std::move(work)); }
    bool isCurrent() const override { return RunLoop::main().isCurrentThread(); }

private:
    std::string label_ = "com.apple.main-thread";
};

// Worker threads that take work from one first-in first-out list.
class ThreadedExecutor final : public DispatchQueue::Executor {
public:
    ThreadedExecutor(std::string label, unsigned threadCount) : label_(std::move(label)) {
        for (unsigned index = 0; index < threadCount; ++index)
            workers_.emplace_back([this] { serve(); });
    }

    // Workers leave only when the list is empty, so joining them waits for all queued work. The
    // last owner must not let go on one of these workers, since a thread cannot join itself.
    ~ThreadedExecutor() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& worker : workers_)
            worker.join();
    }

    const std::string& label() const override { return label_; }

    void async(DispatchQueue::Work work) override {
        {
            std::lock_guard lock(mutex_);
            work_.push_back(std::move(work));
        }
        wake_.notify_one();
    }

    // On the global queue any of its workers counts, so a sync from one of them runs inline rather
    // than taking up a second worker.
    bool isCurrent() const override {
        const auto self = std::this_thread::get_id();
        for (const auto& worker : workers_)
            if (worker.get_id() == self)
                return true;
        return false;
    }

private:
    void serve() {
        for (;;) {
            DispatchQueue::Work work;
            {
                std::unique_lock lock(mutex_);
                // The predicate is checked before sleeping too, so a notify sent while this worker
                // was busy is not lost.
                wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
                if (work_.empty())
                    return;  // stopping, and everything queued has run
                work = std::move(work_.front());
                work_.pop_front();
            }
            // The mutex is released by now, so work may queue more work here. An exception that
            // leaves the work would end the process.
            work();
        }
    }

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<DispatchQueue::Work> work_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace

DispatchQueue::DispatchQueue(std::shared_ptr<Executor> executor) : executor_(std::move(executor)) {}

DispatchQueue::DispatchQueue(std::string label)
    : executor_(std::make_shared<ThreadedExecutor>(std::move(label), 1)) {}

DispatchQueue::~DispatchQueue() = default;

DispatchQueue& DispatchQueue::main() {
    // Never destroyed: worker threads still finishing their work may hand it
    // to the main queue while the process exits.
    static DispatchQueue& queue = *new DispatchQueue(std::make_shared<MainExecutor>());
    return queue;
}

DispatchQueue& DispatchQueue::global() {
    static DispatchQueue queue(std::make_shared<ThreadedExecutor>("com.apple.root.default-qos", 4));
    return queue;
}

const std::string& DispatchQueue::label() const { return executor_->label(); }

void DispatchQueue::async(Work work) { executor_->async(std::move(work)); }

void DispatchQueue::syncVoid(const std::function<void()>& work) {
    if (executor_->isCurrent()) {
        work();
        return;
    }
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    // Capturing locals by reference holds up because this function does not return before done is
    // set.
    executor_->async([&] {
        work();
        // Notify under the lock: the waiter owns the condition variable and may
        // destroy it as soon as it sees `done`.
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_one();
    });
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
}

void DispatchQueue::asyncAfter(double seconds, Work work) {
    // The timer may outlive the queue: it holds the executor weakly.
    std::weak_ptr<Executor> executor = executor_;
    // The callback moves the work out, so it serves a single firing. While target is held, the
    // executor stays alive even if its queue goes away at that moment.
    Timer::scheduledTimer(seconds, false, [executor, work = std::move(work)](Timer&) mutable {
        if (auto target = executor.lock())
            target->async(std::move(work));
    });
}

bool DispatchQueue::isCurrent() const { return executor_->isCurrent(); }

} // namespace platform

// The thread census behind CI's thread-sanitizer stage keeps only the tests beside
// which another thread ran: a thread asleep through a span must read as idle, and
// one woken within it, even when asleep again at its end, as having run.
#include "tests/support/census/ThreadActivity.h"
#include "tests/support/WaitForState.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

namespace {

using test_support::anotherThreadRan;
using test_support::otherThreads;
using test_support::ranBetween;
using test_support::ThreadActivity;
using test_support::waitForState;

// A thread that sleeps until it is poked, answers, and sleeps again.
class Sleeper {
public:
    Sleeper() : thread_([this] { run(); }) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return id_ != 0; });
    }
    ~Sleeper() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void poke() {
        {
            std::lock_guard lock(mutex_);
            ++poked_;
        }
        changed_.notify_all();
    }

    // What the kernel says of it once it has answered every poke and sleeps.
    ThreadActivity asleep() {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return answered_ == poked_; });
        }
        std::optional<ThreadActivity> seen;
        EXPECT_TRUE(waitForState([&] {
            seen = activity();
            return seen && !seen->running;
        })) << "the thread never went to sleep";
        return seen.value_or(ThreadActivity{});
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        id_ = ::gettid();
        changed_.notify_all();
        while (!stopping_) {
            changed_.wait(lock, [this] { return stopping_ || answered_ != poked_; });
            answered_ = poked_;
            changed_.notify_all();
        }
    }

    std::optional<ThreadActivity> activity() const {
        const auto threads = otherThreads();
        const auto found = threads.find(id_);
        return found == threads.end() ? std::nullopt : std::optional(found->second);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    pid_t id_ = 0;
    int poked_ = 0;
    int answered_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

TEST(ThreadActivity, AThreadAsleepThroughASpanDidNotRunAndOneWokenInItDid) {
    Sleeper sleeper;
    const ThreadActivity first = sleeper.asleep();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const ThreadActivity stillAsleep = sleeper.asleep();
    EXPECT_FALSE(ranBetween(first, stillAsleep));

    sleeper.poke();
    const ThreadActivity asleepAgain = sleeper.asleep();
    EXPECT_TRUE(ranBetween(stillAsleep, asleepAgain)) << "a thread woken and asleep again read as idle";
}

TEST(ThreadActivity, AThreadStartedOrEndedInASpanRanInIt) {
    const auto before = otherThreads();
    std::optional<Sleeper> sleeper(std::in_place);
    sleeper->asleep();
    const auto withIt = otherThreads();
    EXPECT_TRUE(anotherThreadRan(before, withIt));
    sleeper.reset();
    EXPECT_TRUE(anotherThreadRan(withIt, otherThreads()));
}

} // namespace

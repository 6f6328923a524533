/*
 * Checks in what order queued work runs, and when timers and an idle loop wake up. Work given to
 * the main queue runs when RunLoop::main() is drained, so those tests share that loop and leave it
 * empty for the next one. The timer tests put a manual clock into it, which moves only when a test
 * moves it, and hand the system clock back afterwards. The idle test has a loop of its own.
 */
#include "platform/foundation/Console.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RenderMessageQueue.h"
#include "platform/foundation/RenderThread.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace platform;

TEST(MainQueue, AsyncNeverRunsInlineEvenOnTheMainThread) {
    RunLoop::main().bindToCurrentThread();
    bool ran = false;
    DispatchQueue::main().async([&] { ran = true; });
    EXPECT_FALSE(ran);
    RunLoop::main().drain();
    EXPECT_TRUE(ran);
}

TEST(MainQueue, KeepsEachProducersOrderAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kItems = 2000;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> producers;
    for (int thread = 0; thread < kThreads; ++thread)
        producers.emplace_back([&, thread] {
            for (int item = 0; item < kItems; ++item)
                DispatchQueue::main().async([&, thread, item] { seen[thread].push_back(item); });
        });
    for (auto& producer : producers)
        producer.join();
    // With the producers joined all 8000 items are queued, so one drain runs them. They run on
    // this thread, which is why the vectors need no lock.
    RunLoop::main().drain();
    for (int thread = 0; thread < kThreads; ++thread) {
        ASSERT_EQ(seen[thread].size(), static_cast<std::size_t>(kItems));
        for (int item = 0; item < kItems; ++item)
            ASSERT_EQ(seen[thread][item], item);
    }
}

TEST(MainQueue, WorkQueuedByWorkRunsInTheSameDrain) {
    std::vector<int> order;
    // This block queues 3 behind the waiting 2. A drain that stopped at the items present at its
    // start would leave 3 out.
    DispatchQueue::main().async([&] {
        order.push_back(1);
        DispatchQueue::main().async([&] { order.push_back(3); });
    });
    DispatchQueue::main().async([&] { order.push_back(2); });
    RunLoop::main().drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// Work that runs the loop again (a nested drain, as a modal wait does) goes on
// with the items queued before the ones it queued itself.
TEST(MainQueue, WorkThatDrainsAgainKeepsTheQueueOrder) {
    std::vector<int> order;
    DispatchQueue::main().async([&] {
        order.push_back(1);
        DispatchQueue::main().async([&] { order.push_back(3); });
        // The inner drain has to run 2 and then 3. If the outer drain had taken 2 into a batch of
        // its own, the inner one would find only 3 and the order would be 1, 3, 2.
        RunLoop::main().drain();
    });
    DispatchQueue::main().async([&] { order.push_back(2); });
    RunLoop::main().drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueue, RunsInSubmissionOrderAndSyncReturnsAValue) {
    DispatchQueue queue("com.example.serial");
    EXPECT_EQ(queue.label(), "com.example.serial");
    std::vector<int> order;
    for (int item = 0; item < 100; ++item)
        queue.async([&order, item] { order.push_back(item); });
    // sync queues behind the 100 blocks, so its return means they have run and order can be read
    // here without a lock.
    const auto size = queue.sync([&] { return order.size(); });
    EXPECT_EQ(size, 100u);
    for (int item = 0; item < 100; ++item)
        EXPECT_EQ(order[item], item);
}

TEST(SerialQueue, SyncFromItsOwnThreadRunsInline) {
    DispatchQueue queue("com.example.reentrant");
    // The inner call comes from the queue's own work; waiting for a turn there would block for
    // good. Run inline it gives 7, and the outer adds 1.
    const int result = queue.sync([&] { return queue.sync([] { return 7; }) + 1; });
    EXPECT_EQ(result, 8);
}

TEST(GlobalQueue, RunsWorkOnOtherThreads) {
    std::atomic<int> done{0};
    for (int item = 0; item < 16; ++item)
        DispatchQueue::global().async([&] { done.fetch_add(1); });
    // The blocks hold a reference to done, so the test may not return before all 16 have counted.
    while (done.load() < 16)
        std::this_thread::yield();
    EXPECT_FALSE(DispatchQueue::global().isCurrent());
}

class ManualClockTest : public ::testing::Test {
protected:
    void SetUp() override { clock = RunLoop::main().useManualClock(); }
    void TearDown() override {
        // The test body's locals are gone by now and the timer blocks refer to them, so the timers
        // must be ended before the drain could fire one.
        for (auto& timer : timers)
            timer->invalidate();
        RunLoop::main().drain();
        RunLoop::main().useSystemClock();
    }
    std::shared_ptr<Timer> schedule(double interval, bool repeats, Timer::Block block) {
        timers.push_back(Timer::scheduledTimer(interval, repeats, std::move(block)));
        return timers.back();
    }
    std::vector<std::shared_ptr<Timer>> timers;
    std::shared_ptr<ManualClock> clock;
};

TEST_F(ManualClockTest, RepeatingTimerFiresFirstAfterOnePeriodAndStopsWhenInvalidated) {
    std::vector<double> fireTimes;
    auto timer = schedule(0.25, true, [&](Timer&) { fireTimes.push_back(RunLoop::main().now()); });
    RunLoop::main().advance(0.2);
    EXPECT_TRUE(fireTimes.empty());
    // One step from 0.2 to 1.0 crosses four fire dates, and the block must see the clock at its
    // own date, not at 1.0. Multiples of 0.25 are exact in binary, so the doubles compare equal.
    RunLoop::main().advance(0.8);
    EXPECT_EQ(fireTimes, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
    timer->invalidate();
    RunLoop::main().advance(1.0);
    EXPECT_EQ(fireTimes.size(), 4u);
    EXPECT_EQ(RunLoop::main().timerCount(), 0u);
}

TEST_F(ManualClockTest, TimerCanInvalidateItselfAndOneShotFiresOnce) {
    int repeating = 0;
    int oneShot = 0;
    schedule(0.1, true, [&](Timer& timer) {
        if (++repeating == 3)
            timer.invalidate();
    });
    schedule(0.3, false, [&](Timer&) { ++oneShot; });
    RunLoop::main().advance(2.0);
    EXPECT_EQ(repeating, 3);
    EXPECT_EQ(oneShot, 1);
}

TEST_F(ManualClockTest, AsyncAfterRunsOnTheQueueOnceTheTimeHasPassed) {
    bool ran = false;
    DispatchQueue::main().asyncAfter(0.5, [&] { ran = true; });
    RunLoop::main().advance(0.49);
    EXPECT_FALSE(ran);
    RunLoop::main().advance(0.02);
    EXPECT_TRUE(ran);
}

TEST_F(ManualClockTest, AsyncAfterOnAQueueGoneByThenIsDropped) {
    bool ran = false;
    {
        DispatchQueue queue("com.example.short-lived");
        queue.asyncAfter(0.5, [&] { ran = true; });
    }
    RunLoop::main().advance(1.0);
    EXPECT_FALSE(ran);
}

TEST_F(ManualClockTest, MissedFireTimesAreSkippedNotCaughtUp) {
    int fires = 0;
    auto timer = schedule(0.25, true, [&](Timer&) { ++fires; });
    // Jump the clock without stepping through the timer's fire dates.
    clock->setNow(2.0);
    RunLoop::main().drain();
    // At 2.0 the eight dates from 0.25 to 2.0 have been reached. They give one fire together, and
    // the next date is the following multiple of 0.25.
    EXPECT_EQ(fires, 1);
    EXPECT_DOUBLE_EQ(timer->fireDate(), 2.25);
}

// An idle loop asks its outer event loop for a long sleep, and is woken instead
// by queued work, a new timer or a render thread starting; while render threads
// run, and in the turn after a render pass the loop was not told of, it polls.
TEST(RunLoopIdle, SleepsUntilWorkArrivesAndPollsOnlyWhileSomethingRenders) {
    platform::RunLoop loop;
    loop.useManualClock();
    loop.bindToCurrentThread();
    loop.drain();
    platform::RenderMessageQueue::shared().drain();
    loop.runDue();  // takes in the render passes before this test
    // The turn that finds earlier passes still polls; only a second turn with nothing new is idle.
    loop.runDue();
    EXPECT_GE(loop.secondsUntilNextEvent(), 0.25);

    int wakes = 0;
    // The address serves as the owner's key. Another owner is refused while this one holds the
    // handler, and its clear has no effect, as the wake counted below shows.
    ASSERT_TRUE(loop.setWakeHandler(&wakes, [&] { ++wakes; }));
    EXPECT_FALSE(loop.setWakeHandler(&loop, [] {})) << "a second owner took the wake-up over";
    loop.clearWakeHandler(&loop);
    std::thread([&] { loop.enqueue([] {}); }).join();
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(loop.secondsUntilNextEvent(), 0.0);
    loop.drain();

    { platform::RenderThreadScope render; }
    loop.runDue();
    EXPECT_LE(loop.secondsUntilNextEvent(), 0.005);
    EXPECT_LE(loop.secondsUntilNextEvent(), 0.005) << "asking changed the answer";
    loop.runDue();
    EXPECT_GE(loop.secondsUntilNextEvent(), 0.25) << "nothing rendered since";

    platform::RunLoop::RenderPolling polling;
    std::thread([&] { polling = loop.beginRenderPolling(); }).join();
    EXPECT_EQ(wakes, 2);
    for (int turn = 0; turn < 3; ++turn) {
        loop.runDue();
        EXPECT_LE(loop.secondsUntilNextEvent(), 0.005) << "a render thread runs";
    }
    // The polling ends once, with the last holder of it.
    auto moved = std::move(polling);
    polling = {};
    loop.runDue();
    EXPECT_LE(loop.secondsUntilNextEvent(), 0.005) << "an emptied holder ended the polling";
    moved = {};
    // Clearing an already empty holder must not count down again, or the next polling would be
    // cancelled out.
    moved = {};
    loop.runDue();
    EXPECT_GE(loop.secondsUntilNextEvent(), 0.25);
    {
        const auto again = loop.beginRenderPolling();
        loop.runDue();
        EXPECT_LE(loop.secondsUntilNextEvent(), 0.005) << "an ended polling counted against a new one";
    }
    loop.runDue();
    EXPECT_GE(loop.secondsUntilNextEvent(), 0.25);

    auto timer = platform::Timer::scheduledTimer(loop, 0.1, false, [](platform::Timer&) {});
    // The third wake came from the polling begun in the block above, the fourth from the new
    // timer.
    EXPECT_EQ(wakes, 4);
    EXPECT_NEAR(loop.secondsUntilNextEvent(), 0.1, 1e-9);
    loop.clearWakeHandler(&wakes);
    loop.enqueue([] {});
    EXPECT_EQ(wakes, 4);
    timer->invalidate();
    loop.drain();
}

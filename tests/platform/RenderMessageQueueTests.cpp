/*
 * Exercises the path that carries console text, typed records and completions off a render thread
 * through a fixed-capacity queue, to be handled when another thread drains it. The first tests go
 * through Console and the main run loop, and most of the others drive a local queue directly,
 * posting from one or more threads and then draining. Handlers are captureless and reach their
 * test's state through a context pointer, so that state must outlive the last drain or be passed
 * to forget(). The final test uses the shared queue, whose contents persist between tests.
 */
#include "platform/audio/AVAudioPlayerNode.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RenderMessageQueue.h"
#include "platform/foundation/RenderThread.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

TEST(RenderThreadConsole, LinesFromARenderThreadArriveInOrderWithoutAllocating) {
    ScopedConsoleCapture capture;
    // Starts non-zero so the check for 0 can only pass if the render thread really stored its
    // count.
    std::size_t allocations = 1;
    std::thread render([&] {
        RenderThreadScope scope;
        // Created after the scope and read before the scope ends, so only the console calls are
        // measured, not entering or leaving the scope.
        test_support::AllocationCounter counter;
        for (int line = 0; line < 5; ++line)
            Console::printf("unit received parameter : address:%llu, value:%f\n",
                            static_cast<unsigned long long>(line), 0.5);
        Console::writeLine("done", Console::Stream::Error);
        allocations = counter.count();
    });
    // Joining makes the plain write to allocations visible here and guarantees that all six lines
    // are queued before the capture is inspected.
    render.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(capture.lines().empty()) << "render lines must wait for the main thread";

    RunLoop::main().drain();
    const auto lines = capture.lines();
    // Asserted rather than expected because the loop below indexes five elements. The trailing
    // newline given to printf is not part of a captured line, and %f prints 0.5 as 0.500000.
    ASSERT_EQ(lines.size(), 5u);
    for (int line = 0; line < 5; ++line)
        EXPECT_EQ(lines[line], "unit received parameter : address:" + std::to_string(line) + ", value:0.500000");
    EXPECT_EQ(capture.errorLines(), std::vector<std::string>{"done"});
}

TEST(RenderThreadConsole, OutsideARenderScopeTextIsWrittenAtOnce) {
    ScopedConsoleCapture capture;
    Console::writeLine("direct");
    // No drain comes first: without a RenderThreadScope the text never waits in the queue.
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"direct"});
}

TEST(RenderMessageQueue, CarriesTypedRecordsToTheirHandlerInOrder) {
    struct Event {
        int status;
        float value;
    };
    RenderMessageQueue queue;
    std::vector<int> statuses;
    // Adds both fields so a record damaged in either one shows up: statuses 0, 10 and 20 with
    // value 1.0 give 1, 11 and 21.
    auto handler = [](void* context, const Event& event) {
        static_cast<std::vector<int>*>(context)->push_back(event.status + static_cast<int>(event.value));
    };
    for (int index = 0; index < 3; ++index)
        EXPECT_TRUE(queue.tryPost<Event>(handler, &statuses, Event{index * 10, 1.0f}));
    EXPECT_EQ(queue.drain(), 3u);
    EXPECT_EQ(statuses, (std::vector<int>{1, 11, 21}));
    EXPECT_TRUE(queue.empty());
}

TEST(RenderMessageQueue, WhenFullItDropsCountsAndReportsOnce) {
    ScopedConsoleCapture capture;
    RenderMessageQueue queue;
    int ran = 0;
    auto handler = [](void* context, const int&) { ++*static_cast<int*>(context); };
    // Ordinary records may not use the last kCompletionRoom slots, so this is how many fit in an
    // empty queue.
    const std::size_t room = RenderMessageQueue::kCapacity - RenderMessageQueue::kCompletionRoom;
    for (std::size_t index = 0; index < room + 5; ++index)
        queue.tryPost<int>(handler, &ran, 0);
    EXPECT_EQ(queue.droppedCount(), 5u);
    // Completions take the room records leave; beyond it they are lost and said to be.
    for (std::size_t index = 0; index < RenderMessageQueue::kCompletionRoom + 2; ++index)
        queue.tryPostCompletion<int>(handler, &ran, 0);
    EXPECT_EQ(queue.droppedCount(), 7u);
    queue.drain();
    // The accepted records plus kCompletionRoom completions fill the queue exactly; the 5 + 2
    // refused messages never reach the handler.
    EXPECT_EQ(ran, static_cast<int>(RenderMessageQueue::kCapacity));
    ASSERT_EQ(capture.errorLines().size(), 1u);
    EXPECT_NE(capture.errorLines()[0].find("7 render-thread messages were dropped"), std::string::npos);
    EXPECT_NE(capture.errorLines()[0].find("2 of them completions"), std::string::npos);
    // A drain with no new drops must stay silent, although droppedCount() is cumulative.
    queue.drain();
    EXPECT_EQ(capture.errorLines().size(), 1u);
}

TEST(RenderMessageQueue, TextGivesWayToRecordsThatCarryState) {
    ScopedConsoleCapture capture;
    RenderMessageQueue queue;
    std::size_t texts = 0;
    for (std::size_t index = 0; index < RenderMessageQueue::kCapacity; ++index)
        texts += queue.tryPushText("trace", Console::Stream::Output, true) ? 1 : 0;
    // Text stops at its own limit even though the queue still has free slots.
    EXPECT_EQ(texts, RenderMessageQueue::kTextLimit);

    int ran = 0;
    auto handler = [](void* context, const int&) { ++*static_cast<int*>(context); };
    std::size_t records = 0;
    for (std::size_t index = 0; index < RenderMessageQueue::kCapacity; ++index)
        records += queue.tryPost<int>(handler, &ran, 0) ? 1 : 0;
    // Records get what remains once the queued text and the slots held back for completions are
    // subtracted.
    EXPECT_EQ(records,
              RenderMessageQueue::kCapacity - RenderMessageQueue::kTextLimit - RenderMessageQueue::kCompletionRoom);
    EXPECT_FALSE(queue.tryPushText("late", Console::Stream::Output, true));

    queue.drain();
    EXPECT_EQ(ran, int(records));
    EXPECT_EQ(capture.lines().size(), texts);
    // Every refusal counts, text included: kCapacity texts, kCapacity records and the one late
    // text were tried, less those accepted.
    EXPECT_EQ(queue.droppedCount(), 2 * RenderMessageQueue::kCapacity + 1 - texts - records);
}

TEST(RenderMessageQueue, ForgetSkipsOnlyTheGivenContext) {
    RenderMessageQueue queue;
    int kept = 0;
    int forgotten = 0;
    auto handler = [](void* context, const int&) { ++*static_cast<int*>(context); };
    queue.tryPost<int>(handler, &kept, 0);
    queue.tryPost<int>(handler, &forgotten, 0);
    queue.tryPost<int>(handler, &kept, 0);
    queue.forget(&forgotten);
    // Nothing here calls drain(), so forget() itself must have delivered the two messages for the
    // other context.
    EXPECT_EQ(kept, 2);
    EXPECT_EQ(forgotten, 0);
}

// An owner going away on another thread while the main thread runs one of its
// messages: forget() returns only once that handler has finished.
TEST(RenderMessageQueue, ForgetWaitsForAHandlerRunningOnAnotherThread) {
    struct Owner {
        std::atomic<bool> handling{false};
        std::atomic<bool> forgotten{false};
        // Not atomic: the handler writes it on the draining thread, and the test reads it only
        // after joining that thread.
        bool forgottenWhileHandling = false;
    } owner;
    RenderMessageQueue queue;
    queue.tryPost<int>(
        [](void* context, const int&) {
            auto& o = *static_cast<Owner*>(context);
            o.handling = true;
            // Long enough for forget() on the other thread to have returned, were it not to wait.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            // Leaves early if forget() returns too soon, which records the failure; when forget()
            // waits correctly, the loop runs its full 100 ms.
            while (!o.forgotten && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            o.forgottenWhileHandling = o.forgotten;
        },
        &owner, 0);
    std::thread mainThread([&] { queue.drain(); });
    // forget() must be called while the handler is running. Any earlier and it could discard the
    // message still queued, and the wait would go untested.
    while (!owner.handling)
        std::this_thread::yield();
    queue.forget(&owner);
    owner.forgotten = true;
    mainThread.join();
    EXPECT_FALSE(owner.forgottenWhileHandling);
}

TEST(RenderMessageQueue, TwoProducersAndAConsumerKeepEachProducersOrder) {
    constexpr int kItems = 200000;
    struct Item {
        int producer;
        int sequence;
    };
    struct Tally {
        int next[2] = {0, 0};
        bool inOrder = true;
    } tally;
    RenderMessageQueue queue;
    auto handler = [](void* context, const Item& item) {
        auto& t = *static_cast<Tally*>(context);
        // inOrder stays false after the first mismatch. A lost, repeated or swapped item breaks
        // the match, for example sequence 7 arriving when next is 6.
        t.inOrder = t.inOrder && item.sequence == t.next[item.producer];
        t.next[item.producer] = item.sequence + 1;
    };
    std::atomic<int> finished{0};
    auto produce = [&](int producer) {
        // A full queue refuses the post, so the same sequence number is retried until accepted and
        // leaves no gap in the tally.
        for (int sequence = 0; sequence < kItems; ++sequence)
            while (!queue.tryPost<Item>(handler, &tally, Item{producer, sequence}))
                std::this_thread::yield();
        finished.fetch_add(1);
    };
    std::thread first(produce, 0);
    std::thread second(produce, 1);
    // Draining has to go on while the producers run; joining first would hang once the queue
    // filled, since they retry forever. Handlers run on this thread, so Tally needs no lock.
    while (finished.load() < 2 || !queue.empty())
        queue.drain();
    first.join();
    second.join();
    queue.drain();
    EXPECT_TRUE(tally.inOrder);
    EXPECT_EQ(tally.next[0], kItems);
    EXPECT_EQ(tally.next[1], kItems);
}

// A player's completion travels the shared queue from the render thread: it
// finds room even when records have filled the queue, so a loop's pass is never
// lost without a word.
TEST(RenderMessageQueue, ACompletionFindsRoomWhenRecordsFillTheQueue) {
    ScopedConsoleCapture capture;
    auto& queue = RenderMessageQueue::shared();
    // Clears anything earlier tests left in the shared queue, so it cannot run during this test's
    // drain.
    queue.drain();
    AVAudioPlayerNode player;
    int completions = 0;
    const auto samples = std::make_shared<const std::vector<std::vector<float>>>(1, std::vector<float>(64, 0.5f));
    ASSERT_TRUE(player.scheduleSamples(samples, [&] { ++completions; }));
    player.play();
    std::size_t records = 0;
    // Posts until the first refusal, which leaves only the space that records may not take.
    while (queue.tryPost<int>([](void*, const int&) {}, nullptr, 0))
        ++records;
    EXPECT_GT(records, RenderMessageQueue::kCapacity / 2);
    float left[128];
    float* channels[] = {left};
    // Asking for 128 frames of a 64-sample buffer makes playback reach its end within this one
    // call, so the completion is posted while records are still refused.
    player.render(channels, 1, 128);
    queue.drain();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(left[63], 0.5f);
    // left is uninitialised, so a zero just past the last sample at index 63 shows that render()
    // wrote silence there.
    EXPECT_EQ(left[64], 0.0f);
}

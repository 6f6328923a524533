/*
 * Checks the types that carry data and callbacks into a render call: buffer lists, linked events,
 * callables kept in fixed storage and the atomic slot that passes such callables between threads.
 * Allocation counters guard the claim that using them leaves the heap alone, and shared pointer
 * counts show when captures are released. The threaded tests set one writer against one reader and
 * read plain results only after joining.
 */
#include "platform/audio/AudioBlocks.h"
#include "platform/audio/AudioTypes.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

TEST(AudioBufferListOwner, HoldsTheRequestedBuffersInOneBlock) {
    for (UInt32 count : {1u, 2u, 8u}) {
        SCOPED_TRACE(count);
        AudioBufferListOwner owner(count, 1);
        ASSERT_EQ(owner->mNumberBuffers, count);
        // With 8-byte pointers an AudioBuffer takes 16 bytes, so two buffers need 4 + 4 + 32 = 40.
        // The padding brings the array to the alignment of its pointers.
        EXPECT_EQ(audioBufferListSize(count), sizeof(UInt32) + 4 /* padding */ + count * sizeof(AudioBuffer));
        float samples[8][4] = {};
        for (UInt32 b = 0; b < count; ++b) {
            EXPECT_EQ(owner->mBuffers[b].mNumberChannels, 1u);
            EXPECT_EQ(owner->mBuffers[b].mData, nullptr);
            // Each slot gets its own pointer, and a second loop reads them all back, so a slot
            // overwriting its neighbour would show.
            owner->mBuffers[b] = AudioBuffer{1, sizeof samples[b], samples[b]};
        }
        for (UInt32 b = 0; b < count; ++b)
            EXPECT_EQ(owner->mBuffers[b].mData, samples[b]);
    }
}

TEST(RenderEvents, ListsLinkThroughTheUnion) {
    AURenderEvent events[3] = {};
    events[0].parameter = AUParameterEvent{&events[1], 5, AURenderEventParameterRamp, {}, 64, 7, 0.5f};
    events[1].MIDI = AUMIDIEvent{&events[2], 6, AURenderEventMIDI, 0, 3, 1, {0x90, 60, 100}};
    events[2].head = AURenderEventHeader{nullptr, 9, AURenderEventMIDIEventList, 0};
    int visited = 0;
    // The event kinds share their leading fields, so the walk reads the link and the type through
    // head whichever member was written. The type must be checked before the payload is read; the
    // third event matches neither branch and is only counted.
    for (const AURenderEvent* e = &events[0]; e; e = e->head.next, ++visited) {
        if (e->head.eventType == AURenderEventParameterRamp) {
            EXPECT_EQ(e->parameter.parameterAddress, 7u);
            EXPECT_EQ(e->parameter.rampDurationSampleFrames, 64u);
        } else if (e->head.eventType == AURenderEventMIDI) {
            EXPECT_EQ(e->MIDI.data[1], 60);
            EXPECT_EQ(e->MIDI.cable, 1);
        }
    }
    EXPECT_EQ(visited, 3);
    EXPECT_EQ(AUEventSampleTimeImmediate, -4294967296LL);
}

TEST(InlineFunction, CopiesMovesAndCallsWithoutTheHeap) {
    auto shared = std::make_shared<int>(40);
    // Starts after make_shared, whose own allocation would otherwise be counted.
    test_support::AllocationCounter counter;
    {
        AUMIDIOutputEventBlock block = [shared](AUEventSampleTime time, std::uint8_t cable, NSInteger length,
                                                const std::uint8_t* bytes) -> OSStatus {
            return OSStatus(*shared + time + cable + length + bytes[0]);
        };
        AUMIDIOutputEventBlock copy = block;
        AUMIDIOutputEventBlock moved = std::move(block);
        // A moved-from block is empty by rule here; std::function promises no such thing.
        EXPECT_FALSE(block);
        ASSERT_TRUE(copy && moved);
        const std::uint8_t byte = 1;
        // 40 + 1 + 0 + 0 + 1 = 42 here, and 40 + 0 + 1 + 1 + 1 = 43 below.
        EXPECT_EQ(copy(1, 0, 0, &byte), 42);
        EXPECT_EQ(moved(0, 1, 1, &byte), 43);
        // The owners are shared, copy and moved; the block moved from has let go of its capture.
        EXPECT_EQ(shared.use_count(), 3);
        copy = nullptr;
        EXPECT_EQ(shared.use_count(), 2);
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(shared.use_count(), 1);
}

TEST(InlineFunction, KeepsTheCallablesOwnState) {
    platform::InlineFunction<int()> next = [n = 0]() mutable { return ++n; };
    EXPECT_EQ(next(), 1);
    EXPECT_EQ(next(), 2);
    // The copy takes the counter as it stands, at 2, and from then on the two count separately, so
    // both reach 3.
    auto copy = next;
    EXPECT_EQ(copy(), 3);
    EXPECT_EQ(next(), 3);
}

// A writer swaps blocks while a reader thread copies and calls them: every call
// lands in a live block and every capture is released in the end (run under tsan).
TEST(AtomicBlock, ExchangesWhileAnotherThreadCalls) {
    auto token = std::make_shared<int>(0);
    using Block = platform::InlineFunction<int()>;
    platform::AtomicBlock<Block> slot;
    std::atomic<bool> done{false};
    std::atomic<long> calls{0};
    std::atomic<bool> badValue{false};

    std::thread reader([&] {
        std::size_t allocations = 0;
        while (!done.load()) {
            test_support::AllocationCounter counter;
            Block block = slot.load();
            if (block) {
                const int value = block();
                // The token holds 0 and the writer stores 1 to 2000, so another value would come
                // from a block that is torn or already gone.
                if (value < 1 || value > 2000)
                    badValue = true;
                ++calls;
            }
            // Cleared while the counter is still alive, so that letting go of the copy is measured
            // too.
            block = nullptr;
            allocations += counter.count();
        }
        EXPECT_EQ(allocations, 0u);
    });
    for (int i = 1; i <= 2000; ++i) {
        // Each hundredth store is followed by a reset, so the reader also meets an empty slot and
        // must test the block before calling it.
        slot.store([token, i] { return i + *token; });
        if (i % 100 == 0)
            slot.reset();
    }
    done = true;
    reader.join();
    EXPECT_FALSE(badValue);
    slot.reset();
    EXPECT_FALSE(slot.isSet());
    EXPECT_EQ(token.use_count(), 1);
}

// read() lends the block in place: what a replaced block captured is released by
// the writer, never by the reader, and the writer waits while a reader uses it.
TEST(AtomicBlock, ReadersBorrowSoTheWriterReleasesTheOldBlock) {
    using Block = platform::InlineFunction<int()>;
    struct Marker {
        std::atomic<std::thread::id>* releasedOn;
        ~Marker() { releasedOn->store(std::this_thread::get_id()); }
    };
    std::atomic<std::thread::id> releasedOn{};
    platform::AtomicBlock<Block> slot;
    {
        // The temporary handed to make_shared ends here and records this thread's id. The id
        // changes only when the last owner of the shared marker goes, so the final check tells the
        // writer from both other threads.
        auto marker = std::make_shared<Marker>(Marker{&releasedOn});
        slot.store([marker] { return 1; });
    }

    std::atomic<bool> reading{false};
    std::atomic<bool> finish{false};
    std::thread reader([&] {
        test_support::AllocationCounter counter;
        const int value = slot.read([&](const Block& block) {
            reading = true;
            while (!finish.load())
                std::this_thread::yield();
            return block();
        });
        EXPECT_EQ(value, 1);
        EXPECT_EQ(counter.count(), 0u);
    });
    // The writer is started only once the reader is inside its callback, so the block is on loan
    // when the store is made or soon after.
    while (!reading.load())
        std::this_thread::yield();
    // A plain variable suffices, since it is read only after the writer is joined.
    std::thread::id writerId;
    std::thread writer([&] {
        writerId = std::this_thread::get_id();
        slot.store([] { return 2; });
    });
    // Set without waiting for the writer, which may be unable to finish until the reader gives the
    // block back; joining it first could hang.
    finish = true;
    reader.join();
    writer.join();
    EXPECT_EQ(releasedOn.load(), writerId);
    EXPECT_EQ(slot.read([](const Block& block) { return block(); }), 2);
    slot.reset();
    // An empty slot still runs the callback, which receives an empty block and has to test it.
    EXPECT_FALSE(slot.read([](const Block& block) { return bool(block); }));
}

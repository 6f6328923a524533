/*
 * Splits one render event list by instance number: a channel number picks the messages of that
 * channel, -1 picks the system messages, and 16 or -2 picks nothing. The resulting lists stay with
 * the splitter, one per instance, and remain readable until that instance is released or gets a
 * new list that is not empty. The tests check the content, the reuse of a small node pool, and
 * splitting on a render thread without allocation.
 */
#include "shared/MIDISequences/realtime/AUMIDIEventListSplitter.h"

#include "tests/shared/midi/realtime/RenderEventListFixture.h"
#include "tests/support/AllocationCounter.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RenderThread.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

using test_support::Bytes;
using test_support::OutputEvent;
using test_support::readList;
using test_support::RenderEventList;

namespace {

const Bytes tenBytesOnChannel3{0x93, 60, 100, 1, 2, 3, 4, 5, 6, 7};

// Channel 3 and 4 notes, system messages, and what no instance may receive.
void fill(RenderEventList& list) {
    // Cable 2 of the first note is kept in the output while its reserved 9 becomes 0. The data
    // byte 0x43 further down has 3 in its low bits, so matching the channel alone would hand that
    // event to instance 3.
    list.midi(30, {0x93, 60, 100}, AURenderEventMIDI, 2, 9)
        .midi(10, {0x94, 62, 100})
        .midi(20, {0xF8})
        .parameter(5)
        .parameter(6, 0xF000)
        .midi(7, {0x43, 0x93, 1})
        .midi(40, tenBytesOnChannel3, AURenderEventMIDISysEx)
        .midi(50, {0xF0, 0x7E, 0xF7}, AURenderEventMIDISysEx)
        .midi(60, {0x83, 60, 0});
}

} // namespace

TEST(AUMIDIEventListSplitter, EachInstanceGetsItsChannelAndMinusOneTheSystemMessages) {
    struct Case {
        const char* name;
        std::function<void(AUMIDIEventListSplitter&)> setup;
        int instance;
        std::vector<OutputEvent> output;
    };
    const auto nothing = [](AUMIDIEventListSplitter&) {};
    // 0xF8 has 8 in its low four bits, so taking them as a channel without ruling out system
    // statuses first would send the clock to instance 8. For the same reason muteAll(), which acts
    // on channels, must leave the output of -1 whole.
    const std::vector<Case> cases{
        {"instance 3, input order, cable kept",
         nothing, 3,
         {{30, {0x93, 60, 100}, AURenderEventMIDI, 2, 0}, {40, tenBytesOnChannel3, AURenderEventMIDISysEx}, {60, {0x83, 60, 0}}}},
        {"instance 4", nothing, 4, {{10, {0x94, 62, 100}}}},
        {"instance -1", nothing, -1, {{20, {0xF8}}, {50, {0xF0, 0x7E, 0xF7}, AURenderEventMIDISysEx}}},
        {"muted channel 3 reaches no instance", [](AUMIDIEventListSplitter& s) { s.mute(3); }, 3, {}},
        {"system messages are never channel-filtered", [](AUMIDIEventListSplitter& s) { s.muteAll(); }, -1,
         {{20, {0xF8}}, {50, {0xF0, 0x7E, 0xF7}, AURenderEventMIDISysEx}}},
        {"solo 4 leaves 4 alone", [](AUMIDIEventListSplitter& s) { s.solo(4); }, 4, {{10, {0x94, 62, 100}}}},
        {"instance 8 gets no timing clock", nothing, 8, {}},
        {"instance 16", nothing, 16, {}},
        {"instance -2", nothing, -2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderEventList list;
        fill(list);
        const Bytes before = list.snapshot();
        const auto splitter = AUMIDIEventListSplitter::create();
        c.setup(*splitter);
        const AURenderEvent* head = splitter->splitRealtimeEventListHead(list.head(), c.instance);
        EXPECT_EQ(readList(head), c.output);
        EXPECT_EQ(list.snapshot(), before);
    }
}

TEST(AUMIDIEventListSplitter, KeepsOneListPerInstanceUntilReleasedOrReplaced) {
    RenderEventList list;
    fill(list);
    RenderEventList channel5;
    channel5.midi(1, {0x95, 1, 1});
    // Room for the kept lists of 3 and -1 (five nodes) and one new list beside them:
    // without the releases a few rounds would run the pool dry.
    const auto splitter = AUMIDIEventListSplitter::create(8);
    // After the first round, lists of three and two nodes are held. Splitting for instance 3 again
    // builds three more before the old three go back, so 5 + 3 = 8 nodes are in use at the peak,
    // which is the whole pool.
    for (int round = 0; round < 20; ++round) {
        const AURenderEvent* three = splitter->splitRealtimeEventListHead(list.head(), 3);
        const AURenderEvent* system = splitter->splitRealtimeEventListHead(list.head(), -1);
        ASSERT_EQ(readList(three).size(), 3u);
        ASSERT_EQ(readList(system).size(), 2u);
        // Collecting nothing keeps the list.
        EXPECT_EQ(splitter->splitRealtimeEventListHead(channel5.head(), 3), nullptr);
        // A null result therefore does not mean that the pointer from the earlier split is dead.
        EXPECT_EQ(readList(three).size(), 3u);
    }
    splitter->deallocateRealtimeEventListHead(3);
    // Releasing an instance that holds nothing, or the number 16, which has no list, is expected
    // to do nothing.
    splitter->deallocateRealtimeEventListHead(3);
    splitter->deallocateRealtimeEventListHead(-1);
    splitter->deallocateRealtimeEventListHead(16);
    EXPECT_EQ(readList(splitter->splitRealtimeEventListHead(channel5.head(), 5)).size(), 1u);
    // Destroyed while instance 5 holds a list: the pool takes it back (asan checks).
}

TEST(AUMIDIEventListSplitter, OnARenderThreadNothingIsAllocatedAndOverflowIsReported) {
    platform::ScopedConsoleCapture capture;
    RenderEventList list;
    for (int i = 0; i < 4; ++i) {
        list.midi(i, {0x90, UInt8(i), 1});
    }
    const auto splitter = AUMIDIEventListSplitter::create(3);
    std::size_t allocations = 1;
    std::size_t kept = 0;
    std::thread render([&] {
        platform::RenderThreadScope scope;
        test_support::AllocationCounter counter;
        // The result can be left unused because the splitter keeps the list and the release goes
        // by instance number. That release matters: all three nodes are taken, and the next split
        // would otherwise have none to build with.
        splitter->splitRealtimeEventListHead(list.head(), 0);
        splitter->deallocateRealtimeEventListHead(0);
        for (auto* node = splitter->splitRealtimeEventListHead(list.head(), 0); node; node = node->head.next) {
            ++kept;
        }
        splitter->deallocateRealtimeEventListHead(0);
        allocations = counter.count();
    });
    render.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(kept, 3u);
    platform::RunLoop::main().drain();
    // Four notes meet three nodes in both splits, so the same count of 1 is reported twice.
    const std::string line = "AUMIDIEventListSplitter::splitRealtimeEventListHead() : WARNING: 1 events were dropped "
                             "(longer than 256 bytes or no free node).";
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{line, line}));
}

/*
 * Checks that a list of render events comes out as a new list sorted by time, shifted by an offset
 * and holding channel messages alone, while the input stays byte for byte the same. A table of
 * cases builds a new sorter for each. Two further tests use pools of four nodes to show that a
 * build frees the list before it, and that a render thread can sort, overflow and release without
 * allocating.
 */
#include "shared/MIDISequences/realtime/AUMIDIEventListSorter.h"

#include "tests/shared/midi/realtime/RenderEventListFixture.h"
#include "tests/support/AllocationCounter.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RenderThread.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using test_support::Bytes;
using test_support::OutputEvent;
using test_support::readList;
using test_support::RenderEventList;

namespace {

constexpr AUEventSampleTime maxTime = std::numeric_limits<AUEventSampleTime>::max();
constexpr AUEventSampleTime minTime = std::numeric_limits<AUEventSampleTime>::min();

const Bytes tenBytes{0x92, 60, 100, 1, 2, 3, 4, 5, 6, 7};

// What the sorter must leave out whatever else the list holds.
void addNoise(RenderEventList& list) {
    // Times 5 to 10 lie before the notes at 100 to 300, so an event let through by mistake would
    // show up at the front of the output.
    list.parameter(5).parameter(6, 0xF000)  // a ramp: 0xF0 where a status would sit
        .midi(7, {0x40, 0x90, 0x7F})          // a data byte as status
        .midi(8, {0xF8}).midi(9, {0xF0, 0x7E, 0xF7}, AURenderEventMIDISysEx).midi(10, {0xFF, 0, 0});
}

} // namespace

TEST(AUMIDIEventListSorter, SortsShiftsAndFilters) {
    struct Case {
        const char* name;
        std::function<void(RenderEventList&)> input;
        std::function<void(AUMIDIEventListSorter&)> setup;
        AUEventSampleTime offset;
        std::vector<OutputEvent> output;
    };
    const auto threeNotes = [](RenderEventList& list) {
        list.midi(300, {0x90, 60, 100}).midi(100, {0x90, 62, 100}).midi(200, {0x90, 64, 100});
        addNoise(list);
    };
    const auto nothing = [](AUMIDIEventListSorter&) {};
    // With offset -100 the times 300, 100, 200 come out as 0, 100, 200. At the top, max - 1 + 64
    // is held at max, while max - 100 + 64 still fits and gives max - 36, so the two keep their
    // order.
    const std::vector<Case> cases{
        {"offset 0", threeNotes, nothing, 0,
         {{100, {0x90, 62, 100}}, {200, {0x90, 64, 100}}, {300, {0x90, 60, 100}}}},
        {"offset 64", threeNotes, nothing, 64,
         {{164, {0x90, 62, 100}}, {264, {0x90, 64, 100}}, {364, {0x90, 60, 100}}}},
        {"offset -100", threeNotes, nothing, -100,
         {{0, {0x90, 62, 100}}, {100, {0x90, 64, 100}}, {200, {0x90, 60, 100}}}},
        {"equal times keep their order",
         [](RenderEventList& list) {
             // Three events share time 10 and must leave in the order given. Swapping the note-off
             // and the note-on of key 60 would silence the new note.
             list.midi(20, {0x90, 1, 1}).midi(10, {0x80, 60, 0}).midi(10, {0x90, 60, 90}).midi(10, {0xB0, 7, 1});
         },
         nothing, 0, {{10, {0x80, 60, 0}}, {10, {0x90, 60, 90}}, {10, {0xB0, 7, 1}}, {20, {0x90, 1, 1}}}},
        {"mute 2",
         [](RenderEventList& list) { list.midi(1, {0x92, 60, 1}).midi(2, {0x93, 60, 1}).midi(3, {0xE2, 0, 64}); },
         [](AUMIDIEventListSorter& s) { s.mute(2); }, 0, {{2, {0x93, 60, 1}}}},
        {"solo 2",
         [](RenderEventList& list) { list.midi(1, {0x92, 60, 1}).midi(2, {0x93, 60, 1}).midi(3, {0xE2, 0, 64}); },
         [](AUMIDIEventListSorter& s) { s.solo(2); }, 0, {{1, {0x92, 60, 1}}, {3, {0xE2, 0, 64}}}},
        {"whole payload, type and reserved kept",
         [&](RenderEventList& list) {
             list.midi(4, tenBytes, AURenderEventMIDISysEx, 3, 9);
             addNoise(list);
         },
         nothing, 0, {{4, tenBytes, AURenderEventMIDISysEx, 3, 9}}},
        {"nothing collectable", [](RenderEventList& list) { addNoise(list); }, nothing, 0, {}},
        {"empty input", [](RenderEventList&) {}, nothing, 0, {}},
        {"times saturate at the top",
         [](RenderEventList& list) { list.midi(maxTime - 1, {0x90, 1, 1}).midi(maxTime - 100, {0x90, 2, 2}); },
         nothing, 64, {{maxTime - 36, {0x90, 2, 2}}, {maxTime, {0x90, 1, 1}}}},
        {"times saturate at the bottom", [](RenderEventList& list) { list.midi(minTime + 1, {0x90, 1, 1}); }, nothing,
         -100, {{minTime, {0x90, 1, 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderEventList list;
        c.input(list);
        const Bytes before = list.snapshot();
        const auto sorter = AUMIDIEventListSorter::create();
        c.setup(*sorter);
        const AURenderEvent* head = sorter->sortEvents(list.head(), c.offset);
        EXPECT_EQ(readList(head), c.output);
        // No events means a null head, not a node without data.
        EXPECT_EQ(head == nullptr, c.output.empty());
        EXPECT_EQ(list.snapshot(), before);
    }
}

TEST(AUMIDIEventListSorter, EachBuildReleasesThePreviousList) {
    RenderEventList list;
    list.midi(2, {0x90, 60, 1}).midi(1, {0x80, 60, 0});
    const auto sorter = AUMIDIEventListSorter::create(4);
    // A build takes two of the four nodes, so without the release the third round would find none
    // free.
    for (int round = 0; round < 10; ++round) {
        ASSERT_EQ(readList(sorter->sortEvents(list.head())).size(), 2u);  // would run dry without releases
    }
    EXPECT_EQ(sorter->sortEvents(nullptr), nullptr);
    sorter->deallocateRealtimeEventListHead();
    // The list is already released here, so the second call must not hand the same nodes back
    // twice.
    sorter->deallocateRealtimeEventListHead();
    EXPECT_EQ(readList(sorter->sortEvents(list.head())).size(), 2u);
}

TEST(AUMIDIEventListSorter, OnARenderThreadNothingIsAllocatedAndOverflowIsReportedOnce) {
    platform::ScopedConsoleCapture capture;
    RenderEventList list;
    for (int i = 0; i < 6; ++i) {
        list.midi(10 - i, {0x90, UInt8(60 + i), 100});
    }
    // The first byte is a valid note-on status, so length alone rules this event out. Together
    // with the two notes that find no free node it makes the 3 dropped events in the expected
    // line.
    Bytes tooLong(AUMIDIEventEx::MAXBYTES + 1, 0x11);
    tooLong[0] = 0x90;
    list.midi(0, tooLong);
    const auto sorter = AUMIDIEventListSorter::create(4);
    std::size_t allocations = 1;
    std::vector<OutputEvent> first;
    std::thread render([&] {
        platform::RenderThreadScope scope;
        test_support::AllocationCounter counter;
        first = {};
        const AURenderEvent* head = sorter->sortEvents(list.head(), 0);
        // Counts by walking the links, because readList() returns a vector and would allocate
        // under the counter.
        std::size_t count = 0;
        for (; head != nullptr; head = head->head.next) {
            ++count;
        }
        sorter->deallocateRealtimeEventListHead();
        sorter->sortEvents(list.head(), 5);
        sorter->deallocateRealtimeEventListHead();
        // Taken before resize(), whose allocation would otherwise be counted; first just carries
        // the number of nodes out of the thread.
        allocations = counter.count();
        first.resize(count);
    });
    render.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(first.size(), 4u);  // the first four that fit; the rest and the long one dropped
    platform::RunLoop::main().drain();
    const std::string line =
        "AUMIDIEventListSorter::sortEvents() : WARNING: 3 events were dropped (longer than 256 bytes or no free node).";
    // Both builds overflow alike, which gives one line per build, not one per dropped event.
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{line, line}));
}

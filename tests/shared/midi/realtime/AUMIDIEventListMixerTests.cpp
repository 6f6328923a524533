/*
 * Mixes pairs of hand-built render event lists and checks the merged output, the diverted system
 * messages and the console warnings. The first test runs a table of cases, with a new mixer and
 * new lists for each; the later ones cover the note filter, the limited room of specialEvents and
 * work on a render thread. Input lists in the table are compared byte for byte before and after,
 * so a mix that relinked or rewrote them would fail. The main run loop is drained before captured
 * lines are read, so warnings handed to it are counted as well.
 */
#include "shared/MIDISequences/realtime/AUMIDIEventListMixer.h"

#include "tests/shared/midi/realtime/RenderEventListFixture.h"
#include "tests/support/AllocationCounter.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RenderThread.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

using test_support::Bytes;
using test_support::OutputEvent;
using test_support::readList;
using test_support::RenderEventList;

namespace {

using Fill = std::function<void(RenderEventList&)>;
using Prepare = std::function<void(AUMIDIEventListMixer&)>;

// Expected text for a note-on whose mapped velocity becomes 0. With velocities[100] = 0 and one
// such note in both lists, two events come out with velocity 0 but one line is logged, for list 1.
const std::string zeroVelocityWarning = "AUMIDIEvents::mixEvents() : WARNING: An ON velocity was mapped to zero!";

std::vector<OutputEvent> specialsOf(const AUMIDIEventListMixer& mixer) {
    std::vector<OutputEvent> specials;
    for (const auto& record : mixer.specialEvents) {
        const AUMIDIEvent header = record->event();
        specials.push_back({header.eventSampleTime, record->array(), header.eventType, header.cable, header.reserved});
    }
    return specials;
}

} // namespace

TEST(AUMIDIEventListMixer, MergesFiltersMapsAndDivertsSystemMessages) {
    struct Case {
        const char* name;
        Fill list1;
        Fill list2;
        AUEventSampleTime offset1;
        AUEventSampleTime offset2;
        bool noteSplit;
        Prepare setup;
        std::vector<OutputEvent> output;
        std::vector<OutputEvent> specials;
        std::size_t warnings;
    };
    const Fill none = [](RenderEventList&) {};
    const Prepare nothing = [](AUMIDIEventListMixer&) {};
    const Bytes tenBytes{0x92, 60, 100, 1, 2, 3, 4, 5, 6, 7};
    // Worked example for the second case: list 1 is given as 10, 30, 15 with offset 0 and list 2
    // as 5 with offset 10, so times 10, 15, 15, 30 come out, and at 15 the event of list 1
    // precedes that of list 2. In the last case max - 1 + 64 and min + 1 - 64 would overflow a
    // signed 64-bit time, so they are expected at max and min, not wrapped to the other end.
    const std::vector<Case> cases{
        {"both empty", none, none, 0, 0, false, nothing, {}, {}, 0},
        {"offsets and list 1 first at equal times",
         [](RenderEventList& l) { l.midi(10, {0x90, 60, 100}).midi(30, {0x90, 62, 100}).midi(15, {0x91, 1, 1}); },
         [](RenderEventList& l) { l.midi(5, {0x90, 64, 100}); }, 0, 10, false, nothing,
         {{10, {0x90, 60, 100}}, {15, {0x91, 1, 1}}, {15, {0x90, 64, 100}}, {30, {0x90, 62, 100}}}, {}, 0},
        {"offset -100 and cable 0, reserved 0",
         [](RenderEventList& l) { l.midi(100, {0x90, 60, 100}, AURenderEventMIDI, 5, 9); }, none, -100, 0, false,
         nothing, {{0, {0x90, 60, 100}}}, {}, 0},
        {"other event types dropped unread; a ramp is no system message",
         [](RenderEventList& l) { l.parameter(1).parameter(2, 0xF000).midi(3, {0x40, 1, 2}); },
         [](RenderEventList& l) { l.parameter(4, 0xF000).midi(5, {0x90, 1, 1}); }, 0, 0, false, nothing,
         {{5, {0x90, 1, 1}}}, {}, 0},
        {"a ten-byte type-9 event keeps its payload",
         [&](RenderEventList& l) { l.midi(7, tenBytes, AURenderEventMIDISysEx); }, none, 1, 0, false, nothing,
         {{8, tenBytes, AURenderEventMIDISysEx}}, {}, 0},
        {"muted channel 3: list 1 passes CC 120, 121 and 123 only",
         [](RenderEventList& l) {
             // The low four bits of the status are the channel, so 0xB3 and 0x93 are muted and
             // 0x94 is not. Controller 7 at time 5 is dropped like the note, while 120, 121 and
             // 123 pass. The same 123 from list 2 is dropped, so the exception belongs to list 1.
             l.midi(1, {0xB3, 123, 0}).midi(2, {0x93, 60, 100}).midi(3, {0xB3, 120, 0}).midi(4, {0xB3, 121, 0})
                 .midi(5, {0xB3, 7, 100}).midi(6, {0x94, 60, 100});
         },
         [](RenderEventList& l) { l.midi(1, {0xB3, 123, 0}).midi(2, {0x93, 60, 100}); }, 0, 0, false,
         [](AUMIDIEventListMixer& m) { m.mute(3); },
         {{1, {0xB3, 123, 0}}, {3, {0xB3, 120, 0}}, {4, {0xB3, 121, 0}}, {6, {0x94, 60, 100}}}, {}, 0},
        {"solo 4", [](RenderEventList& l) { l.midi(1, {0x93, 60, 1}).midi(2, {0x84, 60, 0}); },
         [](RenderEventList& l) { l.midi(3, {0xC4, 5, 0}).midi(4, {0xC5, 5, 0}); }, 0, 0, false,
         [](AUMIDIEventListMixer& m) { m.solo(4); }, {{2, {0x84, 60, 0}}, {3, {0xC4, 5, 0}}}, {}, 0},
        {"note split keeps even keys; other messages pass",
         [](RenderEventList& l) {
             // Step 2 from key 0 keeps 60 and 62 and drops both the note-on and the note-off of
             // 61. The 61 in the later messages is a controller number, a program or a bend byte,
             // not a key, so the filter must not look at it.
             l.midi(1, {0x90, 60, 100}).midi(2, {0x90, 61, 100}).midi(3, {0x80, 61, 0}).midi(4, {0xB0, 61, 1})
                 .midi(5, {0xC0, 61, 0}).midi(6, {0xE0, 61, 0});
         },
         [](RenderEventList& l) { l.midi(7, {0x80, 62, 0}); }, 0, 0, true,
         [](AUMIDIEventListMixer& m) { m.makeNoteFilter(2, 0); },
         {{1, {0x90, 60, 100}}, {4, {0xB0, 61, 1}}, {5, {0xC0, 61, 0}}, {6, {0xE0, 61, 0}}, {7, {0x80, 62, 0}}}, {},
         0},
        {"note list ignored without note split",
         [](RenderEventList& l) { l.midi(1, {0x90, 61, 100}); }, none, 0, 0, false,
         [](AUMIDIEventListMixer& m) { m.makeNoteFilter(2, 0); }, {{1, {0x90, 61, 100}}}, {}, 0},
        {"velocity map on note-ons only",
         [](RenderEventList& l) { l.midi(1, {0x90, 60, 100}).midi(2, {0x90, 61, 0}).midi(3, {0x80, 60, 100}); },
         none, 0, 0, false, [](AUMIDIEventListMixer& m) { m.velocities[100] = 64; },
         {{1, {0x90, 60, 64}}, {2, {0x90, 61, 0}}, {3, {0x80, 60, 100}}}, {}, 0},
        {"velocity mapped to zero: warned in list 1 only",
         [](RenderEventList& l) { l.midi(1, {0x90, 60, 100}); },
         [](RenderEventList& l) { l.midi(2, {0x90, 60, 100}); }, 0, 0, false,
         [](AUMIDIEventListMixer& m) { m.velocities[100] = 0; }, {{1, {0x90, 60, 0}}, {2, {0x90, 60, 0}}}, {}, 1},
        {"system messages go to specialEvents at their own time",
         [](RenderEventList& l) {
             // The clock at 50 keeps that time although list 1 has offset 1000, while the note
             // beside it moves from 70 to 1070. Cable 3 and reserved 9 come out as 0. Specials of
             // list 1 come before those of list 2.
             l.midi(50, {0xF8}, AURenderEventMIDI, 3, 9)
                 .midi(60, {0xF0, 0x7E, 1, 2, 0xF7}, AURenderEventMIDISysEx)
                 .midi(70, {0x90, 1, 1});
         },
         [](RenderEventList& l) { l.midi(80, {0xFA}); }, 1000, 2000, false, nothing, {{1070, {0x90, 1, 1}}},
         {{50, {0xF8}}, {60, {0xF0, 0x7E, 1, 2, 0xF7}, AURenderEventMIDISysEx}, {80, {0xFA}}}, 0},
        {"times saturate",
         [](RenderEventList& l) { l.midi(std::numeric_limits<AUEventSampleTime>::max() - 1, {0x90, 1, 1}); },
         [](RenderEventList& l) { l.midi(std::numeric_limits<AUEventSampleTime>::min() + 1, {0x90, 2, 2}); }, 64, -64,
         false, nothing,
         {{std::numeric_limits<AUEventSampleTime>::min(), {0x90, 2, 2}},
          {std::numeric_limits<AUEventSampleTime>::max(), {0x90, 1, 1}}},
         {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ScopedConsoleCapture capture;
        RenderEventList list1;
        RenderEventList list2;
        c.list1(list1);
        c.list2(list2);
        const Bytes before1 = list1.snapshot();
        const Bytes before2 = list2.snapshot();
        const auto mixer = AUMIDIEventListMixer::create();
        c.setup(*mixer);
        const AURenderEvent* head = mixer->mixEvents(list1.head(), list2.head(), c.offset1, c.offset2, c.noteSplit);
        EXPECT_EQ(readList(head), c.output);
        EXPECT_EQ(specialsOf(*mixer), c.specials);
        EXPECT_EQ(list1.snapshot(), before1);
        EXPECT_EQ(list2.snapshot(), before2);
        platform::RunLoop::main().drain();
        EXPECT_EQ(capture.lines(), std::vector<std::string>(c.warnings, zeroVelocityWarning));
    }
}

TEST(AUMIDIEventListMixer, NoteFilterKeepsEveryChannelsThKeyFromIndex) {
    platform::ScopedConsoleCapture capture;
    const auto mixer = AUMIDIEventListMixer::create();
    // Pairs of channels and index. {3, 1} keeps 1, 4, 7 up to 127, and {-3, 1} the same set, as
    // the sign is ignored. {5, 127} keeps the one key 127, and {4, 128} starts past the last key
    // and keeps none.
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{{3, 1}, {1, 60}, {12, 0}, {2, 0}, {-3, 1},
                                                                   {5, 127}, {4, 128}, {16, 15}};
    for (const auto& [channels, index] : cases) {
        mixer->makeNoteFilter(channels, index);
        std::set<int> expected;
        const std::int64_t step = channels < 0 ? -channels : channels;
        for (std::int64_t k = 0; index + k * step <= 127; ++k) {
            expected.insert(int(index + k * step));
        }
        EXPECT_EQ(std::set<int>(mixer->notes.begin(), mixer->notes.end()), expected) << channels << ", " << index;
    }
    // A valid filter goes first so that the two refused calls have something to spoil: a step of 0
    // and a start of -1 must leave notes as it was. The total of two console lines comes from
    // them, so the accepted pairs above, {4, 128} included, log nothing.
    mixer->makeNoteFilter(3, 1);
    const auto kept = mixer->notes;
    mixer->makeNoteFilter(0, 5);
    mixer->makeNoteFilter(2, -1);
    EXPECT_EQ(mixer->notes, kept);
    platform::RunLoop::main().drain();
    EXPECT_EQ(capture.lines().size(), 2u);

    // The velocity map and the mute now differ from their defaults, as does the note list with its
    // 43 keys, so reset() has three things to restore.
    mixer->velocities[100] = 3;
    mixer->mute(4);
    mixer->reset();
    EXPECT_EQ(mixer->notes.size(), 128u);
    EXPECT_EQ(mixer->velocities[0], 1);
    EXPECT_EQ(mixer->velocities[100], 100);
    EXPECT_FALSE(mixer->filters(4));
}

TEST(AUMIDIEventListMixer, SpecialEventsHoldAtMostTheirRoomAndGetItBackWhenEmptied) {
    platform::ScopedConsoleCapture capture;
    RenderEventList list;
    for (int i = 0; i < 5; ++i) {
        list.midi(i, {0xF8});
    }
    const auto mixer = AUMIDIEventListMixer::create(3);
    // Five clocks meet room for three, so two are dropped, and with no channel message in the
    // input the output is null.
    EXPECT_EQ(mixer->mixEvents(list.head(), nullptr, 0, 0), nullptr);
    EXPECT_EQ(mixer->specialEvents.size(), 3u);
    // Records stay in specialEvents from mix to mix until the owner clears them, so this mix finds
    // no room and drops all five.
    mixer->mixEvents(list.head(), nullptr, 0, 0);
    EXPECT_EQ(mixer->specialEvents.size(), 3u);
    const auto kept = mixer->specialEvents.front();  // the owner keeps one record
    mixer->specialEvents.clear();
    // One of the three records is still shared with kept, so two are free again and three of the
    // five clocks are dropped.
    mixer->mixEvents(list.head(), nullptr, 0, 0);
    EXPECT_EQ(mixer->specialEvents.size(), 2u);  // the kept record is not overwritten
    EXPECT_EQ(kept->event().eventSampleTime, 0);
    platform::RunLoop::main().drain();
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "AUMIDIEventListMixer::mixEvents() : WARNING: 2 events were dropped (longer than 256 bytes or no free node).",
                  "AUMIDIEventListMixer::mixEvents() : WARNING: 5 events were dropped (longer than 256 bytes or no free node).",
                  "AUMIDIEventListMixer::mixEvents() : WARNING: 3 events were dropped (longer than 256 bytes or no free node)."}));
}

TEST(AUMIDIEventListMixer, SpecialEventsReplacedByTheOwnerStillTakeSystemMessagesUpToTheRoom) {
    platform::ScopedConsoleCapture capture;
    RenderEventList list;
    for (int i = 0; i < 5; ++i) {
        list.midi(i, {0xF8});
    }
    const auto mixer = AUMIDIEventListMixer::create(3);
    mixer->specialEvents = {};  // a new list, without the room made at construction
    mixer->mixEvents(list.head(), nullptr, 0, 0);
    ASSERT_EQ(mixer->specialEvents.size(), 3u);
    EXPECT_EQ(mixer->specialEvents.back()->event().eventSampleTime, 2);
    // Replacing the list releases the three records it held; if they did not come back, the next
    // mix would have none to store.
    mixer->specialEvents = std::vector<AUMIDIEventExPtr>();
    mixer->mixEvents(list.head(), nullptr, 0, 0);
    EXPECT_EQ(mixer->specialEvents.size(), 3u);
    platform::RunLoop::main().drain();
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "AUMIDIEventListMixer::mixEvents() : WARNING: 2 events were dropped (longer than 256 bytes or no free node).",
                  "AUMIDIEventListMixer::mixEvents() : WARNING: 2 events were dropped (longer than 256 bytes or no free node)."}));
}

TEST(AUMIDIEventListMixer, OnARenderThreadMixAndReleaseAllocateNothing) {
    platform::ScopedConsoleCapture capture;
    RenderEventList list1;
    RenderEventList list2;
    for (int i = 0; i < 8; ++i) {
        // Times fall from 20 to 13, so the mix has to reorder them, and the clocks send it through
        // the specialEvents path as well.
        list1.midi(20 - i, {0x90, UInt8(60 + i), 100}).midi(i, {0xF8});
        list2.midi(i, {0x80, UInt8(60 + i), 0});
    }
    // Sixteen notes against 12 nodes force drops, and velocity 100 mapped to 0 forces warnings, so
    // the reporting paths run under the allocation counter too.
    const auto mixer = AUMIDIEventListMixer::create(12);
    mixer->velocities[100] = 0;
    // Starts at 1 so that the test fails if the thread does not store its count.
    std::size_t allocations = 1;
    std::size_t outputs = 0;
    std::thread render([&] {
        platform::RenderThreadScope scope;
        test_support::AllocationCounter counter;
        for (int round = 0; round < 3; ++round) {
            outputs = 0;
            for (auto* node = mixer->mixEvents(list1.head(), list2.head(), 0, 0); node; node = node->head.next) {
                ++outputs;
            }
            mixer->specialEvents.clear();
        }
        mixer->deallocateRealtimeEventListHead();
        allocations = counter.count();
    });
    render.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(outputs, 12u);
    platform::RunLoop::main().drain();
    EXPECT_FALSE(capture.lines().empty());
}

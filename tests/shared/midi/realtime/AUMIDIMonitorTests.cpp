/*
 * Feeds a monitor single MIDI messages and checks the two things it keeps: a log of its own copies
 * in arrival order, and the notes that sound at the moment. addMonitoring() feeds both,
 * popMonitoring() takes the oldest entry from the log, and trimming a full log leaves the notes
 * and the pedal alone. The last tests cover how a subclass hooks into creation through reset(),
 * and what happens to an event whose length does not match its data.
 */
#include "shared/MIDISequences/realtime/AUMIDIMonitor.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

using Bytes = std::vector<UInt8>;

namespace {

AUMIDIEventEx message(UInt8 status, UInt8 number, UInt8 value, AUEventSampleTime time = 0) {
    return AUMIDIEventEx(AURenderEventMIDI, Bytes{status, number, value}, 3, time);
}

using NoteMessage = std::tuple<int, int, int>;  // status, key, velocity

std::vector<NoteMessage> notesOf(const AUMIDIMonitor& monitor) {
    std::vector<NoteMessage> notes;
    for (const auto& record : monitor.getRunningNotes())
        notes.emplace_back(record->data()[0], record->data()[1], record->data()[2]);
    return notes;
}

} // namespace

TEST(AUMIDIMonitor, TheSoundingNotesFollowKeysPedalsAndClears) {
    // One step: a message given to addMonitoring(), or clearMonitoring() when empty;
    // then the notes that sound.
    struct Step {
        Bytes message;
        std::vector<NoteMessage> sounding;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The two strikes of key 60 differ in velocity alone, which is what shows which of them a
    // note-off has ended.
    const NoteMessage c60{0x90, 60, 100}, c60again{0x90, 60, 90}, d62{0x90, 62, 80};
    // Trace of the re-struck key: with the pedal down, 60 at velocity 100 is released but goes on
    // sounding, and a second strike at 90 makes two notes. Lifting the pedal ends the first, whose
    // key was released, and leaves the second, whose key is still down. Value 1 counts as pedal
    // down, so the border is not at 64, and controller 123 leaves the notes as they are. After a
    // clear, the note-off of 62 ends it at once, since the pedal is forgotten too.
    const std::vector<Case> cases{
        {"note-on sounds, note-off ends it", {{{0x90, 60, 100}, {c60}}, {{0x80, 60, 0}, {}}}},
        {"velocity 0 ends it", {{{0x90, 60, 100}, {c60}}, {{0x90, 60, 0}, {}}}},
        {"a note-off ends only its channel",
         {{{0x91, 60, 100}, {{0x91, 60, 100}}},
          {{0x92, 60, 100}, {{0x91, 60, 100}, {0x92, 60, 100}}},
          {{0x82, 60, 0}, {{0x91, 60, 100}}}}},
        {"one note-off ends the first of two strikes",
         {{{0x90, 60, 100}, {c60}}, {{0x90, 60, 90}, {c60, c60again}}, {{0x80, 60, 64}, {c60again}}}},
        {"a note-off without a sounding note", {{{0x80, 61, 0}, {}}, {{0x90, 62, 80}, {d62}}}},
        {"the pedal sustains a released key until it comes up",
         {{{0xB0, 64, 127}, {}}, {{0x90, 60, 100}, {c60}}, {{0x80, 60, 0}, {c60}}, {{0xB0, 64, 0}, {}}}},
        {"lifting the pedal keeps the keys still held",
         {{{0x90, 60, 100}, {c60}},
          {{0xB0, 64, 127}, {c60}},
          {{0x90, 62, 80}, {c60, d62}},
          {{0x80, 62, 0}, {c60, d62}},
          {{0xB0, 64, 0}, {c60}},
          {{0x80, 60, 0}, {}}}},
        {"a sustained key struck again sounds twice, once after the pedal",
         {{{0xB0, 64, 127}, {}},
          {{0x90, 60, 100}, {c60}},
          {{0x80, 60, 0}, {c60}},
          {{0x90, 60, 90}, {c60, c60again}},
          {{0xB0, 64, 0}, {c60again}}}},
        {"value 1 is pedal down", {{{0xB0, 64, 1}, {}}, {{0x90, 60, 100}, {c60}}, {{0x80, 60, 0}, {c60}}}},
        {"a pedal on another channel holds nothing here",
         {{{0xB1, 64, 127}, {}}, {{0x90, 60, 100}, {c60}}, {{0x80, 60, 0}, {}}}},
        {"a note-off under the pedal is no sounding note", {{{0xB0, 64, 127}, {}}, {{0x80, 61, 0}, {}}}},
        {"other controllers, pressure and programs change nothing",
         {{{0x90, 60, 100}, {c60}},
          {{0xB0, 7, 0}, {c60}},
          {{0xA0, 60, 0}, {c60}},
          {{0xC0, 1, 0}, {c60}},
          {{0xB0, 123, 0}, {c60}}}},
        {"clearing forgets the notes, the held keys and the pedal",
         {{{0x90, 60, 100}, {c60}},
          {{0xB0, 64, 127}, {c60}},
          {{}, {}},
          {{0x90, 62, 80}, {d62}},
          {{0x80, 62, 0}, {}},
          {{0x80, 60, 0}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto monitor = AUMIDIMonitor::create();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            if (step.message.empty())
                monitor->clearMonitoring();
            else
                monitor->addMonitoring(message(step.message[0], step.message[1], step.message[2]));
            EXPECT_EQ(notesOf(*monitor), step.sounding);
            EXPECT_EQ(monitor->getRunningNotesCount(), std::int64_t(step.sounding.size()));
        }
    }
}

TEST(AUMIDIMonitor, StatusTests) {
    struct Case {
        UInt8 status;
        UInt8 number;
        bool note;
        bool controller;
        bool sustain;
    };
    // The rows sit on the borders: 0x80 to 0x9F are notes and 0xB0 to 0xBF are controllers, with
    // 0x7F, 0xA0 and 0xC0 just outside. Number 64 means the sustain pedal with a controller status
    // alone; on 0x80 it is a key.
    const std::vector<Case> cases{
        {0x7F, 64, false, false, false}, {0x80, 64, true, false, false},  {0x8F, 0, true, false, false},
        {0x90, 60, true, false, false},  {0x9F, 60, true, false, false},  {0xA0, 64, false, false, false},
        {0xAF, 64, false, false, false}, {0xB0, 64, false, true, true},   {0xBF, 64, false, true, true},
        {0xB3, 65, false, true, false},  {0xC0, 64, false, false, false}, {0xF0, 64, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.status));
        // The value is 0 throughout, so a note-on with velocity 0 still counts as a note here,
        // although the tracking treats it as the end of one.
        const AUMIDIEventEx record = message(c.status, c.number, 0);
        const AUMIDIEvent event = record.event();
        EXPECT_EQ(AUMIDIMonitor::isNote(event), c.note);
        EXPECT_EQ(AUMIDIMonitor::isNote(record), c.note);
        EXPECT_EQ(AUMIDIMonitor::isController(event), c.controller);
        EXPECT_EQ(AUMIDIMonitor::isController(record), c.controller);
        EXPECT_EQ(AUMIDIMonitor::isController(event, 64), c.sustain);
        EXPECT_EQ(AUMIDIMonitor::isController(record, 64), c.sustain);
    }
}

TEST(AUMIDIMonitor, LogsOwnCopiesInArrivalOrder) {
    const auto monitor = AUMIDIMonitor::create();
    AURenderEvent hostList{};
    AUMIDIEventEx given = message(0x90, 60, 100, 44);
    // The link and the id make the original differ from what the log must hold: a copy with next
    // null and id 0, but with the same time and bytes.
    given.updateEvent([&](AUMIDIEvent& header) { header.next = &hostList; });
    given.id = 9;
    monitor->addMonitoring(given);
    monitor->addMonitoring(message(0x80, 60, 0, 45));

    // A separate vector of shared records, so it stays whole while the pops below empty the
    // monitor, and can be compared with what they return.
    const auto log = monitor->getEvents();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].get(), &given);
    EXPECT_EQ(log[0]->pEvent()->next, nullptr);  // the host's list is gone by then
    EXPECT_EQ(log[0]->id, 0);
    EXPECT_EQ(log[0]->event().eventSampleTime, 44);
    EXPECT_EQ(log[0]->array(), (Bytes{0x90, 60, 100}));
    EXPECT_EQ(log[1]->event().eventSampleTime, 45);

    EXPECT_EQ(monitor->popMonitoring(), log[0]);
    EXPECT_EQ(monitor->popMonitoring(), log[1]);
    EXPECT_EQ(monitor->popMonitoring(), nullptr);
    EXPECT_EQ(monitor->getSize(), 0);
}

TEST(AUMIDIMonitor, AutoClearTrimsOnlyTheLogAtFiveHundredThirteen) {
    for (const bool autoClear : {true, false}) {
        SCOPED_TRACE(autoClear);
        const auto monitor = AUMIDIMonitor::create();
        EXPECT_TRUE(monitor->autoClear);
        monitor->autoClear = autoClear;
        // The pedal message takes one of the 512 log places, which leaves 511 for note-ons. Keys
        // repeat after 128 without a note-off, and repeated strikes are counted one by one.
        monitor->addMonitoring(message(0xB0, 64, 127));
        for (int i = 1; i < 512; ++i)
            monitor->addMonitoring(message(0x90, UInt8(i % 128), 100));
        EXPECT_EQ(monitor->getSize(), 512);
        EXPECT_TRUE(monitor->isChannelSustained(0));
        EXPECT_EQ(monitor->getRunningNotesCount(), 511);

        // The 513th message goes over the limit. The log ends at 0, not 1, so the message that
        // triggered the trim is cleared with the rest, yet its note is counted as sounding.
        monitor->addMonitoring(message(0x90, 1, 100));
        if (autoClear) {
            // Only the log is trimmed: what sounds, and the pedal, stay as they are.
            EXPECT_EQ(monitor->getSize(), 0);
            EXPECT_EQ(monitor->getRunningNotesCount(), 512);
            EXPECT_TRUE(monitor->isChannelSustained(0));
            EXPECT_GE(monitor->inputList.capacity(), 512u);  // cleared, room kept
        } else {
            EXPECT_EQ(monitor->getSize(), 513);
            EXPECT_EQ(monitor->getRunningNotesCount(), 512);
        }
    }
}

TEST(AUMIDIMonitor, SortIsStableBySampleTime) {
    const auto monitor = AUMIDIMonitor::create();
    const std::vector<std::pair<AUEventSampleTime, UInt8>> arrivals{{30, 1}, {10, 2}, {20, 3}, {10, 4}};
    // The second byte numbers the arrivals, so the two events at time 10 can be told apart: 2 must
    // stay ahead of 4.
    for (const auto& [time, key] : arrivals)
        monitor->addMonitoring(message(0xA0, key, 0, time));
    monitor->sort();
    std::vector<std::pair<AUEventSampleTime, UInt8>> order;
    for (const auto& record : monitor->getEvents())
        order.emplace_back(record->event().eventSampleTime, record->data()[1]);
    EXPECT_EQ(order, (std::vector<std::pair<AUEventSampleTime, UInt8>>{{10, 2}, {10, 4}, {20, 3}, {30, 1}}));
}

TEST(AUMIDIMonitor, ResetRunsTheSubclassReplacementOnceAtCreation) {
    // A virtual call made in the base constructor would not reach this override, so create()
    // builds the whole object first and reset() runs in finishCreation(). Seeing field as 7 proves
    // that order, and -1 would mean that reset() did not run.
    class Recorder : public AUMIDIMonitor {
    public:
        static std::shared_ptr<Recorder> create() { return finishCreation(std::shared_ptr<Recorder>(new Recorder)); }
        void reset() override {
            AUMIDIMonitor::reset();
            ++resets;
            sawField = field;
            autoClear = false;
        }
        int resets = 0;
        int field = 0;
        int sawField = -1;

    private:
        Recorder() : field(7) {}
    };
    const auto recorder = Recorder::create();
    EXPECT_EQ(recorder->resets, 1);
    EXPECT_EQ(recorder->sawField, 7);
    EXPECT_FALSE(recorder->autoClear);

    // Subclasses track their own records directly, without the queue.
    const auto note = std::make_shared<AUMIDIEventEx>(message(0x90, 60, 1));
    // The monitor keeps the given record itself, unlike addMonitoring(), which logs a copy.
    recorder->trackEvents(note);
    ASSERT_EQ(recorder->getRunningNotesCount(), 1);
    EXPECT_EQ(recorder->getRunningNotes()[0], note);
    recorder->clearMonitoring();
    EXPECT_EQ(recorder->getRunningNotesCount(), 0);
    // clearMonitoring() forgets the notes without going through reset(), so the override's
    // settings are not applied again.
    EXPECT_EQ(recorder->resets, 1);
}

TEST(AUMIDIMonitor, CopyOfAnEventLongerThanItsDataWarns) {
    platform::ScopedConsoleCapture capture;
    const auto monitor = AUMIDIMonitor::create();
    AUMIDIEventEx event = message(0x90, 60, 100);
    // The header claims 5 bytes while the record still holds 3. The copy goes by the data it has,
    // so its length is 3, and the mismatch is logged.
    event.updateEvent([](AUMIDIEvent& header) { header.length = 5; });
    monitor->addMonitoring(event);
    platform::RunLoop::main().drain();
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"WARNING: The length parameter 5 is not equal to the data length 3."});
    EXPECT_EQ(monitor->getEvents().at(0)->length(), 3u);
}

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

using Note = std::tuple<int, int, int>;  // status, key, velocity

std::vector<Note> notesOf(const AUMIDIMonitor& monitor) {
    std::vector<Note> notes;
    for (const auto& record : monitor.getRunningNotes())
        notes.emplace_back(record->data()[0], record->data()[1], record->data()[2]);
    return notes;
}

} // namespace

TEST(AUMIDIMonitor, TracksRunningNotesAndSustainPerChannel) {
    struct Case {
        const char* name;
        std::vector<Bytes> messages;
        std::vector<Note> running;
    };
    const std::vector<Case> cases{
        {"note-on adds", {{0x90, 60, 100}}, {{0x90, 60, 100}}},
        {"note-on with velocity 0 removes", {{0x90, 60, 100}, {0x90, 60, 0}}, {}},
        {"note-off removes only its channel", {{0x91, 60, 100}, {0x92, 60, 100}, {0x82, 60, 0}}, {{0x91, 60, 100}}},
        {"one note-off removes the first of two", {{0x90, 60, 100}, {0x90, 60, 90}, {0x80, 60, 64}}, {{0x90, 60, 90}}},
        {"note-off without a running note", {{0x80, 61, 0}, {0x90, 62, 1}}, {{0x90, 62, 1}}},
        {"pedal keeps note-ons and note-offs",
         {{0xB0, 64, 127}, {0x90, 60, 100}, {0x80, 60, 0}},
         {{0x90, 60, 100}, {0x80, 60, 0}}},
        {"pedal release ends the channel's notes only",
         {{0x91, 62, 80}, {0xB0, 64, 127}, {0x90, 60, 100}, {0x80, 60, 0}, {0xB0, 64, 0}},
         {{0x91, 62, 80}}},
        {"value 1 is pedal down", {{0xB0, 64, 1}, {0x90, 60, 100}, {0x80, 60, 0}}, {{0x90, 60, 100}, {0x80, 60, 0}}},
        {"release also ends a held note from before", {{0x90, 60, 100}, {0xB0, 64, 127}, {0xB0, 64, 0}}, {}},
        {"a pedal on another channel holds nothing here", {{0xB1, 64, 127}, {0x90, 60, 100}, {0x80, 60, 0}}, {}},
        {"other controllers are ignored", {{0x90, 60, 100}, {0xB0, 7, 0}, {0xB0, 123, 0}}, {{0x90, 60, 100}}},
        {"polyphonic pressure is no note", {{0x90, 60, 100}, {0xA0, 60, 0}, {0xAF, 61, 90}}, {{0x90, 60, 100}}},
        {"pressure under the pedal is no note", {{0xB0, 64, 127}, {0xA0, 60, 5}, {0xC0, 1, 0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto monitor = AUMIDIMonitor::create();
        for (const Bytes& m : c.messages)
            monitor->addMonitoring(message(m[0], m[1], m[2]));
        EXPECT_EQ(notesOf(*monitor), c.running);
        EXPECT_EQ(monitor->getRunningNotesCount(), std::int64_t(c.running.size()));
        EXPECT_EQ(monitor->getSize(), std::int64_t(c.messages.size()));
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
    const std::vector<Case> cases{
        {0x7F, 64, false, false, false}, {0x80, 64, true, false, false},  {0x8F, 0, true, false, false},
        {0x90, 60, true, false, false},  {0x9F, 60, true, false, false},  {0xA0, 64, false, false, false},
        {0xAF, 64, false, false, false}, {0xB0, 64, false, true, true},   {0xBF, 64, false, true, true},
        {0xB3, 65, false, true, false},  {0xC0, 64, false, false, false}, {0xF0, 64, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.status));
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
    given.updateEvent([&](AUMIDIEvent& header) { header.next = &hostList; });
    given.id = 9;
    monitor->addMonitoring(given);
    monitor->addMonitoring(message(0x80, 60, 0, 45));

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

TEST(AUMIDIMonitor, AutoClearEmptiesEverythingAtFiveHundredThirteen) {
    for (const bool autoClear : {true, false}) {
        SCOPED_TRACE(autoClear);
        const auto monitor = AUMIDIMonitor::create();
        EXPECT_TRUE(monitor->autoClear);
        monitor->autoClear = autoClear;
        monitor->addMonitoring(message(0xB0, 64, 127));
        for (int i = 1; i < 512; ++i)
            monitor->addMonitoring(message(0x90, UInt8(i % 128), 100));
        EXPECT_EQ(monitor->getSize(), 512);
        EXPECT_TRUE(monitor->isChannelSustained(0));
        EXPECT_EQ(monitor->getRunningNotesCount(), 511);

        monitor->addMonitoring(message(0x90, 1, 100));
        if (autoClear) {
            EXPECT_EQ(monitor->getSize(), 0);
            EXPECT_EQ(monitor->getRunningNotesCount(), 0);
            EXPECT_FALSE(monitor->isChannelSustained(0));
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
    for (const auto& [time, key] : arrivals)
        monitor->addMonitoring(message(0xA0, key, 0, time));
    monitor->sort();
    std::vector<std::pair<AUEventSampleTime, UInt8>> order;
    for (const auto& record : monitor->getEvents())
        order.emplace_back(record->event().eventSampleTime, record->data()[1]);
    EXPECT_EQ(order, (std::vector<std::pair<AUEventSampleTime, UInt8>>{{10, 2}, {10, 4}, {20, 3}, {30, 1}}));
}

TEST(AUMIDIMonitor, ResetRunsTheSubclassReplacementOnceAtCreation) {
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
    recorder->trackEvents(note);
    ASSERT_EQ(recorder->getRunningNotesCount(), 1);
    EXPECT_EQ(recorder->getRunningNotes()[0], note);
    recorder->clearMonitoring();
    EXPECT_EQ(recorder->getRunningNotesCount(), 0);
    EXPECT_EQ(recorder->resets, 1);
}

TEST(AUMIDIMonitor, CopyOfAnEventLongerThanItsDataWarns) {
    platform::ScopedConsoleCapture capture;
    const auto monitor = AUMIDIMonitor::create();
    AUMIDIEventEx event = message(0x90, 60, 100);
    event.updateEvent([](AUMIDIEvent& header) { header.length = 5; });
    monitor->addMonitoring(event);
    platform::RunLoop::main().drain();
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"WARNING: The length parameter 5 is not equal to the data length 3."});
    EXPECT_EQ(monitor->getEvents().at(0)->length(), 3u);
}

/*
 * Drives a MIDI recorder with hand-made render events and judges the saved file through mido, a
 * reader separate from the code under test. A take runs from start(), which sets sample zero,
 * through record() to stop(); save() then writes what was kept, and is also called while recording
 * still runs. Expected positions rest on 120 beats a minute and 480 ticks a beat, so by default
 * 24000 samples make a beat and 50 samples a tick. Printed lines count as results too, so tests
 * call forget() before the step whose lines they compare whole.
 */
#include "shared/MIDISequences/playback/AUMIDIRecorder.h"

#include "tests/shared/midi/playback/MidoMessages.h"
#include "tests/shared/midi/playback/RenderEvents.h"
#include "tests/shared/midi/sequence/MIDISequenceFixture.h"
#include "tests/support/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using recorder_test::renderEvent;

namespace {

constexpr auto kEmpty = "AUMIDIRecorder::save() : ERROR: The recorder list is empty.";
// A prefix: the stop adds the number of held notes and a full stop, so a check has to append them.
constexpr auto kHeldLeftOut = "AUMIDIRecorder::stop() : WARNING: Notes still held at the stop are left out of the take: ";

// Gives the stored times in the order the recorder holds its events, unsorted, so tests can tell
// arrival order from the time order of a save.
std::vector<AUEventSampleTime> timesOf(const std::vector<AUMIDIEventExPtr>& events) {
    std::vector<AUEventSampleTime> times;
    for (const auto& event : events)
        times.push_back(event->pEvent()->eventSampleTime);
    return times;
}

class AUMIDIRecorderTest : public sequence_test::SequenceTest {
protected:
    // Saves and answers what mido reads, without the tempo line every save writes.
    std::vector<std::string> saved() {
        EXPECT_TRUE(recorder->save(file));
        auto messages = mido_test::messagesOf(file);
        EXPECT_FALSE(messages.empty());
        // The expectations above let the test run on after a failed save, so front() and erase()
        // need this guard against an empty list.
        if (!messages.empty()) {
            // 500000 microseconds a beat is 120 beats a minute. A changed sample rate leaves this
            // line as it is: it alters the samples in a beat, not the tempo.
            EXPECT_EQ(messages.front(), "0 0 set_tempo tempo=500000");
            messages.erase(messages.begin());
        }
        return messages;
    }

    std::shared_ptr<AUMIDIRecorder> recorder = AUMIDIRecorder::create();
    test_support::TemporaryFolder folder;
    // Built from folder, so it must stay declared after it: members are initialized in the order
    // of their declaration.
    std::filesystem::path file = folder / "take.mid";
};

} // namespace

TEST_F(AUMIDIRecorderTest, RecordsNothingBeforeStartAndSavesNothingEmpty) {
    EXPECT_FALSE(recorder->autoClear);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->getRecorder()->getTempo(), 120.0);
    forget();
    // The event is well formed, so it is the missing start() that keeps the count at 0. The save
    // then finds an empty list, prints its one line and creates no file.
    recorder->record(*renderEvent({0x90, 60, 100}, 0));
    EXPECT_EQ(recorder->getCount(), 0);
    EXPECT_FALSE(recorder->save(file));
    EXPECT_THAT(lines(), ElementsAre(kEmpty));
    EXPECT_FALSE(std::filesystem::exists(file));
}

// The second number of a mido line is the tick. The note-off at 49000 is stored as 49000 - 1000 =
// 48000, two beats of 24000 samples, and so lands on tick 960.
TEST_F(AUMIDIRecorderTest, TimesAreRebasedOnTheStartAndSavedAtTwentyFourThousandSamplesPerBeat) {
    recorder->start(1000);
    recorder->record(*renderEvent({0x90, 60, 100}, 1000));
    recorder->record(*renderEvent({0x80, 60, 40}, 49000));
    EXPECT_EQ(recorder->getStartTime(), 1000);
    // While recording, the position is the rebased time of the latest event; stop() sets it back
    // to 0 but keeps the events for the save.
    EXPECT_EQ(recorder->getPosition(), 48000);
    EXPECT_EQ(timesOf(recorder->getEvents()), (std::vector<AUEventSampleTime>{0, 48000}));
    recorder->stop();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->getPosition(), 0);
    EXPECT_THAT(saved(), ElementsAre("1 0 note_on channel=0 note=60 velocity=100",
                                     "1 960 note_off channel=0 note=60 velocity=40"));
}

// A take's long system-exclusive message and text reach the file whole, as mido
// reads them, and the console says them in short lines.
TEST_F(AUMIDIRecorderTest, LongMessagesAreSavedWhole) {
    const auto sysex = mido_test::longSysEx(100000);
    const auto text = mido_test::longText(70000);
    // A recorded meta event leads with three bytes, the status, the type and a zero, and its text
    // follows. That makes 70003 bytes here, while the saved text has 70000.
    std::vector<UInt8> meta{STATUS_META, META_TEXT, 0};
    meta.insert(meta.end(), text.begin(), text.end());
    recorder->start(1000);
    forget();
    recorder->record(*renderEvent(sysex, 1000));
    // 25000 - 1000 = 24000 samples, one beat, hence tick 480 for the text below.
    recorder->record(*renderEvent(meta, 25000, META_TEXT));
    // Each line gives the true length and the first bytes, and stays short.
    std::string firstBytes = "F0";
    // Spells bytes 01 to 3F in hex after the F0, 64 bytes in all: i = 26 gives " 1A". The high
    // digit is wrapped in a string because a space plus a bare char would add two numbers.
    for (int i = 1; i < 64; ++i) firstBytes += ' ' + std::string(1, "0123456789ABCDEF"[i >> 4]) + "0123456789ABCDEF"[i & 15];
    const auto printed = lines();
    // Must end the test on a mismatch, since both lines are indexed below.
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_THAT(printed[0], ::testing::EndsWith(", length: 100000, cable: 0, data: " + firstBytes + " … (100000 bytes))"));
    EXPECT_THAT(printed[1], ::testing::HasSubstr(", length: 70003, cable: 0, data: FD 01 00 C0 21 "));
    EXPECT_LT(printed[0].size() + printed[1].size(), 800u);
    recorder->stop();
    ASSERT_TRUE(recorder->save(file));
    // The payloads are compared under the names given here, so a mismatch reports a name and a
    // length and not 100000 bytes.
    EXPECT_THAT(mido_test::payloadsOf(file, {{"sysex", sysex}, {"text", text}}),
                ElementsAre("1 0 sysex length=100000 equals sysex", "1 480 text length=70000 equals text"));
}

// setSamplerate(r) makes r samples one second, two beats at 120 beats a minute.
TEST_F(AUMIDIRecorderTest, TheSampleRateSetsTheLengthOfABeat) {
    forget();
    // Zero, a negative rate and NaN give no usable beat length. Each is turned down with one line,
    // which makes the three counted below.
    for (const float refused : {0.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN()})
        recorder->setSamplerate(refused);
    EXPECT_EQ(lines().size(), 3u);
    recorder->setSamplerate(44100.0f);
    recorder->start(0);
    recorder->record(*renderEvent({0x91, 62, 90}, 0));
    recorder->record(*renderEvent({0x81, 62, 0}, 44100));
    // Arrives last but belongs between the other two: 11025 of 22050 samples is half a beat, tick
    // 240.
    recorder->record(*renderEvent({0xB1, 1, 5}, 11025));
    EXPECT_THAT(saved(), ElementsAre("2 0 note_on channel=1 note=62 velocity=90",
                                     "2 240 control_change channel=1 control=1 value=5",
                                     "2 960 note_off channel=1 note=62 velocity=0"));
    EXPECT_EQ(recorder->getRecorder()->getSamplesPerBeat(), 22050.0);
}

// Covers values that are easily mistaken for "nothing": key 0, velocity 0 and a meta type. A
// note-on of velocity 0 ends its note and is saved as a note-off of velocity 64, while a true
// note-off keeps its own velocity, here 10.
TEST_F(AUMIDIRecorderTest, KeyZeroNotesMetaTypesAndVelocityZeroNoteOffsAreKept) {
    recorder->start(0);
    recorder->record(*renderEvent({0x90, 0, 100}, 0));
    recorder->record(*renderEvent({0x90, 60, 90}, 0));
    recorder->record(*renderEvent({0x80, 0, 10}, 24000));
    recorder->record(*renderEvent({0x90, 60, 0}, 24000));
    recorder->record(*renderEvent({STATUS_META, 0x03, 0x00, 'L', 'e', 'a', 'd'}, 0, 0x03));
    recorder->record(*renderEvent({0x90, 61}, 0)); // cut short: no velocity to tell on from off
    // Six events were sent; the two-byte note-on is refused on arrival and not first at the save.
    EXPECT_EQ(recorder->getCount(), 5);
    EXPECT_EQ(recorder->getEvents().at(4)->meta, 0x03);
    // The track name was recorded after both note-ons of time 0, yet the file has it ahead of
    // them.
    EXPECT_THAT(saved(), ElementsAre("1 0 track_name name=Lead", "1 0 note_on channel=0 note=0 velocity=100",
                                     "1 0 note_on channel=0 note=60 velocity=90",
                                     "1 480 note_off channel=0 note=0 velocity=10",
                                     "1 480 note_off channel=0 note=60 velocity=64"));
}

// Saving replays a stably sorted copy: events of one time keep the order they
// came in (an off before an on of the same key closes the earlier note), and a
// note never closed stays out.
TEST_F(AUMIDIRecorderTest, SavingReplaysEventsInTimeOrderKeepingTheOrderOfEqualTimes) {
    // At 24000 the note-on of velocity 100 arrives before the note-off, and still that note-off
    // ends the older note begun at 0. The one at 48000 ends the newer note, so each lasts one
    // beat. Key 72 gets no note-off and is missing from the file.
    recorder->start(0);
    const std::vector<std::pair<std::vector<UInt8>, AUEventSampleTime>> arrivals = {
        {{0x90, 60, 100}, 24000}, {{0x80, 60, 0}, 48000}, {{0x90, 60, 90}, 0},
        {{0x80, 60, 0}, 24000},   {{0x90, 72, 80}, 0},
    };
    for (const auto& [bytes, time] : arrivals)
        recorder->record(*renderEvent(bytes, time));
    EXPECT_THAT(saved(), ElementsAre("1 0 note_on channel=0 note=60 velocity=90",
                                     "1 480 note_off channel=0 note=60 velocity=0",
                                     "1 480 note_on channel=0 note=60 velocity=100",
                                     "1 960 note_off channel=0 note=60 velocity=0"));
    // The save sorts a copy, so the recorder's own list is still in arrival order afterwards.
    EXPECT_EQ(timesOf(recorder->getEvents()), (std::vector<AUEventSampleTime>{24000, 48000, 0, 24000, 0}));
}

// A note whose note-off was not recorded stays out of the take; the stop says
// how many, paired as the save pairs them: in time order, not as they came.
TEST_F(AUMIDIRecorderTest, StopSaysHowManyHeldNotesAreLeftOut) {
    // In time order key 64 is a whole note from 0 to 24000, which leaves keys 62 and 65 held: 2.
    // Pairing by arrival would miss the early note-off of key 64 and count 3.
    recorder->start(0);
    const std::vector<std::pair<std::vector<UInt8>, AUEventSampleTime>> arrivals = {
        {{0x90, 60, 100}, 24000}, {{0x80, 60, 0}, 48000},
        {{0x90, 62, 90}, 0},                             // held
        {{0x80, 64, 0}, 24000},   {{0x90, 64, 80}, 0},   // its off came first
        {{0x90, 65, 80}, 0},                             // held
        {{0x91, 65, 0}, 0},                              // another channel: closes nothing
    };
    for (const auto& [bytes, time] : arrivals)
        recorder->record(*renderEvent(bytes, time));
    forget();
    recorder->stop();
    // A second stop must stay silent, so exactly one warning is expected.
    recorder->stop();
    EXPECT_THAT(lines(), ElementsAre(kHeldLeftOut + std::string("2.")));
    EXPECT_THAT(saved(), ElementsAre("1 0 note_on channel=0 note=64 velocity=80",
                                     "1 480 note_off channel=0 note=64 velocity=0",
                                     "1 480 note_on channel=0 note=60 velocity=100",
                                     "1 960 note_off channel=0 note=60 velocity=0"));

    recorder->start(0);
    recorder->record(*renderEvent({0x90, 60, 100}, 0));
    // A note-on of velocity 0 closes the note, so this stop has nothing to warn about.
    recorder->record(*renderEvent({0x90, 60, 0}, 100));
    forget();
    recorder->stop();
    EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(AUMIDIRecorderTest, KeepsMoreThanTheMonitorsLimit) {
    // Goes 88 events past the monitor's limit, so a recorder that dropped events at that limit
    // would fail both the count and the size of the saved list.
    constexpr int count = int(AUMIDIMonitor::MAXEVENTS) + 88;
    recorder->start(0);
    for (int i = 0; i < count; ++i)
        recorder->record(*renderEvent({0xB0, 7, UInt8(i % 128)}, i * 240));
    EXPECT_EQ(recorder->getCount(), count);
    const auto messages = saved();
    ASSERT_EQ(messages.size(), std::size_t(count));
    // 240 samples are 4.8 ticks, so the integer division rounds the last tick down. The value
    // wraps at 128 because a MIDI data byte has seven bits.
    EXPECT_EQ(messages.back(), "1 " + std::to_string((count - 1) * 240 / 50) + " control_change channel=0 control=7 value=" +
                                   std::to_string((count - 1) % 128));
}

// Tells the four controls apart: start() empties the list and rebases even in the middle of a
// take, pause() leaves recording on, stop() ends it but keeps the events, and reset() ends it and
// clears events, start time and position.
TEST_F(AUMIDIRecorderTest, StartDiscardsResetStopsAndPauseChangesNothing) {
    recorder->start(0);
    recorder->record(*renderEvent({0xB0, 7, 1}, 10));
    recorder->start(500);
    EXPECT_EQ(recorder->getCount(), 0);
    recorder->record(*renderEvent({0xB0, 7, 2}, 600));
    recorder->pause();
    recorder->record(*renderEvent({0xB0, 7, 3}, 700));
    EXPECT_TRUE(recorder->isRecording());
    // Measured from the second start at 500: 600 gives 100, and 700, recorded after pause(), gives
    // 200.
    EXPECT_EQ(timesOf(recorder->getEvents()), (std::vector<AUEventSampleTime>{100, 200}));
    recorder->stop();
    recorder->record(*renderEvent({0xB0, 7, 4}, 800));
    EXPECT_EQ(recorder->getCount(), 2);

    recorder->start(0);
    recorder->record(*renderEvent({0xB0, 7, 5}, 900));
    recorder->reset();
    EXPECT_EQ(recorder->getCount(), 0);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->getStartTime(), 0);
    EXPECT_EQ(recorder->getPosition(), 0);
}

// One event is recorded first, so the failures come from the paths and not from an empty list: a
// file in a folder that does not exist, then the folder itself.
TEST_F(AUMIDIRecorderTest, AFileThatCannotBeWrittenFails) {
    recorder->start(0);
    recorder->record(*renderEvent({0xB0, 7, 1}, 0));
    EXPECT_FALSE(recorder->save(folder / "missing" / "take.mid"));
    EXPECT_FALSE(recorder->save(folder.path()));
}

// One thread records while another counts and saves.
TEST_F(AUMIDIRecorderTest, SavingWhileAnotherThreadRecords) {
    recorder->start(0);
    // Recorded before the thread starts, because a save of an empty list returns false and the
    // first pass of the loop could come before the thread's first event.
    recorder->record(*renderEvent({0xB0, 7, 0}, 0));
    std::atomic<bool> done{false};
    std::thread recording([&] {
        for (int i = 1; i < 400; ++i)
            recorder->record(*renderEvent({0xB0, 7, UInt8(i % 128)}, i));
        // Set after the last record(), so the loop saves for as long as events may still arrive.
        done = true;
    });
    while (!done) {
        EXPECT_TRUE(recorder->save(file));
        EXPECT_GE(recorder->getCount(), 1);
    }
    recording.join();
    // One event from this thread and 399 from the other (i from 1 to 399). Read after join(), when
    // the count can no longer change.
    EXPECT_EQ(recorder->getCount(), 400);
}

// An event stamped before the take's start goes to the start with a line, so
// that the take still saves, each event once, as mido reads it.
TEST_F(AUMIDIRecorderTest, AnEventBeforeTheStartIsMovedToItAndTheTakeSaves) {
    recorder->start(1000);
    // 400 - 1000 is 600 samples too early, the number the warning gives. The event is stored at 0,
    // so the note runs from tick 0 to 480.
    recorder->record(*renderEvent({0x90, 60, 100}, 400));
    recorder->record(*renderEvent({0x80, 60, 40}, 25000));
    recorder->stop();
    EXPECT_THAT(saved(), ElementsAre("1 0 note_on channel=0 note=60 velocity=100",
                                     "1 480 note_off channel=0 note=60 velocity=40"));
    const auto said = lines();
    // Searches the lines, since others may have been printed since the start of the test.
    EXPECT_NE(std::find(said.begin(), said.end(),
                        "AUMIDIRecorder::record() : WARNING: An event 600 samples before the start was moved to it."),
              said.end());
}

// Every meta of a take that a file can hold reaches it, an empty text too
// (FF 01 00); one the file cannot hold fails the save with its count and a
// line, and a file already there stays.
TEST_F(AUMIDIRecorderTest, RecordedMetasAreSavedOrCountedNeverDropped) {
    recorder->start(0);
    recorder->record(*renderEvent({STATUS_META, 0x03, 0x00, 'L', 'e', 'a', 'd'}, 0, 0x03));
    recorder->record(*renderEvent({STATUS_META, 0x01, 0x00}, 0, 0x01));
    recorder->record(*renderEvent({0x90, 60, 100}, 0));
    // An end-of-track meta is neither listed by mido nor counted as a refused write.
    recorder->record(*renderEvent({STATUS_META, 0x2F, 0x00}, 48000, 0x2F));
    recorder->record(*renderEvent({0x80, 60, 0}, 24000));
    recorder->stop();
    EXPECT_THAT(saved(), ElementsAre("1 0 track_name name=Lead", "1 0 text text=",
                                     "1 0 note_on channel=0 note=60 velocity=100",
                                     "1 480 note_off channel=0 note=60 velocity=0"));
    EXPECT_EQ(recorder->getRecorder()->refusedWrites(), 0u);
    // The good file's content, against which each failed save below is compared.
    const auto kept = test_support::readText(file);

    struct Case {
        const char* name;
        std::vector<UInt8> bytes;
        UInt8 type;
    };
    // A Standard MIDI File's tempo has three data bytes and its key signature two. The last record
    // lacks the zero that should follow its type.
    const Case refused[] = {
        {"a tempo of two bytes", {STATUS_META, 0x51, 0x00, 0x07, 0xA1}, 0x51},
        {"a key signature of no bytes", {STATUS_META, 0x59, 0x00}, 0x59},
        {"a record shorter than its three leading bytes", {STATUS_META, 0x01}, 0x01},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // Starting again discards the previous case's take, so the cases can share one recorder.
        recorder->start(0);
        recorder->record(*renderEvent({STATUS_META, 0x03, 0x00, 'L', 'e', 'a', 'd'}, 0, 0x03));
        recorder->record(*renderEvent(c.bytes, 0, c.type));
        recorder->record(*renderEvent({0xB0, 7, 100}, 0));
        recorder->stop();
        // The faulty meta is recorded like the others; it is the save that refuses it.
        EXPECT_EQ(recorder->getCount(), 3);
        forget();
        EXPECT_FALSE(recorder->save(file));
        // Is 1 in every case, so the count belongs to the latest save and does not add up over the
        // cases.
        EXPECT_EQ(recorder->getRecorder()->refusedWrites(), 1u);
        const auto said = lines();
        EXPECT_NE(std::find(said.begin(), said.end(), "MIDISequence::Fehler: 1 Events wurden nicht gespeichert."),
                  said.end())
            << ::testing::PrintToString(said);
        EXPECT_EQ(test_support::readText(file), kept);
    }
}

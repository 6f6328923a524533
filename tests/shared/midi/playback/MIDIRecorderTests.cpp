/*
 * These tests drive a recorder along its two ways of taking events, one timed by a clock that the
 * tests move by hand, the other by explicit sample positions. A note-on waits in a pending list
 * until a matching note-off turns it into a note event in the tree of tracks, so the checks look
 * at both places, at the printed lines and at the saved file. Files are read back as text lines of
 * track, absolute tick and message, where channel n shows up on track n + 1.
 */
#include "shared/MIDISequences/playback/MIDIRecorder.h"
#include "shared/MIDISequences/sequence/MIDISequence16.h"

#include "tests/shared/midi/playback/MidoMessages.h"
#include "tests/shared/midi/playback/RenderEvents.h"
#include "tests/shared/midi/sequence/MIDISequenceFixture.h"
#include "tests/support/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using recorder_test::renderEvent;

namespace {

// The tests compare whole printed lines with these, so rewording a warning in the recorder breaks
// them.
constexpr auto kStopped = "Warnung: Der MIDI Recorder wurde angehalten, empfängt aber Ereignisse.";
constexpr auto kZeroLength = "Warnung: MIDI Note mit der Länge 0 oder negativ wurde entfernt.";
constexpr auto kUnmatched = "Warnung: Eine OFF Note konnte nicht zugeordnet werden.";

// A flat copy of a recorded note, which lets a whole track be compared in one expectation. The
// defaulted == has no tolerance, so an expected value must go through the same rounding as the
// recorder's own.
struct WrittenNote {
    double position;
    double duration;
    int number;
    int velocity;
    int release;
    friend bool operator==(const WrittenNote&, const WrittenNote&) = default;
    // GoogleTest picks this up to print the fields when a comparison fails; without it a failure
    // would show raw bytes.
    friend std::ostream& operator<<(std::ostream& out, const WrittenNote& n) {
        return out << "{" << n.position << ", " << n.duration << ", " << n.number << ", " << n.velocity << ", "
                   << n.release << "}";
    }
};

class MIDIRecorderTest : public sequence_test::SequenceTest {
protected:
    MIDIRecorderTest() {
        // Wall-clock calls read `now` in seconds: at tempo 120, adding 0.5 moves the recorder on
        // by one beat. The clock belongs to this one recorder. Tests that assign a new one from
        // create() do not set it again and keep to sample positions.
        recorder->setClock([this] { return now; });
        // Drops what has been printed so far, so that a test's first lines() starts with its own
        // calls.
        forget();
    }

    // Keeps the track's order and skips events that are not notes, so controllers need a check of
    // their own.
    std::vector<WrittenNote> notesIn(std::uint16_t track) const {
        std::vector<WrittenNote> notes;
        for (const auto& event : recorder->getSequenceNode()->getTrack(track)->events)
            if (const auto note = std::dynamic_pointer_cast<MidiNoteEvent>(event))
                notes.push_back({note->position, double(note->duration), note->number, note->velocity,
                                 note->releaseVelocity});
        return notes;
    }
    // Counts over the whole tree, so an event that landed in a wrong track still shows.
    std::size_t eventCount() const {
        std::size_t count = 0;
        for (const auto& track : recorder->getSequenceNode()->children())
            count += track->events.size();
        return count;
    }
    std::vector<std::string> savedMessages() {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function that has to return one.
        EXPECT_TRUE(recorder->saveToFile(folder / "recorded.mid"));
        return mido_test::messagesOf(folder / "recorded.mid");
    }

    double now = 100.0;
    std::shared_ptr<MIDIRecorder> recorder = MIDIRecorder::create();
    test_support::TemporaryFolder folder;
};

// Ticks at the file's 480 per beat.
long ticks(double beats) { return std::lround(beats * 480.0); }

} // namespace

TEST_F(MIDIRecorderTest, StartsStoppedWithSixteenEmptyTracks) {
    EXPECT_FALSE(recorder->isStarted());
    EXPECT_EQ(recorder->getNumberOfTracks(), 16);
    EXPECT_EQ(recorder->maxTracks(), 16);
    EXPECT_EQ(recorder->getSequenceNode()->getTrackCount(), 16);
    EXPECT_EQ(recorder->getSamplesPerBeat(), 24000.0);
    EXPECT_EQ(recorder->getTempoFactor(), 1.0);
    EXPECT_EQ(recorder->getTempo(), 120.0);
}

// One note from sample 0 to 48000 on channel 0, saved and read back by an
// independent reader: beats = samples / samplesPerBeat * tempo / 120.
TEST_F(MIDIRecorderTest, SampleTimeNoteLandsInTheFileAtTheTempoScaledBeat) {
    // keptTempo is the tempo after clamping; this one, not the tempo asked for, scales the beats.
    struct Case {
        double tempo;
        double samplesPerBeat;
        double keptTempo;
    };
    // In the first case 48000 / 24000 * 1 is 2 beats, tick 960. At tempo 240 the same samples make
    // 4 beats, and at 22050 samples a beat 2.1769 beats, rounded to tick 1045. A tempo of 6 is
    // raised to 12 and gives 0.2 beats; 5000 is lowered to 1200 and gives 20.
    for (const Case c : {Case{120.0, 24000.0, 120.0}, Case{240.0, 24000.0, 240.0}, Case{120.0, 22050.0, 120.0},
                         Case{6.0, 24000.0, 12.0}, Case{5000.0, 24000.0, 1200.0}}) {
        SCOPED_TRACE(testing::Message() << "tempo " << c.tempo << ", samples per beat " << c.samplesPerBeat);
        recorder = MIDIRecorder::create();
        recorder->setSamplesPerBeat(c.samplesPerBeat);
        recorder->setTempo(c.tempo);
        recorder->start();
        recorder->noteOnAtSamplePosition(0, 60, 100, 0);
        recorder->noteOffAtSamplePosition(0, 60, 30, 48000);

        const double beats = 48000.0 / c.samplesPerBeat * (c.keptTempo / 120.0);
        EXPECT_EQ(recorder->getTempo(), c.keptTempo);
        // Note nodes keep their duration as a float.
        EXPECT_THAT(notesIn(0), ElementsAre(WrittenNote{0.0, double(float(beats)), 60, 100, 30}));
        // The tempo message holds microseconds per beat: 500000 for 120, 5000000 for the kept
        // tempo of 12.
        const long microseconds = std::lround(60e6 / c.keptTempo);
        EXPECT_THAT(savedMessages(),
                    ElementsAre("0 0 set_tempo tempo=" + std::to_string(microseconds),
                                "1 0 note_on channel=0 note=60 velocity=100",
                                "1 " + std::to_string(ticks(beats)) + " note_off channel=0 note=60 velocity=30"));
    }
}

TEST_F(MIDIRecorderTest, TempoAndTempoFactorAreKeptInRange) {
    struct Case {
        double value;
        double factor;
    };
    // Values outside 0.1 to 10.0 move to the nearer end, infinity included.
    for (const Case c : {Case{0.0, 0.1}, Case{0.05, 0.1}, Case{2.0, 2.0}, Case{50.0, 10.0},
                         Case{std::numeric_limits<double>::infinity(), 10.0}}) {
        recorder->setTempofactor(c.value);
        EXPECT_EQ(recorder->getTempoFactor(), c.factor) << c.value;
    }
    // NaN has no nearer end and is refused. The factor stays at the 10.0 the loop left behind, and
    // the tempo still reads 120 because setting the factor does not change it.
    recorder->setTempofactor(std::nan(""));
    recorder->setTempo(std::nan(""));
    EXPECT_EQ(recorder->getTempoFactor(), 10.0);
    EXPECT_EQ(recorder->getTempo(), 120.0);
    // Seven setter calls leave two lines in all, matching the two NaN values.
    EXPECT_EQ(lines().size(), 2u);

    // In this direction the two are linked: a tempo also sets the factor, here 12 / 120 = 0.1.
    recorder->setTempo(6.0);
    EXPECT_EQ(recorder->getTempo(), 12.0);
    EXPECT_EQ(recorder->getTempoFactor(), 0.1);
    // Bad values are dropped here, not clamped; this number is a divisor, and 0 would give no
    // usable beat.
    recorder->setSamplesPerBeat(0.0);
    recorder->setSamplesPerBeat(-1.0);
    recorder->setSamplesPerBeat(std::numeric_limits<double>::infinity());
    EXPECT_EQ(recorder->getSamplesPerBeat(), 24000.0);
}

// A wall-clock note-off closes every pending note of its key; a sample-time
// note-off only the earliest.
TEST_F(MIDIRecorderTest, DuplicateNoteOnsCloseAccordingToTheTimeBase) {
    recorder->start();
    recorder->noteOn(0, 60, 100);
    now += 0.5;
    recorder->noteOn(0, 60, 90);
    now += 0.5;
    recorder->noteOff(0, 60, 20);
    // The note-ons lie at beats 0 and 1 and the single note-off at beat 2, hence the lengths 2 and
    // 1. Both notes take the release velocity 20.
    EXPECT_THAT(notesIn(0), ElementsAre(WrittenNote{0.0, 2.0, 60, 100, 20}, WrittenNote{1.0, 1.0, 60, 90, 20}));
    EXPECT_THAT(recorder->getNotes(), IsEmpty());

    recorder = MIDIRecorder::create();
    recorder->start();
    recorder->noteOnAtSamplePosition(0, 60, 100, 0);
    recorder->noteOnAtSamplePosition(0, 60, 90, 24000);
    recorder->noteOffAtSamplePosition(0, 60, 20, 48000);
    // The first note closes after 48000 samples, 2 beats. The second keeps waiting with its own
    // start, sample 24000 or beat 1.
    EXPECT_THAT(notesIn(0), ElementsAre(WrittenNote{0.0, 2.0, 60, 100, 20}));
    ASSERT_EQ(recorder->getNotes().size(), 1u);
    EXPECT_EQ(recorder->getNotes()[0].samplePosition, 24000);
    EXPECT_EQ(recorder->getNotes()[0].position, 1.0);
}

TEST_F(MIDIRecorderTest, WallClockFollowsTheStartPositionAndRecordsControllers) {
    recorder->setBeatPosition(1.5);
    recorder->start();
    // The start position 1.5 counts for 3 beats, as the reading after pause() and start() below
    // confirms; 0.25 s adds half a beat, hence 3.5. The further second up to the note-off is 2
    // beats, which gives the length and the printed position 5.5.
    now += 0.25;
    recorder->noteOn(2, 64, 80);
    recorder->controller(2, 7, 90);
    now += 1.0;
    recorder->noteOff(2, 64, 0);
    EXPECT_THAT(notesIn(2), ElementsAre(WrittenNote{3.5, 2.0, 64, 80, 0}));
    std::shared_ptr<MidiControllerEvent> controller;
    for (const auto& event : recorder->getSequenceNode()->getTrack(2)->events)
        if (const auto found = std::dynamic_pointer_cast<MidiControllerEvent>(event))
            controller = found;
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->position, 3.5);
    EXPECT_EQ(controller->number, 7);
    EXPECT_EQ(controller->value, 90);
    EXPECT_THAT(lines(), testing::Contains("Info: Momentane Position ist: 5.5"));

    // pause() keeps the start position, stop() drops it.
    recorder->pause();
    // The clock has not moved since pause(), so the reading is the start position alone.
    recorder->start();
    EXPECT_EQ(recorder->getCurrentPositionInBeats(), 3.0);
    recorder->stop();
    recorder->start();
    EXPECT_EQ(recorder->getCurrentPositionInBeats(), 0.0);
}

TEST_F(MIDIRecorderTest, NotesThatCannotBeClosedAreWarnedAboutAndNotWritten) {
    recorder->start();
    recorder->noteOn(0, 60, 100);
    recorder->noteOff(0, 60, 0); // no time has passed
    recorder->noteOff(1, 60, 0);
    recorder->noteOnAtSamplePosition(0, 62, 100, 500);
    // A length of 0 samples and one of 400 - 500 = -100 get the same warning.
    recorder->noteOffAtSamplePosition(0, 62, 0, 500);
    recorder->noteOnAtSamplePosition(0, 64, 100, 500);
    recorder->noteOffAtSamplePosition(0, 64, 0, 400);
    recorder->noteOnAtSamplePosition(0, 65, 100, 0);
    // Key 65 waits on channel 0, so a note-off on channel 3 does not match it: key and channel
    // both count.
    recorder->noteOffAtSamplePosition(3, 65, 0, 900);
    auto printed = lines();
    // With the info lines gone, the five failed note-offs can be compared with their five warnings
    // in order.
    std::erase_if(printed, [](const std::string& line) { return line.starts_with("Info: "); });
    EXPECT_THAT(printed, ElementsAre(kZeroLength, kUnmatched, kZeroLength, kZeroLength,
                                     "Warnung: Eine OFF Note 65 auf Kanal 3 konnte nicht zugeordnet werden, an "
                                     "position 900."));
    EXPECT_EQ(eventCount(), 0u);
    // Notes of zero length leave the pending list although nothing is written; key 65 is the one
    // left over.
    ASSERT_EQ(recorder->getNotes().size(), 1u);
    EXPECT_EQ(recorder->getNotes()[0].number, 65);
}

TEST_F(MIDIRecorderTest, TransportsDiscardPendingNotesAndStoppedCallsOnlyWarn) {
    // The recorder has not been started: a note, a controller and a render event are each turned
    // away with the same line.
    recorder->noteOn(0, 60, 100);
    recorder->controllerAtSamplePosition(0, 7, 100, 0);
    recorder->addAUMIDIEvent(*renderEvent({0xF0, 0x7E, 0xF7}, 0));
    EXPECT_THAT(lines(), ElementsAre(kStopped, kStopped, kStopped));

    // start() is in the list too, since calling it on a running recorder also discards what is
    // pending.
    for (const auto transport : {&MIDIRecorder::start, &MIDIRecorder::pause, &MIDIRecorder::stop}) {
        recorder->start();
        recorder->noteOnAtSamplePosition(0, 60, 100, 0);
        ((*recorder).*transport)();
        EXPECT_THAT(recorder->getNotes(), IsEmpty());
    }
    recorder->start();
    forget();
    // stop() dropped the note-on of the last round, so after a new start() this note-off finds no
    // partner. Once the recorder is stopped again, the same call prints the stopped warning
    // instead.
    recorder->noteOffAtSamplePosition(0, 60, 0, 100);
    recorder->stop();
    recorder->noteOffAtSamplePosition(0, 60, 0, 200);
    const auto printed = lines();
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_TRUE(printed[0].starts_with("Warnung: Eine OFF Note 60 auf Kanal 0")) << printed[0];
    EXPECT_EQ(printed[1], kStopped);
    EXPECT_EQ(eventCount(), 0u);
}

// Every kind of render event through the dispatch, saved and read back by mido.
TEST_F(MIDIRecorderTest, RenderEventsReachTheFileAsTheirOwnKinds) {
    // The fraction is cut off. The note ends at (25000 - 1000) / 24000 = 1 beat, tick 480, and the
    // controller at 13000 lands on tick 240. The null entry in the list is skipped.
    recorder->setStartPosition(1000.9); // sample times count from sample 1000
    recorder->start();
    recorder->addAUMIDIEvents({
        renderEvent({0x93, 60, 100}, 1000),
        renderEvent({0x93, 60, 0}, 25000), // velocity 0 closes with 64
        renderEvent({0xB1, 7, 99}, 13000),
        renderEvent({0xC2, 5}, 1000),
        renderEvent({0xD2, 70, 33}, 1000),
        renderEvent({0xA4, 61, 20}, 1000),
        renderEvent({0xE5, 0x01, 0x40}, 1000),
        renderEvent({0xF0, 0x7E, 0x7F, 0xF7}, 1000),
        renderEvent({STATUS_META, 0x01, 0x00, 'h', 'i'}, 1000, 0x01),
        nullptr,
    });
    // Sorted by track, not in the order sent. Pitch bytes come with the low seven bits first: 0x40
    // << 7 | 0x01 is 8193, and less the centre of 8192 that is 1.
    EXPECT_THAT(savedMessages(), ElementsAre("1 0 sysex data=[126, 127]", "1 0 text text=hi",
                                             "2 240 control_change channel=1 control=7 value=99",
                                             "3 0 program_change channel=2 program=5",
                                             "3 0 aftertouch channel=2 value=70",
                                             "4 0 note_on channel=3 note=60 velocity=100",
                                             "4 480 note_off channel=3 note=60 velocity=64",
                                             "5 0 polytouch channel=4 note=61 value=20",
                                             "6 0 pitchwheel channel=5 pitch=" + std::to_string((0x40 << 7 | 0x01) - 8192)));
}

// Past the 16 bits of a render event's length: a file's lengths run to
// 0x0FFFFFFF, so each message is written whole, and mido reads it back byte for byte.
TEST_F(MIDIRecorderTest, LongSysExAndMetaEventsAreSavedWhole) {
    const auto sysex = mido_test::longSysEx(100000);
    const auto text = mido_test::longText(70000);
    // The byte after the type is 0 although 70000 bytes follow, so the text's length cannot come
    // from it.
    std::vector<UInt8> meta{STATUS_META, META_TEXT, 0};
    meta.insert(meta.end(), text.begin(), text.end());
    recorder->start();
    recorder->addAUMIDIEvents({renderEvent(sysex, 0), renderEvent(meta, 24000, META_TEXT)});
    recorder->sysexAtSamplePosition(std::int64_t(sysex.size()), sysex, 48000);
    ASSERT_TRUE(recorder->saveToFile(folder / "long.mid"));
    EXPECT_THAT(mido_test::payloadsOf(folder / "long.mid", {{"sysex", sysex}, {"text", text}}),
                ElementsAre("1 0 sysex length=100000 equals sysex", "1 480 text length=70000 equals text",
                            "1 960 sysex length=100000 equals sysex"));
}

TEST_F(MIDIRecorderTest, MessagesItCannotRecordAreIgnored) {
    recorder->start();
    forget();
    // Two data bytes without a status, a note-on without its data, and three system messages.
    // Together they leave one printed line and no event.
    for (const auto& bytes : std::vector<std::vector<UInt8>>{
             {0x3C, 0x40}, {0x90}, {STATUS_EOX}, {STATUS_TIMINGCLOCK}, {STATUS_SONGPOSITION, 0x10, 0x20}})
        recorder->addAUMIDIEvent(*renderEvent(bytes, 0));
    EXPECT_THAT(lines(), ElementsAre("240"));
    EXPECT_EQ(eventCount(), 0u);
}

TEST_F(MIDIRecorderTest, ResetClearsTheTreeOnly) {
    recorder->start();
    recorder->controllerAtSamplePosition(0, 7, 100, 0);
    recorder->reset();
    // The tree and the recorder's own tracks are separate stores: after reset() the first is empty
    // while getTrack(0) still has the controller.
    EXPECT_EQ(eventCount(), 0u);
    EXPECT_TRUE(recorder->isStarted());
    EXPECT_FALSE(music_test::eventsOf(recorder->getTrack(0)).empty());
}

TEST_F(MIDIRecorderTest, SampleDistancesHoldAtTheLimits) {
    constexpr auto low = std::numeric_limits<std::int64_t>::min();
    constexpr auto high = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(MIDIRecorder::samplesBetween(1000, 49000), 48000);
    // The true distance does not fit into 64 bits and signed overflow is undefined, so the result
    // is held at the limit.
    EXPECT_EQ(MIDIRecorder::samplesBetween(low, high), high);
    EXPECT_EQ(MIDIRecorder::samplesBetween(high, low), low);
    recorder->start();
    recorder->noteOnAtSamplePosition(0, 60, 100, low);
    recorder->noteOffAtSamplePosition(0, 60, 0, high);
    recorder->setStartPosition(std::nan(""));
    EXPECT_EQ(recorder->getStartPosition(), 0.0);
}

// A refused event stands against the music it is missing from, not against
// the object for good: once its music is cleared, a new take saves, as mido
// reads it, for the recorder and for a sequence of sixteen tracks alike.
TEST_F(MIDIRecorderTest, ARefusedEventNoLongerStopsASaveOnceItsMusicIsCleared) {
    const auto sixteen = MIDISequence16::create();
    struct Case {
        const char* name;
        std::shared_ptr<MIDISequence> sequence;
        std::function<void(std::uint8_t channel, std::uint8_t key)> take;
        std::function<void()> afterwards; // what a user does before the new take
    };
    // Both takes write one note of one beat, 24000 samples or a length of 1.0f, so one expectation
    // serves both.
    const Case cases[] = {
        {"recorder", recorder,
         [this](std::uint8_t channel, std::uint8_t key) {
             recorder->start();
             recorder->noteOnAtSamplePosition(channel, key, 100, 0);
             recorder->noteOffAtSamplePosition(channel, key, 0, 24000);
             recorder->stop();
         },
         [this] {
             // Two calls, because reset() leaves the recorder's own tracks filled.
             recorder->reset();
             recorder->clear();
         }},
        {"sixteen tracks", sixteen,
         [&sixteen](std::uint8_t channel, std::uint8_t key) {
             sixteen->createNoteEvent(0.0, channel, key, 100, 0, 1.0f);
         },
         [&sixteen] { sixteen->clear(); }},
    };
    const auto take = folder / "take.mid";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Channels end at 15, so this note is refused and the save must fail. The second take uses
        // key 62 instead of 61, which would make a leftover visible in the file.
        c.take(16, 61);
        EXPECT_FALSE(c.sequence->saveToFile(take));
        c.afterwards();
        c.take(0, 62);
        ASSERT_TRUE(c.sequence->saveToFile(take));
        std::vector<std::string> notes;
        for (const std::string& message : mido_test::messagesOf(take))
            if (message.find(" note_") != std::string::npos)
                notes.push_back(message);
        EXPECT_THAT(notes, ElementsAre("1 0 note_on channel=0 note=62 velocity=100",
                                       "1 480 note_off channel=0 note=62 velocity=0"));
        forget();
    }
}

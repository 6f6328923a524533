/*
 * Checks how an arranger mixes six phrases into one event list and turns that list into audio unit
 * render records or a MIDI file. Asking for the records or saving does the mix, so events() is
 * read only after one of them. Followers are transposed onto the chord track's chords on the way.
 * Saved files are read back by a separate Python script using mido, so the writer is not checked
 * by the project's own reader. Events are either loaded from small files or set straight on the
 * drum phrase.
 */
#include "shared/MIDISequences/patterns/MIDIPhraseArranger.h"
#include "tests/shared/midi/patterns/PhraseFixture.h"

#include <cstdio>
#include <map>
#include <sstream>

using namespace phrase_test;

namespace {

class MIDIPhraseArrangerTest : public PhraseTest {};

} // namespace

TEST_F(MIDIPhraseArrangerTest, ANewArrangerHasSixPhrasesOnTheirChannelsAndOnlyTheChordTrackIsMaster) {
    MIDIPhraseArranger arranger;
    const std::vector<std::pair<std::shared_ptr<MIDIChordPhrase>, std::int64_t>> chordPhrases = {
        {arranger.chordTrack(), 0}, {arranger.padTrack(), 13},  {arranger.sequenceTrack(), 12},
        {arranger.leadTrack(), 11}, {arranger.bassTrack(), 10},
    };
    for (const auto& [phrase, channel] : chordPhrases) {
        ASSERT_TRUE(phrase);
        EXPECT_EQ(phrase->channel(), channel);
        // The chord phrase is the one on channel 0, so this holds the master flag true for it and
        // false for the four others.
        EXPECT_EQ(phrase->isMasterTrack(), channel == 0);
        EXPECT_TRUE(phrase->quantizeEvents());
    }
    ASSERT_TRUE(arranger.drumTrack());
    EXPECT_EQ(arranger.drumTrack()->channel(), 9);
    EXPECT_FALSE(arranger.drumTrack()->quantizeEvents());
    EXPECT_TRUE(arranger.events().empty());
    EXPECT_FALSE(arranger.sequence());

    // Loading a track is left to the phrases themselves.
    const auto file = write("c.mid", Track().note(0.0, 1.0, 60));
    // Kept to compare by pointer: loadTrack must neither swap the drum phrase for a new one nor
    // fill the existing one, even with a valid file.
    const auto drums = arranger.drumTrack();
    arranger.loadTrack(0, file);
    arranger.loadTrack(1, file);
    EXPECT_EQ(arranger.drumTrack(), drums);
    EXPECT_TRUE(arranger.drumTrack()->events().empty());
    EXPECT_FALSE(arranger.chordTrack()->sequence());
    EXPECT_TRUE(arranger.phraseEventsToAUMIDIEvents().empty());
}

namespace {

// The bytes are held as int so that a failed comparison prints numbers rather than characters.
// They print in hex, which makes status bytes such as 0x99 easy to read, and the time in decimal.
struct TimedBytes {
    AUEventSampleTime time;
    std::vector<int> bytes;

    friend bool operator==(const TimedBytes&, const TimedBytes&) = default;
    friend std::ostream& operator<<(std::ostream& out, const TimedBytes& r) {
        out << r.time << ":";
        for (int b : r.bytes) out << " " << std::hex << b << std::dec;
        return out;
    }
};

// Time and the `length` data bytes of each record; the fixed header fields checked on the way.
std::vector<TimedBytes> recordsOf(const std::vector<AUMIDIEvent>& events) {
    std::vector<TimedBytes> out;
    for (const AUMIDIEvent& e : events) {
        // Records come back as a plain array, so none may point to a next one.
        EXPECT_EQ(e.next, nullptr);
        EXPECT_EQ(e.eventType, AURenderEventMIDI);
        EXPECT_EQ(e.reserved, 0);
        EXPECT_EQ(e.cable, 0);
        EXPECT_TRUE(e.length == 2 || e.length == 3);
        // The data field holds three bytes. A wrong length fails the check above but does not stop
        // the loop, so the copy is capped to stay inside the field.
        out.push_back({e.eventSampleTime, {e.data, e.data + std::min<int>(e.length, 3)}});
    }
    return out;
}

// The channel is not limited to 0..15 here. Tests pass 16 on purpose to get an event that no MIDI
// status byte can carry.
PhraseEventPtr event(std::int64_t type, double position, std::uint8_t channel, std::uint8_t number,
                     std::uint8_t value = 100, double duration = 0.0) {
    auto e = std::make_shared<PhraseEvent>();
    e->type = type;
    e->position = position;
    e->channel = channel;
    e->number = number;
    e->value = value;
    e->duration = duration;
    return e;
}

// One beat is 24000 samples, and the fraction is cut off, not rounded: 1.9999 beats is 47997.6 and
// becomes 47997.
AUEventSampleTime samples(double beats) { return AUEventSampleTime(std::trunc(beats * 24000.0)); }

// Every note-on (velocity above 0) is ended once, later or at once, by a note-on of velocity 0.
void expectEveryNoteEnds(const std::vector<AUMIDIEvent>& events) {
    // Counts open notes by channel and key. The records must be in playing order, because a
    // note-off met too early takes the count below zero at once. A count left above zero at the
    // end is a note that would hang.
    std::map<std::pair<int, int>, int> sounding;
    for (const AUMIDIEvent& e : events) {
        // Note-offs are expected as 0x9n with velocity 0, so looking at this one status covers
        // both starts and ends.
        if ((e.data[0] & 0xF0) != 0x90) continue;
        auto& count = sounding[{e.data[0] & 0x0F, e.data[1]}];
        count += e.data[2] > 0 ? 1 : -1;
        EXPECT_GE(count, 0) << "note-off before its note-on: " << int(e.data[1]) << " at " << e.eventSampleTime;
    }
    for (const auto& [note, count] : sounding) EXPECT_EQ(count, 0) << "channel " << note.first << " key " << note.second;
}

class MIDIPhraseArrangerFilesTest : public PhraseTest {
protected:
    // Master C major at 0, F major at 2; pad, sequence, lead and bass one A
    // minor chord each; drums a kick, a snare and a controller on channel 3.
    void loadAll(MIDIPhraseArranger& arranger) {
        // The chords are written 1 beat long and 2 beats apart, which leaves a gap that the mix is
        // expected to fill.
        Track chords;
        chords.note(0.0, 1.0, 60).note(0.0, 1.0, 64).note(0.0, 1.0, 67);
        chords.note(2.0, 1.0, 65).note(2.0, 1.0, 69).note(2.0, 1.0, 72);
        arranger.chordTrack()->loadPhrase(write("chords.mid", chords));
        int n = 0;
        for (const auto& follower : {arranger.padTrack(), arranger.sequenceTrack(), arranger.leadTrack(),
                                     arranger.bassTrack()}) {
            Track track;
            // The followers start at 0, 0.5, 1.0 and 1.5, all under the first master chord. Only
            // the pad shares position 0 with the chords and drums. Every second follower is an
            // octave higher.
            const double at = n * 0.5;
            track.note(at, 0.5 + n, 45 + 12 * (n % 2)).note(at, 0.25, 48 + 12 * (n % 2)).note(at, 1.0,
                                                                                            52 + 12 * (n % 2));
            // n goes up only here, after the start, length and octave of this follower have been
            // worked out from it.
            follower->loadPhrase(write("follower" + std::to_string(n++) + ".mid", track));
        }
        Track drums;
        drums.note(0.0, 0.5, 36).note(1.0, 0.25, 38).controller(0.0, 7, 90, 3);
        arranger.drumTrack()->loadPhrase(write("drums.mid", drums));
        lines();
    }
};

} // namespace

TEST_F(MIDIPhraseArrangerFilesTest, EventsAtOnePositionMergeInTrackOrder) {
    MIDIPhraseArranger arranger;
    loadAll(arranger);
    const auto render = arranger.phraseEventsToAUMIDIEvents();
    std::vector<int> merged;
    // Sorting by position alone would leave the order of these eight events open. The test fixes
    // it as chord, pad, then drums, with events of one phrase kept together.
    for (const auto& e : arranger.events())
        if (e->position == 0.0) merged.push_back(e->channel);
    // Chord, pad (the only follower at 0), drum note, drum controller (its own channel).
    EXPECT_EQ(merged, (std::vector<int>{0, 0, 0, 13, 13, 13, 9, 3}));
    // The same order must survive the step to render records. The status byte joins kind and
    // channel, so a note on channel 13 is 0x9D and the controller on channel 3 is 0xB3.
    std::vector<int> atZero;
    for (const auto& e : render)
        if (e.eventSampleTime == 0) atZero.push_back(e.data[0]);
    EXPECT_EQ(atZero, (std::vector<int>{0x90, 0x90, 0x90, 0x9D, 0x9D, 0x9D, 0x99, 0xB3}));

    // The followers were transposed onto the master's chords.
    EXPECT_EQ(arranger.padTrack()->chords()[0]->nrule->longName, "C Major (*)");
    // The bass starts at 1.5, before F major begins at 2.0, so it too ends up on C major although
    // its file holds A minor.
    EXPECT_EQ(arranger.bassTrack()->chords()[0]->nrule->longName, "C Major (*)");
    // A second mix rebuilds the list rather than growing it.
    const auto size = arranger.events().size();
    // A mix that added to the old list would double its size here.
    arranger.phraseEventsToAUMIDIEvents();
    EXPECT_EQ(arranger.events().size(), size);
}

TEST_F(MIDIPhraseArrangerFilesTest, ChordNotesEndByTheirDurationAndEveryNoteEndsOnce) {
    MIDIPhraseArranger arranger;
    loadAll(arranger);
    const auto render = arranger.phraseEventsToAUMIDIEvents();
    expectEveryNoteEnds(render);

    // A chord note is held until 0.0001 beats before the next chord, or before beat 16 for the
    // last one. Key 60 therefore ends at sample 47997 and starts again at 48000. Ending exactly at
    // 2.0 would put the note-off and the new note-on at the same sample.
    std::vector<AUEventSampleTime> chordTimes;
    for (const auto& e : render)
        if (e.data[0] == 0x90 && e.data[1] == 60) chordTimes.push_back(e.eventSampleTime);
    // C sounds in both master chords (C major at 0, F major at 2).
    EXPECT_EQ(chordTimes, (std::vector<AUEventSampleTime>{0, samples(0.0 + (2.0 - 0.0001)), samples(2.0),
                                                          samples(2.0 + (16.0 - 2.0 - 0.0001))}));
    // The drums' own note-offs end their notes; no second one is made.
    std::vector<TimedBytes> kick;
    // The kick is 0.5 beats long, so its end falls at sample 12000. A second note-off made from
    // the duration would show up as a third entry.
    for (const auto& r : recordsOf(render))
        if (r.bytes[0] == 0x99 && r.bytes[1] == 36) kick.push_back(r);
    EXPECT_EQ(kick, (std::vector<TimedBytes>{{0, {0x99, 36, 100}}, {12000, {0x99, 36, 0}}}));
}

// Covers each event kind once at least, set directly on the drum phrase, which is not quantized,
// so positions reach the records unrounded.
TEST_F(MIDIPhraseArrangerTest, RenderRecordsFollowTheEventKinds) {
    MIDIPhraseArranger arranger;
    // The events are given out of time order on purpose, with the earliest in the middle. Program
    // and channel pressure need one data byte and must drop their value of 100.
    arranger.drumTrack()->setEvents({
        event(PhraseEvent::NOTEON, 0.5, 9, 36),
        event(PhraseEvent::NOTEOFF, 0.75, 9, 36),
        event(PhraseEvent::NOTEON, 2.25, 9, 38, 90),
        event(PhraseEvent::NOTEOFF, 2.5, 9, 38, 90),
        event(PhraseEvent::NOTEON, 0.00001, 9, 42, 70),
        event(PhraseEvent::NOTEOFF, 0.1, 9, 42, 70),
        event(PhraseEvent::PROGRAM, 1.0, 9, 5, 100),
        event(PhraseEvent::PITCHBEND, 1.0, 4, 64, 0),
        event(PhraseEvent::CPRESSURE, 1.0, 9, 70, 100),
        event(PhraseEvent::CONTROLLER, 1.0, 15, 7, 90),
        event(PhraseEvent::NONE, 1.0, 9, 1),
        event(7, 1.0, 9, 1),
        event(PhraseEvent::NOTEON, 1.0, 16, 60),
    });
    // Thirteen events give ten records, sorted by time. The event of no kind, the one of type 7
    // and the note on channel 16 leave no record. Position 0.00001 is 0.24 samples and becomes 0.
    // The note-off that carries value 90 still goes out with velocity 0.
    EXPECT_EQ(recordsOf(arranger.phraseEventsToAUMIDIEvents()), (std::vector<TimedBytes>{
                                                                    {0, {0x99, 42, 70}},
                                                                    {2400, {0x99, 42, 0}},
                                                                    {12000, {0x99, 36, 100}},
                                                                    {18000, {0x99, 36, 0}},
                                                                    {24000, {0xC9, 5}},
                                                                    {24000, {0xE4, 64, 0}},
                                                                    {24000, {0xD9, 70}},
                                                                    {24000, {0xBF, 7, 90}},
                                                                    {54000, {0x99, 38, 90}},
                                                                    {60000, {0x99, 38, 0}},
                                                                }));
}

TEST_F(MIDIPhraseArrangerTest, AChordTrackThatIsNoMasterTransposesNothing) {
    MIDIPhraseArranger arranger;
    Track pad;
    pad.note(0.0, 1.0, 57).note(0.0, 1.0, 60).note(0.0, 1.0, 64);
    arranger.padTrack()->loadPhrase(write("pad.mid", pad));
    // Only the pad is loaded, so the merged list must equal its events from before the mix, and
    // its chord stays A Minor. The refusal is reported four times, once for each follower.
    arranger.chordTrack()->setIsMasterTrack(false);
    const auto padEvents = arranger.padTrack()->events1();
    lines();
    arranger.phraseEventsToAUMIDIEvents();
    EXPECT_EQ(count(lines(), "Error: Only a master track can transpose other tracks."), 4u);
    EXPECT_EQ(arranger.events(), padEvents);
    EXPECT_EQ(arranger.padTrack()->chords()[0]->nrule->longName, "A Minor");
}

namespace {

const std::string kMido = std::string(KOV_SOURCE_DIR) + "/tests/platform/midi/check_with_mido.py";

// (track, channel, key, start tick, length in ticks) of every note mido finds.
using Note = std::tuple<int, int, int, long, long>;

// Notes come back sorted, so callers need not care in which order they ended. Lines that are not
// notes are appended to others, apart from the end-of-track ones. A note that never ends is
// missing from the result and shows up as a wrong count.
std::vector<Note> notesByMido(const std::filesystem::path& file, std::vector<std::string>* others = nullptr) {
    const auto output = test_support::commandOutput("/usr/bin/python3 '" + kMido + "' dump '" + file.string() + "'");
    EXPECT_TRUE(output.has_value());
    std::vector<Note> notes;
    // Holds the start ticks of notes still sounding, oldest first, for each track, channel and
    // key.
    std::map<std::tuple<int, int, int>, std::vector<long>> open;
    std::istringstream stream(output.value_or(""));
    for (std::string line; std::getline(stream, line);) {
        int track = 0, channel = 0, key = 0, velocity = 0;
        long tick = 0;
        char kind[32] = {};
        // All six fields must match for the line to be a note. A control_change line stops after
        // its channel, since "note=" does not follow. The width of 31 leaves room for the
        // terminating zero in kind.
        if (std::sscanf(line.c_str(), "%d %ld %31s channel=%d note=%d velocity=%d", &track, &tick, kind, &channel,
                        &key, &velocity) == 6) {
            const std::string k = kind;
            auto& starts = open[{track, channel, key}];
            if (k == "note_on" && velocity > 0) {
                starts.push_back(tick);
            } else if (!starts.empty()) {
                // An end closes the oldest open start of that key, so overlapping notes pair up in
                // the order they began. An end without a start is dropped.
                notes.emplace_back(track, channel, key, starts.front(), tick - starts.front());
                starts.erase(starts.begin());
            }
        } else if (others && line.find(" end_of_track") == std::string::npos) {
            others->push_back(line);
        }
    }
    std::sort(notes.begin(), notes.end());
    return notes;
}

} // namespace

TEST_F(MIDIPhraseArrangerFilesTest, TheSavedFileHoldsEachNoteOnItsChannelWithItsLength) {
    MIDIPhraseArranger arranger;
    loadAll(arranger);
    const auto file = folder_ / "arrangement.mid";
    arranger.save(file);

    // The expectation is taken from the merged list, so it must be built after the save. A
    // channel's events go to the track one above its number, so drums on channel 9 are in track
    // 10, and a beat is 480 ticks.
    std::vector<Note> expected;
    for (const auto& e : arranger.events())
        if (e->type == PhraseEvent::NOTEON)
            expected.emplace_back(e->channel + 1, e->channel, e->number, std::lround(e->position * 480),
                                  std::lround(e->duration * 480));
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> others;
    const auto found = notesByMido(file, &others);
    // Must stop the test on a mismatch, because the loop uses the index of found to read expected.
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto& [track, channel, key, start, length] = found[i];
        const auto& [wantTrack, wantChannel, wantKey, wantStart, wantLength] = expected[i];
        EXPECT_EQ(std::tie(track, channel, key, start), std::tie(wantTrack, wantChannel, wantKey, wantStart));
        // One tick of slack covers rounding: a chord note of 1.9999 beats is 959.952 ticks, which
        // may be stored as 959 or 960.
        EXPECT_NEAR(double(length), double(wantLength), 1.0) << "key " << key << " on " << channel;
    }
    // The drum controller keeps its file's channel and track.
    EXPECT_NE(std::find(others.begin(), others.end(), "4 0 control_change channel=3 control=7 value=90"),
              others.end());
}

TEST_F(MIDIPhraseArrangerTest, SavingWritesTheOtherKindsAndEachSaveBuildsANewSequence) {
    MIDIPhraseArranger arranger;
    const auto empty = folder_ / "empty.mid";
    // Saving with no events still has to give a full file of 17 tracks, not fail or write nothing.
    arranger.save(empty);
    std::vector<std::string> others;
    EXPECT_TRUE(notesByMido(empty, &others).empty());
    EXPECT_EQ(std::count_if(others.begin(), others.end(), [](const std::string& l) { return l.starts_with("tracks "); }),
              1);
    EXPECT_NE(std::find(others.begin(), others.end(), "tracks 17"), others.end());
    // A weak pointer does not keep the sequence alive. Once the next save has built its own, this
    // one expires only if the arranger has let go of it.
    const std::weak_ptr<MIDISequence16> first = arranger.sequence();
    ASSERT_FALSE(first.expired());

    arranger.drumTrack()->setEvents({
        event(PhraseEvent::PROGRAM, 0.0, 9, 5, 100),
        event(PhraseEvent::PITCHBEND, 0.5, 9, 64, 0),
        event(PhraseEvent::CPRESSURE, 1.0, 9, 70),
        event(PhraseEvent::NOTEOFF, 1.5, 9, 36),
    });
    const auto file = folder_ / "kinds.mid";
    arranger.save(file);
    EXPECT_TRUE(first.expired());
    // notesByMido appends to the list, so lines from the empty file would otherwise still be in
    // it.
    others.clear();
    EXPECT_TRUE(notesByMido(file, &others).empty());
    // Position 0.5 is tick 240. The bend's number is the low seven bits and its value the high
    // ones, so 64 and 0 make 64, which mido shows relative to the centre as 64 - 8192 = -8128.
    for (const std::string& line : std::vector<std::string>{"10 0 program_change channel=9 program=5",
                                    "10 240 pitchwheel channel=9 pitch=" + std::to_string(64 - 8192),
                                    "10 480 aftertouch channel=9 value=70"})
        EXPECT_NE(std::find(others.begin(), others.end(), line), others.end()) << line;
}

// A note the file cannot hold (channel 16) fails the save, which then keeps the old file.
TEST_F(MIDIPhraseArrangerTest, ASaveSaysWhetherItWroteEveryEventAndKeepsTheOldFileWhenNot) {
    const auto file = folder_ / "drums.mid";
    // Channel 9 can be written and 16 cannot, as a status byte has room for 0..15 only. The two
    // runs differ in nothing else.
    for (const std::uint8_t channel : {std::uint8_t(9), std::uint8_t(16)}) {
        SCOPED_TRACE(int(channel));
        // Puts known content in place before each run. It must be gone after a good save and
        // unchanged after a refused one.
        writeBytes("drums.mid", {'o', 'l', 'd'});
        MIDIPhraseArranger arranger;
        arranger.drumTrack()->setEvents({
            event(PhraseEvent::NOTEON, 0.0, channel, 36, 100, 0.5),
            event(PhraseEvent::NOTEON, 1.0, channel, 38, 100, 0.5),
            event(PhraseEvent::NOTEON, 2.0, channel, 42, 100, 0.5),
        });
        const bool writable = channel < 16;
        EXPECT_EQ(arranger.save(file), writable);
        const auto texts = lines();
        if (writable) {
            // No note-off events were set, so the ends that mido pairs with these three notes come
            // from their durations.
            EXPECT_EQ(notesByMido(file).size(), 3u);
        } else {
            EXPECT_EQ(count(texts, "MIDISequence::Fehler: 3 Events wurden nicht gespeichert."), 1u);
            const auto kept = test_support::readText(file);
            EXPECT_EQ(kept, "old");
        }
    }
}

// A merged event of no kind a file holds (none yet, or a type no writer
// knows) is counted like a note the file cannot hold: the save fails, says
// which and how many, and keeps the old file.
TEST_F(MIDIPhraseArrangerTest, AnEventOfNoKnownTypeFailsTheSaveWithTheCount) {
    const auto file = folder_ / "drums.mid";
    writeBytes("drums.mid", {'o', 'l', 'd'});
    MIDIPhraseArranger arranger;
    arranger.drumTrack()->setEvents({
        event(PhraseEvent::NOTEON, 0.0, 9, 36, 100, 0.5),
        event(PhraseEvent::NOTEOFF, 0.5, 9, 36),
        event(PhraseEvent::NONE, 1.0, 9, 38),
        event(7, 1.5, 9, 40),
        event(-1, 2.0, 9, 42),
        event(PhraseEvent::NOTEON, 2.5, 16, 44, 100, 0.5),
    });
    // Four of the six events cannot be written: the types 0, 7 and -1, and the note on channel 16.
    // The first two events are fine, yet they must not reach the file on their own.
    EXPECT_FALSE(arranger.save(file));
    const auto texts = lines();
    // Each message must appear exactly once. The note on channel 16 has a known type, so it is in
    // the total of 4 but gets no message about its type.
    for (const char* line : {"MIDIPhraseArranger: Error: An event of type 0 at 1.0 has no form in a MIDI file.",
                             "MIDIPhraseArranger: Error: An event of type 7 at 1.5 has no form in a MIDI file.",
                             "MIDIPhraseArranger: Error: An event of type -1 at 2.0 has no form in a MIDI file.",
                             "MIDISequence::Fehler: 4 Events wurden nicht gespeichert."})
        EXPECT_EQ(count(texts, line), 1u) << line << " in " << ::testing::PrintToString(texts);
    EXPECT_EQ(test_support::readText(file), "old");
    // The sequence stays available after a failed save, so its count of refused writes can still
    // be read.
    ASSERT_TRUE(arranger.sequence());
    EXPECT_EQ(arranger.sequence()->refusedWrites(), 4u);

    // Without them the same events save whole.
    arranger.drumTrack()->setEvents({event(PhraseEvent::NOTEON, 0.0, 9, 36, 100, 0.5),
                                     event(PhraseEvent::NOTEOFF, 0.5, 9, 36)});
    // The same arranger saves again, which shows that refusals from the earlier attempt do not
    // carry over and that the old file is now replaced.
    EXPECT_TRUE(arranger.save(file));
    EXPECT_EQ(notesByMido(file).size(), 1u);
}

/*
 * Tests a MIDI sequence divided into sections of sixteen patterns, one pattern per channel slot.
 * Patterns are written to music tracks whose leading channel-prefix and sequence-number meta
 * events, the markers, say which slot and section a track belongs to; reading follows the same
 * markers back. The model tests cover adding, replacing, clearing and deleting, the writing tests
 * inspect tracks and a saved file, and the loading tests rebuild patterns from files or from
 * hand-made sequences. Results are compared as text lines made by describe() and contents(), and
 * messages through the fixture's lines(). Because that log carries over from setup steps, forget()
 * is called before the action whose messages are checked.
 */
#include "shared/MIDISequences/patterns/MIDIPatternSequence.h"

#include "platform/midi/MusicSequenceFile.h"
#include "shared/Common/NumberText.h"
#include "shared/MIDISequences/tree/PatternNode.h"
#include "shared/MIDISequences/tree/TrackNode.h"
#include "tests/shared/midi/sequence/MIDISequenceFixture.h"
#include "tests/support/TemporaryFolder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

using namespace sequence_test;

namespace {

using Patterns = std::vector<std::string>;

// The two lists hold different kinds of number: created gets the section count after an addition,
// deleted gets the index that was removed. Adding sections 1 to 3 to a sequence with one section
// therefore records 2, 3, 4.
class SectionRecorder : public PatternSequenceDelegate {
public:
    std::vector<std::uint16_t> created, deleted;
    void onSectionCreated(std::uint16_t count) override { created.push_back(count); }
    void onSectionDeleted(std::uint16_t index) override { deleted.push_back(index); }
};

// An event as one comparable line: kind, place and content.
std::string describe(const EventNode& event) {
    // The channel shown is the event's own, which can differ from the slot of the pattern that
    // holds it: a channel-5 controller filed in slot 2 still reads "ch5".
    std::string line = text(event.position) + " ch" + std::to_string(event.channel) + " ";
    if (const auto* note = dynamic_cast<const MidiNoteEvent*>(&event))
        return line + "note " + std::to_string(note->number) + " v" + std::to_string(note->velocity) + " d" +
               text(note->duration);
    if (const auto* controller = dynamic_cast<const MidiControllerEvent*>(&event))
        return line + "cc " + std::to_string(controller->number) + "=" + std::to_string(controller->value);
    if (const auto* program = dynamic_cast<const MidiProgramChangeEvent*>(&event))
        return line + "program " + std::to_string(program->value);
    if (const auto* meta = dynamic_cast<const MetaEvent*>(&event))
        return line + "meta " + std::to_string(meta->type) + " [" + meta->toHex() + "]";
    if (const auto* sysex = dynamic_cast<const SystemExclusiveEvent*>(&event))
        return line + "sysex [" + sysex->toHex() + "]";
    if (const auto* user = dynamic_cast<const UserEvent*>(&event))
        return line + "user [" + user->toHex() + "]";
    if (dynamic_cast<const AParameterEvent*>(&event))
        return line + "parameter";
    // Reached when no cast above matches, so two different events of such a kind at the same place
    // and channel compare as equal. A test that cares about their content has to cast and check
    // the value itself.
    return line + "other";
}

// Keeps the stored order and does not sort by time, so comparing two results also checks the order
// in which events were filed.
Patterns describe(const PatternNode& pattern) {
    Patterns lines;
    for (const auto& event : pattern.events)
        lines.push_back(describe(*event));
    return lines;
}

// Every pattern with events, by section and channel.
std::map<std::pair<std::size_t, std::size_t>, Patterns> contents(const MIDIPatternSequence& sequence) {
    // Empty patterns are left out, so two sequences with different numbers of sections can compare
    // as equal. Tests that care about the count check sections.size() separately.
    std::map<std::pair<std::size_t, std::size_t>, Patterns> all;
    for (std::size_t s = 0; s < sequence.sections.size(); ++s)
        for (std::size_t c = 0; c < sequence.sections[s]->patterns.size(); ++c)
            if (!sequence.sections[s]->patterns[c]->isEmpty())
                all[{s, c}] = describe(*sequence.sections[s]->patterns[c]);
    return all;
}

// A stored meta event as type and payload.
std::pair<std::uint8_t, std::vector<std::uint8_t>> metaOf(const music_test::StoredEvent& event) {
    // A non-fatal check: a wrong kind marks the test as failed but the function still returns a
    // value. An event too short to hold the header comes back as type 0 with no payload.
    EXPECT_EQ(event.type, kMusicEventType_Meta);
    if (event.bytes.size() < offsetof(MIDIMetaEvent, data))
        return {};
    // The type is byte 0 and the payload starts at the offset of data; the header bytes between
    // them, including the length field, are skipped.
    return {event.bytes[0], {event.bytes.begin() + offsetof(MIDIMetaEvent, data), event.bytes.end()}};
}

std::vector<std::uint8_t> fileBytes(const std::filesystem::path& file) {
    const auto text = test_support::readText(file);
    return {text.begin(), text.end()};
}

// The file as python3-mido reads it: "track tick kind fields" lines.
std::vector<std::string> midoLines(const std::filesystem::path& file) {
    // Reads the file with an independent MIDI parser, so a mistake shared by this project's own
    // writer and reader would still show. If the command fails, the check below fails and the
    // result is empty.
    const auto output = test_support::commandOutput("/usr/bin/python3 '" + std::string(KOV_SOURCE_DIR) +
                                                    "/tests/platform/midi/check_with_mido.py' dump '" +
                                                    file.string() + "'");
    EXPECT_TRUE(output.has_value());
    std::vector<std::string> lines;
    std::istringstream stream(output.value_or(""));
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

class MIDIPatternSequenceTest : public SequenceTest {
protected:
    static std::shared_ptr<MIDIPatternSequence> fresh() { return MIDIPatternSequence::create(); }
    // Fetches through getPattern(), so asking for a section that does not exist yet adds it and
    // those before it.
    static std::shared_ptr<PatternNode> pattern(MIDIPatternSequence& sequence, std::uint16_t s, std::uint8_t c) {
        auto found = sequence.getPattern(s, c);
        EXPECT_NE(found, nullptr);
        return found;
    }
    static std::shared_ptr<SystemExclusiveEvent> sysex(double at, std::vector<std::uint8_t> bytes) {
        auto event = std::make_shared<SystemExclusiveEvent>();
        event->position = at;
        // The length has to be taken before the next line moves the bytes away; afterwards the
        // vector's size could no longer be relied on.
        event->length = static_cast<std::uint32_t>(bytes.size());
        event->data = std::move(bytes);
        return event;
    }
    // The tempo track is not part of the count or the indexes, so a sequence with one written
    // pattern gives exactly one track.
    static std::vector<MusicTrack> tracksOf(MIDIPatternSequence& sequence) {
        std::vector<MusicTrack> tracks;
        UInt32 count = 0;
        EXPECT_EQ(MusicSequenceGetTrackCount(sequence.musicSequence(), &count), noErr);
        for (UInt32 i = 0; i < count; ++i)
            tracks.push_back(music_test::trackAt(sequence.musicSequence(), i));
        return tracks;
    }
    // Compares handles rather than contents, so it tells whether this very track is still in the
    // sequence, even if another with equal events has taken its place.
    static bool holds(MIDIPatternSequence& sequence, const MusicTrack& track) {
        const auto tracks = tracksOf(sequence);
        return std::find(tracks.begin(), tracks.end(), track) != tracks.end();
    }
    static const std::string& banner() {
        static const std::string start =
            "--------------------------------- Pattern Sequence ------------------------------------START";
        return start;
    }
};

// The closing line of the reader's dump. It is logged after the tracks have been walked, which is
// why tests expect it as the last line.
const std::string kStop =
    "--------------------------------- Pattern Sequence -------------------------------------STOP";

} // namespace

// --- Model -----------------------------------------------------------------------------

TEST_F(MIDIPatternSequenceTest, ANewSequenceHasOneNamedSectionWrittenIntoOneMarkedTrack) {
    const auto sequence = fresh();
    EXPECT_EQ(sequence->maxTracks(), 10000);
    EXPECT_EQ(sequence->loadFlag(), 0u);
    ASSERT_EQ(sequence->sections.size(), 1u);
    ASSERT_EQ(sequence->sections[0]->patterns.size(), 16u);
    EXPECT_EQ(sequence->currentPatternIndex, 0);
    EXPECT_EQ(sequence->currentChannelIndex, 0);
    // No pattern is chosen until one is needed, although both indexes already point at section 0,
    // channel 0.
    EXPECT_EQ(sequence->currentPattern, nullptr);

    // The name is the pattern's only event: the markers live in the track alone.
    const auto first = sequence->getPattern(0, 0);
    EXPECT_EQ(describe(*first), (Patterns{"0.0 ch0 meta 3 [4E 65 77 20 50 61 74 74 65 72 6E ]"}));
    for (std::uint8_t c = 1; c < 16; ++c)
        EXPECT_TRUE(sequence->getPattern(0, c)->isEmpty());

    const auto tracks = tracksOf(*sequence);
    ASSERT_EQ(tracks.size(), 1u);
    // The pattern keeps a handle to the track it was written to, and creation already writes the
    // first one without an update call.
    EXPECT_EQ(first->link, tracks[0]);
    const auto events = music_test::eventsOf(tracks[0]);
    ASSERT_EQ(events.size(), 3u);
    const std::vector<std::uint8_t> name{'N', 'e', 'w', ' ', 'P', 'a', 't', 't', 'e', 'r', 'n'};
    // The markers come before the pattern's own events and share time 0 with them, so a reader
    // knows the destination before it meets the first real event. The section number is stored low
    // byte first, here 0, 0.
    EXPECT_EQ(metaOf(events[0]), std::make_pair(META_CHANNELPREFIX, std::vector<std::uint8_t>{0}));
    EXPECT_EQ(metaOf(events[1]), std::make_pair(META_SEQUENCENUMBER, std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(metaOf(events[2]), std::make_pair(META_TRACKNAME, name));
    for (const auto& event : events)
        EXPECT_EQ(event.time, 0.0);
    EXPECT_TRUE(lines().empty());

    // A delegate set afterwards hears nothing of the first section.
    const auto recorder = std::make_shared<SectionRecorder>();
    sequence->pattern_delegate = recorder;
    EXPECT_TRUE(recorder->created.empty());
}

// Runs a table of section and channel pairs, each against a new sequence with one section. It
// covers growth, a channel outside 0 to 15 and section indexes at or past maxSections, checking
// the messages, the delegate calls, the resulting count and the returned pattern.
TEST_F(MIDIPatternSequenceTest, GetPatternAddsTheSectionsUpToTheOneAskedFor) {
    const std::string warning = "Warnung: Der Index ist größer als die Anzahl der verfügbaren Sektionen.";
    const std::string noChannel = "Fehler: Der Index ist größer als die Anzahl der verfügbaren Kanäle.";
    const std::string noSection = "Fehler: Der Index ist größer als die Anzahl der verfügbaren Sektionen.";
    struct Case {
        std::uint16_t section;
        std::uint8_t channel;
        std::vector<std::string> lines;
        std::vector<std::uint16_t> told;
        std::size_t sections;
        bool answers;
    };
    // The order of checks shows in the rows. Asking for section 3 logs one warning but tells the
    // delegate three times, with counts 2, 3 and 4. For 1, 16 the section is added first and the
    // channel refused afterwards, so the call returns null yet leaves two sections. An index of
    // maxSections or more is refused before anything is added.
    const Case cases[] = {
        {3, 0, {warning}, {2, 3, 4}, 4, true},
        {1, 16, {warning, noChannel}, {2}, 2, false},
        {0, 16, {noChannel}, {}, 1, false},
        {0, 15, {}, {}, 1, true},
        {std::uint16_t(MIDIPatternSequence::maxSections), 0, {noSection}, {}, 1, false},
        {65535, 0, {noSection}, {}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.section) + ", " + std::to_string(c.channel));
        const auto sequence = fresh();
        const auto recorder = std::make_shared<SectionRecorder>();
        sequence->pattern_delegate = recorder;
        forget();
        const auto found = sequence->getPattern(c.section, c.channel);
        EXPECT_EQ(lines(), c.lines);
        EXPECT_EQ(recorder->created, c.told);
        ASSERT_EQ(sequence->sections.size(), c.sections);
        if (c.answers)
            EXPECT_EQ(found, sequence->sections[c.section]->patterns[c.channel]);
        else
            EXPECT_EQ(found, nullptr);
    }
    // A new section's channel-0 pattern carries the name as well.
    const auto sequence = fresh();
    // Adds sections 1 and 2 on the way. Only slot 0 gets the name event, which is why slot 1 of
    // the same section is still empty on the next line.
    EXPECT_EQ(describe(*sequence->getPattern(2, 0)).size(), 1u);
    EXPECT_TRUE(sequence->getPattern(2, 1)->isEmpty());
}

// Builds five sections, writes them to tracks, then clears one, deletes one, clears all and
// finally removes the last. After each step it checks the section count, the delegate's record or
// the tracks that remain.
TEST_F(MIDIPatternSequenceTest, DeletingAndClearingSectionsDisposesTheirTracks) {
    const auto sequence = fresh();
    const auto recorder = std::make_shared<SectionRecorder>();
    sequence->pattern_delegate = recorder;
    pattern(*sequence, 2, 3)->addEvent(std::make_shared<MidiControllerEvent>(1.0, 3, 7, 90));
    pattern(*sequence, 4, 0)->addEvent(std::make_shared<MidiProgramChangeEvent>(0.0, 0, 5));
    sequence->updateSequence();
    ASSERT_EQ(tracksOf(*sequence).size(), 6u);  // five named patterns and the controller's
    forget();

    // With five sections the highest index is 4. The index equal to the count is refused and
    // nothing is removed.
    sequence->deleteSection(5);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Fehler: Die Anzahl der Sektionen ist kleiner als der Index."}));

    const auto kept = sequence->getPattern(2, 3);
    // The handle is copied now because clearing empties the pattern's link, and the test must
    // still be able to look for the old track.
    const auto keptTrack = kept->link;
    sequence->clearSection(2);
    EXPECT_EQ(sequence->sections.size(), 5u);
    for (const auto& p : sequence->sections[2]->patterns) {
        EXPECT_TRUE(p->isEmpty());
        EXPECT_FALSE(p->link);
    }
    EXPECT_FALSE(holds(*sequence, keptTrack));
    // Section 2 had two tracks, one for its name pattern and one for the controller in slot 3, so
    // six become four. Clearing keeps the section itself in place, and later sections keep their
    // indexes.
    EXPECT_EQ(tracksOf(*sequence).size(), 4u);

    const auto gone = sequence->getPattern(4, 0)->link;
    sequence->deleteSection(4);
    EXPECT_EQ(sequence->sections.size(), 4u);
    EXPECT_EQ(recorder->deleted, (std::vector<std::uint16_t>{4}));
    EXPECT_FALSE(holds(*sequence, gone));

    recorder->created.clear();
    recorder->deleted.clear();
    sequence->clearAllSections();
    // Sections are deleted from the front and the rest move down, so the delegate is told index 0
    // four times rather than 0, 1, 2, 3. The one creation that follows reports a count of 1.
    EXPECT_EQ(recorder->deleted, (std::vector<std::uint16_t>{0, 0, 0, 0}));
    EXPECT_EQ(recorder->created, (std::vector<std::uint16_t>{1}));
    ASSERT_EQ(sequence->sections.size(), 1u);
    EXPECT_EQ(describe(*sequence->getPattern(0, 0)).size(), 1u);
    // The replacement section has its name event but no track yet. This differs from a newly
    // created sequence, which writes its first pattern straight away; here a track appears only
    // with a later update or save.
    EXPECT_TRUE(tracksOf(*sequence).empty());

    // The last section can go; any access makes sections again.
    sequence->deleteSection(0);
    EXPECT_TRUE(sequence->sections.empty());
    EXPECT_NE(sequence->getPattern(0, 5), nullptr);
    EXPECT_EQ(sequence->sections.size(), 1u);
    // One warning is expected although no forget() came after the earlier error, so reading
    // lines() must also empty the log. Index 0 draws the warning here because the sequence has no
    // sections at all.
    EXPECT_EQ(lines(), (std::vector<std::string>{"Warnung: Der Index ist größer als die Anzahl der verfügbaren Sektionen."}));
}

TEST_F(MIDIPatternSequenceTest, SetAndClearPatternShareThePatternAndDisposeTracks) {
    const auto sequence = fresh();
    const auto replaced = sequence->getPattern(0, 0);
    const auto replacedTrack = replaced->link;
    auto mine = std::make_shared<PatternNode>();
    mine->addEvent(std::make_shared<MidiNoteEvent>(1.0, 0.5f, 2, 60, 100, 0));

    // The slot takes the caller's pattern itself, not a copy. The one it held before is emptied
    // and loses its track, so anyone still holding it sees no events. The new pattern has no track
    // until the next update.
    sequence->setPattern(mine, 0, 0);
    EXPECT_EQ(sequence->getPattern(0, 0), mine);
    EXPECT_TRUE(replaced->isEmpty());
    EXPECT_FALSE(holds(*sequence, replacedTrack));
    EXPECT_EQ(mine->events.size(), 1u);
    EXPECT_FALSE(mine->link);
    sequence->setPattern(mine, 0, 0);  // its own slot: nothing to give up
    EXPECT_EQ(mine->events.size(), 1u);

    sequence->setPattern(nullptr, 0, 2);
    sequence->setPattern(mine, 0, 16);
    // Unlike getPattern(), setPattern() and clearPattern() never add sections: section 1 is an
    // error here, and the count is still one at the end.
    sequence->setPattern(mine, 1, 0);
    sequence->clearPattern(1, 0);
    sequence->clearPattern(0, 16);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "Warnung: Das Pattern ist undefiniert.",
                           "Fehler: Der Index ist größer als die Anzahl der verfügbaren Kanäle.",
                           "Fehler: Der Index ist größer als die Anzahl der verfügbaren Sektionen.",
                           "Fehler: Der Index ist größer als die Anzahl der verfügbaren Sektionen.",
                           "Fehler: Der Index ist größer als die Anzahl der verfügbaren Kanäle.",
                       }));
    EXPECT_EQ(sequence->sections.size(), 1u);

    // With or without a track, a cleared pattern is empty.
    sequence->clearPattern(0, 0);
    EXPECT_TRUE(mine->isEmpty());
    // The second case, a pattern that has been written. The handle is saved before clearing so
    // that the test can show the track left the sequence along with the events.
    sequence->getPattern(0, 4)->addEvent(std::make_shared<MidiControllerEvent>(0.0, 4, 1, 2));
    sequence->updateSequence();
    const auto track = sequence->getPattern(0, 4)->link;
    ASSERT_TRUE(track);
    sequence->clearPattern(0, 4);
    EXPECT_TRUE(sequence->getPattern(0, 4)->isEmpty());
    EXPECT_FALSE(holds(*sequence, track));
}

// A caller's shared pointer keeps the pattern and its events alive. Destroying the sequence drops
// its own reference but must not empty the patterns others hold.
TEST_F(MIDIPatternSequenceTest, APatternOutlivesTheSequenceThatHeldIt) {
    auto sequence = fresh();
    const auto shared = sequence->getPattern(0, 1);
    shared->addEvent(std::make_shared<MidiControllerEvent>(0.0, 1, 7, 64));
    sequence->updateSequence();
    sequence.reset();
    EXPECT_EQ(describe(*shared), (Patterns{"0.0 ch1 cc 7=64"}));
}

// --- Writing ---------------------------------------------------------------------------

TEST_F(MIDIPatternSequenceTest, APatternIsWrittenIntoTheTrackGivenWhateverItsChannels) {
    const auto sequence = fresh();
    // Created directly, so it is linked to no pattern and comes after the track written for the
    // first section, which has index 0.
    const auto target = sequence->createTrack();
    auto mixed = std::make_shared<PatternNode>();
    mixed->addEvent(std::make_shared<MidiNoteEvent>(0.5, 0.25f, 9, 36, 100, 0));
    mixed->addEvent(std::make_shared<MidiControllerEvent>(1.0, 15, 7, 1));
    mixed->addEvent(sysex(2.0, {0xF0, 0x7E, 0xF7}));
    sequence->patternNodeToMusicTrack(mixed, target);
    // Only the three events arrive, at their own times. Channels 9 and 15 go into the same track,
    // and no markers are added on this path; those come from the section and track updates.
    EXPECT_EQ(music_test::timesOf(target), (std::vector<double>{0.5, 1.0, 2.0}));
    EXPECT_EQ(music_test::eventsOf(music_test::trackAt(sequence->musicSequence(), 0)).size(), 3u);  // untouched
    forget();

    // An empty target and a null source are each logged and ignored. The count below stays at
    // three, so neither call erased or repeated what the target already held.
    sequence->patternNodeToMusicTrack(mixed, MusicTrack{});
    sequence->patternNodeToMusicTrack(nullptr, target);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Fehler: Die Ziel Spur ist undefiniert.",
                                                 "Fehler: Das Quell Pattern ist undefiniert."}));
    EXPECT_EQ(music_test::timesOf(target).size(), 3u);
}

TEST_F(MIDIPatternSequenceTest, UpdatesWriteMarkedTracksAndCheckTheirIndexes) {
    const auto sequence = fresh();
    sequence->getPattern(2, 3);
    forget();
    // Three sections and sixteen slots make 3 and 16 the first invalid indexes.
    sequence->updateSection(3);
    sequence->updateTrack(16);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Fehler: Mit der Anzahl der Sektionen stimmt etwas nicht.",
                                                 "Fehler: Mit dem Pattern Index (Kanal) stimmt etwas nicht."}));
    // Adding sections through getPattern() writes nothing, so the only track is still the one made
    // at creation.
    EXPECT_EQ(tracksOf(*sequence).size(), 1u);

    // Every section's channel-3 pattern gets a track, empty ones too: only its markers.
    sequence->updateTrack(3);
    const auto tracks = tracksOf(*sequence);
    ASSERT_EQ(tracks.size(), 4u);
    for (std::uint8_t s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        const auto events = music_test::eventsOf(tracks[1 + s]);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(metaOf(events[0]), std::make_pair(META_CHANNELPREFIX, std::vector<std::uint8_t>{3}));
        EXPECT_EQ(metaOf(events[1]), std::make_pair(META_SEQUENCENUMBER, std::vector<std::uint8_t>{s, 0}));
        EXPECT_EQ(sequence->getPattern(s, 3)->link, tracks[1 + s]);
        // Each section starts four beats after the one before it, so section 2 gets offset 8.0.
        // The markers themselves stay at time 0 in the track.
        EXPECT_EQ(sequence->getPattern(s, 3)->offset, 4.0 * s);
        EXPECT_TRUE(sequence->getPattern(s, 3)->isEmpty());
    }
}

TEST_F(MIDIPatternSequenceTest, ASavedFileHoldsOneMarkedTrackPerPatternAndIsStable) {
    test_support::TemporaryFolder folder;
    const auto sequence = fresh();
    sequence->getPattern(0, 5)->addEvent(std::make_shared<MidiControllerEvent>(0.0, 5, 10, 20));
    sequence->getPattern(2, 1)->addEvent(std::make_shared<MidiNoteEvent>(1.0, 0.5f, 1, 64, 90, 0));
    // Section 258 is 0x0102 and needs both bytes of the sequence number, so a writer that swapped
    // or dropped one would be caught. The call also adds every section up to 258.
    sequence->getPattern(258, 15)->addEvent(std::make_shared<MidiProgramChangeEvent>(0.0, 15, 33));
    // Removes the default names of all sections but the first. Four patterns with events remain,
    // at 0/0, 0/5, 2/1 and 258/15, which with the tempo track make the five tracks expected below.
    for (std::uint16_t s = 1; s <= 258; ++s)
        sequence->getPattern(s, 0)->clearEvents();
    ASSERT_TRUE(sequence->saveToFile(folder / "song.mid"));

    // The pattern's place: its slot as channel, its section as offset.
    EXPECT_EQ(sequence->getPattern(0, 5)->channel, 5);
    EXPECT_EQ(sequence->getPattern(2, 1)->offset, 8.0);
    // Four beats a section: 258 * 4 = 1032.
    EXPECT_EQ(sequence->getPattern(258, 15)->offset, 1032.0);

    // mido reads a sequence number as a big-endian word: bytes lo, hi give lo * 256 + hi.
    const auto number = [](std::uint16_t section) { return std::to_string((section & 0xFF) * 256 + (section >> 8)); };
    // Track 0 in the file is the tempo track, so the pattern tracks are numbered from 1. They
    // follow section order, then channel order. At 480 ticks a beat the note at position 1.0 lands
    // on tick 480.
    std::vector<std::string> expected{"format 1", "ticks 480", "tracks 5"};
    const struct {
        std::uint16_t section;
        int channel;
        std::string event;
    } written[] = {
        {0, 0, "0 track_name name=New Pattern"},
        {0, 5, "0 control_change channel=5 control=10 value=20"},
        {2, 1, "480 note_on channel=1 note=64 velocity=90"},
        {258, 15, "0 program_change channel=15 program=33"},
    };
    int track = 1;
    for (const auto& w : written) {
        const auto at = std::to_string(track++) + " ";
        expected.push_back(at + "0 channel_prefix channel=" + std::to_string(w.channel));
        expected.push_back(at + "0 sequence_number number=" + number(w.section));
        expected.push_back(at + w.event);
    }
    auto read = midoLines(folder / "song.mid");
    // Keep the lines the layout is about: the header, markers and the first event of each track.
    std::vector<std::string> kept(read.begin(), read.begin() + 3);
    // Takes two markers and one event from each track, leaving out note-offs and the end of the
    // track. The space after the number keeps track 1 from matching a line of track 10.
    for (int t = 1; t <= 4; ++t) {
        int taken = 0;
        for (const auto& line : read)
            if (line.rfind(std::to_string(t) + " ", 0) == 0 && taken < 3) {
                kept.push_back(line);
                ++taken;
            }
    }
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(number(2), "512");    // bytes 02 00
    EXPECT_EQ(number(258), "513");  // bytes 02 01

    // Unchanged, the next save writes the same bytes: markers are not added to the patterns.
    ASSERT_TRUE(sequence->saveToFile(folder / "again.mid"));
    EXPECT_EQ(fileBytes(folder / "again.mid"), fileBytes(folder / "song.mid"));
    EXPECT_EQ(sequence->getPattern(0, 5)->events.size(), 1u);
}

// --- Loading -----------------------------------------------------------------------------

TEST_F(MIDIPatternSequenceTest, LoadingASavedSequenceGivesItsPatternsBack) {
    test_support::TemporaryFolder folder;
    const auto x = fresh();
    x->setTempo(100.0);
    const auto add = [&](std::uint16_t s, std::uint8_t c, std::shared_ptr<EventNode> event) {
        pattern(*x, s, c)->addEvent(std::move(event));
    };
    add(0, 0, std::make_shared<MidiProgramChangeEvent>(0.0, 0, 12));
    add(0, 0, std::make_shared<MidiNoteEvent>(0.0, 0.5f, 0, 60, 100, 0));
    add(0, 0, std::make_shared<MidiNoteEvent>(2.0, 1.0f, 0, 64, 90, 0));
    add(0, 9, std::make_shared<MidiProgramChangeEvent>(0.0, 9, 1));
    add(0, 9, std::make_shared<MidiNoteEvent>(0.0, 0.25f, 9, 36, 127, 0));
    add(0, 9, std::make_shared<MidiControllerEvent>(1.5, 9, 7, 80));
    add(1, 3, std::make_shared<MidiControllerEvent>(0.0, 3, 10, 64));
    add(1, 3, sysex(0.5, {0xF0, 0x43, 0x10, 0x4C, 0xF7}));
    add(1, 3, std::make_shared<MidiNoteEvent>(3.75, 0.25f, 3, 48, 70, 0));
    add(2, 15, std::make_shared<MidiProgramChangeEvent>(0.0, 15, 40));
    add(2, 15, std::make_shared<MidiNoteEvent>(1.0, 2.0f, 15, 72, 60, 0));
    // Taken before saving. Markers are written only to the tracks, so these same lines are what a
    // load should give back.
    const auto expected = contents(*x);
    ASSERT_TRUE(x->saveToFile(folder / "first.mid"));
    forget();

    const auto y = fresh();
    const auto delegate = std::make_shared<RecordingDelegate>();
    y->setDelegate(delegate);
    ASSERT_TRUE(y->loadFromFile(folder / "first.mid"));
    EXPECT_EQ(y->sections.size(), 3u);
    EXPECT_EQ(contents(*y), expected);
    // Reports come at once; the markers are reported though filed nowhere.
    const auto names = delegate->names();
    // Six patterns have events: 0/0, 0/9, 1/3 and 2/15, plus the name patterns of sections 1 and
    // 2. Each was saved as one track with one channel prefix.
    EXPECT_EQ(std::count(names.begin(), names.end(), "foundMetaChannelPrefixEvent"), 6);
    EXPECT_EQ(std::count(names.begin(), names.end(), "foundNoteEvent"), 5);
    EXPECT_EQ(y->getSequenceNode()->getTempoTrack()->events.size(), 1u);
    // Channel events and markers are not also filed in the plain track node, which stays empty;
    // only the tempo track keeps its event.
    EXPECT_EQ(y->getSequenceNode()->getTrack(0)->events.size(), 0u);
    // The length is the position of the latest event, not where it stops sounding: the last note
    // starts at 3.75 and lasts to 4.0.
    EXPECT_EQ(y->getLength(), 3.75);
    const auto read = lines();
    EXPECT_NE(std::find(read.begin(), read.end(), banner()), read.end());
    EXPECT_EQ(read.back(), kStop);

    // The loaded tracks go at the next save, which writes the first file again.
    ASSERT_TRUE(y->saveToFile(folder / "second.mid"));
    EXPECT_EQ(fileBytes(folder / "second.mid"), fileBytes(folder / "first.mid"));
    ASSERT_TRUE(y->loadFromFile(folder / "second.mid"));
    EXPECT_EQ(contents(*y), expected);
    // Still one tempo event after the second load, so the tempo track is replaced as well and does
    // not grow with each load.
    EXPECT_EQ(y->getSequenceNode()->getTempoTrack()->events.size(), 1u);

    // A file that does not load leaves everything as it was.
    forget();
    EXPECT_FALSE(y->loadFromFile(folder / "missing.mid"));
    EXPECT_EQ(contents(*y), expected);
}

TEST_F(MIDIPatternSequenceTest, ASectionNumberPastTheLimitIsNotFollowed) {
    test_support::TemporaryFolder folder;
    std::vector<MusicTrack> tracks;
    const auto file = music_test::newSequence(1, &tracks);
    // The two bytes give section 65535, and 16 is one past the last channel. Both markers are well
    // formed, so what is refused is their value.
    auto number = music_test::Record::meta(META_SEQUENCENUMBER, {0xFF, 0xFF});
    auto prefix = music_test::Record::meta(META_CHANNELPREFIX, {16});
    // Status 0xB2 is a controller on channel 2. It must end up in slot 0 all the same, since the
    // slot is chosen by markers and not by the event's own channel.
    const MIDIChannelMessage controller{0xB2, 7, 99, 0};
    ASSERT_EQ(MusicTrackNewMetaEvent(tracks[0], 0.0, number.as<MIDIMetaEvent>()), noErr);
    // No file form for a made one: stored as a file's own would be read.
    const auto prefixBytes = prefix.content();
    ASSERT_EQ(MusicTrackNewEventOfType(tracks[0], 0.0, kMusicEventType_Meta, prefixBytes.data(),
                                       UInt32(prefixBytes.size())),
              noErr);
    ASSERT_EQ(MusicTrackNewMIDIChannelEvent(tracks[0], 1.0, &controller), noErr);
    ASSERT_EQ(MusicSequenceFileCreate(file, folder / "far.mid", kMusicSequenceFile_MIDIType,
                                      kMusicSequenceFileFlags_EraseFile, 0),
              noErr);

    const auto sequence = fresh();
    forget();
    ASSERT_TRUE(sequence->loadFromFile(folder / "far.mid"));
    const auto read = lines();
    EXPECT_NE(std::find(read.begin(), read.end(), "Warnung: Die Sektion 65535 ist größer als das Maximum: 4095."),
              read.end());
    EXPECT_NE(std::find(read.begin(), read.end(), "Warnung: Der Kanal 16 ist größer als das Maximum: 15."),
              read.end());
    EXPECT_EQ(sequence->sections.size(), 1u);
    // Not followed, but kept: they stay events of the pattern chosen before them.
    EXPECT_EQ(contents(*sequence),
              (std::map<std::pair<std::size_t, std::size_t>, Patterns>{
                  {{0, 0}, {"0.0 ch0 meta 0 [FF FF ]", "0.0 ch0 meta 32 [10 ]", "1.0 ch2 cc 7=99"}}}));
}

TEST_F(MIDIPatternSequenceTest, TheReaderRoutesByTheMarkersAcrossTracks) {
    std::vector<MusicTrack> tracks;
    const auto music = music_test::newSequence(3, &tracks);
    const auto tempo = music_test::tempoTrackOf(music);
    using music_test::Record;
    // ASSERT_EQ needs a function that returns void, which these lambdas do. A failure leaves the
    // lambda only, and the test body goes on.
    const auto meta = [](const MusicTrack& track, double at, std::uint8_t type,
                         std::initializer_list<std::uint8_t> data) {
        auto record = Record::meta(type, data);
        ASSERT_EQ(MusicTrackNewMetaEvent(track, at, record.as<MIDIMetaEvent>()), noErr);
    };
    const auto channel = [](const MusicTrack& track, double at, MIDIChannelMessage message) {
        ASSERT_EQ(MusicTrackNewMIDIChannelEvent(track, at, &message), noErr);
    };
    // Tempo track: a time signature before any marker, and a tempo; both stay the song's.
    meta(tempo, 0.0, META_TIMESIGNATURE, {3, 2, 24, 8});
    ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempo, 0.0, 90.0), noErr);
    // Track 0 chooses channel 2 of section 1: a channel-5 controller and a note follow.
    meta(tracks[0], 0.0, META_CHANNELPREFIX, {2});
    meta(tracks[0], 0.0, META_SEQUENCENUMBER, {1, 0});
    channel(tracks[0], 0.5, {0xB5, 1, 2, 0});
    const MIDINoteMessage note{2, 60, 100, 0, 1.0f};
    ASSERT_EQ(MusicTrackNewMIDINoteEvent(tracks[0], 1.0, &note), noErr);
    // Track 1 has no markers: its events stay with section 1, channel 2.
    auto raw = Record::raw({0xF0, 0x01, 0xF7});
    ASSERT_EQ(MusicTrackNewMIDIRawDataEvent(tracks[1], 0.25, raw.as<MIDIRawData>()), noErr);
    channel(tracks[1], 0.75, {0xC4, 9, 0, 0});
    // Track 2 goes back to section 0, channel 0, with kinds the tree keeps only by place.
    meta(tracks[2], 0.0, META_SEQUENCENUMBER, {0, 0});
    meta(tracks[2], 0.0, META_CHANNELPREFIX, {0});
    auto user = Record::user({1, 2});
    ASSERT_EQ(MusicTrackNewUserEvent(tracks[2], 2.0, user.as<MusicEventUserData>()), noErr);
    const ParameterEvent parameter{};
    ASSERT_EQ(MusicTrackNewParameterEvent(tracks[2], 2.5, &parameter), noErr);
    meta(tracks[2], 3.0, 0x60, {7});

    const auto sequence = fresh();
    const auto delegate = std::make_shared<RecordingDelegate>();
    sequence->setDelegate(delegate);
    // Installing the sequence reads nothing by itself. The delegate count further down depends on
    // this, as it allows for one walk only.
    sequence->setMusicSequence(music);
    forget();
    sequence->musicTrackToPatterns();

    using Contents = std::map<std::pair<std::size_t, std::size_t>, Patterns>;
    // Events are filed in the order they are read, track by track, so 0.25 from track 1 follows
    // 1.0 from track 0. Each keeps its own channel, such as ch5 in slot 2, and the raw F0 data is
    // kept as a system exclusive event.
    EXPECT_EQ(contents(*sequence), (Contents{
                                       {{0, 0}, {"2.0 ch0 user [ 1  2 ]", "2.5 ch0 parameter", "3.0 ch0 meta 96 [ 7 ]"}},
                                       {{1, 2},
                                        {"0.5 ch5 cc 1=2", "1.0 ch2 note 60 v100 d1.0", "0.25 ch0 sysex [F0  1 F7 ]",
                                         "0.75 ch4 program 9"}},
                                   }));
    // After the walk the current pattern stays at the last place the markers chose, here the one
    // from track 2.
    EXPECT_EQ(sequence->currentPattern, sequence->getPattern(0, 0));
    EXPECT_EQ(sequence->currentPatternIndex, 0);
    const auto conductor = sequence->getSequenceNode()->getTempoTrack()->events;
    ASSERT_EQ(conductor.size(), 2u);
    EXPECT_EQ(describe(*conductor[0]), "0.0 ch0 meta 88 [ 3  2 18  8 ]");
    // describe() has no branch for TempoEvent, so the value is checked through a cast.
    const auto opening = std::dynamic_pointer_cast<TempoEvent>(conductor[1]);
    ASSERT_NE(opening, nullptr);
    EXPECT_EQ(opening->value, 90.0);
    EXPECT_EQ(sequence->getLength(), 3.0);
    EXPECT_EQ(sequence->getPatchForChannel(4), 0);  // the plain reader's bookkeeping stays out

    const auto names = delegate->names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "foundMetaSequenceNumberEvent"), 2);
    EXPECT_EQ(std::count(names.begin(), names.end(), "foundMetaChannelPrefixEvent"), 2);
    // One report per event, markers included: two from the tempo track, four from track 0, two
    // from track 1 and five from track 2.
    EXPECT_EQ(names.size(), 13u);
    const auto read = lines();
    // Type 0x60 is not known to the reader, which warns once but still files the event, seen above
    // as "meta 96".
    EXPECT_EQ(std::count(read.begin(), read.end(), "Warnung: Unbekanntes Meta Event erhalten."), 1);
}

TEST_F(MIDIPatternSequenceTest, ReadingStopsAtTheTrackLimit) {
    std::vector<MusicTrack> tracks;
    // One track more than the limit of 10000, so index 9999 is the last one read and index 10000
    // the first left out.
    const auto music = music_test::newSequence(10001, &tracks);
    const auto mark = [](const MusicTrack& track, std::uint8_t section, std::uint8_t channel) {
        auto number = music_test::Record::meta(META_SEQUENCENUMBER, {section, 0});
        auto prefix = music_test::Record::meta(META_CHANNELPREFIX, {channel});
        ASSERT_EQ(MusicTrackNewMetaEvent(track, 0.0, number.as<MIDIMetaEvent>()), noErr);
        ASSERT_EQ(MusicTrackNewMetaEvent(track, 0.0, prefix.as<MIDIMetaEvent>()), noErr);
        // The value is the section number, so the line found in the result also tells which of the
        // two marked tracks it came from.
        const MIDIChannelMessage controller{0xB0, 1, section, 0};
        ASSERT_EQ(MusicTrackNewMIDIChannelEvent(track, 0.0, &controller), noErr);
    };
    mark(tracks[9999], 1, 3);
    mark(tracks[10000], 2, 4);

    const auto sequence = fresh();
    sequence->setMusicSequence(music);
    forget();
    sequence->musicTrackToPatterns();
    // Only the mark of track 9999 arrives. Section 2, named by track 10000, does not appear, and
    // the many empty tracks before them file nothing.
    EXPECT_EQ(contents(*sequence), (std::map<std::pair<std::size_t, std::size_t>, Patterns>{
                                       {{1, 3}, {"0.0 ch0 cc 1=1"}}}));
    const auto read = lines();
    ASSERT_GE(read.size(), 3u);
    // The limit warning is logged after the tracks that were read and just before the closing
    // lines. The size check above keeps end() - 3 inside the vector.
    EXPECT_EQ(std::vector<std::string>(read.end() - 3, read.end()),
              (std::vector<std::string>{"Warnung: Die Anzahl der Spuren in der Sequenz ist größer als das Maximum: "
                                        "10000.",
                                        "\nDiagnose:", kStop}));
}

TEST_F(MIDIPatternSequenceTest, ATrackWithoutAnIteratorIsReportedAndTheNextOneRead) {
    std::vector<MusicTrack> tracks;
    const auto music = music_test::newSequence(1, &tracks);
    const MIDIChannelMessage controller{0xB0, 7, 1, 0};
    ASSERT_EQ(MusicTrackNewMIDIChannelEvent(tracks[0], 0.0, &controller), noErr);
    const auto sequence = fresh();
    sequence->setMusicSequence(music);
    forget();

    // The tempo track is walked first and gets the fault.
    MusicSequenceInjectFault("NewMusicEventIterator", paramErr);
    sequence->musicTrackToPatterns();
    EXPECT_EQ(lines(), (std::vector<std::string>{"\nDiagnose:", banner(),
                                                 "266 Fehler: -50. \nEs konnte kein Iterator erzeugt werden.",
                                                 "\nDiagnose:", kStop}));
    // With no markers in the track, the controller goes to the starting place, section 0, channel
    // 0.
    EXPECT_EQ(describe(*sequence->getPattern(0, 0)), (Patterns{"0.0 ch0 cc 7=1"}));
    // The iterator that was created has been disposed of, and the failed attempt left none behind.
    EXPECT_EQ(MusicEventIteratorLiveCount(), 0u);
}

/*
 * Checks how a MIDISequence keeps two representations in step or apart: the platform's
 * MusicSequence and its own node tree. The tests build a sequence with the static create(), change
 * it through its methods or write into its tracks directly, then read the music back with platform
 * calls and the tree through its nodes. Printed messages are part of what is checked: lines()
 * hands over what was printed since it was last asked, and forget() drops it, so the order of
 * these calls decides which messages a check sees. The German texts are compared literally.
 */
#include "shared/MIDISequences/sequence/MIDISequence.h"

#include "platform/audio/NSError.h"
#include "platform/midi/MusicSequenceFile.h"
#include "tests/shared/midi/sequence/MIDISequenceFixture.h"
#include "tests/support/TemporaryFolder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace sequence_test;
using music_test::eventsOf;
using music_test::tempoTrackOf;
using music_test::trackAt;

namespace {

class MIDISequenceModel : public SequenceTest {};

// Asks the platform directly rather than a MIDISequence, so it also works on a handle that the
// sequence has already replaced.
std::int64_t countOf(const MusicSequence& sequence) {
    UInt32 count = 0;
    EXPECT_EQ(MusicSequenceGetTrackCount(sequence, &count), noErr);
    return count;
}

// Writes straight into the platform track, so the music gains a note of one beat while the node
// tree gains nothing. A failed ASSERT here leaves this helper only; the calling test runs on.
void addNote(const MusicTrack& track, double at, std::uint8_t channel = 0) {
    const MIDINoteMessage note{channel, 60, 100, 0, 1.0f};
    ASSERT_EQ(MusicTrackNewMIDINoteEvent(track, at, &note), noErr);
}

} // namespace

TEST_F(MIDISequenceModel, StartsWithOneTrackAndTheDefaults) {
    const auto sequence = MIDISequence::create();
    EXPECT_EQ(sequence->getNumberOfTracks(), 1);
    ASSERT_TRUE(sequence->getSequenceNode());
    EXPECT_EQ(sequence->getSequenceNode()->getTrackCount(), 1);
    EXPECT_EQ(sequence->getSequenceNode()->getTrack(0)->channel, 0);
    EXPECT_TRUE(sequence->getSequenceNode()->getTempoTrack());
    EXPECT_EQ(sequence->getLength(), 0.0);
    EXPECT_EQ(sequence->getTempo(), 120.0);
    EXPECT_EQ(sequence->maxTracks(), 16);
    EXPECT_EQ(sequence->loadFlag(), 1u);
    EXPECT_EQ(sequence->midiResolution(), 480);
    EXPECT_FALSE(sequence->delegate());
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        EXPECT_EQ(sequence->getPatchForChannel(channel), 0);
        EXPECT_EQ(sequence->getChannelAssignment(channel), 0);
    }
    // lines() hands its messages over once, so the result is kept in a variable to be both checked
    // and shown on failure.
    const auto printed = lines();
    EXPECT_TRUE(printed.empty()) << ::testing::PrintToString(printed);
}

TEST_F(MIDISequenceModel, CreateReplacesMusicAndTreeAndLeavesHandedOutMusicUsable) {
    // tracks is what is asked for, treeTracks what the tree then has. With 1001 the music sequence
    // still gets all its tracks, but the tree has one and a message is printed.
    struct Case {
        std::uint16_t tracks;
        std::int64_t treeTracks;
        bool limitLine;
    };
    for (const Case c : {Case{16, 16, false}, Case{20, 20, false}, Case{1001, 1, true}}) {
        SCOPED_TRACE(c.tracks);
        const auto sequence = MIDISequence::create();
        const MusicSequence first = sequence->getMusicSequence();
        // The overload with a count works on the existing object: it swaps in new music and a new
        // tree, unlike the static create() that makes the object.
        sequence->create(c.tracks);
        EXPECT_NE(sequence->getMusicSequence(), first);
        EXPECT_EQ(sequence->getNumberOfTracks(), c.tracks);
        EXPECT_EQ(sequence->getSequenceNode()->getTrackCount(), c.treeTracks);
        // The expected channel wraps at 256. The largest tree here has 20 tracks, so in these
        // cases the channel equals the index.
        for (std::int64_t i = 0; i < c.treeTracks; ++i)
            EXPECT_EQ(sequence->getSequenceNode()->getTrack(static_cast<std::uint16_t>(i))->channel, i % 256);
        // The old handle still has its single track, so replacing the music neither disposed of it
        // nor resized it.
        EXPECT_EQ(countOf(first), 1);
        const auto printed = lines();
        EXPECT_EQ(printed.empty(), !c.limitLine) << ::testing::PrintToString(printed);
    }
}

TEST_F(MIDISequenceModel, HandedOutMusicOutlivesTheSequenceUntouched) {
    // Declared outside the block so that this handle is what remains once the sequence is
    // destroyed at the closing brace.
    MusicSequence kept;
    {
        const auto sequence = MIDISequence::create();
        addNote(sequence->getTrack(0), 1.0);
        kept = sequence->getMusicSequence();
    }
    ASSERT_EQ(eventsOf(trackAt(kept, 0)).size(), 1u);
    EXPECT_TRUE(lines().empty());
}

TEST_F(MIDISequenceModel, ClearEmptiesEveryTrackWholeButKeepsTempoTrackAndTree) {
    const auto sequence = MIDISequence::create();
    sequence->create(3);
    const auto tree = sequence->getSequenceNode();
    // This writer fills both sides, a note in the music and a node in the tree. The node is what
    // the count of 1 after clear() refers to.
    sequence->createNoteEvent(1.0, 0, 60, 100, 0, 1.0f);
    const auto track = sequence->getTrack(1);
    addNote(track, 2.0);
    addNote(track, 30.0);
    // With events at 2.0 and 30.0 and a length of 4.0, a clear that stopped at the track length
    // would leave the event at 30.0 behind.
    sequence->setTrackLength(track, 4.0);  // shorter than the last event
    ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempoTrackOf(sequence->getMusicSequence()), 0.0, 90.0), noErr);
    sequence->setTrackLength(sequence->getTrack(2), 8.0);  // empty, with a length
    forget();

    sequence->clear();
    for (std::int64_t i = 0; i < 3; ++i)
        EXPECT_TRUE(eventsOf(sequence->getTrack(i)).empty()) << i;
    EXPECT_EQ(sequence->getNumberOfTracks(), 3);
    EXPECT_EQ(sequence->getLength(), 0.0);
    // The tempo event written above is still there: clear() goes through the numbered tracks and
    // not the tempo track.
    EXPECT_EQ(eventsOf(tempoTrackOf(sequence->getMusicSequence())).size(), 1u);
    EXPECT_EQ(sequence->getSequenceNode(), tree);
    // The music is empty now but the tree still has its note, so after clear() the two no longer
    // show the same content.
    EXPECT_EQ(tree->getTrack(0)->getEventCount(), 1);
    // One warning for three tracks: tracks 0 and 1 held events, and track 2 had a length but
    // nothing to remove.
    EXPECT_EQ(lines(), std::vector<std::string>{"MIDISequence::Warnung: Die Spur ist leer."});
}

TEST_F(MIDISequenceModel, WithoutMusicSequenceTracksAreMissingAndNothingBreaks) {
    const auto sequence = MIDISequence::create();
    // Raises the length to 5.0 first, so that the 0.0 read further down is a result of the missing
    // music and not the start value.
    sequence->createUserEvent(5.0);
    sequence->setMusicSequence(MusicSequence{});
    EXPECT_EQ(lines(), std::vector<std::string>{"MIDISequence::Warnung: Die Sequenz wurde auf NULL gesetzt."});

    const std::string undefined = "MIDISequence::Fehler: Die Sequenz ist undefiniert.";
    // -1 tells a missing music sequence apart from one that has zero tracks.
    EXPECT_EQ(sequence->getNumberOfTracks(), -1);
    EXPECT_FALSE(sequence->getTrack(0));
    sequence->clear();
    EXPECT_EQ(sequence->getLength(), 0.0);
    sequence->diagnostics();
    // The five calls above print four lines in total. The texts are identical, so a change in how
    // often one of these methods reports shows up here as a different count.
    EXPECT_EQ(lines(), (std::vector<std::string>{undefined, undefined, undefined, undefined}));

    EXPECT_FALSE(sequence->saveToFile("/nonexistent/x.mid"));
    EXPECT_EQ(lines(), std::vector<std::string>{"MIDISequence::Fehler: MusicSequence konnte nicht initialisiert werden."});
}

TEST_F(MIDISequenceModel, TrackLookupRefusesIndicesThatNameNoTrack) {
    const auto sequence = MIDISequence::create();
    // 1 is just past the single track. The other two guard the narrowing to the platform's 32-bit
    // index: 1 << 40 cut to 32 bits is 0, which would wrongly name the first track.
    for (const std::int64_t index : {std::int64_t{1}, std::int64_t{-1}, std::int64_t{1} << 40}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(sequence->getTrack(index));
        const auto printed = lines();
        // One line of context, then the three that checkStatus prints: code, system description,
        // explanation. That is why the explanation is at index 3.
        ASSERT_EQ(printed.size(), 4u);
        EXPECT_TRUE(printed[0].ends_with(". \nFür den Index konnte keine Spur gefunden werden.")) << printed[0];
        EXPECT_EQ(printed[3], "Falscher Spur Index.");
    }
}

TEST_F(MIDISequenceModel, TracksAreMadeDeletedAndIndexed) {
    const auto sequence = MIDISequence::create();
    sequence->create(3);
    const auto added = sequence->createTrack();
    ASSERT_TRUE(added);
    EXPECT_EQ(sequence->getNumberOfTracks(), 4);
    // createTrack() extends the music alone, so the tree stays at 3 tracks while the music has 4.
    EXPECT_EQ(sequence->getSequenceNode()->getTrackCount(), 3);
    EXPECT_EQ(sequence->getTrackIndex(added), 3u);
    sequence->deleteTrack(added);
    EXPECT_EQ(sequence->getNumberOfTracks(), 3);
    EXPECT_TRUE(lines().empty());

    const auto other = MIDISequence::create();
    // A track of another sequence yields 0, which is also the index of the first track. The
    // printed line is the sole sign of failure, so a caller can't tell from the value.
    EXPECT_EQ(sequence->getTrackIndex(other->getTrack(0)), 0u);
    EXPECT_EQ(lines(), std::vector<std::string>{"MIDISequence::Fehler: Der Spur Index konnte nicht ermittelt werden."});
}

TEST_F(MIDISequenceModel, CheckStatusExplainsEveryCode) {
    // The last two rows take the fallback text. Even 0, the success code, is reported as a
    // failure, so the status has to be tested before checkStatus is called.
    const std::vector<std::pair<OSStatus, std::string>> table{
        {-10846, "Ungültiger Sequenztyp."},
        {-10859, "Falscher Spur Index."},
        {-10858, "Spur wurde nicht gefunden."},
        {-10857, "Ende der Spur."},
        {-10856, "Anfang der Spur."},
        {-10855, "Ungültiges Spurenziel."},
        {-10854, "Keine Sequenz."},
        {-10853, "Ungültiger Event Typ."},
        {-10852, "Ungültiger Player Status."},
        {-10863, "Aktion im momentanen Kontext nicht möglich."},
        {0, "Etwas ist fehlgeschlagen."},
        {-50, "Etwas ist fehlgeschlagen."},
    };
    const auto sequence = MIDISequence::create();
    for (const auto& [status, explanation] : table) {
        sequence->checkStatus(status);
        // The description is taken from NSError at run time, so the table holds just the texts
        // that MIDISequence chooses itself.
        EXPECT_EQ(lines(), (std::vector<std::string>{"Fehler: " + std::to_string(status),
                                                     NSError::status(status).localizedDescription(), explanation}));
    }
}

TEST_F(MIDISequenceModel, TrackPropertiesRoundTripAndFailedReadsGiveStartValues) {
    const auto sequence = MIDISequence::create();
    const auto track = sequence->getTrack(0);
    sequence->setTrackLength(track, 12.0);
    // Start 2.0 and end 6.0 are stored as a duration, 6.0 - 2.0 = 4.0, which is what the read
    // returns.
    sequence->setLoopInfo(track, 2.0, 6.0, 3);
    sequence->setOfssetTime(track, -1.5);
    sequence->setMuteStatus(track, true);
    sequence->setSoloStatus(track, true);
    EXPECT_EQ(sequence->getTrackLength(track), 12.0);
    EXPECT_EQ(sequence->getTrackLoopInfo(track).loopDuration, 4.0);
    EXPECT_EQ(sequence->getTrackLoopInfo(track).numberOfLoops, 3);
    EXPECT_EQ(sequence->getTrackOffsetTime(track), -1.5);
    EXPECT_TRUE(sequence->getTrackMuteStaus(track));
    EXPECT_TRUE(sequence->getTrackSoloStatus(track));

    // A negative length is stored as 0.0 and no message is printed.
    sequence->setTrackLength(track, -3.0);
    EXPECT_EQ(sequence->getTrackLength(track), 0.0);
    // Start and end are swapped here, yet the duration is again 4.0 and not -4.0. The omitted
    // count leaves numberOfLoops at 0.
    sequence->setLoopInfo(track, 6.0, 2.0);
    EXPECT_EQ(sequence->getTrackLoopInfo(track).loopDuration, 4.0);
    EXPECT_EQ(sequence->getTrackLoopInfo(track).numberOfLoops, 0);
    sequence->setAutomatedParameters({track});
    sequence->setTimeResolution({track});
    EXPECT_TRUE(lines().empty());

    // This handle outlives its track, so the reads below fail in the platform and show the
    // fallback values.
    const MusicTrack gone = sequence->getTrack(0);
    sequence->deleteTrack(gone);
    forget();
    EXPECT_EQ(sequence->getTrackLength(gone), 0.0);
    EXPECT_EQ(sequence->getTrackLoopInfo(gone).loopDuration, 0.0);
    // The fallback offset is -1.0, unlike the 0.0 of the other times, and is also a value a real
    // track can have.
    EXPECT_EQ(sequence->getTrackOffsetTime(gone), -1.0);
    EXPECT_FALSE(sequence->getTrackMuteStaus(gone));
    EXPECT_FALSE(sequence->getTrackSoloStatus(gone));
    EXPECT_FALSE(sequence->getTrackAutomatedParameters(gone));
    EXPECT_EQ(sequence->getTrackTimeResolution(gone), 0);
    const auto printed = lines();
    // Seven reads, one line each, without the extra lines of checkStatus. Index 2 is therefore the
    // offset read.
    ASSERT_EQ(printed.size(), 7u);
    EXPECT_TRUE(printed[2].ends_with(". \nDer Zeitverstaz der Spur konnte nicht ermittelt werden.")) << printed[2];
}

// --- Standard MIDI Files --------------------------------------------------------

TEST_F(MIDISequenceModel, SaveAndLoadPassTheirFlagsAndLeaveTheTree) {
    // Two notes on different channels share one track in the saved file, so the two load flags
    // give visibly different track counts.
    test_support::TemporaryFolder folder;
    const auto file = folder / "song.mid";
    const auto source = MIDISequence::create();
    source->create(1);
    addNote(source->getTrack(0), 0.0, 2);
    addNote(source->getTrack(0), 1.0, 5);
    ASSERT_TRUE(source->saveToFile(file));
    ASSERT_TRUE(source->saveToFile(file));  // replaces the file
    // A single directory entry after two saves shows that no temporary or backup file stays next
    // to the song.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

    struct Case {
        MusicSequenceLoadFlags flag;
        std::int64_t tracks;
    };
    for (const Case c : {Case{kMusicSequenceLoadSMF_PreserveTracks, 1}, Case{kMusicSequenceLoadSMF_ChannelsToTracks, 16}}) {
        SCOPED_TRACE(c.flag);
        const auto sequence = MIDISequence::create();
        // Gives the target a node and a length of 3.0 before loading, to show that loading
        // replaces neither.
        sequence->createNoteEvent(3.0, 0, 64, 90, 0, 1.0f);
        const auto tree = sequence->getSequenceNode();
        const MusicSequence before = sequence->getMusicSequence();
        sequence->setLoadFlag(c.flag);
        ASSERT_TRUE(sequence->loadFromFile(file));
        EXPECT_NE(sequence->getMusicSequence(), before);
        EXPECT_EQ(sequence->getNumberOfTracks(), c.tracks);
        EXPECT_EQ(sequence->getSequenceNode(), tree);
        EXPECT_EQ(tree->getTrack(0)->getEventCount(), 1);
        // The loaded music ends at 2.0 (start 1.0 plus one beat), but the length is still the 3.0
        // from before the load.
        EXPECT_EQ(sequence->getLength(), 3.0);
    }
    EXPECT_TRUE(lines().empty());
}

TEST_F(MIDISequenceModel, FailedSaveOrLoadChangesNothingAndCreatesNothing) {
    test_support::TemporaryFolder folder;
    const auto sequence = MIDISequence::create();
    sequence->create(3);
    const MusicSequence before = sequence->getMusicSequence();
    const auto tree = sequence->getSequenceNode();

    EXPECT_FALSE(sequence->saveToFile(folder / "missing" / "song.mid"));
    // Saving must not create the folder it lacks.
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
    auto printed = lines();
    ASSERT_EQ(printed.size(), 4u);
    EXPECT_TRUE(printed[0].starts_with("MIDISequence::Fehler: Die MIDI Datei konnte nicht gespeichert werden. : "));

    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the load below reads it.
    std::ofstream(folder / "bad.mid") << "not a midi file";
    for (const auto& path : {folder / "absent.mid", folder / "bad.mid"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(sequence->loadFromFile(path));
        EXPECT_EQ(sequence->getMusicSequence(), before);
        EXPECT_EQ(sequence->getSequenceNode(), tree);
        EXPECT_EQ(sequence->getNumberOfTracks(), 3);
        printed = lines();
        // The message is counted rather than looked up by position, because other lines may
        // surround it.
        EXPECT_EQ(std::count_if(printed.begin(), printed.end(),
                                [](const std::string& line) {
                                    return line.ends_with(". \nDie MIDI Datei konnte nicht geladen werden.");
                                }),
                  1)
            << ::testing::PrintToString(printed);
    }

    // The new music is made before the file is read: with this fault the load stops at -108 and
    // prints nothing about the absent file.
    MusicSequenceInjectFault("NewMusicSequence", -108);
    EXPECT_FALSE(sequence->loadFromFile(folder / "absent.mid"));
    EXPECT_EQ(lines(), std::vector<std::string>{"MIDISequence::Fehler: -108. \nEs konnte keine Sequenz erzeugt werden."});
    EXPECT_EQ(sequence->getMusicSequence(), before);
}

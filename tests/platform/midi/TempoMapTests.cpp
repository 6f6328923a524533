#include "platform/midi/MusicSequenceFile.h"
#include "platform/midi/TempoMap.h"
#include "tests/platform/midi/MusicTestSupport.h"
#include "tests/platform/midi/StandardMIDIFileBytes.h"
#include "tests/support/MidoScript.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace music_test;

namespace tempo_map_tests {

constexpr const char* kScript = "tests/platform/midi/tempo_with_mido.py";

std::vector<std::string> mido(const std::string& command, const std::string& place, const std::filesystem::path& file) {
    return test_support::runMidoScript(kScript, command + " " + place + " '" + file.string() + "'");
}

double secondsAt(const MusicSequence& sequence, double beats) {
    double seconds = -1;
    EXPECT_EQ(MusicSequenceGetSecondsForBeats(sequence, beats, &seconds), noErr);
    return seconds;
}

double beatsAt(const MusicSequence& sequence, double seconds) {
    double beats = -1;
    EXPECT_EQ(MusicSequenceGetBeatsForSeconds(sequence, seconds, &beats), noErr);
    return beats;
}

} // namespace tempo_map_tests

using namespace tempo_map_tests;

// 500000 us per beat from tick 0 and 250000 from tick 960 (beat 2), wherever the
// file keeps them: beat 4 is at 1.5 s, as mido plays it, and a direct save puts
// each set-tempo back in its own chunk at its own tick.
TEST(TempoWhereTheFileKeepsIt, EverySetTempoDrivesTheTimingAndIsSavedInItsChunk) {
    test_support::TemporaryFolder folder;
    for (const char* place : {"music", "format0", "conductor"}) {
        SCOPED_TRACE(place);
        const auto original = folder / (std::string(place) + ".mid");
        mido("write", place, original);
        const auto theirs = mido("tempo", "", original);
        ASSERT_TRUE(std::find(theirs.begin(), theirs.end(), "note_on 64 1.500000000") != theirs.end());

        for (MusicSequenceLoadFlags flags : {kMusicSequenceLoadSMF_PreserveTracks, kMusicSequenceLoadSMF_ChannelsToTracks}) {
            SCOPED_TRACE(flags);
            MusicSequence sequence = newSequence(0);
            ASSERT_EQ(MusicSequenceFileLoad(sequence, original, kMusicSequenceFile_MIDIType, flags), noErr);
            EXPECT_DOUBLE_EQ(secondsAt(sequence, 4.0), 1.5);
            EXPECT_DOUBLE_EQ(secondsAt(sequence, 1.0), 0.5);
            EXPECT_DOUBLE_EQ(beatsAt(sequence, 1.5), 4.0);
        }

        MusicSequence sequence = newSequence(0);
        ASSERT_EQ(MusicSequenceFileLoad(sequence, original, kMusicSequenceFile_MIDIType,
                                        kMusicSequenceLoadSMF_PreserveTracks),
                  noErr);
        const auto saved = folder / (std::string(place) + "-saved.mid");
        ASSERT_EQ(MusicSequenceFileCreate(sequence, saved, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0),
                  noErr);
        EXPECT_EQ(mido("tempo", "", saved), theirs) << "each set-tempo in its chunk at its tick";
    }
}

// Changes at one beat: the later holds. Seconds and beats agree both ways.
TEST(TempoWhereTheFileKeepsIt, TheMapFollowsEveryChangeBothWays) {
    const TempoMap map(std::vector<TempoMap::Point>{{5.0, 30.0}, {2.0, 60.0}, {2.0, 240.0}});
    const struct {
        double beats, seconds;
    } cases[] = {{0.0, 0.0}, {1.0, 0.5}, {2.0, 1.0}, {3.0, 1.25}, {5.0, 1.75}, {6.0, 3.75}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.beats);
        EXPECT_DOUBLE_EQ(map.secondsForBeats(c.beats), c.seconds);
        EXPECT_DOUBLE_EQ(map.beatsForSeconds(c.seconds), c.beats);
    }
    // Changes given at seconds, as an SMPTE file times them: 60 bpm from 1 s, 240 from 3 s.
    const TempoMap timed = TempoMap::fromSeconds({{3.0, 240.0}, {1.0, 60.0}});
    EXPECT_DOUBLE_EQ(timed.beatsForSeconds(1.0), 2.0);
    EXPECT_DOUBLE_EQ(timed.beatsForSeconds(3.0), 4.0);
    EXPECT_DOUBLE_EQ(timed.beatsForSeconds(3.5), 6.0);
    EXPECT_DOUBLE_EQ(timed.secondsForBeats(6.0), 3.5);
    const TempoMap none(std::vector<TempoMap::Point>{});
    EXPECT_DOUBLE_EQ(none.secondsForBeats(3.0), 1.5) << "120 bpm without a change";
}

// 60 bpm from beat 0 and 240 from beat 4 put beat 8 at 5 s. Asked once, so that
// the map is built, then edited: each edit of the tempo events is seen by the
// next question.
TEST(TempoWhereTheFileKeepsIt, EveryEditOfTheTempoEventsIsSeenByTheNextConversion) {
    using smf::operator+;
    using Edit = std::function<OSStatus(const MusicSequence&, const MusicTrack& tempi)>;
    const auto deleteFirst = [](const MusicSequence&, const MusicTrack& tempi) {
        MusicEventIterator iterator;
        OSStatus status = NewMusicEventIterator(tempi, &iterator);
        if (status == noErr) status = MusicEventIteratorDeleteEvent(iterator);
        DisposeMusicEventIterator(iterator);
        return status;
    };
    // 30 bpm from beat 0.
    const smf::Bytes slowFile = smf::file(0, 96, {smf::at(0, smf::meta(0x51, {0x1E, 0x84, 0x80})) + smf::at(0, {0xFF, 0x2F, 0x00})});
    const struct {
        const char* edit;
        bool inMusicTrack; // the tempi in a track of their own rather than the tempo track
        Edit apply;
        double secondsAtBeat8;
    } cases[] = {
        {"clear the change at 4", false, [](auto&, auto& t) { return MusicTrackClear(t, 4.0, 5.0); }, 8.0},
        {"cut beats 0 to 2", false, [](auto&, auto& t) { return MusicTrackCut(t, 0.0, 2.0); }, 2.5},
        {"move the change at 4 to 6", false, [](auto&, auto& t) { return MusicTrackMoveEvents(t, 4.0, 5.0, 6.0); }, 6.5},
        {"merge the change at 4 in at 2", false, [](auto&, auto& t) { return MusicTrackMerge(t, 4.0, 5.0, t, 2.0); }, 3.5},
        {"copy-insert the change at 0 at 4", false,
         [](auto&, auto& t) { return MusicTrackCopyInsert(t, 0.0, 1.0, t, 4.0); }, 5.75},
        {"delete the change at 0 through an iterator", false, deleteFirst, 3.0},
        {"dispose of the track that holds them", true,
         [](auto& s, auto& t) { return MusicSequenceDisposeTrack(s, t); }, 4.0},
        {"load a file at 30 bpm", false,
         [&](auto& s, auto&) { return MusicSequenceFileLoadData(s, slowFile, kMusicSequenceFile_MIDIType, 0); }, 16.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit);
        MusicSequence sequence = newSequence(1);
        const MusicTrack tempi = c.inMusicTrack ? trackAt(sequence, 0) : tempoTrackOf(sequence);
        ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempi, 0.0, 60.0), noErr);
        ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempi, 4.0, 240.0), noErr);
        ASSERT_DOUBLE_EQ(secondsAt(sequence, 8.0), 5.0);
        ASSERT_EQ(c.apply(sequence, tempi), noErr);
        EXPECT_DOUBLE_EQ(secondsAt(sequence, 8.0), c.secondsAtBeat8);
    }
}

/*
 * Checks the starting state of a new MIDIPhraseArranger: the channel, master flag and quantising
 * of its phrases, with no events or sequence yet. It then shows that loadTrack on the arranger
 * leaves the chord and drum phrases unloaded.
 */
#include "shared/MIDISequences/MIDIPhraseArranger.h"
#include "tests/shared/midi/PhraseFixture.h"

using namespace phrase_test;

namespace {

class MIDIPhraseArrangerTest : public PhraseTest {};

} // namespace

TEST_F(MIDIPhraseArrangerTest, ANewArrangerHasSixPhrasesOnTheirChannelsAndOnlyTheChordTrackIsMaster) {
    MIDIPhraseArranger arranger;
    // Each phrase is paired with its expected channel, and channel 0 also marks the master in the
    // loop below.
    const std::vector<std::pair<std::shared_ptr<MIDIChordPhrase>, std::int64_t>> chordPhrases = {
        {arranger.chordTrack(), 0}, {arranger.padTrack(), 13},  {arranger.sequenceTrack(), 12},
        {arranger.leadTrack(), 11}, {arranger.bassTrack(), 10},
    };
    for (const auto& [phrase, channel] : chordPhrases) {
        ASSERT_TRUE(phrase);
        EXPECT_EQ(phrase->channel(), channel);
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
    // Fetched before the loads, so the later comparison shows that the arranger still holds the
    // same phrase object.
    const auto drums = arranger.drumTrack();
    arranger.loadTrack(0, file);
    arranger.loadTrack(1, file);
    EXPECT_EQ(arranger.drumTrack(), drums);
    EXPECT_TRUE(arranger.drumTrack()->events().empty());
    EXPECT_FALSE(arranger.chordTrack()->sequence());
    EXPECT_TRUE(arranger.phraseEventsToAUMIDIEvents().empty());
}

// Standard MIDI Files the test writes go through the whole way a user's song
// takes: loaded, read into the node tree, written back from it, saved, and
// read again, by the project and by mido. Every event comes back at its tick,
// in its track, in its order within the tick.

#include "shared/MIDISequences/sequence/MIDISequence.h"

#include "platform/foundation/FileManager.h"
#include "platform/midi/MusicSequenceFile.h"
#include "tests/platform/midi/StandardMIDIFileBytes.h"
#include "tests/shared/midi/playback/MidoMessages.h"
#include "tests/shared/midi/sequence/MIDISequenceFixture.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace sequence_test;
using music_test::eventsOf;
using music_test::StoredEvent;
using Bytes = std::vector<std::uint8_t>;

namespace {

using smf::at;
using smf::meta;
using smf::operator+;

Bytes letters(std::size_t count) {
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(std::uint8_t('a' + i % 26));
    return out;
}

const Bytes kEnd = at(0, {0xFF, 0x2F, 0x00});

// Every track's events of a loaded sequence, tempo track first.
std::vector<std::vector<StoredEvent>> contents(const MusicSequence& sequence) {
    std::vector<std::vector<StoredEvent>> tracks{eventsOf(music_test::tempoTrackOf(sequence))};
    UInt32 count = 0;
    EXPECT_EQ(MusicSequenceGetTrackCount(sequence, &count), noErr);
    for (UInt32 i = 0; i < count; ++i) tracks.push_back(eventsOf(music_test::trackAt(sequence, i)));
    return tracks;
}

std::shared_ptr<MIDISequence> loaded(const platform::URL& file) {
    auto sequence = MIDISequence::create();
    sequence->create(16); // a track node for every channel
    sequence->setLoadFlag(kMusicSequenceLoadSMF_PreserveTracks);
    EXPECT_TRUE(sequence->loadFromFile(file));
    return sequence;
}

class MIDISequenceFileRoundTrip : public SequenceTest {};

} // namespace

TEST_F(MIDISequenceFileRoundTrip, EveryEventComesBackThroughTheTreeAsProjectAndMidoReadIt) {
    const Bytes dividedSystemExclusive = at(10, {0xF0, 0x03, 0x43, 0x12, 0x00}) + at(10, {0xF7, 0x00}) +
                                         at(10, {0xF7, 0x02, 0x01, 0xF7});
    // Events of one tick in the order a sequence made from them writes them:
    // note-offs first, then the rest in the order they were read.
    const Bytes everyKind =
        at(0, meta(0x03, {'L', 'e', 'a', 'd'})) + at(0, meta(0x58, {3, 2, 24, 8})) + at(0, meta(0x59, {0xFE, 1})) +
        at(0, meta(0x01, {'h', 'i'})) + at(0, meta(0x06, {'A'})) + at(0, meta(0x60, {1, 2, 3})) +
        at(0, meta(0x7F, letters(2000))) + at(0, meta(0x05, letters(1100))) + at(0, {0xC0, 0x05}) +
        at(0, {0xB0, 0x07, 0x64}) + at(0, {0xE0, 0x00, 0x50}) + at(0, {0xD0, 0x30}) + at(0, {0xA0, 0x3C, 0x20}) +
        // overlapping notes of one key: the first-started ends first
        at(0, {0x90, 0x3C, 0x40}) + at(48, {0x90, 0x3C, 0x41}) + at(48, {0x80, 0x3C, 0x00}) +
        at(48, {0x80, 0x3C, 0x00}) +
        // a zero-length note, and one that starts where the last of its key ends
        at(48, {0x90, 0x3E, 0x40}) + at(0, {0x80, 0x3E, 0x00}) + at(0, {0x90, 0x3F, 0x40}) +
        at(96, {0x80, 0x3F, 0x00}) + at(0, {0x90, 0x3F, 0x41}) + at(96, {0x80, 0x3F, 0x00}) + dividedSystemExclusive;
    // Times beyond 2^28 ticks, no delta above what a file holds.
    const Bytes late = at(0, {0x91, 0x40, 0x50}) + at(96, {0x81, 0x40, 0x00}) + at(1u << 27, {0xB1, 0x01, 0x02}) +
                       at((1u << 27) + 500, {0xB1, 0x01, 0x03}) + at(1u << 27, {0x91, 0x41, 0x50}) +
                       at(96, {0x81, 0x41, 0x00});
    const Bytes tempo120 = at(0, meta(0x51, {0x07, 0xA1, 0x20})), tempo60 = at(384, meta(0x51, {0x0F, 0x42, 0x40}));
    // Note-offs that end nothing, which the file keeps: each is all that bridges a silence longer than a delta time.
    const Bytes bridged = at(0, {0x90, 0x3C, 0x40}) + at(96, {0x80, 0x3C, 0x00}) + at(0x0FFFFFFF, {0x80, 0x3D, 0x00}) +
                          at(0x0FFFFFFF, {0x90, 0x3E, 0x00}) + at(0x0FFFFFFF, {0xB0, 0x07, 0x64});

    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"format 1, every kind", smf::file(1, 96, {tempo120 + tempo60 + kEnd, everyKind + kEnd, late + kEnd})},
        {"format 0, SMPTE frames", smf::file(0, 0xE728, {tempo120 + everyKind + kEnd})},
        {"format 1, 30 drop frames", smf::file(1, 0xE350, {tempo60 + kEnd, everyKind + kEnd})},
        {"format 2, independent patterns", smf::file(2, 120, {tempo120 + everyKind + kEnd, late + kEnd})},
        {"format 0, note-offs that bridge silences", smf::file(0, 96, {tempo120 + bridged + kEnd})},
        {"format 1, note-offs that bridge silences", smf::file(1, 96, {tempo120 + kEnd, bridged + kEnd})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TemporaryFolder folder;
        const auto original = folder / "original.mid", written = folder / "written.mid";
        ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(original, c.file));
        music_test::keepAsSeed(std::string("round-trip-") + c.name, c.file);

        const auto sequence = loaded(original);
        const auto firstRead = contents(sequence->getMusicSequence());
        sequence->musicSequenceToSequenceNode();
        sequence->sequenceNodeToMusicSequence();
        ASSERT_TRUE(sequence->saveToFile(written));
        forget();
        EXPECT_EQ(sequence->refusedWrites(), 0u);

        EXPECT_EQ(contents(loaded(written)->getMusicSequence()), firstRead);
        const auto bytes = platform::FileManager::defaultManager().readBytes(written);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(Bytes(bytes->begin(), bytes->begin() + 14), Bytes(c.file.begin(), c.file.begin() + 14)) << "header";
        EXPECT_EQ(mido_test::messagesOf(written), mido_test::messagesOf(original));
        forget();
    }
}

// Through a tree of one track node the events of other channels find no music
// track to go to: the save says so and how many it left out.
TEST_F(MIDISequenceFileRoundTrip, ASaveThatLeavesEventsOutReportsFailure) {
    const Bytes conductor = at(0, meta(0x51, {0x07, 0xA1, 0x20})) + kEnd;
    const Bytes lead = at(0, {0x90, 0x3C, 0x40}) + at(96, {0x80, 0x3C, 0x00}) + kEnd;
    const Bytes drums = at(0, {0x99, 0x24, 0x64}) + at(48, {0x89, 0x24, 0x00}) + at(0, {0x99, 0x26, 0x64}) +
                        at(48, {0x89, 0x26, 0x00}) + kEnd;
    test_support::TemporaryFolder folder;
    const auto original = folder / "song.mid", written = folder / "written.mid";
    ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(original, smf::file(1, 96, {conductor, lead, drums})));

    const auto sequence = MIDISequence::create();
    sequence->setLoadFlag(kMusicSequenceLoadSMF_PreserveTracks);
    ASSERT_TRUE(sequence->loadFromFile(original));
    sequence->musicSequenceToSequenceNode();
    sequence->sequenceNodeToMusicSequence();
    forget();
    EXPECT_FALSE(sequence->saveToFile(written));
    const auto printed = lines();
    EXPECT_NE(std::find(printed.begin(), printed.end(), "MIDISequence::Fehler: 2 Events wurden nicht gespeichert."),
              printed.end());
}

// The tree holds the conductor's names and signatures in its first track node,
// so through the tree they come back once, in the first music track.
TEST_F(MIDISequenceFileRoundTrip, ConductorEventsComeBackThroughTheTreeOnce) {
    const Bytes conductor = at(0, meta(0x03, {'S', 'o', 'n', 'g'})) + at(0, meta(0x58, {3, 2, 24, 8})) +
                            at(0, meta(0x51, {0x07, 0xA1, 0x20})) + kEnd;
    const Bytes lead = at(0, {0x90, 0x3C, 0x40}) + at(96, {0x80, 0x3C, 0x00}) + kEnd;
    test_support::TemporaryFolder folder;
    const auto original = folder / "song.mid", written = folder / "written.mid";
    ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(original, smf::file(1, 96, {conductor, lead})));
    const auto sequence = loaded(original);
    sequence->musicSequenceToSequenceNode();
    sequence->sequenceNodeToMusicSequence();
    ASSERT_TRUE(sequence->saveToFile(written));
    forget();
    const auto messages = mido_test::messagesOf(written);
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.find("time_signature") != std::string::npos; }),
              1)
        << ::testing::PrintToString(messages);
}

// The tree keeps a note-off that ended nothing, which the file kept to bridge
// a silence, on its first track node, and writes it back to the track of its
// channel, whose silence it bridges.
TEST_F(MIDISequenceFileRoundTrip, AKeptNoteOffGoesBackThroughTheTreeToTheTrackOfItsChannel) {
    const Bytes song = smf::file(0, 96, {at(0, {0xB2, 0x07, 0x64}) + at(0x0FFFFFFF, {0x82, 0x3D, 0x00}) +
                                         at(0x0FFFFFFF, {0xB2, 0x07, 0x5A}) + kEnd});
    test_support::TemporaryFolder folder;
    const auto original = folder / "song.mid", written = folder / "written.mid";
    ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(original, song));
    music_test::keepAsSeed("kept-note-off-on-channel-2", song);
    const auto sequence = MIDISequence::create();
    sequence->create(16);
    sequence->setLoadFlag(kMusicSequenceLoadSMF_ChannelsToTracks);
    ASSERT_TRUE(sequence->loadFromFile(original));
    sequence->musicSequenceToSequenceNode();
    EXPECT_EQ(sequence->getSequenceNode()->getTrack(0)->events.size(), 1u);
    sequence->sequenceNodeToMusicSequence();
    ASSERT_TRUE(sequence->saveToFile(written));
    forget();
    EXPECT_EQ(mido_test::messagesOf(written),
              (std::vector<std::string>{"3 0 control_change channel=2 control=7 value=100",
                                        "3 268435455 note_off channel=2 note=61 velocity=0",
                                        "3 536870910 control_change channel=2 control=7 value=90"}));
}

// Loaded with channels to tracks, a format-0 file comes back through the tree
// as format 1, its set-tempos in the conductor: a silence of the music chunk
// that only a set-tempo bridged is longer than a delta time holds. The save
// is refused and counted as a refused write, with its line; an edit that fills
// the silence saves again, every event at its tick.
TEST_F(MIDISequenceFileRoundTrip, ASilenceOnlyATempoBridgedIsACountedRefusalUntilAnEditFillsIt) {
    constexpr std::uint32_t kLongest = 0x0FFFFFFF;
    const Bytes song = smf::file(0, 96, {at(0, {0x90, 0x3C, 0x40}) + at(96, {0x80, 0x3C, 0x00}) +
                                         at(kLongest - 96, meta(0x51, {0x07, 0xA1, 0x20})) +
                                         at(kLongest, meta(0x51, {0x0F, 0x42, 0x40})) + at(0, {0x90, 0x3E, 0x40}) +
                                         at(96, {0x80, 0x3E, 0x00}) + kEnd});
    test_support::TemporaryFolder folder;
    const auto original = folder / "song.mid", written = folder / "written.mid";
    ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(original, song));
    const auto sequence = MIDISequence::create();
    sequence->create(16);
    sequence->setLoadFlag(kMusicSequenceLoadSMF_ChannelsToTracks);
    ASSERT_TRUE(sequence->loadFromFile(original));
    sequence->musicSequenceToSequenceNode();
    sequence->sequenceNodeToMusicSequence();
    forget();

    const std::size_t before = sequence->refusedWrites();
    EXPECT_FALSE(sequence->saveToFile(written));
    EXPECT_EQ(sequence->refusedWrites(), before + 1) << "the refused save is not counted";
    const auto printed = lines();
    EXPECT_NE(std::find(printed.begin(), printed.end(),
                        "MIDI file: not written: chunk 2: a delta time of 536870814 ticks before tick 536870910 is "
                        "longer than a file can hold (0x0FFFFFFF)"),
              printed.end())
        << ::testing::PrintToString(printed);
    EXPECT_NE(std::find(printed.begin(), printed.end(),
                        "MIDISequence::Fehler: Die Sequenz hat keine Dateiform, nichts wurde gespeichert."),
              printed.end())
        << ::testing::PrintToString(printed);
    EXPECT_FALSE(platform::FileManager::defaultManager().fileExists(written));

    // A controller where the set-tempo stands bridges the silence: the old count blocks nothing.
    sequence->createControllerEvent(double(kLongest) / 96.0, 0, 7, 100);
    const std::size_t edited = sequence->refusedWrites();
    ASSERT_TRUE(sequence->saveToFile(written));
    EXPECT_EQ(sequence->refusedWrites(), edited);
    forget();
    EXPECT_EQ(mido_test::messagesOf(written),
              (std::vector<std::string>{"0 268435455 set_tempo tempo=500000", "0 536870910 set_tempo tempo=1000000",
                                        "1 0 note_on channel=0 note=60 velocity=64",
                                        "1 96 note_off channel=0 note=60 velocity=0",
                                        "1 268435455 control_change channel=0 control=7 value=100",
                                        "1 536870910 note_on channel=0 note=62 velocity=64",
                                        "1 536871006 note_off channel=0 note=62 velocity=0"}));
}

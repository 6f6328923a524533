// A song loaded into a pattern sequence and saved with no edit plays as it did:
// each channel's events of a tick in their order and each chunk's end, judged
// by python3-mido; and a save the loader would refuse is refused itself.

#include "shared/MIDISequences/patterns/MIDIPatternSequence.h"

#include "platform/foundation/FileManager.h"
#include "platform/midi/MusicSequenceFile.h"
#include "shared/MIDISequences/tree/MidiChannelEvents.h"
#include "shared/MIDISequences/tree/PatternNode.h"
#include "tests/platform/midi/MusicTestSupport.h"
#include "tests/platform/midi/StandardMIDIFileBytes.h"
#include "tests/shared/midi/sequence/MIDISequenceFixture.h"
#include "tests/support/MidoScript.h"
#include "tests/support/TemporaryFolder.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

using namespace sequence_test;

namespace {

smf::Bytes fromHex(std::string_view hex) {
    smf::Bytes bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
        bytes.push_back(std::uint8_t(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)));
    return bytes;
}

smf::Bytes bytesIn(const std::filesystem::path& file) {
    const auto text = test_support::readText(file);
    return {text.begin(), text.end()};
}

// What mido finds changed from `original` to `saved` ("order", "pattern-ends"): nothing when they agree.
std::vector<std::string> changes(const char* what, const std::filesystem::path& original,
                                 const std::filesystem::path& saved) {
    return test_support::runMidoScript("tests/shared/midi/channel_order_with_mido.py",
                                       std::string(what) + " '" + original.string() + "' '" + saved.string() + "'");
}

class PatternSequenceSong : public SequenceTest {
protected:
    std::filesystem::path write(const std::string& name, const smf::Bytes& bytes) {
        const auto path = folder / name;
        EXPECT_TRUE(platform::FileManager::defaultManager().writeBytes(path, bytes));
        return path;
    }
    bool printed(const std::string& start) {
        const auto texts = lines();
        return std::any_of(texts.begin(), texts.end(), [&](const std::string& l) { return l.starts_with(start); });
    }

    test_support::TemporaryFolder folder;
};

} // namespace

TEST_F(PatternSequenceSong, ASaveKeepsEachChannelsOrderWithinATickAndEveryChunksEnd) {
    struct Case {
        const char* name;
        const char* hex;
    };
    const Case cases[] = {
        // Program 7 on channel 0 goes to the pattern of channel slot 2, then a
        // marker sends program 3 and a note of the same tick to slot 0.
        {"a marker splits one channel's tick",
         "4d546864000000060001000200604d54726b0000000b00ff510307a12000ff2f004d54726b0000001c00ff20010260c00700ff"
         "20010000c00300903e6460803e0000ff2f00"},
        // The track ends 960 ticks after its last note.
        {"the song ends past its last note",
         "4d546864000000060001000200604d54726b0000000b00ff510307a12000ff2f004d54726b0000000d00903c6460803c008740"
         "ff2f00"},
        // Two chunks feed pattern 0/0 at one tick; the first ends at 2000, the second at 500.
        {"two chunks of one pattern end apart",
         "4d546864000000060001000300604d54726b0000000b00ff510307a12000ff2f004d54726b0000000d00903c6460803c008e70"
         "ff2f004d54726b0000001000c00500904064608040008314ff2f00"},
        // The last chunk chooses pattern 0/5 and holds nothing but its end at 1920.
        {"a chunk of markers alone ends the song",
         "4d546864000000060001000300604d54726b0000000b00ff510307a12000ff2f004d54726b0000000c00903c6460803c0000ff"
         "2f004d54726b0000001000ff20010500ff000200008f00ff2f00"},
        // Format 0: programs 7 and 3 of channel 0 at tick 96 in two patterns, the end 960 ticks later.
        {"a format-0 song of two patterns",
         "4d546864000000060000000100604d54726b0000001700ff510307a12060c00700ff20010100c0038740ff2f00"},
        // Format 1 of one chunk, its tempo and its music's in one: tempi at ticks 0 and 96 and no
        // end-of-track, so the chunk ends with the later tempo, for the music as for the conductor.
        {"a format-1 song of one chunk of tempi without its end",
         "4d546864000000060001000100604d54726b0000000e00ff510307a12060ff510307a120"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto original = write("original.mid", fromHex(c.hex));
        const auto saved = folder / "saved.mid";
        const auto sequence = MIDIPatternSequence::create();
        ASSERT_TRUE(sequence->loadFromFile(original));
        ASSERT_TRUE(sequence->saveToFile(saved));
        EXPECT_EQ(changes("order", original, saved), std::vector<std::string>{});
        EXPECT_EQ(changes("pattern-ends", original, saved), std::vector<std::string>{});

        // Loaded and saved again, the save gives the same bytes.
        const auto again = MIDIPatternSequence::create();
        ASSERT_TRUE(again->loadFromFile(saved));
        const auto resaved = folder / "resaved.mid";
        ASSERT_TRUE(again->saveToFile(resaved));
        EXPECT_EQ(bytesIn(resaved), bytesIn(saved));
        forget();
    }
}

// Chunk 1 keeps a note-off that ends nothing at tick 200 000 000: without it
// its silence from 0 to 400 000 000 would outlast a delta time. Chunk 2 feeds
// the same pattern a controller at 200 000 001, so the pattern's one chunk has
// no such silence, and a load of a save holding the note-off would leave it out
// (the first crash the fuzzer kept, cut down). The save leaves it out itself,
// with a line, so that it loads and saves again to itself; all else stays.
TEST_F(PatternSequenceSong, ANoteOffKeptToBridgeASilenceThatMergedChunksNoLongerHaveIsLeftOutOfTheSave) {
    const smf::Bytes song = fromHex("4d546864000000060001000300604d54726b0000000b00ff510307a12000ff2f004d54726b000000"
                                    "1400c005dfaf8400803c00dfaf8400c00600ff2f004d54726b0000000bdfaf8401b1076400ff2f00");
    music_test::keepAsSeed("pattern-sequence-bridging-note-off-merged-away", song);
    const auto original = write("original.mid", song);
    const auto saved = folder / "saved.mid";
    const auto sequence = MIDIPatternSequence::create();
    ASSERT_TRUE(sequence->loadFromFile(original));
    forget();
    ASSERT_TRUE(sequence->saveToFile(saved));
    EXPECT_TRUE(printed("MIDI file: chunk 2: 1 note-off ending no note, read to bridge a silence that no longer is "
                        "one here, left out"));
    EXPECT_EQ(changes("order", original, saved),
              std::vector<std::string>{"channel 0 tick 200000000: ['note_off channel=0 note=60 velocity=0'] became None"});
    EXPECT_EQ(changes("pattern-ends", original, saved), std::vector<std::string>{});

    const auto again = MIDIPatternSequence::create();
    ASSERT_TRUE(again->loadFromFile(saved));
    const auto resaved = folder / "resaved.mid";
    ASSERT_TRUE(again->saveToFile(resaved));
    EXPECT_EQ(changes("order", saved, resaved), std::vector<std::string>{});
    EXPECT_EQ(bytesIn(resaved), bytesIn(saved));
    forget();
}

// Channel 0 at tick 96: program 7 in slot 2, program 3 in slot 0, program 5 in
// slot 2 again. One track a pattern cannot give that order back.
TEST_F(PatternSequenceSong, ATickWhoseOrderNoTrackOrderKeepsFailsTheSaveWithTheCount) {
    const auto original = write("original.mid", fromHex("4d546864000000060001000200604d54726b0000000b00ff510307a120"
                                                        "00ff2f004d54726b0000001c00ff20010260c00700ff20010000c00300ff"
                                                        "20010200c00500ff2f00"));
    const auto sequence = MIDIPatternSequence::create();
    ASSERT_TRUE(sequence->loadFromFile(original));
    const auto saved = write("saved.mid", {'o', 'l', 'd'});
    forget();
    EXPECT_FALSE(sequence->saveToFile(saved));
    const auto texts = lines();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "Fehler: 1 Events eines Kanals verlören ihre Reihenfolge in ihrem Tick."),
              texts.end());
    EXPECT_EQ(bytesIn(saved), (smf::Bytes{'o', 'l', 'd'}));
}

// A load reads at most 10 000 music chunks: a save of more fails and keeps the old file.
TEST_F(PatternSequenceSong, ASaveOfMoreChunksThanALoadReadsFailsAndKeepsTheOldFile) {
    for (const std::size_t patterns : {std::size_t(10000), std::size_t(10001)}) {
        SCOPED_TRACE(patterns);
        const auto sequence = MIDIPatternSequence::create();
        for (std::size_t at = 0; at < patterns; ++at) {
            const auto channel = std::uint8_t(at % 16);
            sequence->getPattern(std::uint16_t(at / 16), channel)
                ->addEvent(std::make_shared<MidiControllerEvent>(0.0, channel, 7, 100));
        }
        const auto saved = write("saved.mid", {'o', 'l', 'd'});
        forget();
        const bool fits = patterns <= 10000;
        EXPECT_EQ(sequence->saveToFile(saved), fits);
        if (fits) {
            const auto loaded = MIDIPatternSequence::create();
            EXPECT_TRUE(loaded->loadFromFile(saved));
            EXPECT_FALSE(loaded->getPattern(std::uint16_t((patterns - 1) / 16), 15)->isEmpty());
        } else {
            EXPECT_TRUE(printed("Fehler: Die Datei hielte 10001 Spuren; eine Pattern Sequenz liest höchstens 10000."));
            EXPECT_EQ(bytesIn(saved), (smf::Bytes{'o', 'l', 'd'}));
        }
        forget();
    }
}

// A format-0 file whose one chunk keeps nothing but a tempo past note-offs that
// end nothing, and breaks off before its end: the conductor's end is the chunk's,
// so the save, loaded and saved again, gives the same bytes.
TEST_F(PatternSequenceSong, AFormatZeroSongOfATempoAloneSavesStably) {
    const auto throughPatterns = [](const smf::Bytes& file) {
        MusicSequence sequence;
        EXPECT_EQ(NewMusicSequence(&sequence), noErr);
        EXPECT_EQ(MusicSequenceFileLoadData(sequence, file, kMusicSequenceFile_MIDIType,
                                            kMusicSequenceLoadSMF_PreserveTracks),
                  noErr);
        const auto patterns = MIDIPatternSequence::create();
        patterns->setMusicSequence(sequence);
        patterns->musicTrackToPatterns();
        patterns->patternsToMusicSequence();
        smf::Bytes saved;
        EXPECT_EQ(MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, 0, &saved), noErr);
        return saved;
    };
    const auto saved = throughPatterns(fromHex("4d546864000000060000000100044d54726b0000001a00873c40111111110142c080"
                                               "8148ff510300000f42400000000000000000000000000000005b0003"));
    EXPECT_EQ(throughPatterns(saved), saved);
    forget();
}

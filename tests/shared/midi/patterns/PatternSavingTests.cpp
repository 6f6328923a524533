// What a user edits in a pattern is what a save writes and a load gives back.

#include "shared/MIDISequences/patterns/MIDIPattern.h"
#include "shared/MIDISequences/patterns/MIDIPatternSequence.h"

#include "shared/MIDISequences/tree/PatternNode.h"
#include "shared/MIDISequences/tree/TrackNode.h"
#include "tests/shared/midi/sequence/MIDISequenceFixture.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/platform/midi/StandardMIDIFileBytes.h"
#include "platform/foundation/FileManager.h"
#include "platform/midi/MusicSequenceFile.h"
#include "tests/shared/midi/playback/MidoMessages.h"
#include "tests/support/MidoScript.h"

#include <algorithm>
#include <cmath>

using namespace sequence_test;

namespace {

class PatternSaving : public SequenceTest {
protected:
    // A pattern file of notes at 0 ... 7 beats on channels 0 and 3, loaded.
    std::shared_ptr<MIDIPattern> loadedPattern() {
        const auto source = MIDIPattern::create();
        for (int beat = 0; beat < 8; ++beat) {
            const MIDINoteMessage note{std::uint8_t(beat % 2 == 0 ? 0 : 3), std::uint8_t(60 + beat), 100, 0, 0.5f};
            EXPECT_EQ(MusicTrackNewMIDINoteEvent(source->musicTrack(), beat, &note), noErr);
        }
        const double length = 8.0;
        EXPECT_EQ(MusicTrackSetProperty(source->musicTrack(), kSequenceTrackProperty_TrackLength, &length, sizeof length),
                  noErr);
        EXPECT_TRUE(source->saveToFile(file));
        const auto pattern = MIDIPattern::create();
        EXPECT_TRUE(pattern->loadFromFile(file));
        forget();
        return pattern;
    }
    static std::vector<std::pair<double, int>> notesOf(const MusicTrack& track) {
        std::vector<std::pair<double, int>> notes;
        for (const auto& event : music_test::eventsOf(track))
            if (event.type == kMusicEventType_MIDINoteMessage)
                notes.emplace_back(event.time, event.bytes[1]);
        return notes;
    }

    test_support::TemporaryFolder folder;
    const std::string file = (folder / "pattern.mid").string();
};

} // namespace

TEST_F(PatternSaving, LoadEditARangeSaveLoadKeepsTheEditAndEveryUntouchedEvent) {
    struct Case {
        const char* name;
        void (*edit)(MIDIPattern&);
        std::vector<std::pair<double, int>> expected;
    };
    const Case cases[] = {
        {"clear", [](MIDIPattern& p) { p.clearRange(2.0, 4.0); },
         {{0, 60}, {1, 61}, {4, 64}, {5, 65}, {6, 66}, {7, 67}}},
        {"cut", [](MIDIPattern& p) { p.cut(2.0, 4.0); }, {{0, 60}, {1, 61}, {2, 64}, {3, 65}, {4, 66}, {5, 67}}},
        {"move", [](MIDIPattern& p) { p.move(0.0, 1.0, 7.5); },
         {{1, 61}, {2, 62}, {3, 63}, {4, 64}, {5, 65}, {6, 66}, {7, 67}, {7.5, 60}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pattern = loadedPattern();
        c.edit(*pattern);
        ASSERT_TRUE(pattern->saveToFile(file));
        const auto again = MIDIPattern::create();
        ASSERT_TRUE(again->loadFromFile(file));
        EXPECT_EQ(notesOf(again->musicTrack()), c.expected);
        // As mido reads the file: the note-ons of the pattern's chunk, at 480 ticks a beat.
        std::vector<std::string> expected;
        for (const auto& [beat, key] : c.expected)
            expected.push_back("1 " + std::to_string(int(beat * 480)) + " note_on channel=" +
                               std::to_string(key % 2 == 0 ? 0 : 3) + " note=" + std::to_string(key) + " velocity=100");
        std::vector<std::string> noteOns;
        for (const std::string& message : mido_test::messagesOf(file))
            if (message.find(" note_on ") != std::string::npos) noteOns.push_back(message);
        std::sort(noteOns.begin(), noteOns.end(), [](const std::string& a, const std::string& b) {
            return std::stoll(a.substr(2)) < std::stoll(b.substr(2));
        });
        EXPECT_EQ(noteOns, expected);
        forget();
    }
}

TEST_F(PatternSaving, APatternStoredInTwoSlotsComesBackInBoth) {
    const auto sequence = MIDIPatternSequence::create();
    sequence->getPattern(1, 0); // makes section 1
    const auto shared = std::make_shared<PatternNode>();
    shared->addEvent(std::make_shared<MidiControllerEvent>(1.0, 2, 7, 90));
    sequence->setPattern(shared, 0, 2);
    sequence->setPattern(shared, 1, 5);
    ASSERT_TRUE(sequence->saveToFile(file));

    const auto loaded = MIDIPatternSequence::create();
    ASSERT_TRUE(loaded->loadFromFile(file));
    forget();
    for (const auto& [section, channel] : {std::pair<std::uint16_t, std::uint8_t>{0, 2}, {1, 5}}) {
        SCOPED_TRACE(std::to_string(section) + "/" + std::to_string(channel));
        const auto pattern = loaded->getPattern(section, channel);
        ASSERT_NE(pattern, nullptr);
        const auto controllers = pattern->getControllers(7);
        ASSERT_EQ(controllers.size(), 1u);
        EXPECT_EQ(controllers[0]->value, 90);
    }
}

TEST_F(PatternSaving, ASaveThatLeavesEventsOutReportsFailure) {
    const auto pattern = loadedPattern();
    // A node the music sequence refuses: a note-on of velocity 0 reads as a note-off.
    pattern->getSequenceNode()->getTrack(0)->addEvent(std::make_shared<MidiNoteEvent>(1.5, 0.5f, 0, 70, 0, 0));
    EXPECT_FALSE(pattern->saveToFile(file));
    const auto printed = lines();
    EXPECT_NE(std::find(printed.begin(), printed.end(), "Fehler: 1 Events wurden nicht gespeichert."), printed.end());

    const auto sequence = MIDIPatternSequence::create();
    sequence->getPattern(0, 1)->addEvent(std::make_shared<MidiNoteEvent>(0.5, 0.5f, 1, 70, 0, 0));
    EXPECT_FALSE(sequence->saveToFile(file));
    forget();
}

// A song of a conductor and two music tracks, loaded into a pattern and saved
// with nothing edited: every chunk comes back with its own events, none twice.
TEST_F(PatternSaving, ALoadAndSaveWithoutAnEditGivesBackEveryTrack) {
    using Bytes = std::vector<std::uint8_t>;
    const Bytes conductor{0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g', 0x00, 0xFF, 0x58, 0x04, 3, 2, 24, 8,
                          0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00};
    const Bytes lead{0x00, 0xFF, 0x03, 0x04, 'L', 'e', 'a', 'd', 0x00, 0x90, 0x3C, 0x40,
                     0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    const Bytes drums{0x00, 0x99, 0x24, 0x64, 0x30, 0x89, 0x24, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    const Bytes song = smf::file(1, 96, {conductor, lead, drums});
    const auto original = folder / "song.mid";
    ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(original, song));

    const auto pattern = MIDIPattern::create();
    ASSERT_TRUE(pattern->loadFromFile(original));
    EXPECT_TRUE(pattern->saveToFile(file));
    forget();
    EXPECT_EQ(mido_test::messagesOf(file), mido_test::messagesOf(original));
}

namespace pattern_saving {

using smf::at;
using smf::meta;
using smf::operator+;
using Bytes = std::vector<std::uint8_t>;

const Bytes kEnd = at(0, {0xFF, 0x2F, 0x00});

Bytes readBytes(const platform::URL& path) {
    return platform::FileManager::defaultManager().readBytes(path).value_or(Bytes{});
}

} // namespace pattern_saving

// Loaded and saved with no edit, a pattern gives back every event of every
// chunk at its tick, its own track's set-tempo events included.
TEST_F(PatternSaving, ALoadAndSaveWithoutAnEditKeepsEveryEventAndTempoAsMidoReadsThem) {
    using namespace pattern_saving;
    const Bytes tempo120 = meta(0x51, {0x07, 0xA1, 0x20}), tempo240 = meta(0x51, {0x03, 0xD0, 0x90});
    const Bytes note = at(0, {0x90, 0x3C, 0x40}) + at(96, {0x80, 0x3C, 0x00});
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"format 2, one chunk", smf::file(2, 96, {at(0, tempo120) + note + kEnd})},
        {"format 2, SMPTE frames",
         smf::file(2, 0xE728, {at(0, tempo240) + note + kEnd, at(1000, {0xB0, 0x07, 0x64}) + kEnd})},
        {"format 1, SMPTE frames, tempo in the music track",
         smf::file(1, 0xE728, {at(0, meta(0x03, {'S'})) + kEnd, at(0, tempo240) + note + kEnd,
                               at(1000, {0xB1, 0x07, 0x64}) + kEnd})},
        {"format 1, tempo in the music track",
         smf::file(1, 96, {at(0, meta(0x03, {'S'})) + kEnd, at(0, tempo240) + note + at(96, tempo120) + note + kEnd})},
        {"format 0, tempo after the name", smf::file(0, 96, {at(0, meta(0x03, {'S'})) + at(0, tempo240) + note + kEnd})},
        {"no tracks", smf::file(1, 96, {})},
        // Each note-off that ends nothing is all that bridges a silence longer than a delta time: the file keeps it.
        {"format 0, note-offs that bridge silences",
         smf::file(0, 96, {at(0, tempo120) + note + at(0x0FFFFFFF, {0x80, 0x3D, 0x00}) +
                           at(0x0FFFFFFF, {0x90, 0x3E, 0x00}) + at(0x0FFFFFFF, {0xB0, 0x07, 0x64}) + kEnd})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto original = folder / "original.mid";
        ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(original, c.file));
        music_test::keepAsSeed(std::string("pattern-") + c.name, c.file);
        const auto pattern = MIDIPattern::create();
        ASSERT_TRUE(pattern->loadFromFile(original));
        EXPECT_TRUE(pattern->saveToFile(file));
        forget();
        EXPECT_EQ(mido_test::messagesOf(file), mido_test::messagesOf(original));
        const Bytes saved = readBytes(file);
        ASSERT_GE(saved.size(), 14u);
        EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 14), Bytes(c.file.begin(), c.file.begin() + 14)) << "header";
    }
}

// F7 packets of undefined system bytes (which mido cannot read) come back as
// they were through the pattern and through the node tree.
TEST_F(PatternSaving, EscapedUndefinedSystemBytesComeBackThroughThePatternAndTheTree) {
    using namespace pattern_saving;
    const Bytes escapes = at(0, {0xF7, 0x01, 0xF4}) + at(10, {0xF7, 0x01, 0xF5}) + at(10, {0xF7, 0x01, 0xF9}) +
                          at(10, {0xF7, 0x01, 0xFD});
    const Bytes song = smf::file(0, 96, {escapes + at(0, {0x90, 0x3C, 0x40}) + at(96, {0x80, 0x3C, 0x00}) + kEnd});
    const auto original = folder / "escapes.mid";
    ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(original, song));
    music_test::keepAsSeed("escaped-system-bytes", song);

    const auto pattern = MIDIPattern::create();
    ASSERT_TRUE(pattern->loadFromFile(original));
    EXPECT_TRUE(pattern->saveToFile(file));
    EXPECT_EQ(readBytes(file), song);

    const auto sequence = MIDISequence::create();
    sequence->create(16);
    sequence->setLoadFlag(kMusicSequenceLoadSMF_PreserveTracks);
    ASSERT_TRUE(sequence->loadFromFile(original));
    sequence->musicSequenceToSequenceNode();
    sequence->sequenceNodeToMusicSequence();
    EXPECT_TRUE(sequence->saveToFile(file));
    EXPECT_EQ(readBytes(file), song);
    forget();
}

// A save that would leave something out writes nothing: the file there stays.
TEST_F(PatternSaving, AFailedSaveLeavesTheOldFileAsItWas) {
    using namespace pattern_saving;
    const auto pattern = loadedPattern();
    const Bytes old = readBytes(file);
    ASSERT_FALSE(old.empty());
    pattern->getSequenceNode()->getTrack(0)->addEvent(std::make_shared<MidiNoteEvent>(1.5, 0.5f, 0, 70, 0, 0));
    EXPECT_FALSE(pattern->saveToFile(file));
    EXPECT_EQ(readBytes(file), old);

    const auto sequence = MIDISequence::create();
    sequence->create(16);
    sequence->createMetaSetTempoEvent(0.0, 0, 0, 0); // a tempo of 0 microseconds has no file form
    EXPECT_FALSE(sequence->saveToFile(file));
    EXPECT_EQ(readBytes(file), old);

    const auto tree = MIDISequence::create();
    tree->create(16);
    tree->getSequenceNode()->getTrack(0)->addEvent(std::make_shared<MidiNoteEvent>(1.5, 0.5f, 0, 70, 0, 0));
    tree->sequenceNodeToMusicSequence();
    EXPECT_FALSE(tree->saveToFile(file));
    EXPECT_EQ(readBytes(file), old);
    forget();
}

namespace pattern_saving {

// The file's messages merged as mido plays them: "tick kind fields", the
// chunks in file order within a tick.
std::vector<std::string> mergedByMido(const platform::URL& file) {
    return test_support::runMidoScript("tests/platform/midi/check_with_mido.py", "merged '" + file.string() + "'");
}

// What a pattern sequence's layout adds: the markers that open each pattern's track.
bool isLayoutMarker(const std::string& line) {
    return line.starts_with("0 channel_prefix ") || line.starts_with("0 sequence_number ");
}

// The largest end-of-track tick of the file's chunks.
std::uint64_t lastEndOfTrack(const platform::URL& file) {
    std::uint64_t last = 0;
    for (const std::string& line :
         test_support::runMidoScript("tests/platform/midi/check_with_mido.py", "dump '" + file.string() + "'"))
        if (const auto at = line.find(" end_of_track"); at != std::string::npos)
            last = std::max<std::uint64_t>(last, std::stoull(line.substr(line.find(' ') + 1)));
    return last;
}

} // namespace pattern_saving

// Loaded into a pattern sequence and saved with no edit, a file gives back
// every event once, at its tick, in its order within the tick, every set-tempo
// wherever the file kept it; the sections' tracks only add their markers. A
// file the layout cannot hold does not load, one with an event the sections
// cannot write back does not save, and either way the file saved before stays.
TEST_F(PatternSaving, APatternSequenceLoadedAndSavedKeepsEveryEventAsMidoReadsThem) {
    using namespace pattern_saving;
    const Bytes tempo500k = meta(0x51, {0x07, 0xA1, 0x20}), tempo250k = meta(0x51, {0x03, 0xD0, 0x90});
    const Bytes notes = at(0, {0x90, 0x3C, 0x40}) + at(480, {0x80, 0x3C, 0x00}) + at(0, {0x90, 0x40, 0x50}) +
                        at(480, {0x80, 0x40, 0x00}) + kEnd;
    const Bytes gmOn = {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    enum class Outcome { Kept, LoadRefused, SaveRefused };
    struct Case {
        const char* name;
        Bytes file;
        Outcome outcome = Outcome::Kept;
        std::uint64_t endOfTrack = 0; // checked when not 0
        std::string refusal = {};     // the line of a refused load
    };
    // Markers the layout cannot make anew stay events of their pattern.
    const auto oddMarker = [&](const Bytes& marker) {
        return smf::file(1, 480, {at(0, tempo500k) + kEnd,
                                  at(0, {0xB0, 0x07, 0x64}) + at(10, marker) + at(10, {0xB0, 0x0A, 0x20}) + notes});
    };
    // A conductor, 10 000 empty music chunks and one more holding a note.
    std::vector<Bytes> manyChunks{at(0, tempo500k) + kEnd};
    manyChunks.resize(10001, kEnd);
    manyChunks.push_back(notes);
    const Case cases[] = {
        {"tempo in a music chunk",
         smf::file(1, 480, {at(0, meta(0x06, {'I', 'n'})) + at(0, tempo500k) + kEnd, notes,
                            at(240, tempo250k) + kEnd})},
        {"conductor markers and a system-exclusive message",
         smf::file(1, 480, {at(0, meta(0x06, {'A'})) + at(0, meta(0x01, {'t'})) + at(0, gmOn) + at(0, tempo500k) +
                                at(960, meta(0x06, {'B'})) + kEnd,
                            notes})},
        {"note-offs at one tick in the file's order",
         smf::file(1, 480, {at(0, tempo500k) + kEnd,
                            at(0, {0x90, 0x3C, 0x40}) + at(0, {0x90, 0x40, 0x40}) + at(0, {0x90, 0x43, 0x40}) +
                                at(480, {0x80, 0x40, 0x00}) + at(0, {0x80, 0x3C, 0x00}) + at(480, {0xE0, 0x00, 0x50}) +
                                at(0, meta(0x05, {'l', 'a'})) + at(0, {0x80, 0x43, 0x00}) + kEnd})},
        {"SMPTE time, a tempo change in a music chunk",
         smf::file(1, 0xE728, {at(0, tempo500k) + kEnd,
                               at(0, {0x90, 0x3C, 0x40}) + at(500, {0x80, 0x3C, 0x00}) + at(500, tempo250k) +
                                   at(2750, {0xB0, 0x07, 0x64}) + at(0, {0x90, 0x3E, 0x40}) +
                                   at(250, {0x80, 0x3E, 0x00}) + kEnd})},
        {"a note longer than 2^25 ticks",
         smf::file(1, 480, {at(0, tempo500k) + kEnd,
                            at(0, {0x90, 0x3C, 0x40}) + at(100, {0xB0, 0x07, 0x64}) +
                                at(33554335, {0x80, 0x3C, 0x00}) + kEnd}),
         Outcome::Kept, 33554435},
        {"format 0, tempo after the name",
         smf::file(0, 480, {at(0, meta(0x03, {'S'})) + at(0, tempo250k) + at(0, gmOn) + notes})},
        {"format 0, an empty track", smf::file(0, 96, {kEnd})},
        {"format 2, two independent patterns", smf::file(2, 480, {at(0, tempo500k) + notes, at(0, tempo250k) + notes}),
         Outcome::LoadRefused, 0,
         "Fehler: Die Datei hält 2 unabhängige Patterns (Format 2); eine Pattern Sequenz hält einen Song."},
        // The channel prefixes break their type's form, which no meta made anew may: the save says so.
        {"a channel prefix above 15", oddMarker(meta(0x20, {0x10})), Outcome::SaveRefused},
        {"a sequence number past the last section", oddMarker(meta(0x00, {0xFF, 0xFF}))},
        {"a channel prefix of two bytes", oddMarker(meta(0x20, {0x01, 0x02})), Outcome::SaveRefused},
        {"an empty sequence number", oddMarker(meta(0x00, {}))},
        {"more music chunks than a pattern sequence reads", smf::file(1, 480, manyChunks), Outcome::LoadRefused, 0,
         "Fehler: Die Datei hält 10001 Spuren; eine Pattern Sequenz liest höchstens 10000."},
        // Note-offs that end nothing, which the file keeps where each is all that bridges a silence.
        {"note-offs that end nothing",
         smf::file(1, 96, {at(0, tempo500k) + kEnd,
                           at(0, {0x90, 0x3C, 0x40}) + at(96, {0x80, 0x3C, 0x00}) + at(0x0FFFFFFF, {0x80, 0x3D, 0x00}) +
                               at(0x0FFFFFFF, {0x90, 0x3F, 0x00}) + at(10, {0x90, 0x3E, 0x40}) +
                               at(10, {0x80, 0x3E, 0x00}) + kEnd})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto original = folder / "original.mid";
        ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(original, c.file));
        music_test::keepAsSeed(std::string("pattern-sequence-") + c.name, c.file);
        const auto sequence = MIDIPatternSequence::create();
        ASSERT_TRUE(sequence->saveToFile(file));
        const Bytes before = readBytes(file);
        forget();
        const auto said = [this](const std::string& line) {
            const auto printed = lines();
            return std::find(printed.begin(), printed.end(), line) != printed.end();
        };
        ASSERT_EQ(sequence->loadFromFile(original), c.outcome != Outcome::LoadRefused);
        if (c.outcome == Outcome::LoadRefused) {
            EXPECT_TRUE(said(c.refusal));
            EXPECT_EQ(readBytes(file), before);
            continue;
        }
        forget();
        ASSERT_EQ(sequence->saveToFile(file), c.outcome == Outcome::Kept);
        if (c.outcome == Outcome::SaveRefused) {
            EXPECT_TRUE(said("Fehler: 1 Events wurden nicht gespeichert."));
            EXPECT_EQ(readBytes(file), before);
            continue;
        }
        forget();
        auto saved = mergedByMido(file);
        std::erase_if(saved, isLayoutMarker);
        EXPECT_EQ(saved, mergedByMido(original));
        if (c.endOfTrack != 0) {
            EXPECT_EQ(lastEndOfTrack(file), c.endOfTrack);
        }
    }
}

// A pattern sequence that would leave an event out writes nothing: the file
// saved before stays byte for byte, and the line gives the count.
TEST_F(PatternSaving, APatternSequenceSaveThatLeavesEventsOutKeepsTheOldFile) {
    using namespace pattern_saving;
    const auto sequence = MIDIPatternSequence::create();
    sequence->getPattern(0, 3)->addEvent(std::make_shared<MidiControllerEvent>(1.0, 3, 7, 90));
    ASSERT_TRUE(sequence->saveToFile(file));
    const Bytes old = readBytes(file);
    sequence->getPattern(0, 1)->addEvent(std::make_shared<MidiNoteEvent>(0.5, 0.5f, 1, 70, 0, 0));
    sequence->getPattern(1, 1)->addEvent(std::make_shared<MidiNoteEvent>(0.5, 0.5f, 1, 71, 0, 0));
    forget();
    EXPECT_FALSE(sequence->saveToFile(file));
    const auto printed = lines();
    EXPECT_NE(std::find(printed.begin(), printed.end(), "Fehler: 2 Events wurden nicht gespeichert."), printed.end());
    EXPECT_EQ(readBytes(file), old);
}

namespace pattern_saving {

Bytes fromHex(std::string_view hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// The messages of each chunk as mido reads them, "tick kind fields"; a
// format-1 file of several chunks opens with its conductor.
struct ChunksByMido {
    std::vector<std::string> conductor;
    std::vector<std::vector<std::string>> music;
};

ChunksByMido chunksByMido(const platform::URL& file) {
    const auto dump =
        test_support::runMidoScript("tests/platform/midi/check_with_mido.py", "dump '" + file.string() + "'");
    const bool conductor = std::find(dump.begin(), dump.end(), "format 1") != dump.end() &&
                           std::find(dump.begin(), dump.end(), "tracks 1") == dump.end();
    ChunksByMido chunks;
    for (const std::string& line : dump) {
        if (line.starts_with("format ") || line.starts_with("ticks ") || line.starts_with("tracks ")) continue;
        const auto space = line.find(' ');
        const std::size_t chunk = std::stoul(line.substr(0, space));
        if (conductor && chunk == 0) {
            chunks.conductor.push_back(line.substr(space + 1));
            continue;
        }
        const std::size_t index = conductor ? chunk - 1 : chunk;
        if (chunks.music.size() <= index) chunks.music.resize(index + 1);
        chunks.music[index].push_back(line.substr(space + 1));
    }
    return chunks;
}

} // namespace pattern_saving

// A pattern sequence's save, loaded and saved again with no edit, gives the
// same bytes: every pattern's chunk opens with its markers, none is taken for
// the conductor, and a song of several patterns is not saved as a file of
// independent ones.
TEST_F(PatternSaving, APatternSequenceSaveLoadedAndSavedAgainGivesTheSameBytes) {
    using namespace pattern_saving;
    // Sections 0 to 2, each with patterns on two channels that hold beat-0 events.
    const auto song = MIDIPatternSequence::create();
    for (std::uint16_t section = 0; section < 3; ++section)
        for (const std::uint8_t channel : {std::uint8_t(0), std::uint8_t(2)}) {
            const auto pattern = song->getPattern(section, channel);
            ASSERT_NE(pattern, nullptr);
            pattern->addEvent(std::make_shared<MidiControllerEvent>(0.0, channel, 7, std::uint8_t(90 + section)));
            pattern->addEvent(std::make_shared<MidiNoteEvent>(0.0, 0.5f, channel, std::uint8_t(60 + section), 100, 0));
            pattern->addEvent(std::make_shared<MidiProgramChangeEvent>(1.0, channel, std::uint8_t(section)));
        }
    const auto songFile = folder / "song.mid";
    ASSERT_TRUE(song->saveToFile(songFile));

    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"beat-0 events of a chunk that names no pattern, then one naming section 256",
         fromHex("4d546864000000060001000300604d54726b0000000b00ff510307a12000ff2f004d54726b0000001200903c6430803c0030ff"
                 "0002000100ff2f004d54726b0000000c00903e6430803e0000ff2f00")},
        {"format 2 of one chunk that a channel prefix splits in two",
         fromHex("4d546864000000060002000100604d54726b0000002000ff5103061a8000903c6460803c0000ff20010500953e6460853e0000"
                 "ff2f00")},
        {"format 1 of one chunk that a channel prefix splits in two",
         fromHex("4d546864000000060001000100604d54726b0000002000ff5103061a8000903c6460803c0000ff20010500953e6460853e0000"
                 "ff2f00")},
        {"a conductor and an empty music chunk",
         smf::file(1, 96, {at(0, meta(0x03, {'S'})) + kEnd, kEnd})},
        {"a song of three sections", readBytes(songFile)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto original = folder / "original.mid";
        ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(original, c.file));
        music_test::keepAsSeed(std::string("pattern-sequence-again-") + c.name, c.file);
        const auto first = MIDIPatternSequence::create();
        ASSERT_TRUE(first->loadFromFile(original));
        ASSERT_TRUE(first->saveToFile(file));
        const Bytes saved = readBytes(file);
        const auto chunks = chunksByMido(file);
        for (const auto& chunk : chunks.music) {
            if (chunk.size() == 1) continue; // its end alone: no pattern's
            ASSERT_GE(chunk.size(), 2u);
            EXPECT_TRUE(chunk[0].starts_with("0 channel_prefix ")) << chunk[0];
            EXPECT_TRUE(chunk[1].starts_with("0 sequence_number ")) << chunk[1];
        }
        EXPECT_EQ(std::count_if(chunks.conductor.begin(), chunks.conductor.end(), isLayoutMarker), 0)
            << "a pattern's markers in the conductor";
        const auto again = MIDIPatternSequence::create();
        ASSERT_TRUE(again->loadFromFile(file));
        ASSERT_TRUE(again->saveToFile(file));
        EXPECT_EQ(readBytes(file), saved);
        forget();
    }
}

namespace pattern_saving {

// The file's messages as mido plays them, without the markers a pattern sequence's layout adds.
std::vector<std::string> playedByMido(const platform::URL& file) {
    auto played = mergedByMido(file);
    std::erase_if(played, isLayoutMarker);
    return played;
}

// A note as a node whose status was set to note-off by hand.
std::shared_ptr<EventNode> noteMadeNoteOff(std::uint8_t channel) {
    auto note = std::make_shared<MidiNoteEvent>(0.5, 0.5f, channel, 62, 100, 0);
    note->statusMask = 0x80;
    return note;
}

} // namespace pattern_saving

// A save refused for an event it cannot write counts that save's events alone:
// once the event is gone, the next save writes the file, for a pattern
// sequence, a pattern and a sequence written from its node tree.
TEST_F(PatternSaving, ASaveAfterARefusedOneWritesOnceTheCauseIsGone) {
    using namespace pattern_saving;
    const Bytes clean = smf::file(0, 96, {at(0, {0x90, 0x3C, 0x64}) + at(96, {0x80, 0x3C, 0x00}) + kEnd});
    const auto original = folder / "original.mid";
    ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(original, clean));
    const auto expected = playedByMido(original);
    ASSERT_EQ(expected.size(), 2u);
    const auto said = [this](const std::string& line) {
        const auto printed = lines();
        return std::find(printed.begin(), printed.end(), line) != printed.end();
    };
    auto oddMeta = std::make_shared<MetaEvent>();
    oddMeta->type = 0x90;
    oddMeta->setData(1, {1});
    struct Case {
        const char* name;
        std::shared_ptr<EventNode> odd; // null: the file's set-tempo of two bytes
    };
    const Case cases[] = {
        {"a set-tempo of two data bytes, as read", nullptr},
        {"a note on channel 16", std::make_shared<MidiNoteEvent>(0.5, 0.5f, 16, 62, 100, 0)},
        {"a note on channel 255", std::make_shared<MidiNoteEvent>(0.5, 0.5f, 255, 62, 100, 0)},
        {"a controller at beat -1", std::make_shared<MidiControllerEvent>(-1.0, 0, 7, 100)},
        {"a controller at beat NaN", std::make_shared<MidiControllerEvent>(std::nan(""), 0, 7, 100)},
        {"a meta of type 0x90", oddMeta},
        {"a note set to note-off", noteMadeNoteOff(0)},
    };
    Bytes judged;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sequence = MIDIPatternSequence::create();
        if (c.odd) {
            ASSERT_TRUE(sequence->loadFromFile(original));
            sequence->getPattern(0, 0)->addEvent(c.odd);
        } else {
            const auto withTempo = folder / "tempo.mid";
            ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(
                withTempo, fromHex("4d546864000000060000000100604d54726b0000001200ff510207a100903c6460803c0000ff2f00")));
            ASSERT_TRUE(sequence->loadFromFile(withTempo));
        }
        const auto pattern = sequence->getPattern(0, 0);
        const auto odd = c.odd ? c.odd : pattern->eventChildAtIndex(0);
        ASSERT_TRUE(std::dynamic_pointer_cast<MetaEvent>(odd) || c.odd) << "the set-tempo leads the pattern";
        forget();
        std::filesystem::remove(file);
        EXPECT_FALSE(sequence->saveToFile(file));
        EXPECT_TRUE(said("Fehler: 1 Events wurden nicht gespeichert."));
        EXPECT_FALSE(std::filesystem::exists(file));

        ASSERT_TRUE(pattern->removeEvent(odd));
        const bool written = sequence->saveToFile(file);
        EXPECT_TRUE(written);
        EXPECT_FALSE(said("MIDISequence::Fehler: 1 Events wurden nicht gespeichert."));
        if (!written)
            continue;
        // Judged by mido where it differs from a save judged before.
        if (const Bytes saved = readBytes(file); saved != judged) {
            EXPECT_EQ(playedByMido(file), expected);
            judged = saved;
        }
        EXPECT_TRUE(sequence->saveToFile(file)) << "and again";
    }

    // A pattern and a sequence written from its tree, each with a note on channel 16, then without it.
    const auto pattern = MIDIPattern::create();
    ASSERT_TRUE(pattern->loadFromFile(original));
    const auto tree = MIDISequence::create();
    tree->create(16);
    ASSERT_TRUE(tree->loadFromFile(original));
    tree->musicSequenceToSequenceNode();
    for (const auto& [name, sequence] : {std::pair<const char*, std::shared_ptr<MIDISequence>>{"pattern", pattern},
                                         {"tree", tree}}) {
        SCOPED_TRACE(name);
        const auto track = sequence->getSequenceNode()->getTrack(0);
        for (const auto& odd : {std::shared_ptr<EventNode>(std::make_shared<MidiNoteEvent>(0.5, 0.5f, 16, 62, 100, 0)),
                                noteMadeNoteOff(0)}) {
            track->addEvent(odd);
            std::filesystem::remove(file);
            const auto saved = [&, &saving = sequence] {
                if (saving == tree)
                    tree->sequenceNodeToMusicSequence();
                return saving->saveToFile(file);
            };
            EXPECT_FALSE(saved());
            EXPECT_FALSE(std::filesystem::exists(file));
            ASSERT_TRUE(track->removeEvent(odd));
            const bool written = saved();
            EXPECT_TRUE(written);
            if (written) {
                EXPECT_EQ(playedByMido(file), expected);
            }
        }
    }
    forget();
}

// Of equal events in a tick, the one taken out goes, and the others keep their
// own places in the file: as mido plays the save, the tick holds the file's
// order without it.
TEST_F(PatternSaving, RemovingOneOfEqualEventsInATickKeepsTheOthersInTheirPlaces) {
    using namespace pattern_saving;
    const Bytes volume = {0xB0, 0x07, 0x64}, program = {0xC0, 0x05}, pan = {0xB0, 0x0A, 0x20};
    const Bytes name = meta(0x03, {'N'});
    const Bytes note = at(0, {0x90, 0x3C, 0x64}) + at(96, {0x80, 0x3C, 0x00});
    struct Case {
        const char* name;
        Bytes tick;              // the events of tick 0
        std::size_t removed = 0; // the index of the event taken out
    };
    const Case cases[] = {
        {"a controller, a program, the controller again", at(0, volume) + at(0, program) + at(0, volume)},
        {"four equal track names between other events",
         at(0, name) + at(0, volume) + at(0, name) + at(0, program) + at(0, name) + at(0, pan) + at(0, name)},
        {"the second of four equal track names",
         at(0, name) + at(0, volume) + at(0, name) + at(0, program) + at(0, name) + at(0, pan) + at(0, name), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto original = folder / "original.mid";
        ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(
            original, smf::file(1, 96, {at(0, meta(0x51, {0x07, 0xA1, 0x20})) + kEnd, c.tick + note + kEnd})));
        auto expected = playedByMido(original);
        const auto sequence = MIDIPatternSequence::create();
        ASSERT_TRUE(sequence->loadFromFile(original));
        const auto pattern = sequence->getPattern(0, 0);
        ASSERT_TRUE(pattern->removeEvent(pattern->eventChildAtIndex(std::int64_t(c.removed))));
        ASSERT_TRUE(sequence->saveToFile(file));
        // The set-tempo of the conductor plays first, then the tick's events.
        ASSERT_GT(expected.size(), c.removed + 1);
        expected.erase(expected.begin() + std::ptrdiff_t(c.removed + 1));
        EXPECT_EQ(playedByMido(file), expected);
        forget();
    }
}

// A pattern read from a chunk that ends long after its events keeps that end
// while it holds them; a pattern emptied (cleared, in a cleared section, or
// replaced after a save) lets go of it, so the song ends where what is left
// ends, as mido reads the save.
TEST_F(PatternSaving, AnEmptiedPatternLetsGoOfTheEndItWasReadWith) {
    using namespace pattern_saving;
    const auto original = folder / "original.mid";
    ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(
        original, smf::file(1, 96, {at(0, meta(0x51, {0x07, 0xA1, 0x20})) + kEnd,
                                    at(0, {0x90, 0x3C, 0x64}) + at(96, {0x80, 0x3C, 0x00}) + at(3744, {0xFF, 0x2F, 0x00})})));
    struct Case {
        const char* name;
        void (*edit)(MIDIPatternSequence&);
        std::uint64_t end;
        bool savedFirst = false;
    };
    const Case cases[] = {
        {"no edit", [](MIDIPatternSequence&) {}, 3840},
        {"the pattern cleared", [](MIDIPatternSequence& s) { s.clearPattern(0, 0); }, 0},
        {"the pattern cleared after a save", [](MIDIPatternSequence& s) { s.clearPattern(0, 0); }, 0, true},
        {"its section cleared", [](MIDIPatternSequence& s) { s.clearSection(0); }, 0},
        {"its section cleared after a save", [](MIDIPatternSequence& s) { s.clearSection(0); }, 0, true},
        {"replaced after a save, then stored in another slot",
         [](MIDIPatternSequence& s) {
             const auto read = s.getPattern(0, 0);
             s.setPattern(std::make_shared<PatternNode>(), 0, 0);
             s.setPattern(read, 0, 1);
         },
         0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sequence = MIDIPatternSequence::create();
        ASSERT_TRUE(sequence->loadFromFile(original));
        if (c.savedFirst) {
            ASSERT_TRUE(sequence->saveToFile(file));
        }
        c.edit(*sequence);
        ASSERT_TRUE(sequence->saveToFile(file));
        EXPECT_EQ(lastEndOfTrack(file), c.end);
        forget();
    }
}

// A save says the notes it wrote in one line with their count, however many
// patterns and tracks they stand in; a single note is said as before.
TEST_F(PatternSaving, ASaveSaysTheNotesItWroteInOneLine) {
    const auto noteLines = [this] {
        std::vector<std::string> said;
        for (const std::string& line : lines())
            if (line.find("Note") != std::string::npos && line.starts_with("MIDISequence::Info: "))
                said.push_back(line);
        return said;
    };
    const auto song = MIDIPatternSequence::create();
    song->getPattern(1, 2); // makes section 1
    for (int key = 0; key < 3; ++key)
        song->getPattern(0, 0)->addEvent(std::make_shared<MidiNoteEvent>(key, 0.5f, 0, 60 + key, 100, 0));
    song->getPattern(1, 2)->addEvent(std::make_shared<MidiNoteEvent>(0.0, 0.5f, 2, 72, 100, 0));
    forget();
    ASSERT_TRUE(song->saveToFile(file));
    EXPECT_EQ(noteLines(), std::vector<std::string>{"MIDISequence::Info: 4 Noten wurden hinzugefügt."});
    // Each save says its own, and a note it refused is not said as added.
    ASSERT_TRUE(song->saveToFile(file));
    EXPECT_EQ(noteLines(), std::vector<std::string>{"MIDISequence::Info: 4 Noten wurden hinzugefügt."});
    const auto refused = std::make_shared<MidiNoteEvent>(0.0, 0.5f, 16, 61, 100, 0);
    song->getPattern(0, 0)->addEvent(refused);
    EXPECT_FALSE(song->saveToFile(file));
    EXPECT_EQ(noteLines(), std::vector<std::string>{"MIDISequence::Info: 4 Noten wurden hinzugefügt."});
    ASSERT_TRUE(song->getPattern(0, 0)->removeEvent(refused));

    const auto tree = MIDISequence::create();
    tree->create(16);
    for (const std::uint8_t channel : {0, 5})
        tree->getSequenceNode()->getTrack(channel)->addEvent(
            std::make_shared<MidiNoteEvent>(0.0, 0.5f, channel, 60, 100, 0));
    forget();
    tree->sequenceNodeToMusicSequence();
    EXPECT_EQ(noteLines(), std::vector<std::string>{"MIDISequence::Info: 2 Noten wurden hinzugefügt."});

    const auto pattern = MIDIPattern::create();
    pattern->setSequenceNode(SequenceNode::create(1));
    pattern->getSequenceNode()->getTrack(0)->addEvent(std::make_shared<MidiNoteEvent>(0.0, 0.5f, 0, 60, 100, 0));
    forget();
    ASSERT_TRUE(pattern->saveToFile(file));
    EXPECT_EQ(noteLines(), std::vector<std::string>{"MIDISequence::Info: Eine Note wurde hinzugefügt."});
}

namespace pattern_saving {

// The music chunks as mido reads them without the layout's markers and their
// ends, sorted: which pattern a save writes first is the layout's choice.
std::vector<std::vector<std::string>> musicChunksByMido(const platform::URL& file) {
    auto music = chunksByMido(file).music;
    for (auto& chunk : music)
        std::erase_if(chunk, [](const std::string& line) {
            return isLayoutMarker(line) || line.find(" end_of_track") != std::string::npos;
        });
    std::sort(music.begin(), music.end());
    return music;
}

} // namespace pattern_saving

// Two chunks whose tick 0 holds equal events, each chunk a pattern of its own:
// a load and save with no edit gives each chunk's events back in its own order,
// as mido reads both files.
TEST_F(PatternSaving, EqualEventsOfATickInTwoChunksKeepTheirOwnChunksOrder) {
    using namespace pattern_saving;
    const Bytes gmOn = {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    const Bytes port = meta(0x21, {0x01});
    const auto chunk = [](std::uint8_t channel, const Bytes& tick) {
        return at(0, meta(0x20, {channel})) + tick + at(0, {std::uint8_t(0x90 | channel), 0x3C, 0x64}) +
               at(96, {std::uint8_t(0x80 | channel), 0x3C, 0x00}) + kEnd;
    };
    const auto program = [](std::uint8_t channel, std::uint8_t value) {
        return at(0, {std::uint8_t(0xC0 | channel), value});
    };
    const Bytes volume = at(0, {0xB0, 0x07, 0x64}), pan = at(0, {0xB0, 0x0A, 0x20});
    struct Case {
        const char* name;
        Bytes second, third; // the tick-0 events of chunks 2 and 3, before their note
    };
    const Case cases[] = {
        {"a system-exclusive message", at(0, gmOn) + program(1, 6), at(0, gmOn) + program(0, 5)},
        {"a port", at(0, port) + program(1, 6), at(0, port) + program(0, 5)},
        {"channel events of one channel in both", volume + pan + program(1, 6), pan + volume + program(0, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto original = folder / "original.mid";
        ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(
            original, smf::file(1, 96, {at(0, meta(0x51, {0x07, 0xA1, 0x20})) + kEnd, chunk(1, c.second),
                                        chunk(0, c.third)})));
        const auto sequence = MIDIPatternSequence::create();
        ASSERT_TRUE(sequence->loadFromFile(original));
        ASSERT_TRUE(sequence->saveToFile(file));
        EXPECT_EQ(musicChunksByMido(file), musicChunksByMido(original));
        forget();
    }
}

// An event read keeps its place in its tick through an edit of its value, and
// an event added among the read ones stands where it was put: as mido plays
// the save, the program in force when the note starts is the edited or the
// added one. The same through the pattern sequence and the node tree.
TEST_F(PatternSaving, AnEditedOrAddedEventStandsWhereTheListHoldsIt) {
    using namespace pattern_saving;
    const auto original = folder / "original.mid";
    ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(
        original, smf::file(1, 96, {at(0, meta(0x51, {0x07, 0xA1, 0x20})) + kEnd,
                                    at(0, {0xB0, 0x07, 0x64}) + at(0, {0xC0, 0x05}) + at(0, {0x90, 0x3C, 0x64}) +
                                        at(96, {0x80, 0x3C, 0x00}) + kEnd})));
    const std::vector<std::string> edited = {"0 set_tempo tempo=500000", "0 control_change channel=0 control=7 value=100",
                                             "0 program_change channel=0 program=7",
                                             "0 note_on channel=0 note=60 velocity=100",
                                             "96 note_off channel=0 note=60 velocity=0"};
    auto added = edited;
    added[2] = "0 program_change channel=0 program=5";
    added.insert(added.begin() + 3, "0 program_change channel=0 program=9");
    struct Case {
        const char* name;
        void (*edit)(std::vector<std::shared_ptr<EventNode>>& events);
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"the program set to 7",
         [](std::vector<std::shared_ptr<EventNode>>& events) {
             std::dynamic_pointer_cast<MidiProgramChangeEvent>(events[1])->value = 7;
         },
         edited},
        {"a program 9 put before the note",
         [](std::vector<std::shared_ptr<EventNode>>& events) {
             events.insert(events.begin() + 2, std::make_shared<MidiProgramChangeEvent>(0.0, 0, 9));
         },
         added},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sequence = MIDIPatternSequence::create();
        ASSERT_TRUE(sequence->loadFromFile(original));
        c.edit(sequence->getPattern(0, 0)->events);
        ASSERT_TRUE(sequence->saveToFile(file));
        EXPECT_EQ(playedByMido(file), c.expected) << "pattern sequence";

        const auto tree = MIDISequence::create();
        tree->create(16);
        ASSERT_TRUE(tree->loadFromFile(original));
        tree->musicSequenceToSequenceNode();
        auto& events = tree->getSequenceNode()->getTrack(0)->events;
        // The set-tempo read from the conductor stands in the tempo track node.
        ASSERT_EQ(events.size(), 3u);
        c.edit(events);
        tree->sequenceNodeToMusicSequence();
        ASSERT_TRUE(tree->saveToFile(file));
        EXPECT_EQ(playedByMido(file), c.expected) << "tree";
        forget();
    }
}

namespace pattern_saving {

std::shared_ptr<TempoEvent> tempoNode(double position, double bpm) {
    auto tempo = std::make_shared<TempoEvent>();
    tempo->position = position;
    tempo->value = bpm;
    return tempo;
}

// The lines mido plays that hold `kind`.
std::vector<std::string> playedOfKind(const platform::URL& file, const std::string& kind) {
    auto played = playedByMido(file);
    std::erase_if(played, [&](const std::string& line) { return line.find(" " + kind + " ") == std::string::npos; });
    return played;
}

} // namespace pattern_saving

// A tree save writes every node wherever its channel sends it, whichever
// track node holds it: a note moved to another channel is not cleared away
// with that channel's track, and mido finds it in the file.
TEST_F(PatternSaving, ATreeSaveWritesANoteWhoseChannelDiffersFromItsTrackNode) {
    using namespace pattern_saving;
    struct Case {
        const char* name;
        void (*edit)(SequenceNode& tree);
    };
    const Case cases[] = {
        {"a note's channel set to 1",
         [](SequenceNode& tree) { tree.getTrack(0)->events.front()->channel = 1; }},
        {"a channel-1 note added to track node 0",
         [](SequenceNode& tree) {
             tree.getTrack(0)->events.front()->channel = 1;
             tree.getTrack(0)->addEvent(std::make_shared<MidiNoteEvent>(1.0, 0.5f, 1, 64, 100, 0));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tree = MIDISequence::create();
        tree->create(16);
        tree->getSequenceNode()->getTrack(0)->addEvent(std::make_shared<MidiNoteEvent>(0.0, 0.5f, 0, 60, 100, 0));
        c.edit(*tree->getSequenceNode());
        std::vector<std::string> expected;
        for (const auto& node : tree->getSequenceNode()->getTrack(0)->events)
            expected.push_back(std::to_string(int(node->position * 480)) + " note_on channel=1 note=" +
                               std::to_string(std::dynamic_pointer_cast<MidiNoteEvent>(node)->number) +
                               " velocity=100");
        tree->sequenceNodeToMusicSequence();
        EXPECT_EQ(tree->refusedWrites(), 0u);
        ASSERT_TRUE(tree->saveToFile(file));
        EXPECT_EQ(playedOfKind(file, "note_on"), expected);
        forget();
    }
}

// A node a save cannot write is counted, so that the save fails and leaves the
// file there as it was: a tempo the tempo track cannot hold, a node of another
// kind there, and a tempo or unknown node in a track node (which writes only
// MIDI and meta events); a usable tempo in the tempo track node is written.
TEST_F(PatternSaving, ASaveCountsEveryNodeItCannotWrite) {
    using namespace pattern_saving;
    const auto note = [] { return std::make_shared<MidiNoteEvent>(0.0, 0.5f, 0, 60, 100, 0); };
    struct Case {
        const char* name;
        std::shared_ptr<EventNode> tempoTrackNode; // into the tree's tempo track node
        std::shared_ptr<EventNode> trackNode;      // into track node 0
        bool written;
    };
    const Case cases[] = {
        {"a tempo at beat -1", tempoNode(-1.0, 100.0), nullptr, false},
        {"a tempo at beat NaN", tempoNode(std::nan(""), 100.0), nullptr, false},
        {"a tempo of 0 bpm", tempoNode(0.0, 0.0), nullptr, false},
        {"a tempo of -60 bpm", tempoNode(0.0, -60.0), nullptr, false},
        {"a tempo of NaN bpm", tempoNode(0.0, std::nan("")), nullptr, false},
        {"a note in the tempo track node", note(), nullptr, false},
        {"an unknown node in a track node", nullptr, std::make_shared<UnknownEvent>(), false},
        {"a tempo in a track node", nullptr, tempoNode(1.0, 100.0), false},
        {"a tempo of 100 bpm at beat 1", tempoNode(1.0, 100.0), nullptr, true},
    };
    const auto original = folder / "original.mid";
    ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(
        original, smf::file(0, 96, {at(0, {0x90, 0x3C, 0x64}) + at(96, {0x80, 0x3C, 0x00}) + kEnd})));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tree = MIDISequence::create();
        tree->create(16);
        const auto pattern = MIDIPattern::create();
        pattern->setSequenceNode(SequenceNode::create(1));
        for (const auto& [name, sequence] :
             {std::pair<const char*, std::shared_ptr<MIDISequence>>{"tree", tree}, {"pattern", pattern}}) {
            SCOPED_TRACE(name);
            const auto nodes = sequence->getSequenceNode();
            nodes->getTrack(0)->addEvent(note());
            if (c.tempoTrackNode)
                nodes->getTempoTrack()->addEvent(c.tempoTrackNode);
            if (c.trackNode)
                nodes->getTrack(0)->addEvent(c.trackNode);
            std::filesystem::copy_file(original, file, std::filesystem::copy_options::overwrite_existing);
            if (sequence == tree)
                tree->sequenceNodeToMusicSequence();
            EXPECT_EQ(sequence->saveToFile(file), c.written);
            EXPECT_EQ(readBytes(file) == readBytes(original), !c.written) << "the file before stays when refused";
            if (c.written) {
                EXPECT_EQ(playedOfKind(file, "set_tempo"), std::vector<std::string>{"480 set_tempo tempo=600000"});
            }
            forget();
        }
    }
}

// A pattern written from a pattern node with a node it refuses does not save;
// written again without it, it saves what the node holds, as mido reads it.
TEST_F(PatternSaving, APatternWrittenFromAPatternNodeSavesOnceTheRefusedNodeIsGone) {
    using namespace pattern_saving;
    const auto pattern = MIDIPattern::create();
    const auto node = std::make_shared<PatternNode>();
    node->addEvent(std::make_shared<MidiNoteEvent>(0.0, 0.5f, 0, 60, 100, 0));
    const auto refused = std::make_shared<MidiNoteEvent>(0.0, 0.5f, 16, 61, 100, 0);
    node->addEvent(refused);
    pattern->patternNodeToMusicTrack(node, pattern->musicTrack());
    EXPECT_FALSE(pattern->saveToFile(file));
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_TRUE(node->removeEvent(refused));
    pattern->patternNodeToMusicTrack(node, pattern->musicTrack());
    ASSERT_TRUE(pattern->saveToFile(file));
    EXPECT_EQ(playedOfKind(file, "note_on"), std::vector<std::string>{"0 note_on channel=0 note=60 velocity=100"});
    forget();
}

#include "platform/foundation/FileManager.h"
#include "platform/midi/MusicSequenceFile.h"
#include "tests/platform/midi/MusicTestSupport.h"
#include "tests/platform/midi/StandardMIDIFileBytes.h"
#include "platform/foundation/Console.h"
#include "tests/support/MidoScript.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <tuple>

using namespace music_test;

namespace {

// Runs the mido script; its output lines, or a failed test.
std::vector<std::string> runMido(const std::string& arguments) {
    return test_support::runMidoScript("tests/platform/midi/check_with_mido.py", arguments);
}

void expectLines(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    for (const std::string& line : wanted)
        EXPECT_TRUE(std::find(lines.begin(), lines.end(), line) != lines.end()) << "missing: " << line;
}

} // namespace

TEST(MidoCrossCheck, OurFilesGiveTheExpectedTicksTempoAndTracks) {
    test_support::TemporaryFolder folder;
    MusicSequence sequence = newSequence(2);
    ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempoTrackOf(sequence), 0.0, 120.0), noErr);
    const MIDINoteMessage note{3, 60, 90, 40, 1.5f};
    ASSERT_EQ(MusicTrackNewMIDINoteEvent(trackAt(sequence, 0), 4.0, &note), noErr);
    Record sysex = Record::raw({0xF0, 0x43, 0x12, 0x00, 0xF7});
    ASSERT_EQ(MusicTrackNewMIDIRawDataEvent(trackAt(sequence, 0), 0.5, sysex.as<MIDIRawData>()), noErr);
    const MIDIChannelMessage control{0xB1, 7, 100, 0}, again{0xB1, 10, 64, 0};
    ASSERT_EQ(MusicTrackNewMIDIChannelEvent(trackAt(sequence, 1), 1.0, &control), noErr);
    ASSERT_EQ(MusicTrackNewMIDIChannelEvent(trackAt(sequence, 1), 1.0, &again), noErr); // running status
    const auto path = folder / "ours.mid";
    ASSERT_EQ(MusicSequenceFileCreate(sequence, path, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0),
              noErr);

    expectLines(runMido("dump '" + path.string() + "'"),
                {"format 1", "ticks 480", "tracks 3", "0 0 set_tempo tempo=500000", "0 0 end_of_track",
                 "1 240 sysex data=[67, 18, 0]", "1 1920 note_on channel=3 note=60 velocity=90",
                 "1 2640 note_off channel=3 note=60 velocity=40", "1 2640 end_of_track",
                 "2 480 control_change channel=1 control=7 value=100", "2 480 control_change channel=1 control=10 value=64",
                 "2 480 end_of_track"});
}

TEST(MidoCrossCheck, AMultiTrackFileMidoWritesLoadsAtTheExpectedBeats) {
    test_support::TemporaryFolder folder;
    const auto path = folder / "theirs.mid";
    runMido("write '" + path.string() + "'");
    keepAsSeed("mido", *platform::FileManager::defaultManager().readBytes(path));
    MusicSequence sequence = newSequence(0);
    ASSERT_EQ(MusicSequenceFileLoad(sequence, path, kMusicSequenceFile_MIDIType, kMusicSequenceLoadSMF_PreserveTracks), noErr);

    UInt32 count = 0;
    ASSERT_EQ(MusicSequenceGetTrackCount(sequence, &count), noErr);
    ASSERT_EQ(count, 2u);
    // The conductor chunk, its time signature with it, is the tempo track.
    const auto tempo = eventsOf(tempoTrackOf(sequence));
    ASSERT_EQ(tempo.size(), 3u);
    EXPECT_EQ(tempo[0], (StoredEvent{0.0, kMusicEventType_ExtendedTempo, bytesOf(ExtendedTempoEvent{120.0})}));
    EXPECT_EQ(tempo[1].type, kMusicEventType_Meta);
    EXPECT_EQ(tempo[2], (StoredEvent{2.0, kMusicEventType_ExtendedTempo, bytesOf(ExtendedTempoEvent{60.0})}));
    double seconds = 0;
    ASSERT_EQ(MusicSequenceGetSecondsForBeats(sequence, 4.0, &seconds), noErr);
    EXPECT_DOUBLE_EQ(seconds, 3.0);

    const auto lead = eventsOf(trackAt(sequence, 0));
    std::vector<std::pair<double, MusicEventType>> kinds;
    for (const auto& e : lead) kinds.emplace_back(e.time, e.type);
    EXPECT_EQ(kinds, (std::vector<std::pair<double, MusicEventType>>{
                         {0.0, kMusicEventType_Meta}, {0.5, kMusicEventType_MIDIRawData},
                         {0.5, kMusicEventType_MIDIChannelMessage}, {1.0, kMusicEventType_MIDINoteMessage},
                         {4.0, kMusicEventType_MIDINoteMessage}}));
    Record sysex = Record::raw({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    EXPECT_EQ(lead[1].bytes, sysex.content());
    EXPECT_EQ(lead[3].bytes, bytesOf(MIDINoteMessage{1, 60, 90, 30, 1.0f}));
    EXPECT_EQ(lead[4].bytes, bytesOf(MIDINoteMessage{1, 62, 80, 0, 0.5f}));

    const auto bass = eventsOf(trackAt(sequence, 1));
    ASSERT_EQ(bass.size(), 2u);
    EXPECT_EQ(bass[1], (StoredEvent{4.0, kMusicEventType_MIDINoteMessage, bytesOf(MIDINoteMessage{2, 36, 100, 0, 2.0f})}));
    double length = 0;
    ASSERT_EQ(MusicTrackGetLength(trackAt(sequence, 1), &length), noErr);
    EXPECT_EQ(length, 7.0);
}

namespace {

using Bytes = std::vector<std::uint8_t>;

using smf::at;
using smf::meta;
using smf::operator+;

const Bytes kEnd = {0xFF, 0x2F, 0x00};

// Every track's events of a sequence, the tempo track first.
std::vector<std::vector<StoredEvent>> contents(const MusicSequence& sequence) {
    std::vector<std::vector<StoredEvent>> tracks{eventsOf(tempoTrackOf(sequence))};
    UInt32 count = 0;
    EXPECT_EQ(MusicSequenceGetTrackCount(sequence, &count), noErr);
    for (UInt32 i = 0; i < count; ++i) tracks.push_back(eventsOf(trackAt(sequence, i)));
    return tracks;
}

std::vector<std::string> without(std::vector<std::string> lines, const std::vector<std::string>& left) {
    for (const std::string& line : left) {
        const auto found = std::find(lines.begin(), lines.end(), line);
        EXPECT_NE(found, lines.end()) << "not there: " << line;
        if (found != lines.end()) lines.erase(found);
    }
    return lines;
}

} // namespace

// A song loaded and saved with nothing edited keeps each chunk's events, in
// their order, with its end-of-track tick, as the project and mido read it.
TEST(MidoCrossCheck, AFileLoadedAndSavedKeepsEveryChunk) {
    const Bytes gmReset{0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    const Bytes fullConductor =
        at(0, meta(0x03, {'S', 'o', 'n', 'g'})) + at(0, meta(0x54, {0x60, 0, 3, 0, 0})) +
        at(0, meta(0x58, {3, 2, 24, 8})) + at(0, meta(0x59, {0xFE, 0})) + at(0, meta(0x51, {0x07, 0xA1, 0x20})) +
        at(0, meta(0x01, {'h', 'i'})) + at(0, meta(0x7F, {0x00, 0x00, 0x41, 0x01})) + at(0, gmReset) +
        at(0, {0xB0, 0x79, 0x00}) + at(192, meta(0x06, {'V', '1'})) + at(192, meta(0x51, {0x0F, 0x42, 0x40})) +
        at(0, meta(0x58, {4, 2, 24, 8})) + at(384, kEnd);
    const Bytes lead = at(0, meta(0x03, {'L', 'e', 'a', 'd'})) + at(0, {0xC0, 0x05}) + at(0, {0x90, 0x3C, 0x40}) +
                       at(96, {0x80, 0x3C, 0x00}) + at(96, kEnd);
    const Bytes drums = at(0, {0x99, 0x24, 0x64}) + at(48, {0x89, 0x24, 0x00}) + at(0, {0x99, 0x26, 0x64}) +
                        at(48, {0x89, 0x26, 0x00}) + at(0, kEnd);
    // Two tempi 2^28 + 200 ticks apart, a marker between them.
    const Bytes longConductor = at(0, meta(0x51, {0x07, 0xA1, 0x20})) + at(1u << 27, meta(0x06, {'B'})) +
                                at((1u << 27) + 200, meta(0x51, {0x0F, 0x42, 0x40})) + at(0, kEnd);
    const Bytes unpaired = at(0, {0x80, 0x3C, 0x00}) + at(0, {0x90, 0x3E, 0x40}) + at(0, {0x90, 0x40, 0x40}) +
                           at(96, {0x80, 0x3E, 0x00}) + at(96, {0xB0, 0x07, 0x64}) + at(96, kEnd);
    const Bytes escapedStart = at(0, {0xF7, 0x03, 0xF0, 0x7E, 0xF7}) + at(10, {0xF0, 0x02, 0x43, 0xF7}) + at(0, kEnd);
    // Two note-offs that end nothing, each all that bridges a silence longer than a delta time.
    const Bytes bridged = at(0, {0x90, 0x3C, 0x40}) + at(96, {0x80, 0x3C, 0x00}) + at(0x0FFFFFFF, {0x80, 0x3D, 0x00}) +
                          at(0x0FFFFFFF, {0x90, 0x3E, 0x00}) + at(0x0FFFFFFF, {0xB0, 0x07, 0x64}) + at(0, kEnd);
    // The common form: a note ended by a note-on of velocity 0 in running
    // status, beside one ended by a note-off and one ended so after a meta.
    const Bytes velocityZero = at(0, {0x90, 0x26, 0x40}) + at(48, {0x26, 0x00}) + at(0, {0x28, 0x40}) +
                               at(48, {0x80, 0x28, 0x00}) + at(0, {0x90, 0x2A, 0x40}) +
                               at(24, meta(0x06, {'M'})) + at(24, {0x90, 0x2A, 0x00}) + at(0, kEnd);

    struct Case {
        const char* name;
        Bytes file;
        bool sameBytes;                   // written back byte for byte
        std::vector<std::string> left;    // mido lines the save leaves out
        std::vector<std::string> added;   // mido lines the save adds
        std::vector<std::string> warned;  // in the load's warning lines
    };
    const Case cases[] = {
        {"a full conductor", smf::file(1, 96, {fullConductor, lead, drums}), true, {}, {}, {}},
        {"a conductor gap over 2^28 ticks bridged by a marker", smf::file(1, 96, {longConductor, lead}), true, {}, {}, {}},
        {"format 1 of one chunk, its gap bridged by a marker", smf::file(1, 96, {longConductor}), true, {}, {}, {}},
        {"stray note-offs and unended notes",
         smf::file(1, 96, {at(0, meta(0x51, {0x07, 0xA1, 0x20})) + at(0, kEnd), unpaired}),
         false,
         {"1 0 note_off channel=0 note=60 velocity=0"},
         {"1 288 note_off channel=0 note=64 velocity=0"},
         {"1 note-off ending no sounding note, left out (key 60 on channel 0 at tick 0)", "at tick 0 is never ended"}},
        {"an escaped packet starting with 0xF0", smf::file(0, 96, {escapedStart}), true, {}, {}, {}},
        {"note-offs that bridge silences", smf::file(0, 96, {bridged}), false, {}, {},
         {"2 note-offs ending no sounding note, kept"}},
        {"note-offs written as note-ons of velocity 0, in running status", smf::file(0, 96, {velocityZero}), true, {},
         {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keepAsSeed(std::string("kept-chunks-") + c.name, c.file);
        test_support::TemporaryFolder folder;
        const auto original = folder / "original.mid", written = folder / "written.mid";
        ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(original, c.file));
        MusicSequence sequence = newSequence(0);
        {
            platform::ScopedConsoleCapture capture;
            ASSERT_EQ(MusicSequenceFileLoad(sequence, original, kMusicSequenceFile_MIDIType, 0), noErr);
            const auto lines = capture.errorLines();
            EXPECT_EQ(lines.size(), c.warned.size());
            for (const std::string& warning : c.warned)
                EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                        [&](const std::string& line) { return line.find(warning) != std::string::npos; }))
                    << "no warning " << warning;
        }
        const OSStatus saved =
            MusicSequenceFileCreate(sequence, written, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0);
        EXPECT_EQ(saved, noErr);
        if (saved != noErr) continue;

        MusicSequence again = newSequence(0);
        platform::ScopedConsoleCapture quiet;
        ASSERT_EQ(MusicSequenceFileLoad(again, written, kMusicSequenceFile_MIDIType, 0), noErr);
        EXPECT_EQ(contents(again), contents(sequence));
        EXPECT_EQ(without(runMido("dump '" + written.string() + "'"), c.added),
                  without(runMido("dump '" + original.string() + "'"), c.left));
        if (c.sameBytes) {
            EXPECT_EQ(platform::FileManager::defaultManager().readBytes(written).value_or(Bytes{}), c.file);
        }
    }
}

// The conductor's events stay with the tempo track: a range edit of the first
// music track leaves the song's name and signatures where they were.
TEST(MidoCrossCheck, ARangeEditOfTheFirstTrackLeavesTheConductorAlone) {
    const Bytes conductor = at(0, meta(0x03, {'S', 'o', 'n', 'g'})) + at(0, meta(0x58, {3, 2, 24, 8})) +
                            at(0, meta(0x51, {0x07, 0xA1, 0x20})) + at(0, kEnd);
    const Bytes lead = at(0, {0x90, 0x3C, 0x40}) + at(96, {0x80, 0x3C, 0x00}) + at(0, kEnd);
    MusicSequence sequence = newSequence(0);
    ASSERT_EQ(MusicSequenceFileLoadData(sequence, smf::file(1, 96, {conductor, lead}), kMusicSequenceFile_MIDIType, 0),
              noErr);
    const auto tempo = eventsOf(tempoTrackOf(sequence));
    ASSERT_EQ(tempo.size(), 3u);
    ASSERT_EQ(MusicTrackMoveEvents(trackAt(sequence, 0), 0.0, 1.0, 2.0), noErr);
    EXPECT_EQ(eventsOf(tempoTrackOf(sequence)), tempo);
    EXPECT_EQ(timesOf(trackAt(sequence, 0)), std::vector<double>{2.0});
}

// An end-of-track made in a track ends its chunk there; one that events
// follow cannot, and the save says so.
TEST(MidoCrossCheck, AnEndOfTrackMadeInATrackEndsItsChunk) {
    test_support::TemporaryFolder folder;
    MusicSequence sequence = newSequence(1);
    const MIDINoteMessage note{0, 60, 90, 0, 1.0f};
    ASSERT_EQ(MusicTrackNewMIDINoteEvent(trackAt(sequence, 0), 0.0, &note), noErr);
    Record end = Record::meta(0x2F, {});
    ASSERT_EQ(MusicTrackNewMetaEvent(trackAt(sequence, 0), 4.0, end.as<MIDIMetaEvent>()), noErr);
    const auto path = folder / "ended.mid";
    {
        platform::ScopedConsoleCapture capture;
        ASSERT_EQ(MusicSequenceFileCreate(sequence, path, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0),
                  noErr);
        EXPECT_TRUE(capture.errorLines().empty());
    }
    expectLines(runMido("dump '" + path.string() + "'"), {"1 480 note_off channel=0 note=60 velocity=0", "1 1920 end_of_track"});

    ASSERT_EQ(MusicTrackNewMIDINoteEvent(trackAt(sequence, 0), 6.0, &note), noErr);
    platform::ScopedConsoleCapture capture;
    ASSERT_EQ(MusicSequenceFileCreate(sequence, path, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0),
              noErr);
    ASSERT_EQ(capture.errorLines().size(), 1u);
    EXPECT_NE(capture.errorLines()[0].find("end-of-track"), std::string::npos) << capture.errorLines()[0];
    expectLines(runMido("dump '" + path.string() + "'"), {"1 2880 note_on channel=0 note=60 velocity=90", "1 3360 end_of_track"});
}

// A silence longer than a delta time holds, bridged only by a note-off that
// ends nothing: the reader keeps that note-off, so the file can be written.
TEST(MidoCrossCheck, ALongSilenceBridgedByAStrayNoteOffIsWrittenBack) {
    using smf::at;
    using smf::operator+;
    test_support::TemporaryFolder folder;
    const smf::Bytes body = at(0, {0x90, 0x3C, 0x40}) + at(96, {0x80, 0x3C, 0x00}) + at(0x0FFFFFFF, {0x80, 0x3D, 0x00}) +
                            at(0x0FFFFFFF, {0x90, 0x3E, 0x40}) + at(96, {0x80, 0x3E, 0x00}) + at(0, {0x80, 0x3F, 0x00}) +
                            at(0, {0xFF, 0x2F, 0x00});
    const smf::Bytes file = smf::file(0, 96, {body});
    keepAsSeed("stray-note-off-bridging", file);
    MusicSequence sequence = newSequence(0);
    {
        platform::ScopedConsoleCapture capture;
        ASSERT_EQ(MusicSequenceFileLoadData(sequence, file, kMusicSequenceFile_MIDIType,
                                            kMusicSequenceLoadSMF_PreserveTracks),
                  noErr);
        EXPECT_FALSE(capture.errorLines().empty()); // the stray note-offs are named
    }
    const auto original = folder / "original.mid", written = folder / "written.mid";
    ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(original, file));
    ASSERT_EQ(MusicSequenceFileCreate(sequence, written, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0),
              noErr);
    auto lines = runMido("dump '" + written.string() + "'");
    // The note-off that bridges nothing stays out.
    auto wanted = runMido("dump '" + original.string() + "'");
    wanted.erase(std::remove(wanted.begin(), wanted.end(), "0 536871102 note_off channel=0 note=63 velocity=0"),
                 wanted.end());
    EXPECT_EQ(lines, wanted);

    // Past the last event a chunk without an end-of-track has ended: nothing there needs bridging.
    const smf::Bytes trailing =
        smf::file(0, 96, {at(0, {0x90, 0x3C, 0x40}) + at(96, {0x80, 0x3C, 0x00}) + at(0x0FFFFFFF, {0x80, 0x3D, 0x00}) +
                          at(77, {0x80, 0x3E, 0x00})});
    keepAsSeed("stray-note-offs-after-the-last-event", trailing);
    platform::ScopedConsoleCapture capture;
    MusicSequence again = newSequence(0);
    ASSERT_EQ(MusicSequenceFileLoadData(again, trailing, kMusicSequenceFile_MIDIType, kMusicSequenceLoadSMF_PreserveTracks),
              noErr);
    ASSERT_EQ(MusicSequenceFileCreate(again, written, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0),
              noErr);
    EXPECT_EQ(runMido("dump '" + written.string() + "'"),
              (std::vector<std::string>{"format 0", "ticks 96", "tracks 1", "0 0 note_on channel=0 note=60 velocity=64",
                                        "0 96 note_off channel=0 note=60 velocity=0", "0 96 end_of_track"}));
}

// A note too long for its 32-bit duration to give its tick back still ends
// its chunk where the file ended it.
TEST(MidoCrossCheck, ALongNoteKeepsItsChunksEnd) {
    using smf::at;
    using smf::operator+;
    test_support::TemporaryFolder folder;
    // Lengths whose duration in beats a float rounds up.
    for (const auto& [division, ticks] : {std::pair<std::uint16_t, std::uint32_t>{96, 0x0FFFFFFF}, {1, 0x01000007}}) {
        SCOPED_TRACE(ticks);
        const smf::Bytes file =
            smf::file(0, division, {at(0, {0x90, 0x3C, 0x40}) + at(ticks, {0x80, 0x3C, 0x00}) + at(0, {0xFF, 0x2F, 0x00})});
        const auto original = folder / "original.mid", written = folder / "written.mid";
        ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(original, file));
        MusicSequence sequence = newSequence(0);
        ASSERT_EQ(MusicSequenceFileLoad(sequence, original, kMusicSequenceFile_MIDIType,
                                        kMusicSequenceLoadSMF_PreserveTracks),
                  noErr);
        ASSERT_EQ(MusicSequenceFileCreate(sequence, written, kMusicSequenceFile_MIDIType,
                                          kMusicSequenceFileFlags_EraseFile, 0),
                  noErr);
        EXPECT_EQ(runMido("dump '" + written.string() + "'"), runMido("dump '" + original.string() + "'"));
    }
}

// A format 1 file of no chunks, filled and saved: the tempo goes to a conductor
// chunk of its own ahead of the track's, as format 1 keeps it.
TEST(MidoCrossCheck, AFormatOneFileOfNoChunksFilledAndSavedKeepsItsConductor) {
    test_support::TemporaryFolder folder;
    MusicSequence sequence = newSequence(0);
    ASSERT_EQ(MusicSequenceFileLoadData(sequence, smf::file(1, 96, {}), kMusicSequenceFile_MIDIType, 0), noErr);
    MusicTrack track;
    ASSERT_EQ(MusicSequenceNewTrack(sequence, &track), noErr);
    const MIDINoteMessage note{0, 60, 90, 0, 1.0f};
    ASSERT_EQ(MusicTrackNewMIDINoteEvent(track, 0.0, &note), noErr);
    ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempoTrackOf(sequence), 0.0, 90.0), noErr);
    const auto path = folder / "filled.mid";
    ASSERT_EQ(MusicSequenceFileCreate(sequence, path, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0),
              noErr);
    EXPECT_EQ(runMido("dump '" + path.string() + "'"),
              (std::vector<std::string>{"format 1", "ticks 96", "tracks 2", "0 0 set_tempo tempo=666667",
                                        "0 0 end_of_track", "1 0 note_on channel=0 note=60 velocity=90",
                                        "1 96 note_off channel=0 note=60 velocity=0", "1 96 end_of_track"}));
}

// Two chunks whose channel-0 events at tick 0 merge into one track: the second
// chunk's first event ranks below the first chunk's later ones, yet a save
// writes them after, in the order a player merging the chunks takes them.
TEST(MidoCrossCheck, EventsOfOneTickFromTwoChunksKeepTheChunksOrder) {
    test_support::TemporaryFolder folder;
    const Bytes first = at(0, {0xB0, 7, 100}) + at(0, {0xB0, 10, 64}) + at(0, {0xB0, 91, 20}) + at(0, kEnd);
    const Bytes second = at(0, {0xB0, 11, 127}) + at(0, kEnd);
    const Bytes song = smf::file(1, 96, {first, second});
    keepAsSeed("one-tick-across-two-chunks", song);
    const auto original = folder / "original.mid", written = folder / "written.mid";
    ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(original, song));
    MusicSequence sequence = newSequence(0);
    ASSERT_EQ(MusicSequenceFileLoad(sequence, original, kMusicSequenceFile_MIDIType, kMusicSequenceLoadSMF_ChannelsToTracks),
              noErr);
    ASSERT_EQ(MusicSequenceFileCreate(sequence, written, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0),
              noErr);
    const auto merged = runMido("merged '" + original.string() + "'");
    ASSERT_EQ(merged.size(), 4u);
    EXPECT_EQ(runMido("merged '" + written.string() + "'"), merged);
}

// Set-tempos and controllers of a beat's first two ticks, spread over three
// chunks (mido writes the file), saved at 96 ticks a beat, where all fall on
// tick 0: each chunk holds its events in the order its track shows them, a
// format-0 chunk the tempo track's and the track's in time order, and the
// tempo the sequence changes to last holds, as mido plays the file and as the
// project reads it back: beat 100 comes at 50 s (at 50.0002 s in the sequence,
// whose 600 000 us hold for its first tick of 480).
TEST(MidoCrossCheck, ASaveAtACoarserResolutionKeepsEachTracksOrderAndTheTempoInForce) {
    test_support::TemporaryFolder folder;
    const auto original = folder / "spread.mid";
    runMido("spread '" + original.string() + "'");
    const Bytes song = platform::FileManager::defaultManager().readBytes(original).value_or(Bytes{});
    keepAsSeed("tempi-and-controllers-spread-over-three-chunks", song);
    struct Case {
        const char* name;
        MusicSequenceLoadFlags flags;
        bool formatZero;                      // the first music track disposed of, saved as format 0
        std::vector<std::string> saved;       // mido's lines of the save, but for its ends of track
        std::vector<std::string> warned;      // in the save's lines
    };
    const Case cases[] = {
        {"channels to tracks", kMusicSequenceLoadSMF_ChannelsToTracks, false,
         {"format 1", "ticks 96", "tracks 17", "0 0 set_tempo tempo=600000", "0 0 set_tempo tempo=500000",
          "1 0 control_change channel=0 control=2 value=20", "1 0 control_change channel=0 control=1 value=10"},
         {}},
        {"tracks kept", kMusicSequenceLoadSMF_PreserveTracks, false,
         {"format 1", "ticks 96", "tracks 3", "0 0 set_tempo tempo=500000",
          "1 0 control_change channel=0 control=1 value=10", "2 0 control_change channel=0 control=2 value=20"},
         {"chunk 3: 1 set-tempo event left out, as it would hold in the place of a later change of tempo written "
          "before it on its tick (600000 us at tick 0)"}},
        {"format 0", kMusicSequenceLoadSMF_PreserveTracks, true,
         {"format 0", "ticks 96", "tracks 1", "0 0 control_change channel=0 control=2 value=20",
          "0 0 set_tempo tempo=600000", "0 0 set_tempo tempo=500000"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MusicSequence sequence = newSequence(0);
        ASSERT_EQ(MusicSequenceFileLoadData(sequence, song, kMusicSequenceFile_MIDIType, c.flags), noErr);
        if (c.formatZero) {
            ASSERT_EQ(MusicSequenceDisposeTrack(sequence, trackAt(sequence, 0)), noErr);
            ASSERT_EQ(MusicSequenceFileSetFormat(sequence, 0), noErr);
        }
        double before = 0;
        ASSERT_EQ(MusicSequenceGetSecondsForBeats(sequence, 100.0, &before), noErr);
        ASSERT_NEAR(before, 50.0 + 0.1 / 480, 1e-9);

        const auto path = folder / "coarser.mid";
        {
            platform::ScopedConsoleCapture capture;
            ASSERT_EQ(MusicSequenceFileCreate(sequence, path, kMusicSequenceFile_MIDIType,
                                              kMusicSequenceFileFlags_EraseFile, 96),
                      noErr);
            const auto lines = capture.errorLines();
            EXPECT_EQ(lines.size(), c.warned.size()) << (lines.empty() ? "" : lines.front());
            for (const std::string& warning : c.warned)
                EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                        [&](const std::string& line) { return line.find(warning) != std::string::npos; }))
                    << "no warning " << warning;
        }
        auto dumped = runMido("dump '" + path.string() + "'");
        std::erase_if(dumped, [](const std::string& line) { return line.ends_with("end_of_track"); });
        EXPECT_EQ(dumped, c.saved);
        EXPECT_EQ(runMido("seconds 100 '" + path.string() + "'").back(), "0 0 100 50.000000000");

        MusicSequence again = newSequence(0);
        ASSERT_EQ(MusicSequenceFileLoad(again, path, kMusicSequenceFile_MIDIType, kMusicSequenceLoadSMF_PreserveTracks),
                  noErr);
        double after = 0;
        ASSERT_EQ(MusicSequenceGetSecondsForBeats(again, 100.0, &after), noErr);
        EXPECT_DOUBLE_EQ(after, 50.0) << "read back";
    }
}

// Note-offs that end no note of their own chunk are kept where a silence would
// otherwise outlast a delta time; merged by channel into a track where a note of
// their key sounds, they would end that note there once saved: the save leaves
// them out and says so in one line with their count, and the note keeps its end
// as mido reads the file.
TEST(MidoCrossCheck, StrayNoteOffsMergedIntoASoundingNoteAreLeftOutWithOneCountedLine) {
    constexpr std::uint32_t kLongest = 0x0FFFFFFF;
    test_support::TemporaryFolder folder;
    const Bytes first = at(0, {0x90, 60, 90}) + at(kLongest, {0xB0, 1, 0}) + at(kLongest, {0xB0, 1, 1}) +
                        at(200, {0x80, 60, 0}) + at(0, kEnd);
    const Bytes second = at(96, {0x80, 60, 0}) + at(kLongest, {0x80, 60, 0}) + at(kLongest, {0x90, 60, 0}) +
                         at(kLongest, {0xB0, 7, 100}) + at(0, kEnd);
    const Bytes song = smf::file(1, 96, {first, second});
    keepAsSeed("stray-note-offs-merged-into-a-note", song);
    const auto original = folder / "original.mid", written = folder / "written.mid";
    ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(original, song));
    MusicSequence sequence = newSequence(0);
    {
        platform::ScopedConsoleCapture quiet;
        ASSERT_EQ(MusicSequenceFileLoad(sequence, original, kMusicSequenceFile_MIDIType,
                                        kMusicSequenceLoadSMF_ChannelsToTracks),
                  noErr);
    }
    platform::ScopedConsoleCapture console;
    ASSERT_EQ(MusicSequenceFileCreate(sequence, written, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0),
              noErr);
    EXPECT_EQ(console.errorLines(),
              std::vector<std::string>{"MIDI file: chunk 2: 3 note-offs ending no note of their own, left out: each "
                                       "falls inside a sounding note of its key, which it would end there (the first: "
                                       "key 60 on channel 0 at tick 96)"});
    auto lines = runMido("dump '" + written.string() + "'");
    std::erase_if(lines, [](const std::string& line) { return !line.starts_with("1 "); }); // channel 0's track
    EXPECT_EQ(lines, (std::vector<std::string>{"1 0 note_on channel=0 note=60 velocity=90",
                                               "1 268435455 control_change channel=0 control=1 value=0",
                                               "1 536870910 control_change channel=0 control=1 value=1",
                                               "1 536871110 note_off channel=0 note=60 velocity=0",
                                               "1 805306461 control_change channel=0 control=7 value=100",
                                               "1 805306461 end_of_track"}));
}

// An event read from a file and moved, or copied into its own track, to a tick
// where other read events stand shows after them in its track, and is saved
// there: it lets go of the place it had in the file. Judged by mido against the
// order the track shows.
TEST(MidoCrossCheck, AnEventMovedAmongReadOnesIsSavedWhereTheTrackShowsIt) {
    test_support::TemporaryFolder folder;
    const Bytes lead = at(0, {0xB0, 7, 100}) + at(96, {0xC0, 5}) + at(0, {0x90, 60, 90}) + at(96, {0x80, 60, 0}) +
                       at(0, kEnd);
    struct Case {
        const char* edit;
        OSStatus (*apply)(const MusicTrack& track);
        double beat;                       // where the controller comes to, at tick 96
        std::vector<std::string> atTick96; // mido's messages of the lead at tick 96, in file order
    };
    const Case cases[] = {
        {"move the controller to beat 1", [](const MusicTrack& t) { return MusicTrackMoveEvents(t, 0.0, 0.5, 1.0); },
         1.0,
         {"program_change channel=0 program=5", "note_on channel=0 note=60 velocity=90",
          "control_change channel=0 control=7 value=100"}},
        {"merge the controller into beat 1 of its own track",
         [](const MusicTrack& t) { return MusicTrackMerge(t, 0.0, 0.5, t, 1.0); }, 1.0,
         {"program_change channel=0 program=5", "note_on channel=0 note=60 velocity=90",
          "control_change channel=0 control=7 value=100"}},
        // Inserted just after beat 1: the events of beat 1 stay, and the copy's tick is theirs.
        {"copy-insert the controller just after beat 1 of its own track",
         [](const MusicTrack& t) { return MusicTrackCopyInsert(t, 0.0, 0.5, t, 1.001); }, 1.001,
         {"program_change channel=0 program=5", "note_on channel=0 note=60 velocity=90",
          "control_change channel=0 control=7 value=100"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        MusicSequence sequence = newSequence(0);
        ASSERT_EQ(MusicSequenceFileLoadData(sequence, smf::file(1, 96, {lead}), kMusicSequenceFile_MIDIType,
                                            kMusicSequenceLoadSMF_PreserveTracks),
                  noErr);
        const MusicTrack track = trackAt(sequence, 0);
        ASSERT_EQ(c.apply(track), noErr);
        const auto shown = eventsOf(track);
        ASSERT_GE(shown.size(), 3u);
        EXPECT_EQ(shown.back().time, c.beat);
        EXPECT_EQ(shown.back().type, kMusicEventType_MIDIChannelMessage) << "the moved controller last at its beat";

        const auto path = folder / "moved.mid";
        ASSERT_EQ(MusicSequenceFileCreate(sequence, path, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0),
                  noErr);
        std::vector<std::string> atTick96;
        for (const std::string& line : runMido("dump '" + path.string() + "'"))
            if (line.starts_with("0 96 ") && !line.ends_with("end_of_track") && line.find("note_off") == std::string::npos)
                atTick96.push_back(line.substr(5));
        EXPECT_EQ(atTick96, c.atTick96);
    }
}

namespace {

// mido's words for a channel event, a note's start or a set-tempo, as check_with_mido.py prints them.
std::string midoWords(const StoredEvent& event) {
    if (event.type == kMusicEventType_MIDINoteMessage) {
        MIDINoteMessage note;
        std::memcpy(&note, event.bytes.data(), sizeof note);
        return "note_on channel=" + std::to_string(note.channel) + " note=" + std::to_string(note.note) +
               " velocity=" + std::to_string(note.velocity);
    }
    if (event.type == kMusicEventType_MIDIChannelMessage) {
        MIDIChannelMessage message;
        std::memcpy(&message, event.bytes.data(), sizeof message);
        const std::string channel = "channel=" + std::to_string(message.status & 0x0F);
        if ((message.status & 0xF0) == 0xC0) return "program_change " + channel + " program=" + std::to_string(message.data1);
        if ((message.status & 0xF0) == 0xB0)
            return "control_change " + channel + " control=" + std::to_string(message.data1) +
                   " value=" + std::to_string(message.data2);
    }
    if (event.type == kMusicEventType_ExtendedTempo) {
        ExtendedTempoEvent tempo;
        std::memcpy(&tempo, event.bytes.data(), sizeof tempo);
        return "set_tempo tempo=" + std::to_string(std::llround(60e6 / tempo.bpm));
    }
    return "unnamed type " + std::to_string(event.type);
}

// The tracks of a sequence, the tempo track first: their rank among changes of one beat.
std::vector<MusicTrack> tracksByRank(const MusicSequence& sequence) {
    std::vector<MusicTrack> tracks{tempoTrackOf(sequence)};
    UInt32 count = 0;
    EXPECT_EQ(MusicSequenceGetTrackCount(sequence, &count), noErr);
    for (UInt32 i = 0; i < count; ++i) tracks.push_back(trackAt(sequence, i));
    return tracks;
}

// The chunks a save writes a sequence's tracks in, by rank (the tempo track 0,
// track i i + 1), and the timelines their set-tempos hold on: format 1 a chunk
// a track, format 0 one chunk, both one timeline; format 2 the tempo track's
// events in the first track's chunk, each chunk a pattern on a timeline of its own.
struct SaveLayout {
    std::uint16_t format = 1;
    std::size_t chunkOf(std::size_t rank) const {
        if (format == 0) return 0;
        return format == 2 ? std::max<std::size_t>(rank, 1) - 1 : rank;
    }
    std::size_t timelineOf(std::size_t rank) const { return format == 2 ? chunkOf(rank) : 0; }
};

// A set-tempo event of a sequence. Of those at one beat the one of the latest
// track holds, of one track the last: sorted by (beat, rank, position), the
// last of a beat holds.
struct TempoChange {
    double beat;
    std::size_t rank;     // its track's: the tempo track 0, track i i + 1
    std::size_t position; // in its track
    double bpm;
    std::size_t timeline; // that of its chunk, as a save lays it
};

std::vector<TempoChange> tempoChangesOf(const MusicSequence& sequence, SaveLayout layout = {}) {
    std::vector<TempoChange> changes;
    const auto tracks = tracksByRank(sequence);
    for (std::size_t rank = 0; rank < tracks.size(); ++rank) {
        const auto events = eventsOf(tracks[rank]);
        for (std::size_t position = 0; position < events.size(); ++position) {
            if (events[position].type != kMusicEventType_ExtendedTempo) continue;
            ExtendedTempoEvent tempo;
            std::memcpy(&tempo, events[position].bytes.data(), sizeof tempo);
            changes.push_back({events[position].time, rank, position, tempo.bpm, layout.timelineOf(rank)});
        }
    }
    std::sort(changes.begin(), changes.end(), [](const TempoChange& a, const TempoChange& b) {
        return std::tie(a.beat, a.rank, a.position) < std::tie(b.beat, b.rank, b.position);
    });
    return changes;
}

long long tickOf(double beat, double ticksPerBeat) { return std::llround(beat * ticksPerBeat); }

// Of the set-tempo events a save puts on one tick of one timeline, the one the
// sequence holds last there is written last of them: those of later chunks
// (later tracks) are left out, as they would hold in its place when the file
// is read. True for those.
bool leftOutOfTheSave(const TempoChange& change, const std::vector<TempoChange>& changes, double ticksPerBeat) {
    const long long tick = tickOf(change.beat, ticksPerBeat);
    const auto last = std::find_if(changes.rbegin(), changes.rend(), [&](const TempoChange& other) {
        return other.timeline == change.timeline && tickOf(other.beat, ticksPerBeat) == tick;
    });
    return change.rank > last->rank;
}

std::vector<TempoChange> onTimeline(std::vector<TempoChange> changes, std::size_t timeline) {
    std::erase_if(changes, [&](const TempoChange& change) { return change.timeline != timeline; });
    return changes;
}

// Where beat `beat` falls, in seconds, through the changes in the order they
// hold (each at `beatOf` its beat, in seconds per beat `secondsPerBeat` its
// tempo), 120 beats a minute before the first.
double secondsThrough(const std::vector<TempoChange>& changes, double beat, auto beatOf, auto secondsPerBeat) {
    double seconds = 0.0, from = 0.0, pace = 0.5;
    for (const TempoChange& change : changes) {
        const double at = beatOf(change.beat);
        if (at >= beat) break;
        seconds += (at - from) * pace;
        from = at;
        pace = secondsPerBeat(change.bpm);
    }
    return seconds + (beat - from) * pace;
}

// Each track's events (the tempo track first) as its iterator shows them, as
// mido lines of the chunk a save at `ticksPerBeat` in `layout` writes that
// track in: "chunk tick words", a note by its start alone, and without the
// set-tempos that the save leaves out.
std::vector<std::string> shownAsSaved(const MusicSequence& sequence, double ticksPerBeat, SaveLayout layout = {}) {
    const auto changes = tempoChangesOf(sequence, layout);
    const auto tracks = tracksByRank(sequence);
    std::vector<std::string> lines;
    for (std::size_t rank = 0; rank < tracks.size(); ++rank) {
        const auto events = eventsOf(tracks[rank]);
        for (std::size_t position = 0; position < events.size(); ++position) {
            const StoredEvent& event = events[position];
            if (event.type != kMusicEventType_ExtendedTempo && event.type != kMusicEventType_MIDINoteMessage &&
                event.type != kMusicEventType_MIDIChannelMessage)
                continue; // metas and system-exclusive messages
            if (event.type == kMusicEventType_ExtendedTempo) {
                const auto change = std::find_if(changes.begin(), changes.end(), [&](const TempoChange& c) {
                    return c.rank == rank && c.position == position;
                });
                if (leftOutOfTheSave(*change, changes, ticksPerBeat)) continue;
            }
            lines.push_back(std::to_string(layout.chunkOf(rank)) + " " +
                            std::to_string(tickOf(event.time, ticksPerBeat)) + " " + midoWords(event));
        }
    }
    return lines;
}

// mido's lines of the saved events, without note ends, ends of track, metas
// other than set-tempos, and the file's header.
std::vector<std::string> savedEvents(std::vector<std::string> dumped) {
    std::erase_if(dumped, [](const std::string& line) {
        return line.find("note_off") != std::string::npos || line.ends_with("end_of_track") ||
               !std::isdigit(static_cast<unsigned char>(line[0])) ||
               (line.find(" set_tempo ") == std::string::npos && line.find(" channel=") == std::string::npos);
    });
    return dumped;
}

} // namespace

// A copy is an event made anew where it lands, whatever its time: merged at
// the time of its own events, into its own track or another, it is saved
// where its track shows it, not where the file it came from had it.
TEST(MidoCrossCheck, ACopyAtTheSameTimeIsSavedWhereTheTrackShowsIt) {
    test_support::TemporaryFolder folder;
    const Bytes conductor = at(0, meta(0x51, {0x07, 0xA1, 0x20})) + at(0, kEnd);
    struct Case {
        const char* edit;
        std::vector<Bytes> chunks; // after the conductor
        OSStatus (*apply)(const MusicSequence& sequence);
        std::vector<std::string> saved; // the tracks' order, as mido reads the save
    };
    const Case cases[] = {
        {"a track merged into itself at its own time",
         {at(0, {0xB0, 7, 100}) + at(0, {0xC0, 5}) + at(96, kEnd)},
         [](const MusicSequence& s) { return MusicTrackMerge(trackAt(s, 0), 0.0, 1.0, trackAt(s, 0), 0.0); },
         {"0 0 set_tempo tempo=500000", "1 0 control_change channel=0 control=7 value=100",
          "1 0 program_change channel=0 program=5", "1 0 control_change channel=0 control=7 value=100",
          "1 0 program_change channel=0 program=5"}},
        {"a controller merged at its time into another track",
         {at(0, {0xB0, 7, 100}) + at(96, kEnd), at(0, {0xC0, 5}) + at(0, {0xB0, 10, 64}) + at(96, kEnd)},
         [](const MusicSequence& s) { return MusicTrackMerge(trackAt(s, 0), 0.0, 1.0, trackAt(s, 1), 0.0); },
         {"0 0 set_tempo tempo=500000", "1 0 control_change channel=0 control=7 value=100",
          "2 0 program_change channel=0 program=5", "2 0 control_change channel=0 control=10 value=64",
          "2 0 control_change channel=0 control=7 value=100"}},
        {"a range of one track merged at its own beat into another",
         {at(96, {0xB0, 7, 100}) + at(96, kEnd), at(96, {0xC0, 5}) + at(0, {0x90, 60, 90}) + at(48, {0x80, 60, 0}) +
                                                     at(48, kEnd)},
         [](const MusicSequence& s) { return MusicTrackMerge(trackAt(s, 0), 1.0, 1.5, trackAt(s, 1), 1.0); },
         {"0 0 set_tempo tempo=500000", "1 96 control_change channel=0 control=7 value=100",
          "2 96 program_change channel=0 program=5", "2 96 note_on channel=0 note=60 velocity=90",
          "2 96 control_change channel=0 control=7 value=100"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        std::vector<Bytes> chunks{conductor};
        chunks.insert(chunks.end(), c.chunks.begin(), c.chunks.end());
        MusicSequence sequence = newSequence(0);
        ASSERT_EQ(MusicSequenceFileLoadData(sequence, smf::file(1, 96, chunks), kMusicSequenceFile_MIDIType,
                                            kMusicSequenceLoadSMF_PreserveTracks),
                  noErr);
        ASSERT_EQ(c.apply(sequence), noErr);
        ASSERT_EQ(shownAsSaved(sequence, 96), c.saved) << "the track shows";
        const auto path = folder / "copied.mid";
        ASSERT_EQ(MusicSequenceFileCreate(sequence, path, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0),
                  noErr);
        EXPECT_EQ(savedEvents(runMido("dump '" + path.string() + "'")), c.saved);
    }
}

// At 96 ticks a beat a tick is no binary fraction of a beat: an event moved to
// a read one's tick may stand a floating-point step before it. It is saved on
// the side of it its track shows, grouped by the tick it is written at.
TEST(MidoCrossCheck, AnEventMovedOneStepBeforeAReadOneOfItsTickIsSavedBeforeIt) {
    test_support::TemporaryFolder folder;
    const Bytes conductor = at(0, meta(0x51, {0x07, 0xA1, 0x20})) + at(0, kEnd);
    const Bytes lead = at(136, {0xB0, 7, 100}) + at(120, {0xC0, 5}) + at(96, kEnd); // the program change at tick 256
    MusicSequence sequence = newSequence(0);
    ASSERT_EQ(MusicSequenceFileLoadData(sequence, smf::file(1, 96, {conductor, lead}), kMusicSequenceFile_MIDIType,
                                        kMusicSequenceLoadSMF_PreserveTracks),
              noErr);
    ASSERT_EQ(MusicTrackMoveEvents(trackAt(sequence, 0), 2.5, 4.0, 1.25), noErr);
    const auto shown = eventsOf(trackAt(sequence, 0));
    ASSERT_EQ(shown.size(), 2u);
    ASSERT_LT(shown[0].time, shown[1].time) << "one step before the controller";
    const std::vector<std::string> order{"0 0 set_tempo tempo=500000", "1 136 program_change channel=0 program=5",
                                         "1 136 control_change channel=0 control=7 value=100"};
    ASSERT_EQ(shownAsSaved(sequence, 96), order);
    const auto path = folder / "moved.mid";
    ASSERT_EQ(MusicSequenceFileCreate(sequence, path, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0),
              noErr);
    EXPECT_EQ(savedEvents(runMido("dump '" + path.string() + "'")), order);

    MusicSequence again = newSequence(0);
    ASSERT_EQ(MusicSequenceFileLoad(again, path, kMusicSequenceFile_MIDIType, kMusicSequenceLoadSMF_PreserveTracks), noErr);
    EXPECT_EQ(shownAsSaved(again, 96), order) << "read back";
}

// Songs mido wrote, of both formats and several divisions, with events of all
// kinds sharing ticks: loaded and saved with no edit, each keeps its bytes.
TEST(MidoCrossCheck, SongsMidoWroteAreSavedWithNoEditByteForByte) {
    test_support::TemporaryFolder folder;
    constexpr int kSongs = 200;
    runMido("songs '" + folder.path().string() + "' " + std::to_string(kSongs) + " 17");
    for (int number = 0; number < kSongs; ++number) {
        char name[32];
        std::snprintf(name, sizeof name, "song-%03d.mid", number);
        SCOPED_TRACE(name);
        const Bytes song = platform::FileManager::defaultManager().readBytes(folder / name).value_or(Bytes{});
        ASSERT_FALSE(song.empty());
        MusicSequence sequence = newSequence(0);
        Bytes saved;
        platform::ScopedConsoleCapture quiet;
        ASSERT_EQ(MusicSequenceFileLoadData(sequence, song, kMusicSequenceFile_MIDIType, 0), noErr);
        ASSERT_EQ(MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, 0, &saved), noErr);
        EXPECT_EQ(saved, song);
        EXPECT_TRUE(quiet.errorLines().empty()) << quiet.errorLines().front();
    }
}

namespace {

// The ticks of a drawn song: a few steps of one stride from an origin, at
// 96, 384 or 480 ticks a beat mostly no binary fraction of a beat. An edit that
// shifts events by whole strides lands them on ticks where read events stand,
// often a floating-point step to either side of them.
struct Lattice {
    std::uint16_t division;
    std::uint32_t origin, stride;
    std::uint32_t tick(std::uint32_t step) const { return origin + step * stride; }
    double beat(double step) const { return (origin + step * stride) / division; }
};

// A song of a conductor of set-tempos and two parts of controllers, program
// changes, notes and now and then a set-tempo, each at one of the lattice's
// first eight ticks, so that many share one. Each part plays on both channels,
// so that a track of a channel holds events of both parts' chunks. Format 1:
// the conductor and each part a chunk; format 2: each of the three a pattern
// of its own; format 0: all in one.
Bytes drawnSong(std::mt19937& chance, const Lattice& lattice, std::uint16_t format) {
    const auto draw = [&](std::uint32_t below) { return std::uniform_int_distribution<std::uint32_t>(0, below - 1)(chance); };
    const auto tempo = [&] {
        const std::uint32_t microseconds = 300000 + draw(600000);
        return meta(0x51,
                    {std::uint8_t(microseconds >> 16), std::uint8_t(microseconds >> 8), std::uint8_t(microseconds)});
    };
    using Timed = std::vector<std::pair<std::uint32_t, Bytes>>;
    std::vector<Timed> parts(3);
    for (std::uint32_t i = 0, count = 1 + draw(3); i < count; ++i) {
        const std::uint32_t tick = lattice.tick(draw(8));
        parts[0].emplace_back(tick, tempo());
    }
    for (std::uint8_t part = 0; part < 2; ++part) {
        Timed& events = parts[part + 1];
        for (std::uint32_t i = 0, count = 8 + draw(12); i < count; ++i) {
            const std::uint32_t tick = lattice.tick(draw(8));
            const std::uint8_t channel = std::uint8_t(draw(2));
            switch (draw(8)) {
            case 0:
            case 1: events.emplace_back(tick, tempo()); break;
            case 2:
                events.emplace_back(tick, Bytes{std::uint8_t(0xB0 | channel), std::uint8_t(draw(120)),
                                                std::uint8_t(draw(128))});
                break;
            case 3: events.emplace_back(tick, Bytes{std::uint8_t(0xC0 | channel), std::uint8_t(draw(128))}); break;
            default: {
                const std::uint8_t key = std::uint8_t(20 + 40 * part + i); // no two of a key sound at once
                events.emplace_back(tick, Bytes{std::uint8_t(0x90 | channel), key, std::uint8_t(1 + draw(127))});
                events.emplace_back(tick + 1 + draw(lattice.division), Bytes{std::uint8_t(0x80 | channel), key, 0});
            }
            }
        }
    }
    if (format == 0) {
        for (std::size_t part = 1; part < parts.size(); ++part)
            parts[0].insert(parts[0].end(), parts[part].begin(), parts[part].end());
        parts.resize(1);
    }
    std::vector<Bytes> chunks;
    for (Timed& events : parts) {
        std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        Bytes body;
        std::uint32_t now = 0;
        for (const auto& [tick, bytes] : events) {
            body = body + at(tick - now, bytes);
            now = tick;
        }
        chunks.push_back(body + at(0, kEnd));
    }
    return smf::file(format, lattice.division, chunks);
}

// A beat an edit names: one of the lattice's, or a quarter of a beat.
double drawnBeat(std::mt19937& chance, const Lattice& lattice) {
    if (chance() % 4 == 0) return double(chance() % 16) / 4.0;
    return lattice.beat(chance() % 9);
}

// A save the walk below made, and what it must hold.
struct WalkedSave {
    std::string path;
    std::string what; // the song, the load and the edits, for a failure's message
    std::vector<std::string> shown;
    // The tempo track's set-tempos share a chunk with a track's events: format
    // 0's, or format 2's loaded with channels to tracks.
    bool tempoShared;
    // Of each timeline (one, but a pattern each in format 2), where each beat
    // from 1 to kWalkedBeats falls through the tempo map saved.
    std::vector<std::vector<double>> seconds;

    // Lines of the save or of what the tracks show, as they are judged. Of a
    // chunk the tempo track shares, each track's apart: the tempo track's
    // set-tempos and the music track's events (which the edits give no
    // set-tempo there); between the two a tick's events go in time order,
    // which the lines do not tell.
    std::vector<std::string> judged(std::vector<std::string> lines) const {
        if (tempoShared)
            std::stable_partition(lines.begin(), lines.end(),
                                  [](const std::string& line) { return line.find(" set_tempo ") != std::string::npos; });
        return lines;
    }
};
constexpr int kWalkedBeats = 16;

} // namespace

// Moves, merges and copy-inserts at the same time and at other times, within a
// track and between two, on songs whose events stand at ticks no binary
// fraction of a beat names, of formats 0, 1 and 2, loaded with their tracks
// kept and with channels to tracks (so that a track, the tempo track too,
// holds events of several chunks), saved at the song's own division, a coarser
// one (down to one tick a beat, where events of several ticks meet) and a
// finer: every save holds each tick's events in the order their track shows
// them, as mido reads it, and reads back in that order; and where each beat
// falls, as mido plays the save and as the project reads it back, is where the
// sequence's tempo map puts it with each change at the tick it is written at.
// A format-2 save's patterns each keep their own set-tempos, whatever another
// pattern's share their ticks, and each plays on a timeline of its own.
TEST(MidoCrossCheck, RandomEditsAreSavedAndReadBackInTheirTracksOrder) {
    test_support::TemporaryFolder folder;
    std::mt19937 chance(2024);
    std::vector<WalkedSave> saves;
    int tempiLeftOut = 0; // saves that leave out a set-tempo which would hold in the place of a later one
    int patternTempiMeet = 0; // format-2 saves where set-tempos of two patterns meet on a tick
    for (const std::uint16_t division : {96, 384, 480}) {
        for (int round = 0; round < 60; ++round) {
            const Lattice lattice{division, std::uint32_t(chance() % division), std::uint32_t(1 + chance() % division)};
            constexpr std::uint16_t kFormats[] = {0, 1, 1, 2};
            const std::uint16_t format = kFormats[chance() % 4];
            const MusicSequenceLoadFlags flags =
                round % 2 ? kMusicSequenceLoadSMF_ChannelsToTracks : kMusicSequenceLoadSMF_PreserveTracks;
            MusicSequence sequence = newSequence(0);
            platform::ScopedConsoleCapture quiet; // notes copied onto their own key are named
            ASSERT_EQ(MusicSequenceFileLoadData(sequence, drawnSong(chance, lattice, format),
                                                kMusicSequenceFile_MIDIType, flags),
                      noErr);
            UInt32 tracks = 0;
            ASSERT_EQ(MusicSequenceGetTrackCount(sequence, &tracks), noErr);
            const UInt32 edited = std::min<UInt32>(tracks, 2); // a format-0 song's one track, or the first two
            std::string done = "division " + std::to_string(division) + ", format " + std::to_string(format) +
                               (flags ? ", channels to tracks:" : ", tracks kept:");
            for (unsigned edit = 0, count = 1 + chance() % 4; edit < count; ++edit) {
                const MusicTrack from = trackAt(sequence, chance() % edited), to = trackAt(sequence, chance() % edited);
                const double begin = drawnBeat(chance, lattice);
                double end = chance() % 4 == 0 ? kInfinity : begin + lattice.beat(0.5 + chance() % 4) - lattice.beat(0);
                const bool sameTime = chance() % 2 == 0;
                const double landing = sameTime ? begin : drawnBeat(chance, lattice);
                char line[160];
                switch (chance() % 3) {
                case 0:
                    ASSERT_EQ(MusicTrackMoveEvents(from, begin, end, landing), noErr);
                    std::snprintf(line, sizeof line, " move [%.17g, %.17g) to %.17g;", begin, end, landing);
                    break;
                case 1:
                    ASSERT_EQ(MusicTrackMerge(from, begin, end, to, landing), noErr);
                    std::snprintf(line, sizeof line, " merge [%.17g, %.17g) at %.17g%s;", begin, end, landing,
                                  from == to ? " of its track" : "");
                    break;
                default:
                    end = std::min(end, begin + 1.0); // a copy-insert's range ends
                    ASSERT_EQ(MusicTrackCopyInsert(from, begin, end, to, landing), noErr);
                    std::snprintf(line, sizeof line, " copy-insert [%.17g, %.17g) at %.17g%s;", begin, end, landing,
                                  from == to ? " of its track" : "");
                }
                done += line;
            }
            const auto changes = tempoChangesOf(sequence);
            for (int beat = 1; beat <= kWalkedBeats; ++beat) {
                double seconds = 0;
                ASSERT_EQ(MusicSequenceGetSecondsForBeats(sequence, beat, &seconds), noErr);
                ASSERT_NEAR(secondsThrough(changes, beat, std::identity{}, [](double bpm) { return 60.0 / bpm; }),
                            seconds, 1e-9)
                    << "the tempo changes that hold, as the sequence keeps them; " << done;
            }
            // A format-0 song of a track a channel is saved as format 1.
            const SaveLayout layout{format == 0 && flags ? std::uint16_t(1) : format};
            const std::size_t timelines = layout.format == 2 ? std::max<std::size_t>(tracks, 1) : 1;
            const bool tempoShared =
                layout.chunkOf(0) == layout.chunkOf(1) && !eventsOf(tempoTrackOf(sequence)).empty();
            constexpr SInt16 kCoarser[] = {1, 7, 24};
            for (const SInt16 resolution : {SInt16(0), kCoarser[chance() % 3], SInt16(2 * division + 3)}) {
                const double ticksPerBeat = resolution ? resolution : division;
                WalkedSave save{(folder / ("edited-" + std::to_string(saves.size()) + ".mid")).string(),
                                done + " saved at " + std::to_string(int(ticksPerBeat)),
                                shownAsSaved(sequence, ticksPerBeat, layout), tempoShared, {}};
                SCOPED_TRACE(save.what);
                tempiLeftOut += std::count_if(save.shown.begin(), save.shown.end(), [](const std::string& line) {
                    return line.find(" set_tempo ") != std::string::npos;
                }) < std::ptrdiff_t(changes.size());
                Bytes file;
                ASSERT_EQ(MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, resolution, &file),
                          noErr);
                std::ofstream(save.path, std::ios::binary)
                    .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size())); // for mido
                MusicSequence again = newSequence(0);
                ASSERT_EQ(MusicSequenceFileLoadData(again, file, kMusicSequenceFile_MIDIType,
                                                    kMusicSequenceLoadSMF_PreserveTracks),
                          noErr);
                const auto readBack = shownAsSaved(again, ticksPerBeat, layout);
                EXPECT_EQ(save.judged(readBack), save.judged(save.shown)) << "read back";
                const auto onTicks = [&](double beat) { return double(tickOf(beat, ticksPerBeat)) / ticksPerBeat; };
                const auto asWritten = [](double bpm) { return std::round(60e6 / bpm) / 1e6; };
                const auto changesSaved = tempoChangesOf(sequence, layout), changesRead = tempoChangesOf(again, layout);
                patternTempiMeet += std::any_of(changesSaved.begin(), changesSaved.end(), [&](const TempoChange& a) {
                    return std::any_of(changesSaved.begin(), changesSaved.end(), [&](const TempoChange& b) {
                        return a.timeline != b.timeline && tickOf(a.beat, ticksPerBeat) == tickOf(b.beat, ticksPerBeat);
                    });
                });
                for (std::size_t timeline = 0; timeline < timelines; ++timeline) {
                    SCOPED_TRACE("timeline " + std::to_string(timeline));
                    const auto saved = onTimeline(changesSaved, timeline), read = onTimeline(changesRead, timeline);
                    std::vector<double>& seconds = save.seconds.emplace_back();
                    for (int beat = 1; beat <= kWalkedBeats; ++beat) {
                        seconds.push_back(secondsThrough(saved, beat, onTicks, asWritten));
                        // The project's tempo map runs through every track's set-tempos: one timeline.
                        double readBackSeconds = 0;
                        if (layout.format == 2)
                            readBackSeconds = secondsThrough(read, beat, std::identity{}, [](double bpm) { return 60.0 / bpm; });
                        else
                            ASSERT_EQ(MusicSequenceGetSecondsForBeats(again, beat, &readBackSeconds), noErr);
                        EXPECT_NEAR(readBackSeconds, seconds.back(), 1e-9) << "beat " << beat << " read back";
                    }
                }
                saves.push_back(std::move(save));
            }
        }
    }
    EXPECT_GE(tempiLeftOut, 4) << "the walk reaches ticks where set-tempos of several tracks meet";
    EXPECT_GE(patternTempiMeet, 4) << "the walk reaches ticks where set-tempos of several patterns meet";
    // One run of mido for every save's events, one for its tempo map.
    std::string files;
    for (const WalkedSave& save : saves) files += " '" + save.path + "'";
    std::vector<std::vector<std::string>> saved(saves.size());
    for (const std::string& line : runMido("dumps" + files)) {
        const std::size_t space = line.find(' ');
        saved.at(std::stoul(line.substr(0, space))).push_back(line.substr(space + 1));
    }
    for (std::size_t i = 0; i < saves.size(); ++i) {
        const auto events = savedEvents(saved[i]);
        EXPECT_EQ(saves[i].judged(events), saves[i].judged(saves[i].shown)) << saves[i].what;
    }
    for (const std::string& line : runMido("seconds " + std::to_string(kWalkedBeats) + files)) {
        std::size_t save = 0, timeline = 0;
        int beat = 0;
        double seconds = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%zu %zu %d %lf", &save, &timeline, &beat, &seconds), 4) << line;
        EXPECT_NEAR(seconds, saves.at(save).seconds.at(timeline).at(std::size_t(beat - 1)), 2e-9)
            << "beat " << beat << " of timeline " << timeline << " as mido plays " << saves[save].what;
    }
}

// A note-off that ends nothing, read because it bridges a silence longer than
// a delta time, copied to where it bridges nothing: the copy is made anew and
// stays where it was put, though a read one would be left out there.
TEST(MidoCrossCheck, ACopiedNoteOffThatEndsNoNoteIsSaved) {
    constexpr std::uint32_t kLongest = 0x0FFFFFFF;
    test_support::TemporaryFolder folder;
    const Bytes body = at(0, {0x90, 60, 64}) + at(96, {0x80, 60, 0}) + at(kLongest, {0x80, 61, 0}) +
                       at(kLongest, {0xB0, 7, 100}) + at(0, kEnd);
    MusicSequence sequence = newSequence(0);
    {
        platform::ScopedConsoleCapture quiet;
        ASSERT_EQ(MusicSequenceFileLoadData(sequence, smf::file(0, 96, {body}), kMusicSequenceFile_MIDIType,
                                            kMusicSequenceLoadSMF_PreserveTracks),
                  noErr);
    }
    const double stray = double(96 + kLongest) / 96;
    ASSERT_EQ(MusicTrackMerge(trackAt(sequence, 0), stray, stray + 1, trackAt(sequence, 0), 0.5), noErr);
    const auto path = folder / "copied.mid";
    ASSERT_EQ(MusicSequenceFileCreate(sequence, path, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0),
              noErr);
    EXPECT_EQ(runMido("dump '" + path.string() + "'"),
              (std::vector<std::string>{"format 0", "ticks 96", "tracks 1", "0 0 note_on channel=0 note=60 velocity=64",
                                        "0 48 note_off channel=0 note=61 velocity=0",
                                        "0 96 note_off channel=0 note=60 velocity=0",
                                        "0 268435551 note_off channel=0 note=61 velocity=0",
                                        "0 536871006 control_change channel=0 control=7 value=100",
                                        "0 536871006 end_of_track"}));
}

// A note too long for its 32-bit duration to give its tick back, moved: its
// exact end moves with it, so it is saved as long as it was read.
TEST(MidoCrossCheck, AMovedLongNoteKeepsItsExactLength) {
    constexpr std::uint32_t kLong = 0x0FFFFF3F; // 2796200.65625 beats, a float's 2796200.75: 9 ticks more
    test_support::TemporaryFolder folder;
    MusicSequence sequence = newSequence(0);
    ASSERT_EQ(MusicSequenceFileLoadData(sequence,
                                        smf::file(0, 96, {at(0, {0x90, 60, 64}) + at(kLong, {0x80, 60, 0}) + at(0, kEnd)}),
                                        kMusicSequenceFile_MIDIType, kMusicSequenceLoadSMF_PreserveTracks),
              noErr);
    ASSERT_EQ(MusicTrackMoveEvents(trackAt(sequence, 0), 0.0, 1.0, 0.5), noErr);
    const auto path = folder / "moved.mid";
    ASSERT_EQ(MusicSequenceFileCreate(sequence, path, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0),
              noErr);
    const auto lines = runMido("dump '" + path.string() + "'");
    expectLines(lines, {"0 48 note_on channel=0 note=60 velocity=64", "0 268435311 note_off channel=0 note=60 velocity=0"});
}

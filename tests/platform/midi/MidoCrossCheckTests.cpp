#include "platform/foundation/FileManager.h"
#include "platform/midi/MusicSequenceFile.h"
#include "tests/platform/midi/MusicTestSupport.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

using namespace music_test;

namespace {

const std::string kScript = std::string(KOV_SOURCE_DIR) + "/tests/platform/midi/check_with_mido.py";

// Runs the mido script; its output lines, or a failed test.
std::vector<std::string> runMido(const std::string& arguments) {
    const std::string command = "/usr/bin/python3 '" + kScript + "' " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = pipe ? ::pclose(pipe) : -1;
    EXPECT_EQ(status, 0) << output;
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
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
    const auto tempo = eventsOf(tempoTrackOf(sequence));
    ASSERT_EQ(tempo.size(), 2u);
    EXPECT_EQ(tempo[0], (StoredEvent{0.0, kMusicEventType_ExtendedTempo, bytesOf(ExtendedTempoEvent{120.0})}));
    EXPECT_EQ(tempo[1], (StoredEvent{2.0, kMusicEventType_ExtendedTempo, bytesOf(ExtendedTempoEvent{60.0})}));
    double seconds = 0;
    ASSERT_EQ(MusicSequenceGetSecondsForBeats(sequence, 4.0, &seconds), noErr);
    EXPECT_DOUBLE_EQ(seconds, 3.0);

    // Track 0 takes the first chunk's time signature, then the lead chunk.
    const auto lead = eventsOf(trackAt(sequence, 0));
    std::vector<std::pair<double, MusicEventType>> kinds;
    for (const auto& e : lead) kinds.emplace_back(e.time, e.type);
    EXPECT_EQ(kinds, (std::vector<std::pair<double, MusicEventType>>{
                         {0.0, kMusicEventType_Meta}, {0.0, kMusicEventType_Meta}, {0.5, kMusicEventType_MIDIRawData},
                         {0.5, kMusicEventType_MIDIChannelMessage}, {1.0, kMusicEventType_MIDINoteMessage},
                         {4.0, kMusicEventType_MIDINoteMessage}}));
    Record sysex = Record::raw({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    EXPECT_EQ(lead[2].bytes, sysex.content());
    EXPECT_EQ(lead[4].bytes, bytesOf(MIDINoteMessage{1, 60, 90, 30, 1.0f}));
    EXPECT_EQ(lead[5].bytes, bytesOf(MIDINoteMessage{1, 62, 80, 0, 0.5f}));

    const auto bass = eventsOf(trackAt(sequence, 1));
    ASSERT_EQ(bass.size(), 2u);
    EXPECT_EQ(bass[1], (StoredEvent{4.0, kMusicEventType_MIDINoteMessage, bytesOf(MIDINoteMessage{2, 36, 100, 0, 2.0f})}));
    double length = 0;
    ASSERT_EQ(MusicTrackGetLength(trackAt(sequence, 1), &length), noErr);
    EXPECT_EQ(length, 7.0);
}

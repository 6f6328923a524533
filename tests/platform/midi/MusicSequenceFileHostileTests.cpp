#include "platform/midi/MusicSequenceFile.h"
#include "tests/platform/midi/MusicTestSupport.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/TemporaryFolder.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"

#include <gtest/gtest.h>

using namespace music_test;

// What a user may pick as a MIDI file and is none: each is refused at once, the
// sequence keeps its tracks, and where the read got as far as the file a line
// names the file and the reason.
TEST(MusicSequenceFileHostile, HostileFilesAreRefusedAtOnceAndTheSequenceKeepsItsTracks) {
    test_support::TemporaryFolder folder;
    const platform::URL path = folder / "song.mid";
    for (const auto& hostile : test_support::hostileFiles()) {
        SCOPED_TRACE(hostile.name);
        std::filesystem::remove_all(path);
        hostile.make(path, platform::maximumFileSize(platform::FileKind::midiFile));
        MusicSequence sequence = newSequence(3);
        platform::ScopedConsoleCapture capture;
        OSStatus status = noErr;
        {
            test_support::FifoWatchdog watchdog(path);
            status = MusicSequenceFileLoad(sequence, path, kMusicSequenceFile_MIDIType, 0);
            EXPECT_FALSE(watchdog.fired()) << "the read blocked";
        }
        EXPECT_NE(status, noErr);
        UInt32 tracks = 0;
        ASSERT_EQ(MusicSequenceGetTrackCount(sequence, &tracks), noErr);
        EXPECT_EQ(tracks, 3u);
        if (status == fnfErr && hostile.name == std::string("symbolic link loop")) continue;  // nothing there to name
        ASSERT_EQ(capture.errorLines().size(), 1u);
        EXPECT_NE(capture.errorLines()[0].find(path.string()), std::string::npos) << capture.errorLines()[0];
        EXPECT_NE(capture.errorLines()[0].find(hostile.reason), std::string::npos) << capture.errorLines()[0];
    }
}

// A name that holds quotes cannot close its own and print a reason of its own.
TEST(MusicSequenceFileHostile, AQuoteInTheNameOfAFileThatCannotBeReadIsShownEscaped) {
    test_support::TemporaryFolder folder;
    const platform::URL path = folder / "a\": chunk 9, offset 9: fine 'b.mid";
    const std::vector<std::uint8_t> header{'M', 'T', 'h', 'd'};
    ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(path, header));

    MusicSequence sequence = newSequence(1);
    platform::ScopedConsoleCapture capture;
    EXPECT_EQ(MusicSequenceFileLoad(sequence, path, kMusicSequenceFile_MIDIType, 0), kMIDIFileErr_Malformed);
    EXPECT_EQ(capture.errorLines(),
              std::vector<std::string>{"MIDI file \"" + folder.path().string() +
                                       "/a\\x22: chunk 9, offset 9: fine \\x27b.mid\": chunk 0, offset 0: not a Standard MIDI File"});
}

// A file deep in folders of long non-ASCII names: the line names the head of
// the path with its length, and the whole reason, and cuts no character in two.
TEST(MusicSequenceFileHostile, TheLineOfAFileThatCannotBeReadIsBoundedForAnyPath) {
    test_support::TemporaryFolder folder;
    platform::URL path = folder.path();
    for (int depth = 0; depth < 5; ++depth) {
        std::string name;
        for (int letter = 0; letter < 60; ++letter) name += "ö";
        path /= name + std::to_string(depth);
    }
    std::filesystem::create_directories(path);
    path /= "brökèn.mid";
    ASSERT_GT(path.string().size(), 600u);
    const std::vector<std::uint8_t> header{'M', 'T', 'h', 'd'};
    ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(path, header));

    MusicSequence sequence = newSequence(1);
    platform::ScopedConsoleCapture capture;
    EXPECT_EQ(MusicSequenceFileLoad(sequence, path, kMusicSequenceFile_MIDIType, 0), kMIDIFileErr_Malformed);
    ASSERT_EQ(capture.errorLines().size(), 1u);
    // Its head, cut before a character, and its whole length.
    const std::string line = capture.errorLines()[0];
    EXPECT_EQ(line.rfind("MIDI file \"" + folder.path().string() + "/\xC3\xB6", 0), 0u) << line;
    EXPECT_TRUE(line.ends_with("\u2026\" (" + std::to_string(path.string().size()) +
                               " bytes): chunk 0, offset 0: not a Standard MIDI File"))
        << line;
    EXPECT_LT(line.size(), platform::Console::kQuotedBytes + 100);
}

#include "platform/audio/AVAudioFile.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/TemporaryFolder.h"

#include "platform/foundation/FileManager.h"

#include <gtest/gtest.h>

// What a user may pick as an audio loop and is none: refused at once, with an error
// naming the file and the reason.
TEST(AudioFileHostile, HostileFilesAreRefusedAtOnceWithTheirReason) {
    test_support::TemporaryFolder folder;
    const std::filesystem::path path = folder / "loop.wav";
    for (const auto& hostile : test_support::hostileFiles()) {
        SCOPED_TRACE(hostile.name);
        std::filesystem::remove_all(path);
        hostile.make(path, platform::maximumFileSize(platform::FileKind::audioFile));
        NSError error;
        {
            test_support::FifoWatchdog watchdog(path);
            EXPECT_EQ(AVAudioFile::openForReading(path, &error), nullptr);
            EXPECT_FALSE(watchdog.fired()) << "the read blocked";
        }
        EXPECT_NE(error.description().find(path.string()), std::string::npos) << error.description();
        EXPECT_NE(error.description().find(hostile.reason), std::string::npos) << error.description();
    }
}

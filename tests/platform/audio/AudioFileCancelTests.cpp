#include "platform/audio/AVAudioFile.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <atomic>
#include <vector>

// A loop's decoding is cancelled when the player stops before it is done: the real
// read, its flag set, decodes nothing and says why; unset, the same file reads whole.
TEST(AudioFileCancel, AReadWithItsCancelFlagSetEndsEmptyWithUserCanceled) {
    test_support::TemporaryFolder folder;
    const std::filesystem::path path = folder / "loop.flac";
    constexpr sf_count_t kFrames = 48000;
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* written = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(written, nullptr) << sf_strerror(nullptr);
    const std::vector<short> samples(std::size_t(kFrames) * 2, 1000);
    ASSERT_EQ(sf_writef_short(written, samples.data(), kFrames), kFrames);
    sf_close(written);

    NSError error;
    const auto file = AVAudioFile::openForReading(path, &error);
    ASSERT_NE(file, nullptr) << error.description();
    const std::atomic<bool> cancelled{true};
    EXPECT_TRUE(file->readAllChannels(&error, &cancelled).empty());
    EXPECT_EQ(error.code(), -128) << error.description();  // userCanceledErr
    EXPECT_NE(error.description().find("The read was cancelled"), std::string::npos) << error.description();

    const std::atomic<bool> going{false};
    NSError none;
    const auto channels = file->readAllChannels(&none, &going);
    ASSERT_EQ(channels.size(), 2u) << none.description();
    EXPECT_EQ(channels[0].size(), std::size_t(kFrames));
    EXPECT_EQ(none.code(), 0);
}

#include "platform/audio/AVAudioFile.h"
#include "tests/support/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

void putLittle(std::string& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes.push_back(char((value >> (8 * i)) & 0xFF));
}

// A mono 16-bit PCM WAV of `frames` frames of a ramp at `rate`, written byte by
// byte, so that no library's own limit on rates stands in the way.
void writePcmWave(const std::filesystem::path& path, std::uint32_t rate, std::uint32_t frames) {
    std::string bytes = "RIFF";
    putLittle(bytes, 36 + 2 * frames, 4);
    bytes += "WAVEfmt ";
    putLittle(bytes, 16, 4);
    putLittle(bytes, 1, 2);  // PCM
    putLittle(bytes, 1, 2);  // one channel
    putLittle(bytes, rate, 4);
    putLittle(bytes, 2 * rate, 4);
    putLittle(bytes, 2, 2);
    putLittle(bytes, 16, 2);
    bytes += "data";
    putLittle(bytes, 2 * frames, 4);
    for (std::uint32_t frame = 0; frame < frames; ++frame)
        putLittle(bytes, frame * 100, 2);
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

// A loop's rate lies between 1000 and 768000 Hz, both included: one hertz beyond
// either bound is refused with the range.
TEST(LoopFileLimits, RatesHoldAtTheirExactBounds) {
    test_support::TemporaryFolder folder;
    const struct {
        std::uint32_t rate;
        bool opens;
    } cases[] = {{999, false}, {1000, true}, {768000, true}, {768001, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz");
        const auto path = folder / (std::to_string(c.rate) + ".wav");
        writePcmWave(path, c.rate, 100);
        NSError error;
        const auto file = AVAudioFile::openForReading(path, &error);
        if (!c.opens) {
            EXPECT_FALSE(file);
            EXPECT_THAT(error.localizedDescription(), ::testing::HasSubstr("between 1000 and 768000 Hz"));
            continue;
        }
        ASSERT_TRUE(file) << error.localizedDescription();
        EXPECT_EQ(file->processingFormat()->sampleRate(), double(c.rate));
        EXPECT_EQ(file->readAllChannels(&error).at(0).size(), 100u) << error.localizedDescription();
    }
}

// Where a WAV's blocks do not tell its frames (GSM 6.10), its fact chunk does: a
// count past a loop's longest is refused from the header, as a length, before
// anything is decoded.
TEST(LoopFileLimits, AWaveFactCountIsTheLengthItClaims) {
    test_support::TemporaryFolder folder;
    const auto path = folder / "gsm.wav";
    constexpr int kFrames = 3200;
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_GSM610;
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
    std::vector<short> ramp(kFrames);
    for (int i = 0; i < kFrames; ++i)
        ramp[std::size_t(i)] = short((i % 200) * 100);
    sf_writef_short(out, ramp.data(), kFrames);
    sf_close(out);

    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto fact = bytes.find("fact");
    ASSERT_NE(fact, std::string::npos) << "no fact chunk written";
    const auto count = [&] {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | std::uint8_t(bytes[fact + 8 + std::size_t(i)]);
        return value;
    }();
    ASSERT_GE(count, std::uint32_t(kFrames));
    NSError error;
    ASSERT_TRUE(AVAudioFile::openForReading(path, &error)) << error.localizedDescription();

    // A count past the blocks the file holds is a claim: too long a loop, or a cut one.
    const auto reasonClaiming = [&](std::uint32_t frames) {
        std::string claiming = bytes.substr(0, fact + 8);
        putLittle(claiming, frames, 4);
        claiming += bytes.substr(fact + 12);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << claiming;
        const auto file = AVAudioFile::openForReading(path, &error);
        return file ? (file->readAllChannels(&error).empty() ? error.localizedDescription() : "read whole")
                    : error.localizedDescription();
    };
    EXPECT_THAT(reasonClaiming(0xF0000000u),
                ::testing::HasSubstr("Its header gives 139 h 48 min 36 s; a loop may last at most"));
    EXPECT_THAT(reasonClaiming(count + 1000), ::testing::HasSubstr("breaks off after"));
}

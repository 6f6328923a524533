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

// A GSM 6.10 WAV's `fact` count gives its length where it ends inside the last
// block, whose padding is no audio. A count past every block the data chunk gives
// says nothing: the blocks are read, the frames libsndfile reads. The data chunk's
// size is the claim: past a loop's longest it is refused from the header, before
// anything is decoded; past the blocks the file holds, the file is cut.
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
    const auto data = bytes.find("data");
    ASSERT_NE(fact, std::string::npos) << "no fact chunk written";
    ASSERT_NE(data, std::string::npos);
    const auto field = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | std::uint8_t(bytes[at + std::size_t(i)]);
        return value;
    };
    const std::uint32_t count = field(fact + 8);
    ASSERT_GE(count, std::uint32_t(kFrames));
    NSError error;
    ASSERT_TRUE(AVAudioFile::openForReading(path, &error)) << error.localizedDescription();

    // What the file reads as with the field at `at` set to `value`: "read N" or the reason.
    const auto outcomeWith = [&](std::size_t at, std::uint32_t value) {
        std::string patched = bytes.substr(0, at);
        putLittle(patched, value, 4);
        patched += bytes.substr(at + 4);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << patched;
        const auto file = AVAudioFile::openForReading(path, &error);
        if (!file)
            return error.localizedDescription();
        const auto channels = file->readAllChannels(&error);
        return channels.empty() ? error.localizedDescription() : "read " + std::to_string(channels[0].size());
    };
    // libsndfile's frames, from the file as it was written.
    SF_INFO judgedInfo{};
    SNDFILE* judge = sf_open(path.c_str(), SFM_READ, &judgedInfo);
    ASSERT_NE(judge, nullptr);
    std::vector<short> piece(1024);
    std::size_t judged = 0;
    for (sf_count_t read; (read = sf_readf_short(judge, piece.data(), 1024)) > 0;)
        judged += std::size_t(read);
    sf_close(judge);

    EXPECT_EQ(outcomeWith(fact + 8, kFrames - 100), "read " + std::to_string(kFrames - 100));
    EXPECT_EQ(outcomeWith(fact + 8, 0xF0000000u), "read " + std::to_string(judged));
    EXPECT_EQ(outcomeWith(fact + 8, count + 1000), "read " + std::to_string(judged));
    EXPECT_THAT(outcomeWith(data + 4, 0xF0000000u),
                ::testing::HasSubstr("Its header gives 688 h 17 min 45 s; a loop may last at most"));
    EXPECT_THAT(outcomeWith(data + 4, field(data + 4) + 4 * 65), ::testing::HasSubstr("breaks off after"));
}

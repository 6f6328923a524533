#include "platform/audio/AVAudioFile.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/TemporaryFolder.h"

#include "platform/foundation/FileManager.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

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
        if (std::string(hostile.reason) == "Larger than the") {
            EXPECT_NE(error.description().find(" an audio file may have"), std::string::npos) << error.description();
        }
    }
}

namespace {

constexpr sf_count_t kLoopFrames = 48000;

// A short stereo loop of kLoopFrames frames in `format`, 16-bit, as the loop
// generator writes them (FLAC).
void writeLoop(const std::filesystem::path& path, int format = SF_FORMAT_FLAC) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = format | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(std::size_t(kLoopFrames) * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * std::sin(0.01f * float(i / 2));
    ASSERT_EQ(sf_writef_float(file, samples.data(), kLoopFrames), kLoopFrames);
    sf_close(file);
}

std::vector<char> bytesOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::filesystem::path& path, const std::vector<char>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// The 36-bit total-samples field of STREAMINFO, the first metadata block: it starts
// in the low half of the block's 14th byte, after "fLaC" and the block's header.
void claimTotalSamples(std::vector<char>& bytes, std::uint64_t count) {
    constexpr std::size_t field = 4 + 4 + 13;
    bytes[field] = char((bytes[field] & 0xF0) | ((count >> 32) & 0x0F));
    for (int i = 1; i <= 4; ++i)
        bytes[field + std::size_t(i)] = char(count >> (8 * (4 - i)));
}

// Where the audio frames begin: after the metadata block flagged as the last.
std::size_t endOfMetadata(const std::vector<char>& bytes) {
    std::size_t at = 4;
    for (;;) {
        const auto header = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const std::size_t length = (std::size_t(header[1]) << 16) | (std::size_t(header[2]) << 8) | header[3];
        at += 4 + length;
        if (header[0] & 0x80)
            return at;
    }
}

// 64 bytes in the middle of the audio frames, each flipped.
void damageTheMiddle(std::vector<char>& bytes) {
    const std::size_t middle = (endOfMetadata(bytes) + bytes.size()) / 2;
    for (std::size_t i = middle; i < middle + 64; ++i)
        bytes[i] = char(bytes[i] ^ 0x5A);
}

struct FlacHeaderCase {
    const char* name;
    void (*patch)(std::vector<char>& bytes);
    sf_count_t framesRead;  // 0: refused, the error naming the file and each of `reasons`
    std::vector<std::string> reasons;
};

} // namespace

// The header's sample count is a claim, not a size: the reader takes every frame the
// stream holds, and refuses with its reason, saying where the audio broke off, what
// the decoder cannot read. Nothing throws.
TEST(AudioFileHostile, AFlacHeaderSampleCountIsAClaimNotASize) {
    const FlacHeaderCase cases[] = {
        {"count 0 (unknown)", [](std::vector<char>& bytes) { claimTotalSamples(bytes, 0); }, kLoopFrames, {}},
        {"count 1", [](std::vector<char>& bytes) { claimTotalSamples(bytes, 1); }, kLoopFrames, {}},
        {"count of half the frames", [](std::vector<char>& bytes) { claimTotalSamples(bytes, kLoopFrames / 2); },
         kLoopFrames, {}},
        {"count 2^36 - 1", [](std::vector<char>& bytes) { claimTotalSamples(bytes, (1ull << 36) - 1); }, 0,
         {"More samples than the ", " an audio file may hold"}},
        {"count 2^36 - 1, no frames",
         [](std::vector<char>& bytes) {
             claimTotalSamples(bytes, (1ull << 36) - 1);
             bytes.resize(endOfMetadata(bytes));
         },
         0, {"Could not read"}},
        {"64 bytes damaged in the middle", &damageTheMiddle, 0,
         {"The audio breaks off after ", " of the 48000 frames its header gives (",
          " missing): the decoder lost its place"}},
        {"64 bytes damaged in the middle, count 1",
         [](std::vector<char>& bytes) {
             damageTheMiddle(bytes);
             claimTotalSamples(bytes, 1);
         },
         0, {"The audio breaks off after ", " frames: the decoder lost its place"}},
        {"cut at half its length", [](std::vector<char>& bytes) { bytes.resize(bytes.size() / 2); }, 0,
         {"The audio breaks off after ", " of the 48000 frames its header gives"}},
    };
    test_support::TemporaryFolder folder;
    const std::filesystem::path path = folder / "loop.flac";
    for (const FlacHeaderCase& row : cases) {
        SCOPED_TRACE(row.name);
        writeLoop(path);
        std::vector<char> bytes = bytesOf(path);
        row.patch(bytes);
        writeBytes(path, bytes);

        NSError error;
        const auto file = AVAudioFile::openForReading(path, &error);
        ASSERT_NE(file, nullptr) << error.description();
        const auto channels = file->readAllChannels(&error);
        if (row.framesRead == 0) {
            EXPECT_TRUE(channels.empty());
            EXPECT_NE(error.description().find(path.string()), std::string::npos) << error.description();
            for (const std::string& reason : row.reasons)
                EXPECT_NE(error.description().find(reason), std::string::npos) << error.description();
            continue;
        }
        EXPECT_EQ(error.code(), 0) << error.description();
        ASSERT_EQ(channels.size(), 2u);
        ASSERT_EQ(channels[1].size(), std::size_t(row.framesRead));
        EXPECT_NEAR(channels[1][1000], 0.5f * std::sin(10.0f), 1e-4f);
        EXPECT_NEAR(channels[1][kLoopFrames - 1], 0.5f * std::sin(0.01f * float(kLoopFrames - 1)), 1e-4f);
    }
}

// A WAV file whose data chunk claims no bytes, with a second of audio after it (what a
// recorder that never came back to its header leaves): refused, saying so, never as
// a file that holds no audio.
TEST(AudioFileHostile, AWavFileWhoseDataChunkClaimsNothingIsRefusedWithWhatFollowsIt) {
    test_support::TemporaryFolder folder;
    const std::filesystem::path path = folder / "loop.wav";
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const std::vector<float> second(48000 * 2, 0.25f);
    ASSERT_EQ(sf_writef_float(file, second.data(), 48000), 48000);
    sf_close(file);
    std::vector<char> bytes = bytesOf(path);
    const std::string riff(bytes.begin(), bytes.end());
    const std::size_t data = riff.find("data");
    ASSERT_NE(data, std::string::npos);
    std::fill_n(bytes.begin() + std::ptrdiff_t(data + 4), 4, char(0));
    writeBytes(path, bytes);

    NSError error;
    const auto opened = AVAudioFile::openForReading(path, &error);
    const auto channels = opened ? opened->readAllChannels(&error) : std::vector<std::vector<float>>{};
    EXPECT_TRUE(channels.empty());
    EXPECT_NE(error.description().find(path.string()), std::string::npos) << error.description();
    EXPECT_NE(error.description().find("The header gives its audio data a size of 0, yet 192000 bytes follow"),
              std::string::npos)
        << error.description();
}

// A WAV file whose samples, as floats, are beyond what an audio file may hold is
// refused from its header, before a frame is decoded: a read that would stop at its
// first piece (cancelled from the start) gives the limit as its reason.
TEST(AudioFileHostile, AWavFileBeyondTheSampleLimitIsRefusedBeforeDecoding) {
    test_support::TemporaryFolder folder;
    const std::filesystem::path path = folder / "long.wav";
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const std::vector<short> frame(2, 0);
    sf_write_short(file, frame.data(), 2);
    sf_close(file);
    // Two bytes a sample, four as a float: the file's own size limit holds twice the samples it may.
    const std::uint64_t dataBytes = platform::maximumFileSize(platform::FileKind::audioFile) - 1024;
    std::vector<char> bytes = bytesOf(path);
    const std::size_t data = std::string(bytes.begin(), bytes.end()).find("data");
    ASSERT_NE(data, std::string::npos);
    for (int i = 0; i < 4; ++i)
        bytes[data + 4 + std::size_t(i)] = char(dataBytes >> (8 * i));
    writeBytes(path, bytes);
    std::filesystem::resize_file(path, data + 8 + dataBytes);  // sparse

    NSError error;
    const auto opened = AVAudioFile::openForReading(path, &error);
    ASSERT_NE(opened, nullptr) << error.description();
    const std::atomic<bool> cancelled{true};
    EXPECT_TRUE(opened->readAllChannels(&error, &cancelled).empty());
    EXPECT_NE(error.description().find("More samples than the "), std::string::npos) << error.description();
    EXPECT_NE(error.description().find(" an audio file may hold"), std::string::npos) << error.description();
}

namespace {

// A stereo loop of kLoopFrames frames in `format`, cut to half its bytes, as a
// copy that stopped early leaves it.
void writeHalfALoop(const std::filesystem::path& path, int format) {
    writeLoop(path, format);
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
}

// The number after `before` in `text`; -1 when there is none.
long long numberAfter(const std::string& text, const std::string& before) {
    const std::size_t at = text.find(before);
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + before.size());
}

} // namespace

// A file that ends before the frames its header gives is refused, whatever its
// format, saying where the audio broke off and how many frames are missing.
TEST(AudioFileHostile, ATruncatedFileIsRefusedWithWhatIsMissingWhateverItsFormat) {
    const std::pair<const char*, int> formats[] = {{"loop.wav", SF_FORMAT_WAV}, {"loop.flac", SF_FORMAT_FLAC}};
    test_support::TemporaryFolder folder;
    for (const auto& [name, format] : formats) {
        SCOPED_TRACE(name);
        const std::filesystem::path path = folder / name;
        writeHalfALoop(path, format);
        NSError error;
        const auto file = AVAudioFile::openForReading(path, &error);
        ASSERT_NE(file, nullptr) << error.description();
        EXPECT_TRUE(file->readAllChannels(&error).empty());
        const std::string text = error.description();
        EXPECT_NE(text.find(path.string()), std::string::npos) << text;
        const long long read = numberAfter(text, "The audio breaks off after ");
        EXPECT_GT(read, 0) << text;
        EXPECT_LT(read, kLoopFrames) << text;
        EXPECT_NE(text.find(" of the 48000 frames its header gives (" + std::to_string(kLoopFrames - read) +
                            " missing)"),
                  std::string::npos)
            << text;
    }
}

// A FLAC whose header gives more frames than an audio file may hold is refused
// from that claim, before a frame is decoded: a read that would stop at its
// first piece (cancelled from the start) gives the limit as its reason.
TEST(AudioFileHostile, AFlacClaimingMoreThanTheLimitIsRefusedBeforeDecoding) {
    test_support::TemporaryFolder folder;
    const std::filesystem::path path = folder / "long.flac";
    writeLoop(path);
    std::vector<char> bytes = bytesOf(path);
    claimTotalSamples(bytes, 432'000'000);  // 2 h 30 min at 48 kHz
    writeBytes(path, bytes);

    NSError error;
    const auto opened = AVAudioFile::openForReading(path, &error);
    ASSERT_NE(opened, nullptr) << error.description();
    EXPECT_EQ(opened->length(), 432'000'000);
    const std::atomic<bool> cancelled{true};
    EXPECT_TRUE(opened->readAllChannels(&error, &cancelled).empty());
    EXPECT_NE(error.description().find("More samples than the "), std::string::npos) << error.description();
    EXPECT_NE(error.description().find(" an audio file may hold"), std::string::npos) << error.description();
}

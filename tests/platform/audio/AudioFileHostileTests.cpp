#include "platform/audio/AVAudioFile.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/TemporaryFolder.h"

#include "platform/foundation/FileManager.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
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

// The loop's sample at `frame`, the same on both channels: two partials and a
// sweep, enough for a lossy coder to need more than one Ogg page.
float loopSample(std::size_t frame) {
    const float at = float(frame);
    return 0.5f * std::sin(0.01f * at) + 0.25f * std::sin(0.37f * at) + 0.1f * std::sin(0.00002f * at * at);
}

// A short stereo loop of kLoopFrames frames in `format` (16-bit where no codec is
// given), as the loop generator writes them (FLAC).
void writeLoop(const std::filesystem::path& path, int format = SF_FORMAT_FLAC) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = (format & SF_FORMAT_SUBMASK) ? format : format | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(std::size_t(kLoopFrames) * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = loopSample(i / 2);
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
         {"Its header gives 397 h 40 min 55 s; a loop may last at most 1 h 33 min 12 s"}},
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
        EXPECT_NEAR(channels[1][1000], loopSample(1000), 1e-4f);
        EXPECT_NEAR(channels[1][kLoopFrames - 1], loopSample(kLoopFrames - 1), 1e-4f);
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
    EXPECT_NE(error.description().find("Its header gives 3 h 6 min 24 s; a loop may last at most 1 h 33 min 12 s"),
              std::string::npos)
        << error.description();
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
    EXPECT_NE(error.description().find("Its header gives 2 h 30 min; a loop may last at most 1 h 33 min 12 s"),
              std::string::npos)
        << error.description();
}

namespace {

// Where `tag` first stands in `bytes` (the header's chunk, ahead of any audio).
std::size_t tagAt(const std::vector<char>& bytes, const std::string& tag) {
    const std::size_t at = std::string(bytes.begin(), bytes.end()).find(tag);
    if (at == std::string::npos)
        ADD_FAILURE() << "no " << tag << " in the file";
    return at == std::string::npos ? 0 : at;
}

void putLittleEndian(std::vector<char>& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[at + std::size_t(i)] = char(value >> (8 * i));
}

void putBigEndian(std::vector<char>& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[at + std::size_t(i)] = char(value >> (8 * (width - 1 - i)));
}

// An Ogg page's checksum: CRC-32 with polynomial 0x04C11DB7, unreflected, over the
// page with its checksum field zeroed.
void resealOggPage(std::vector<char>& bytes, std::size_t page) {
    putLittleEndian(bytes, page + 22, 0, 4);
    std::uint32_t crc = 0;
    for (std::size_t i = page; i < bytes.size(); ++i) {
        crc ^= std::uint32_t(static_cast<unsigned char>(bytes[i])) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    putLittleEndian(bytes, page + 22, crc, 4);
}

// 3 h at 48 kHz, in frames.
constexpr std::uint64_t kThreeHours = 518'400'000;

// Patches that make a header claim more than a loop may hold.
void claimWavData(std::vector<char>& bytes) { putLittleEndian(bytes, tagAt(bytes, "data") + 4, 0xFFFFFFF0u, 4); }
void claimRf64Data(std::vector<char>& bytes) { putLittleEndian(bytes, tagAt(bytes, "ds64") + 8 + 8, 1ull << 40, 8); }
void claimW64Data(std::vector<char>& bytes) { putLittleEndian(bytes, tagAt(bytes, "data") + 16, 1ull << 40, 8); }
void claimAiffFrames(std::vector<char>& bytes) { putBigEndian(bytes, tagAt(bytes, "COMM") + 8 + 2, kThreeHours, 4); }
void claimCafData(std::vector<char>& bytes) { putBigEndian(bytes, tagAt(bytes, "data") + 4, 1ull << 40, 8); }
void claimFlacSamples(std::vector<char>& bytes) { claimTotalSamples(bytes, kThreeHours); }
void claimOggGranule(std::vector<char>& bytes) {
    // A last page that is also the first of the audio would read as a stream that
    // starts late: the claim needs two pages of audio after the two of set-up.
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t last = text.rfind("OggS");
    ASSERT_NE(last, std::string::npos);
    ASSERT_GT(text.rfind("OggS", last - 1), text.find("OggS", text.find("OggS") + 1)) << "one page of audio";
    putLittleEndian(bytes, last + 6, kThreeHours, 8);
    resealOggPage(bytes, last);
}
// AU: ".snd", then big-endian the audio's offset, its size, the encoding, the rate, the channels.
void claimAuData(std::vector<char>& bytes) { putBigEndian(bytes, 8, 0xFFFFFFF0u, 4); }
void rateInAu(std::vector<char>& bytes, std::uint32_t rate) { putBigEndian(bytes, 16, rate, 4); }
void claimMp3Frames(std::vector<char>& bytes) {
    const std::size_t tag = tagAt(bytes, "Xing");
    ASSERT_TRUE(bytes[tag + 7] & 1) << "the Xing tag gives no frame count";
    putBigEndian(bytes, tag + 8, 0x7FFFFFFF, 4);
}

// Where each header keeps its sample rate.
void rateInFmt(std::vector<char>& bytes, std::uint32_t rate) {
    putLittleEndian(bytes, tagAt(bytes, "fmt ") + 8 + 4, rate, 4);
}
void rateInW64Fmt(std::vector<char>& bytes, std::uint32_t rate) {
    putLittleEndian(bytes, tagAt(bytes, "fmt ") + 24 + 4, rate, 4);
}
void rateInComm(std::vector<char>& bytes, std::uint32_t rate) {
    // 80-bit extended: sign and exponent (bias 16383), then a 64-bit mantissa with its leading 1.
    const std::size_t at = tagAt(bytes, "COMM") + 8 + 8;
    if (rate == 0) {
        putBigEndian(bytes, at, 0, 2);
        putBigEndian(bytes, at + 2, 0, 8);
        return;
    }
    const int exponent = 31 - __builtin_clz(rate);
    putBigEndian(bytes, at, std::uint64_t(16383 + exponent), 2);
    putBigEndian(bytes, at + 2, std::uint64_t(rate) << (63 - exponent), 8);
}
void rateInDesc(std::vector<char>& bytes, std::uint32_t rate) {
    const double value = rate;
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    putBigEndian(bytes, tagAt(bytes, "desc") + 12, bits, 8);
}

struct ContainerCase {
    const char* name;  // the file's name, its extension naming the container
    int format;
    sf_count_t wholeFrames;  // what the whole file reads: the loop, in whole blocks where the codec has blocks
    double tolerance;        // the root-mean-square difference from the loop a lossy codec leaves
    void (*overClaim)(std::vector<char>& bytes);
    const char* claimant;  // where the file gives its length
    void (*rateAt)(std::vector<char>& bytes, std::uint32_t rate);  // null: the rate has no room for 0 or 4 GHz
};

struct Outcome {
    std::vector<std::vector<float>> channels;
    std::string error;
};

// As the application reads a loop: opened, then decoded whole.
Outcome readLikeTheApplication(const std::filesystem::path& path, const std::atomic<bool>* cancelled = nullptr) {
    NSError error;
    Outcome outcome;
    if (const auto file = AVAudioFile::openForReading(path, &error))
        outcome.channels = file->readAllChannels(&error, cancelled);
    outcome.error = error.description();
    return outcome;
}

double rmsFromTheLoop(const std::vector<float>& samples) {
    double sum = 0;
    for (std::size_t frame = 0; frame < std::size_t(kLoopFrames); ++frame)
        sum += std::pow(double(samples[frame]) - double(loopSample(frame)), 2);
    return std::sqrt(sum / double(kLoopFrames));
}

} // namespace

// Every container a loop may come in is read whole or refused with its reason: cut
// short (where its frames break off, against the length the file gives), claiming
// more than a loop may hold (from that claim, before anything is decoded: the read
// is cancelled from its start), or declaring a sample rate no loop has.
TEST(AudioFileHostile, EveryContainerIsReadWholeOrRefusedWithItsReason) {
    constexpr const char* header = "Its header";
    const ContainerCase cases[] = {
        {"loop.wav", SF_FORMAT_WAV, kLoopFrames, 1e-4, &claimWavData, header, &rateInFmt},
        {"loop.flac", SF_FORMAT_FLAC, kLoopFrames, 1e-4, &claimFlacSamples, header, nullptr},
        {"loop.aiff", SF_FORMAT_AIFF, kLoopFrames, 1e-4, &claimAiffFrames, header, &rateInComm},
        {"loop.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, kLoopFrames, 1e-6, &claimAiffFrames, header, &rateInComm},
        {"loop.caf", SF_FORMAT_CAF, kLoopFrames, 1e-4, &claimCafData, header, &rateInDesc},
        {"loop.w64", SF_FORMAT_W64, kLoopFrames, 1e-4, &claimW64Data, header, &rateInW64Fmt},
        {"loop.rf64", SF_FORMAT_RF64, kLoopFrames, 1e-4, &claimRf64Data, header, &rateInFmt},
        {"loop.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, kLoopFrames, 0.02, &claimOggGranule, "Its last page", nullptr},
        {"loop.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, kLoopFrames, 0.02, &claimMp3Frames, header, nullptr},
        {"ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 24 * 2041, 0.02, &claimWavData, header, &rateInFmt},
        {"loop.au", SF_FORMAT_AU, kLoopFrames, 1e-4, &claimAuData, header, &rateInAu},
    };
    test_support::TemporaryFolder folder;
    for (const ContainerCase& row : cases) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path path = folder / row.name;
        writeLoop(path, row.format);
        const std::vector<char> whole = bytesOf(path);

        const Outcome read = readLikeTheApplication(path);
        ASSERT_EQ(read.channels.size(), 2u) << read.error;
        for (const auto& samples : read.channels) {
            ASSERT_EQ(samples.size(), std::size_t(row.wholeFrames));
            EXPECT_LT(rmsFromTheLoop(samples), row.tolerance);
        }

        // Cut at three quarters, past any codec's set-up: what the decoder finds
        // against what the file gives.
        writeBytes(path, std::vector<char>(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * 3 / 4)));
        const Outcome cut = readLikeTheApplication(path);
        EXPECT_TRUE(cut.channels.empty());
        EXPECT_NE(cut.error.find(path.string()), std::string::npos) << cut.error;
        const long long kept = numberAfter(cut.error, "The audio breaks off after ");
        EXPECT_GE(kept, 0) << cut.error;
        EXPECT_LT(kept, row.wholeFrames) << cut.error;
        if (row.format == (SF_FORMAT_OGG | SF_FORMAT_VORBIS))
            EXPECT_NE(cut.error.find(" frames: the stream ends without its last page"), std::string::npos) << cut.error;
        else
            EXPECT_NE(cut.error.find(" of the " + std::to_string(row.wholeFrames) + " frames its header gives (" +
                                     std::to_string(row.wholeFrames - kept) + " missing)"),
                      std::string::npos)
                << cut.error;

        std::vector<char> bytes = whole;
        row.overClaim(bytes);
        writeBytes(path, bytes);
        const std::atomic<bool> cancelled{true};
        const Outcome overlong = readLikeTheApplication(path, &cancelled);
        EXPECT_TRUE(overlong.channels.empty());
        EXPECT_NE(overlong.error.find(std::string(row.claimant) + " gives "), std::string::npos) << overlong.error;
        EXPECT_NE(overlong.error.find("; a loop may last at most 1 h 33 min 12 s"), std::string::npos)
            << overlong.error;

        if (!row.rateAt)
            continue;
        for (const std::uint32_t rate : {0u, 4'000'000'000u}) {
            SCOPED_TRACE(rate);
            bytes = whole;
            row.rateAt(bytes, rate);
            writeBytes(path, bytes);
            const Outcome refused = readLikeTheApplication(path);
            EXPECT_TRUE(refused.channels.empty());
            EXPECT_NE(refused.error.find("Its header gives a sample rate of " + std::to_string(rate) + " Hz; "),
                      std::string::npos)
                << refused.error;
        }
    }
}

namespace {

// `frames` frames of the loop's signal in `format`, of `channels` channels.
void writeFrames(const std::filesystem::path& path, int format, int channels, sf_count_t frames) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(std::size_t(frames) * std::size_t(channels));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = loopSample(i / std::size_t(channels));
    ASSERT_EQ(sf_writef_float(file, samples.data(), frames), frames);
    sf_close(file);
}

// A loop of kLoopFrames frames of `channels` channels in `format`.
void writeLoopOf(const std::filesystem::path& path, int format, int channels) {
    writeFrames(path, format, channels, kLoopFrames);
}

// The root-mean-square difference from the loop over every frame read.
double rmsOverAll(const std::vector<float>& samples) {
    double sum = 0;
    for (std::size_t frame = 0; frame < samples.size(); ++frame)
        sum += std::pow(double(samples[frame]) - double(loopSample(frame)), 2);
    return std::sqrt(sum / double(std::max<std::size_t>(samples.size(), 1)));
}

struct CodecCase {
    const char* name;  // the file's name, its extension naming the container
    int format;
    int channels;
    double tolerance;  // the root-mean-square difference from the loop the codec leaves
    void (*patch)(std::vector<char>& bytes) = nullptr;  // the header as other writers give it
};

// libsndfile gives an IMA ADPCM file a `fact` count of half its blocks' frames, and
// a W64 file's count no value; other writers give the frames written.
void factOfTheLoop(std::vector<char>& bytes) { putLittleEndian(bytes, tagAt(bytes, "fact") + 8, kLoopFrames, 4); }
void w64FactOfTheLoop(std::vector<char>& bytes) { putLittleEndian(bytes, tagAt(bytes, "fact") + 24, kLoopFrames, 8); }

// `bytes` with `count` chunks of two bytes each ("junk") put in before the chunk `before`.
std::vector<char> withChunksBefore(const std::vector<char>& bytes, const std::string& before, int count) {
    std::vector<char> chunks;
    for (int i = 0; i < count; ++i)
        chunks.insert(chunks.end(), {'j', 'u', 'n', 'k', 2, 0, 0, 0, 'x', 'y'});
    std::vector<char> result = bytes;
    result.insert(result.begin() + std::ptrdiff_t(tagAt(bytes, before)), chunks.begin(), chunks.end());
    putLittleEndian(result, 4, result.size() - 8, 4);
    return result;
}

} // namespace

// A codec that packs frames in blocks or packets gives its length as its file
// gives it: the count of frames where the header counts packets, the `fact` count
// where the last block is padded. The loop is read to that length, judged by its
// samples against the signal written, and a file cut anywhere (inside its last
// block too) is refused with where its audio broke off.
TEST(AudioFileHostile, EveryCodecIsReadToTheLengthItsFileGivesOrRefusedWhereItBreaksOff) {
    const CodecCase cases[] = {
        {"ima4.aifc", SF_FORMAT_AIFF | SF_FORMAT_IMA_ADPCM, 2, 0.02},
        {"ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 0.02, &factOfTheLoop},
        {"ms.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2, 0.04},
        {"ima.w64", SF_FORMAT_W64 | SF_FORMAT_IMA_ADPCM, 2, 0.02, &w64FactOfTheLoop},
        {"ms.w64", SF_FORMAT_W64 | SF_FORMAT_MS_ADPCM, 2, 0.04, &w64FactOfTheLoop},
        {"gsm.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 0.2},
        {"ulaw.aifc", SF_FORMAT_AIFF | SF_FORMAT_ULAW, 2, 0.01},
        {"alac.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, 2, 1e-4},
    };
    test_support::TemporaryFolder folder;
    for (const CodecCase& row : cases) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path path = folder / row.name;
        writeLoopOf(path, row.format, row.channels);
        std::vector<char> whole = bytesOf(path);
        if (row.patch) {
            row.patch(whole);
            writeBytes(path, whole);
        }

        const Outcome read = readLikeTheApplication(path);
        ASSERT_EQ(read.channels.size(), std::size_t(row.channels)) << read.error;
        for (const auto& samples : read.channels) {
            ASSERT_EQ(samples.size(), std::size_t(kLoopFrames));
            EXPECT_LT(rmsOverAll(samples), row.tolerance);
            // The padding of the last block is no part of the loop: the end is the signal's.
            EXPECT_LT(std::fabs(samples.back() - loopSample(kLoopFrames - 1)), 8 * row.tolerance);
        }
        // Read again from the one handle, as a format that cannot seek is too.
        const auto opened = AVAudioFile::openForReading(path);
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->readAllChannels(), read.channels);
        EXPECT_EQ(opened->readAllChannels(), read.channels);

        for (const std::size_t cut : {whole.size() / 10, whole.size() / 2, whole.size() * 3 / 4,
                                      whole.size() * 99 / 100, whole.size() - 1}) {
            SCOPED_TRACE(cut);
            writeBytes(path, std::vector<char>(whole.begin(), whole.begin() + std::ptrdiff_t(cut)));
            const Outcome outcome = readLikeTheApplication(path);
            EXPECT_TRUE(outcome.channels.empty());
            const long long kept = numberAfter(outcome.error, "The audio breaks off after ");
            EXPECT_GE(kept, 0) << outcome.error;
            EXPECT_LT(kept, kLoopFrames) << outcome.error;
            EXPECT_NE(outcome.error.find(" of the 48000 frames its header gives (" +
                                         std::to_string(kLoopFrames - kept) + " missing)"),
                      std::string::npos)
                << outcome.error;
        }
    }
}

// Every chunk before the audio is walked, however many there are: a cut file is
// refused and a rate no loop has is named, as with none in the way.
TEST(AudioFileHostile, AHeaderOfManyChunksIsWalkedToItsEnd) {
    test_support::TemporaryFolder folder;
    const std::filesystem::path path = folder / "chunks.wav";
    writeLoop(path, SF_FORMAT_WAV);
    const std::vector<char> whole = bytesOf(path);

    std::vector<char> bytes = withChunksBefore(whole, "data", 300);
    writeBytes(path, bytes);
    const Outcome read = readLikeTheApplication(path);
    ASSERT_EQ(read.channels.size(), 2u) << read.error;
    EXPECT_EQ(read.channels[0].size(), std::size_t(kLoopFrames));

    bytes.resize(bytes.size() - 4000);
    writeBytes(path, bytes);
    const Outcome cut = readLikeTheApplication(path);
    EXPECT_TRUE(cut.channels.empty());
    EXPECT_NE(cut.error.find("The audio breaks off after 47000 of the 48000 frames its header gives (1000 missing)"),
              std::string::npos)
        << cut.error;

    bytes = whole;
    rateInFmt(bytes, 4'000'000'000u);
    writeBytes(path, withChunksBefore(bytes, "fmt ", 300));
    const Outcome rate = readLikeTheApplication(path);
    EXPECT_TRUE(rate.channels.empty());
    EXPECT_NE(rate.error.find("Its header gives a sample rate of 4000000000 Hz; "), std::string::npos) << rate.error;
}

namespace {

struct ReasonCase {
    const char* name;  // the file's name, its extension naming the container
    int format;
    void (*patch)(std::vector<char>& bytes);
    const char* reason;  // null: read whole
};

// FLAC's STREAMINFO keeps the rate in 20 bits from its 11th byte on.
void flacRateZero(std::vector<char>& bytes) {
    bytes[18] = 0;
    bytes[19] = 0;
    bytes[20] = char(bytes[20] & 0x0F);
}
void cutToATenth(std::vector<char>& bytes) { bytes.resize(bytes.size() / 10); }
void cutToAHundredth(std::vector<char>& bytes) { bytes.resize(bytes.size() / 100); }
// The last chunk's size as -1, which a CAF writer that never comes back to its header writes.
void cafDataToTheEnd(std::vector<char>& bytes) { putBigEndian(bytes, tagAt(bytes, "data") + 4, ~0ull, 8); }

} // namespace

// Why a loop cannot play is said in words of what is wrong with it, as for every
// container: never in the decoding library's own.
TEST(AudioFileHostile, AReasonSaysWhatIsWrongWithTheLoop) {
    const ReasonCase cases[] = {
        {"rate0.flac", SF_FORMAT_FLAC, &flacRateZero, "Its header gives a sample rate of 0 Hz; "},
        {"hundredth.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, &cutToAHundredth,
         "The file is damaged or breaks off: its MPEG audio cannot be read"},
        {"hundredth.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, &cutToAHundredth,
         "The file is damaged or breaks off: its Ogg audio cannot be read"},
        {"tenth.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, &cutToATenth, "The audio breaks off after "},
        {"open.caf", SF_FORMAT_CAF, &cafDataToTheEnd, nullptr},
        {"open-alac.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, &cafDataToTheEnd, nullptr},
    };
    test_support::TemporaryFolder folder;
    for (const ReasonCase& row : cases) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path path = folder / row.name;
        writeLoop(path, row.format);
        std::vector<char> bytes = bytesOf(path);
        row.patch(bytes);
        writeBytes(path, bytes);
        const Outcome outcome = readLikeTheApplication(path);
        if (!row.reason) {
            ASSERT_EQ(outcome.channels.size(), 2u) << outcome.error;
            EXPECT_EQ(outcome.channels[0].size(), std::size_t(kLoopFrames));
            EXPECT_LT(rmsFromTheLoop(outcome.channels[0]), 1e-4);
            continue;
        }
        EXPECT_TRUE(outcome.channels.empty());
        EXPECT_NE(outcome.error.find(path.string() + "\": " + row.reason), std::string::npos) << outcome.error;
    }
}

namespace {

// What libsndfile alone reads of `path`, interleaved, to the end of its audio.
std::vector<float> libsndfileReads(const std::filesystem::path& path, int& channels) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    channels = info.channels;
    std::vector<float> samples;
    std::vector<float> piece(4096 * std::size_t(std::max(info.channels, 1)));
    sf_count_t read = 0;
    while (file && (read = sf_readf_float(file, piece.data(), 4096)) > 0)
        samples.insert(samples.end(), piece.begin(), piece.begin() + read * info.channels);
    if (file)
        sf_close(file);
    return samples;
}

// Ours, interleaved as libsndfile gives them.
std::vector<float> interleaved(const std::vector<std::vector<float>>& channels) {
    std::vector<float> samples;
    for (std::size_t frame = 0; !channels.empty() && frame < channels[0].size(); ++frame)
        for (const auto& channel : channels)
            samples.push_back(channel[frame]);
    return samples;
}


struct AuSizeCase {
    const char* name;
    std::uint32_t size;        // of the audio, as the header gives it
    std::size_t keptBytes;     // of the audio; the file is cut there
    const char* reason;        // null: read as libsndfile reads it
};

} // namespace

// An AU header's audio size is a claim as every container's: audio cut short of it,
// or a size of twice the audio, is refused with where it broke off; a size of
// 0xFFFFFFFF (unknown, what a writer to a pipe leaves) is read to the end, as
// libsndfile reads it, and so is a whole file; in either byte order.
TEST(AudioFileHostile, AnAuLoopIsReadToTheSizeItsHeaderGives) {
    constexpr sf_count_t kFrames = 2400;
    constexpr std::size_t kAudio = kFrames * 2;  // mono, 16-bit
    const AuSizeCase cases[] = {
        {"whole", std::uint32_t(kAudio), kAudio, nullptr},
        {"cut", std::uint32_t(kAudio), 628 * 2,
         "The audio breaks off after 628 of the 2400 frames its header gives (1772 missing)"},
        {"cut inside a frame", std::uint32_t(kAudio), 628 * 2 + 1, "The audio breaks off after 628 of the 2400 frames"},
        {"twice the size", std::uint32_t(2 * kAudio), kAudio,
         "The audio breaks off after 2400 of the 4800 frames its header gives (2400 missing)"},
        {"unknown size", 0xFFFFFFFFu, kAudio, nullptr},
        {"unknown size, cut", 0xFFFFFFFFu, 628 * 2, nullptr},
        {"beyond a loop", 0xFFFFFFF0u, kAudio,
         "Its header gives 12 h 25 min 39 s; a loop may last at most 3 h 6 min 24 s (1 channel at 48000 Hz)"},
    };
    test_support::TemporaryFolder folder;
    for (const bool little : {false, true}) {
        SCOPED_TRACE(little ? "little-endian" : "big-endian");
        const std::filesystem::path written = folder / "written.au";
        writeFrames(written, SF_FORMAT_AU | SF_FORMAT_PCM_16 | (little ? SF_ENDIAN_LITTLE : SF_ENDIAN_BIG), 1, kFrames);
        const std::vector<char> whole = bytesOf(written);
        ASSERT_EQ(std::string(whole.begin(), whole.begin() + 4), little ? "dns." : ".snd");
        std::size_t offset = 0;
        for (int i = 0; i < 4; ++i)
            offset |= std::size_t(static_cast<unsigned char>(whole[std::size_t(4 + i)]))
                      << (little ? 8 * i : 24 - 8 * i);
        ASSERT_EQ(whole.size(), offset + kAudio);
        for (const AuSizeCase& row : cases) {
            SCOPED_TRACE(row.name);
            const std::filesystem::path path = folder / (std::string(row.name) + ".au");
            std::vector<char> bytes(whole.begin(), whole.begin() + std::ptrdiff_t(offset + row.keptBytes));
            (little ? putLittleEndian : putBigEndian)(bytes, 8, row.size, 4);
            writeBytes(path, bytes);
            const Outcome outcome = readLikeTheApplication(path);
            if (row.reason) {
                EXPECT_TRUE(outcome.channels.empty());
                EXPECT_NE(outcome.error.find(path.string() + "\": " + row.reason), std::string::npos) << outcome.error;
                continue;
            }
            int channels = 0;
            const std::vector<float> judged = libsndfileReads(path, channels);
            ASSERT_EQ(outcome.channels.size(), std::size_t(channels)) << outcome.error;
            EXPECT_EQ(interleaved(outcome.channels), judged);
        }
    }
}

// A FLAC cut by a few bytes, however few, is refused with where its audio broke
// off, on the first read and on a second one from the same file: a stream of one
// frame (2400 frames; the decoder cannot seek in it once cut) and a longer one.
TEST(AudioFileHostile, AFlacCutByAFewBytesSaysWhereItBreaksOff) {
    test_support::TemporaryFolder folder;
    const std::filesystem::path path = folder / "cut.flac";
    for (const sf_count_t frames : {sf_count_t(2400), kLoopFrames}) {
        SCOPED_TRACE(frames);
        writeFrames(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, frames);
        const std::vector<char> whole = bytesOf(path);
        for (std::size_t cut = 1; cut <= 48; ++cut) {
            SCOPED_TRACE(cut);
            writeBytes(path, std::vector<char>(whole.begin(), whole.end() - std::ptrdiff_t(cut)));
            NSError error;
            const auto file = AVAudioFile::openForReading(path, &error);
            ASSERT_NE(file, nullptr) << error.description();
            for (int read = 0; read < 2; ++read) {
                EXPECT_TRUE(file->readAllChannels(&error).empty());
                const long long kept = numberAfter(error.description(), "The audio breaks off after ");
                EXPECT_GE(kept, 0) << error.description();
                EXPECT_NE(error.description().find(" of the " + std::to_string(frames) + " frames its header gives (" +
                                                   std::to_string(frames - kept) + " missing)"),
                          std::string::npos)
                    << error.description();
            }
        }
    }
}

// Block codecs in W64 as libsndfile writes them (a `fact` count past every block,
// 0x7FFFFFFFFFFFD8EF for MS ADPCM): the blocks of a whole data chunk are read, the
// frames libsndfile reads, and a cut file is still refused where it breaks off.
TEST(AudioFileHostile, AW64BlockCodecIsReadAsLibsndfileWritesIt) {
    const std::pair<const char*, int> formats[] = {{"ms.w64", SF_FORMAT_W64 | SF_FORMAT_MS_ADPCM},
                                                   {"ima.w64", SF_FORMAT_W64 | SF_FORMAT_IMA_ADPCM}};
    test_support::TemporaryFolder folder;
    for (const auto& [name, format] : formats) {
        SCOPED_TRACE(name);
        const std::filesystem::path path = folder / name;
        writeFrames(path, format, 1, 2400);
        int channels = 0;
        const std::vector<float> judged = libsndfileReads(path, channels);
        ASSERT_GE(judged.size(), 2400u);
        const Outcome outcome = readLikeTheApplication(path);
        ASSERT_EQ(outcome.channels.size(), 1u) << outcome.error;
        EXPECT_EQ(outcome.channels[0], judged);

        const std::vector<char> whole = bytesOf(path);
        writeBytes(path, std::vector<char>(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2)));
        const Outcome cut = readLikeTheApplication(path);
        EXPECT_TRUE(cut.channels.empty());
        EXPECT_NE(cut.error.find("The audio breaks off after "), std::string::npos) << cut.error;
    }
}

// An MP3 without a length tag gives no length but libsndfile's estimate: once read,
// its length is what was read, the frames libsndfile reads.
TEST(AudioFileHostile, AnMp3WithoutALengthTagGivesTheLengthRead) {
    test_support::TemporaryFolder folder;
    const std::filesystem::path path = folder / "untagged.mp3";
    {
        // Noise, which the coder packs in frames of many sizes: an estimate from the
        // first frames then misses the length.
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        std::mt19937 random(1);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        std::vector<float> samples(std::size_t(kLoopFrames) * 2);
        for (float& sample : samples)
            sample = noise(random);
        ASSERT_EQ(sf_writef_float(file, samples.data(), kLoopFrames), kLoopFrames);
        sf_close(file);
    }
    std::vector<char> bytes = bytesOf(path);
    std::string text(bytes.begin(), bytes.end());
    const std::size_t tag = std::min(text.find("Xing"), text.find("Info"));
    ASSERT_NE(tag, std::string::npos);
    std::fill_n(bytes.begin() + std::ptrdiff_t(tag), 4, 'x');
    writeBytes(path, bytes);
    int channels = 0;
    const std::vector<float> judged = libsndfileReads(path, channels);
    ASSERT_EQ(channels, 2);

    NSError error;
    const auto file = AVAudioFile::openForReading(path, &error);
    ASSERT_NE(file, nullptr) << error.description();
    const auto read = file->readAllChannels(&error);
    ASSERT_EQ(read.size(), 2u) << error.description();
    EXPECT_EQ(read[0].size(), judged.size() / 2);
    EXPECT_EQ(file->length(), AVAudioFramePosition(read[0].size()));
}

namespace {

// `bytes` of an AIFF with its COMM chunk moved behind the SSND chunk, the form
// size kept.
std::vector<char> withCommAfterSound(const std::vector<char>& bytes) {
    const std::size_t comm = tagAt(bytes, "COMM");
    const std::size_t length = 8 + ((std::size_t(static_cast<unsigned char>(bytes[comm + 6])) << 8 |
                                     static_cast<unsigned char>(bytes[comm + 7])) + 1) / 2 * 2;
    std::vector<char> chunk(bytes.begin() + std::ptrdiff_t(comm), bytes.begin() + std::ptrdiff_t(comm + length));
    std::vector<char> result(bytes.begin(), bytes.begin() + std::ptrdiff_t(comm));
    result.insert(result.end(), bytes.begin() + std::ptrdiff_t(comm + length), bytes.end());
    result.insert(result.end(), chunk.begin(), chunk.end());
    return result;
}

} // namespace

// An AIFF may give its COMM chunk after the audio: its frame count is a claim there
// as well. Whole, such a file reads as libsndfile reads it; claiming more frames
// than it holds, or more than a loop may hold, it is refused.
TEST(AudioFileHostile, AnAiffWhoseCommonChunkFollowsTheAudioKeepsItsClaim) {
    test_support::TemporaryFolder folder;
    const std::filesystem::path path = folder / "late.aiff";
    writeFrames(path, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, kLoopFrames);
    const std::vector<char> whole = withCommAfterSound(bytesOf(path));
    ASSERT_LT(tagAt(whole, "SSND"), tagAt(whole, "COMM"));
    writeBytes(path, whole);
    int channels = 0;
    const std::vector<float> judged = libsndfileReads(path, channels);
    ASSERT_EQ(judged.size(), std::size_t(2 * kLoopFrames));
    const Outcome read = readLikeTheApplication(path);
    ASSERT_EQ(read.channels.size(), 2u) << read.error;
    EXPECT_EQ(interleaved(read.channels), judged);

    std::vector<char> bytes = whole;
    putBigEndian(bytes, tagAt(bytes, "COMM") + 8 + 2, 60000, 4);
    writeBytes(path, bytes);
    const Outcome claiming = readLikeTheApplication(path);
    EXPECT_TRUE(claiming.channels.empty());
    EXPECT_NE(
        claiming.error.find("The audio breaks off after 48000 of the 60000 frames its header gives (12000 missing)"),
        std::string::npos)
        << claiming.error;

    bytes = whole;
    claimAiffFrames(bytes);
    writeBytes(path, bytes);
    const std::atomic<bool> cancelled{true};
    const Outcome overlong = readLikeTheApplication(path, &cancelled);
    EXPECT_TRUE(overlong.channels.empty());
    EXPECT_NE(overlong.error.find("Its header gives 3 h 0 min; a loop may last at most"), std::string::npos)
        << overlong.error;
}

namespace {

// Where a W64 chunk's 8-byte size stands: after the 16-byte GUID its tag begins.
std::size_t w64SizeAt(const std::vector<char>& bytes, const std::string& tag) { return tagAt(bytes, tag) + 16; }

struct SizeClaimCase {
    const char* name;
    int format;
    int channels;
    void (*claim)(std::vector<char>& bytes);
    // The bytes of audio after the header in the file as patched.
    std::size_t (*following)(const std::vector<char>& bytes);
    const char* reason;
};

void w64SizeOfZero(std::vector<char>& bytes) { putLittleEndian(bytes, w64SizeAt(bytes, "data"), 0, 8); }
void w64DataOfNothing(std::vector<char>& bytes) { putLittleEndian(bytes, w64SizeAt(bytes, "data"), 24, 8); }
std::size_t afterW64Data(const std::vector<char>& bytes) { return bytes.size() - (tagAt(bytes, "data") + 24); }
void auDataOfNothing(std::vector<char>& bytes) { putBigEndian(bytes, 8, 0, 4); }
std::size_t afterAuHeader(const std::vector<char>& bytes) {
    std::size_t offset = 0;
    for (int i = 0; i < 4; ++i)
        offset = offset << 8 | static_cast<unsigned char>(bytes[std::size_t(4 + i)]);
    return bytes.size() - offset;
}
// SSND: its size, then the offset and block-size fields the size counts.
void ssndOfNothing(std::vector<char>& bytes) { putBigEndian(bytes, tagAt(bytes, "SSND") + 4, 8, 4); }
std::size_t afterSsndFields(const std::vector<char>& bytes) { return bytes.size() - (tagAt(bytes, "SSND") + 16); }
void w64GsmClaim(std::vector<char>& bytes) {
    putLittleEndian(bytes, w64SizeAt(bytes, "data"), 3'746'994'889'972'252'709ull, 8);
}
void w64ClaimNearTheTop(std::vector<char>& bytes) {
    putLittleEndian(bytes, w64SizeAt(bytes, "data"), ~std::uint64_t(0) - 1000, 8);
}
// PCM in W64 claiming the first half of the frames that follow.
void w64HalfClaim(std::vector<char>& bytes) {
    putLittleEndian(bytes, w64SizeAt(bytes, "data"), 24 + std::uint64_t(kLoopFrames) * 2 * 2 / 2, 8);
}

} // namespace

// A header's size claim holds whatever its value: a size of 0 with audio after it
// is named with the bytes that follow, as in WAV; a claim near 2^64 stays huge
// (no arithmetic wraps it to a small one) and is refused from the header; a claim
// below the file ends the audio there, PCM as block codecs.
TEST(AudioFileHostile, ASizeClaimIsHeldAsItStandsFromZeroToTheTopOfSixtyFourBits) {
    const SizeClaimCase cases[] = {
        {"empty.w64", SF_FORMAT_W64 | SF_FORMAT_GSM610, 1, &w64DataOfNothing, &afterW64Data,
         "The header gives its audio data a size of 0, yet "},
        {"zero.w64", SF_FORMAT_W64 | SF_FORMAT_GSM610, 1, &w64SizeOfZero, &afterW64Data,
         "The header gives its audio data a size of 0, yet "},
        {"empty.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 1, &auDataOfNothing, &afterAuHeader,
         "The header gives its audio data a size of 0, yet "},
        {"empty.aifc", SF_FORMAT_AIFF | SF_FORMAT_IMA_ADPCM, 1, &ssndOfNothing, &afterSsndFields,
         "The header gives its audio data a size of 0, yet "},
        {"gsm.w64", SF_FORMAT_W64 | SF_FORMAT_GSM610, 1, &w64GsmClaim, nullptr, "a loop may last at most"},
        {"ima.w64", SF_FORMAT_W64 | SF_FORMAT_IMA_ADPCM, 2, &w64ClaimNearTheTop, nullptr, "a loop may last at most"},
        {"gsm-top.w64", SF_FORMAT_W64 | SF_FORMAT_GSM610, 1, &w64ClaimNearTheTop, nullptr, "a loop may last at most"},
        {"pcm-top.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2, &w64ClaimNearTheTop, nullptr, "a loop may last at most"},
        {"half.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2, &w64HalfClaim, nullptr, nullptr},
    };
    test_support::TemporaryFolder folder;
    for (const SizeClaimCase& row : cases) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path path = folder / row.name;
        writeLoopOf(path, row.format, row.channels);
        std::vector<char> bytes = bytesOf(path);
        row.claim(bytes);
        writeBytes(path, bytes);
        NSError error;
        const auto opened = AVAudioFile::openForReading(path, &error);
        if (opened) {
            EXPECT_GE(opened->length(), 0);
        }
        const Outcome outcome = readLikeTheApplication(path);
        if (!row.reason) {
            // Judged by libsndfile reading the same frames from the file claiming them all.
            writeLoopOf(folder / "whole.w64", row.format, row.channels);
            int channels = 0;
            std::vector<float> judged = libsndfileReads(folder / "whole.w64", channels);
            judged.resize(judged.size() / 2);
            ASSERT_EQ(outcome.channels.size(), std::size_t(row.channels)) << outcome.error;
            EXPECT_EQ(interleaved(outcome.channels), judged);
            continue;
        }
        EXPECT_TRUE(outcome.channels.empty());
        const std::string reason =
            row.following ? row.reason + std::to_string(row.following(bytes)) + " bytes follow" : row.reason;
        EXPECT_NE(outcome.error.find(reason), std::string::npos) << outcome.error;
    }
}

// An AIFC whose IMA ADPCM audio comes before its COMM chunk: the packets the SSND
// chunk holds give its length all the same, before anything is read, and its
// frames are those libsndfile reads.
TEST(AudioFileHostile, AnImaAifcWhoseCommonChunkFollowsTheAudioReadsItsPackets) {
    test_support::TemporaryFolder folder;
    const std::filesystem::path path = folder / "late.aifc";
    writeFrames(path, SF_FORMAT_AIFF | SF_FORMAT_IMA_ADPCM, 2, kLoopFrames);
    const std::vector<char> whole = withCommAfterSound(bytesOf(path));
    ASSERT_LT(tagAt(whole, "SSND"), tagAt(whole, "COMM"));
    writeBytes(path, whole);
    int channels = 0;
    const std::vector<float> judged = libsndfileReads(path, channels);
    ASSERT_EQ(judged.size(), std::size_t(2 * kLoopFrames));
    // COMM counting the packets of both channels, as other writers count them.
    for (const bool bothChannels : {false, true}) {
        SCOPED_TRACE(bothChannels ? "both channels' packets" : "one channel's packets");
        std::vector<char> bytes = whole;
        if (bothChannels)
            putBigEndian(bytes, tagAt(bytes, "COMM") + 8 + 2, 2 * (kLoopFrames / 64), 4);
        writeBytes(path, bytes);
        const auto opened = AVAudioFile::openForReading(path);
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->length(), kLoopFrames) << "before a frame is read";
        const Outcome read = readLikeTheApplication(path);
        ASSERT_EQ(read.channels.size(), 2u) << read.error;
        EXPECT_EQ(interleaved(read.channels), judged);
    }

    // The last packet cut short inside its chunk, COMM still after it: the whole
    // packets are the loop, never a packet decoded from bytes that are not there.
    std::vector<char> cut = whole;
    const std::size_t sound = tagAt(cut, "SSND");
    constexpr std::size_t kCutBytes = 10;
    const std::size_t end = sound + 8 + ((std::size_t(static_cast<unsigned char>(cut[sound + 6])) << 8) |
                                         static_cast<unsigned char>(cut[sound + 7]) |
                                         (std::size_t(static_cast<unsigned char>(cut[sound + 5])) << 16));
    cut.erase(cut.begin() + std::ptrdiff_t(end - kCutBytes), cut.begin() + std::ptrdiff_t(end));
    putBigEndian(cut, sound + 4, end - kCutBytes - sound - 8, 4);
    putBigEndian(cut, 4, cut.size() - 8, 4);
    writeBytes(path, cut);
    const Outcome whole64 = readLikeTheApplication(path);
    ASSERT_EQ(whole64.channels.size(), 2u) << whole64.error;
    EXPECT_EQ(interleaved(whole64.channels),
              std::vector<float>(judged.begin(), judged.begin() + std::ptrdiff_t(2 * (kLoopFrames - 64))));
}

namespace caf_packet_table {

// The ALAC loop's bytes with the second packet's size in the pakt table given
// as these 7-bit groups (the high bit set on all but the last), the chunk's
// size following, and the file cut to three quarters.
std::vector<char> withSecondPacketSize(std::vector<char> bytes, const std::vector<char>& groups) {
    // pakt: its 12-byte header, packets and frames (8 bytes each), priming and
    // remainder (4 each), then each packet's size in 7-bit groups.
    const std::size_t table = tagAt(bytes, "pakt") + 12 + 24;
    std::size_t second = table;
    while (static_cast<unsigned char>(bytes[second]) & 0x80)
        ++second;
    ++second;
    std::size_t third = second;
    while (static_cast<unsigned char>(bytes[third]) & 0x80)
        ++third;
    ++third;
    bytes.erase(bytes.begin() + std::ptrdiff_t(second), bytes.begin() + std::ptrdiff_t(third));
    bytes.insert(bytes.begin() + std::ptrdiff_t(second), groups.begin(), groups.end());
    const std::size_t paktSize = tagAt(bytes, "pakt") + 4;
    std::uint64_t size = 0;
    for (int i = 0; i < 8; ++i)
        size = size << 8 | static_cast<unsigned char>(bytes[paktSize + std::size_t(i)]);
    putBigEndian(bytes, paktSize, size + groups.size() - (third - second), 8);
    bytes.resize(bytes.size() * 3 / 4);
    return bytes;
}

// The size of the packet whose groups begin at `at`.
std::uint64_t packetSizeAt(const std::vector<char>& bytes, std::size_t at) {
    std::uint64_t size = 0;
    for (; static_cast<unsigned char>(bytes[at]) & 0x80; ++at)
        size = size << 7 | (static_cast<unsigned char>(bytes[at]) & 0x7F);
    return size << 7 | (static_cast<unsigned char>(bytes[at]) & 0x7F);
}

// `value` in `groups` 7-bit groups; `beyond64Bits` adds 2^(7 (groups - 1)),
// which leaves its low 64 bits as they are when that is 2^64 or more.
std::vector<char> groupsOf(std::uint64_t value, int groups, bool beyond64Bits = false) {
    std::vector<char> written;
    for (int group = groups - 1; group >= 0; --group) {
        std::uint64_t bits = group * 7 < 64 ? (value >> (group * 7)) & 0x7F : 0;
        if (beyond64Bits && group == groups - 1)
            bits |= 1;
        written.push_back(char((group > 0 ? 0x80 : 0) | bits));
    }
    return written;
}

} // namespace caf_packet_table

// A CAF's packet table whose sizes add up beyond 64 bits, or holds one size
// longer than 64 bits (whose low bits alone would be a fitting size), counts no
// packet past the first absurd size: the packets that lie whole before it are
// what the cut file holds.
TEST(AudioFileHostile, ACafPacketTableOfAbsurdSizesCountsOnlyWholePackets) {
    using namespace caf_packet_table;
    test_support::TemporaryFolder folder;
    const std::filesystem::path path = folder / "alac.caf";
    writeLoopOf(path, SF_FORMAT_CAF | SF_FORMAT_ALAC_16, 2);
    const std::vector<char> loop = bytesOf(path);
    const std::size_t table = tagAt(loop, "pakt") + 12 + 24;
    const std::uint64_t first = packetSizeAt(loop, table);
    std::size_t second = table;
    while (static_cast<unsigned char>(loop[second]) & 0x80)
        ++second;
    const std::uint64_t secondSize = packetSizeAt(loop, second + 1);
    const std::pair<const char*, std::vector<char>> cases[] = {
        // 2^64 - first + 1 in ten groups: added to the first it is 1.
        {"a sum beyond 64 bits", groupsOf(0 - first + 1, 10)},
        // 2^70 + the second's own size in eleven groups: 71 bits.
        {"one size of 71 bits", groupsOf(secondSize, 11, true)},
    };
    for (const auto& [what, groups] : cases) {
        SCOPED_TRACE(what);
        writeBytes(path, withSecondPacketSize(loop, groups));
        const Outcome outcome = readLikeTheApplication(path);
        EXPECT_TRUE(outcome.channels.empty());
        EXPECT_NE(
            outcome.error.find("The audio breaks off after 4096 of the 48000 frames its header gives (43904 missing)"),
            std::string::npos)
            << outcome.error;
    }
}

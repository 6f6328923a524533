#include "platform/audio/AudioFileHeader.h"

#include "platform/audio/SoundFileSource.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

std::uint64_t unsignedAt(const unsigned char* bytes, int width, bool bigEndian) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value |= std::uint64_t(bytes[bigEndian ? width - 1 - i : i]) << (8 * i);
    return value;
}

// How a container lays out its chunk headers: a 4-character id (W64: the start of
// a 16-byte GUID), then the payload's size.
struct ChunkLayout {
    std::int64_t headerBytes;
    std::int64_t sizeAt;
    int sizeBytes;
    bool bigEndian;
    bool sizeCountsHeader;  // W64 counts the chunk's header in its size
    std::int64_t align;
};
constexpr ChunkLayout kRiffChunks{8, 4, 4, false, false, 2};
constexpr ChunkLayout kW64Chunks{24, 16, 8, false, true, 8};
constexpr ChunkLayout kIffChunks{8, 4, 4, true, false, 2};
constexpr ChunkLayout kCafChunks{12, 4, 8, true, false, 1};

struct Chunk {
    char id[4];
    std::int64_t start;  // of the payload
    std::uint64_t size;  // of the payload, as the header gives it
};

// Calls `visit` with every chunk from `at` on until it returns false or the file
// ends: however many chunks come first, the header is read to its end, as
// libsndfile reads it. Chunk headers are read through a window of the file, so a
// file of countless tiny chunks costs what its size does.
template <class Visit>
void walkChunks(const SoundFileSource& bytes, std::int64_t at, const ChunkLayout& layout, Visit visit) {
    const std::int64_t end = std::int64_t(bytes.size());
    constexpr std::int64_t kWindowBytes = 65536;
    std::vector<unsigned char> window;
    std::int64_t windowStart = 0;
    while (at + layout.headerBytes <= end) {
        if (at < windowStart || at + layout.headerBytes > windowStart + std::int64_t(window.size())) {
            window.resize(std::size_t(std::min(kWindowBytes, end - at)));
            windowStart = at;
            if (bytes.readAt(window.data(), std::int64_t(window.size()), at) != std::int64_t(window.size()))
                return;
        }
        const unsigned char* header = window.data() + (at - windowStart);
        std::uint64_t size = unsignedAt(header + layout.sizeAt, layout.sizeBytes, layout.bigEndian);
        if (layout.sizeCountsHeader)
            size = size >= std::uint64_t(layout.headerBytes) ? size - std::uint64_t(layout.headerBytes) : 0;
        Chunk chunk{{}, at + layout.headerBytes, size};
        std::memcpy(chunk.id, header, 4);
        if (!visit(chunk) || size > std::uint64_t(end))
            return;
        const std::int64_t padded = (std::int64_t(size) + layout.align - 1) / layout.align * layout.align;
        at = chunk.start + padded;
    }
}

// The frames of the whole blocks (packets) in `bytes`: a claim too large for 64
// bits stays the largest count, never wraps to a small one.
std::uint64_t framesOfBlocks(std::uint64_t bytes, std::uint64_t blockBytes, std::uint64_t framesPerBlock) {
    std::uint64_t frames = 0;
    if (__builtin_mul_overflow(bytes / blockBytes, framesPerBlock, &frames))
        return UINT64_MAX;
    return frames;
}

bool hasId(const Chunk& chunk, const char* id) { return std::memcmp(chunk.id, id, 4) == 0; }

// The chunk's first bytes, as many as `field` holds and the chunk has; the count read.
template <std::size_t N>
std::int64_t readFields(const SoundFileSource& bytes, const Chunk& chunk, std::array<unsigned char, N>& field) {
    return bytes.readAt(field.data(), std::int64_t(std::min<std::uint64_t>(chunk.size, N)), chunk.start);
}

// The bytes of the file from `at` to its end.
std::uint64_t bytesFrom(const SoundFileSource& bytes, std::int64_t at) {
    return std::uint64_t(std::max<std::int64_t>(std::int64_t(bytes.size()) - at, 0));
}

// WAV format tags whose block is one frame, and those whose block holds a count of frames.
bool blockIsAFrame(std::uint16_t tag) { return tag == 1 || tag == 3 || tag == 6 || tag == 7 || tag == 0xFFFE; }
// MS ADPCM, IMA ADPCM, GSM 6.10.
bool blockHoldsFrames(std::uint16_t tag) { return tag == 0x0002 || tag == 0x0011 || tag == 0x0031; }

// A CAF codec whose packets differ in size (ALAC) lists each packet's bytes in its
// `pakt` chunk: the numbers of packets and of frames (8 bytes each), the frames
// before and after the audio (4 each), then each size in 7-bit bytes, the last
// without its high bit. The frames of the packets that lie whole in `audioBytes`.
std::uint64_t framesOfWholePackets(const SoundFileSource& bytes, const Chunk& table, std::uint64_t framesPerPacket,
                                   std::uint64_t audioBytes) {
    // No loop has more packets than a table of this size lists (a few bytes each).
    constexpr std::uint64_t kLargestTable = std::uint64_t(16) << 20;
    std::vector<unsigned char> field(
        std::size_t(std::min({table.size, bytesFrom(bytes, table.start), kLargestTable})));
    if (field.size() < 24 ||
        bytes.readAt(field.data(), std::int64_t(field.size()), table.start) != std::int64_t(field.size()))
        return 0;
    const std::uint64_t packets = unsignedAt(field.data(), 8, true);
    const std::uint64_t valid = unsignedAt(field.data() + 8, 8, true);
    const std::uint64_t priming = unsignedAt(field.data() + 16, 4, true);
    std::uint64_t whole = 0, used = 0, size = 0;
    for (std::size_t at = 24; at < field.size() && whole < packets; ++at) {
        // A size of more than 64 bits is more than any audio holds.
        size = size > (UINT64_MAX >> 7) ? UINT64_MAX : size << 7 | (field[at] & 0x7F);
        if (field[at] & 0x80)
            continue;
        if (size > audioBytes - used)
            break;
        used += size;
        size = 0;
        ++whole;
    }
    const std::uint64_t frames = framesOfBlocks(whole, 1, framesPerPacket);
    return std::min(valid, frames > priming ? frames - priming : 0);
}

} // namespace

AudioFileHeader::AudioFileHeader(const SoundFileSource& bytes) {
    std::array<unsigned char, 16> start{};
    bytes.readAt(start.data(), std::int64_t(start.size()), 0);
    const auto startsWith = [&](const char* magic, std::size_t at = 0) {
        return std::memcmp(start.data() + at, magic, std::strlen(magic)) == 0;
    };
    static const unsigned char kW64Riff[16] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11,
                                               0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    if ((startsWith("RIFF") || startsWith("RF64") || startsWith("BW64")) && startsWith("WAVE", 8))
        readWave(bytes, false);
    else if (std::memcmp(start.data(), kW64Riff, sizeof kW64Riff) == 0)
        readWave(bytes, true);
    else if (startsWith("FORM") && (startsWith("AIFF", 8) || startsWith("AIFC", 8)))
        readAiff(bytes);
    else if (startsWith("caff"))
        readCaf(bytes);
    else if (startsWith("fLaC"))
        readFlac(bytes);
    else if (startsWith("OggS"))
        container_ = Container::ogg;
    else if (startsWith(".snd") || startsWith("dns."))
        readAu(bytes, startsWith(".snd"));
    else
        readMpeg(bytes);
}

void AudioFileHeader::readWave(const SoundFileSource& bytes, bool sixtyFour) {
    container_ = sixtyFour ? Container::w64 : Container::wav;
    std::uint16_t tag = 0, blockAlign = 0, framesPerBlock = 0;
    std::optional<std::uint64_t> factFrames, ds64Size;
    // W64: the 16-byte "riff" GUID, the file's size in 8 bytes, the 16-byte "wave" GUID.
    walkChunks(bytes, sixtyFour ? 40 : 12, sixtyFour ? kW64Chunks : kRiffChunks, [&](const Chunk& chunk) {
        std::array<unsigned char, 20> field{};
        const std::int64_t got = readFields(bytes, chunk, field);
        if (hasId(chunk, "fmt ") && got >= 14) {
            tag = std::uint16_t(unsignedAt(field.data(), 2, false));
            channels_ = unsigned(unsignedAt(field.data() + 2, 2, false));
            rate_ = double(unsignedAt(field.data() + 4, 4, false));
            blockAlign = std::uint16_t(unsignedAt(field.data() + 12, 2, false));
            if (got >= 20)
                framesPerBlock = std::uint16_t(unsignedAt(field.data() + 18, 2, false));
        } else if (hasId(chunk, "fact") && got >= 4) {
            factFrames = unsignedAt(field.data(), sixtyFour && got >= 8 ? 8 : 4, false);
        } else if (hasId(chunk, "ds64") && got >= 16) {
            ds64Size = unsignedAt(field.data() + 8, 8, false);
        } else if (hasId(chunk, "data")) {
            constexpr std::uint64_t kUnknownSize = 0xFFFFFFFF;
            std::uint64_t declared = chunk.size;
            if (!sixtyFour && declared == kUnknownSize)
                declared = ds64Size.value_or(0);
            const std::uint64_t there = bytesFrom(bytes, chunk.start);
            if (chunk.size == 0) {
                // A size of 0 holds no audio, whatever follows: one rule for every codec.
                wholeBlockFrames_ = 0;
                if (there > 0)
                    bytesAfterEmptyData_ = there;
                return false;
            }
            if (blockAlign == 0)
                return false;
            if (blockIsAFrame(tag)) {
                framesInFile_ = there / blockAlign;
                if (declared > 0)
                    frames_ = declared / blockAlign;
                // A claim below the file ends the audio there, as it does a block codec's.
                wholeBlockFrames_ = std::min(there, declared > 0 ? declared : there) / blockAlign;
            } else if (blockHoldsFrames(tag) && framesPerBlock > 0) {
                // The last block is padded to its size: `fact` gives the frames that are
                // audio when it ends inside that block. A count that ends before it
                // (libsndfile's IMA ADPCM files give half their frames) or past every block
                // the data chunk gives (libsndfile's W64 files give 0x7FFFFFFFFFFFD8EF)
                // says nothing of these blocks: they are read, as other readers read them,
                // and the chunk's size is the claim a file cut short is held to.
                const std::uint64_t inBlocks = framesOfBlocks(declared > 0 ? declared : there, blockAlign, framesPerBlock);
                const bool factIsTheLength =
                    factFrames && *factFrames <= inBlocks && inBlocks - *factFrames < framesPerBlock;
                const std::uint64_t audio = factIsTheLength ? *factFrames : inBlocks;
                if (declared > 0)
                    frames_ = audio;
                wholeBlockFrames_ = std::min<std::uint64_t>(
                    audio, framesOfBlocks(std::min(there, declared > 0 ? declared : there), blockAlign, framesPerBlock));
            } else if (declared > 0) {
                frames_ = factFrames;
            }
            return false;
        }
        return true;
    });
}

void AudioFileHeader::readAiff(const SoundFileSource& bytes) {
    container_ = Container::aiff;
    // An AIFC codec that packs frames in packets (IMA ADPCM: 64 frames in 34 bytes a
    // channel) counts packets in COMM, which writers count in different ways (all
    // packets, or a channel's); the size of the SSND chunk gives its frames.
    std::uint64_t packetBytes = 0, framesPerPacket = 0;
    std::optional<Chunk> sound;
    bool common = false;
    walkChunks(bytes, 12, kIffChunks, [&](const Chunk& chunk) {
        if (hasId(chunk, "SSND"))
            sound = chunk;
        if (!hasId(chunk, "COMM"))
            return !(sound && common);
        common = true;
        // Channels (2 bytes), frames (4), bits per sample (2), the rate as an 80-bit
        // extended float: sign and a 15-bit exponent biased by 16383, a 64-bit
        // mantissa; in AIFC the codec's 4-character name after it.
        std::array<unsigned char, 22> field{};
        const std::int64_t got = readFields(bytes, chunk, field);
        if (got < 18)
            return false;
        channels_ = unsigned(unsignedAt(field.data(), 2, true));
        if (got >= 22 && std::memcmp(field.data() + 18, "ima4", 4) == 0 && *channels_ > 0) {
            framesPerPacket = 64;
            packetBytes = 34 * std::uint64_t(*channels_);
        }
        if (const std::uint64_t frames = unsignedAt(field.data() + 2, 4, true); frames > 0 && framesPerPacket == 0)
            frames_ = frames;
        const int exponent = int(unsignedAt(field.data() + 8, 2, true) & 0x7FFF);
        const std::uint64_t mantissa = unsignedAt(field.data() + 10, 8, true);
        const double magnitude =
            exponent == 0 && mantissa == 0 ? 0.0 : std::ldexp(double(mantissa), exponent - 16383 - 63);
        rate_ = field[8] & 0x80 ? -magnitude : magnitude;
        return !sound;
    });
    if (sound && framesPerPacket > 0) {
        // The audio follows the chunk's offset and block-size fields.
        const auto framesIn = [&](std::uint64_t size) {
            return framesOfBlocks(size >= 8 ? size - 8 : 0, packetBytes, framesPerPacket);
        };
        frames_ = framesIn(sound->size);
        wholeBlockFrames_ = framesIn(std::min<std::uint64_t>(sound->size, bytesFrom(bytes, sound->start)));
        if (const std::uint64_t following = bytesFrom(bytes, sound->start + 8); sound->size <= 8 && following > 0)
            bytesAfterEmptyData_ = following;
    }
}

void AudioFileHeader::readCaf(const SoundFileSource& bytes) {
    container_ = Container::caf;
    std::uint64_t bytesPerPacket = 0, framesPerPacket = 0;
    std::optional<std::uint64_t> validFrames;
    std::optional<Chunk> packetTable;
    // "caff", version and flags (2 bytes each), then the chunks.
    walkChunks(bytes, 8, kCafChunks, [&](const Chunk& chunk) {
        std::array<unsigned char, 28> field{};
        const std::int64_t got = readFields(bytes, chunk, field);
        if (hasId(chunk, "desc") && got >= 28) {
            const std::uint64_t bits = unsignedAt(field.data(), 8, true);
            double rate;
            std::memcpy(&rate, &bits, sizeof rate);
            rate_ = rate;
            bytesPerPacket = unsignedAt(field.data() + 16, 4, true);
            framesPerPacket = unsignedAt(field.data() + 20, 4, true);
            channels_ = unsigned(unsignedAt(field.data() + 24, 4, true));
        } else if (hasId(chunk, "pakt") && got >= 16) {
            validFrames = unsignedAt(field.data() + 8, 8, true);
            packetTable = chunk;
        } else if (hasId(chunk, "data")) {
            // The audio follows a 4-byte edit count; a size of -1 runs to the end of the file.
            constexpr std::uint64_t kToTheEnd = ~std::uint64_t(0);
            const std::int64_t audio = chunk.start + 4;
            const std::uint64_t there = bytesFrom(bytes, audio);
            if (bytesPerPacket == 0 && framesPerPacket > 0 && packetTable)
                framesInFile_ = framesOfWholePackets(bytes, *packetTable, framesPerPacket,
                                                     std::min(there, chunk.size - std::min<std::uint64_t>(chunk.size, 4)));
            if (bytesPerPacket > 0 && framesPerPacket > 0) {
                framesInFile_ = framesOfBlocks(there, bytesPerPacket, framesPerPacket);
                if (chunk.size != kToTheEnd && chunk.size >= 4)
                    frames_ = framesOfBlocks(chunk.size - 4, bytesPerPacket, framesPerPacket);
            }
            if (chunk.size == kToTheEnd) {
                correctionAt_ = chunk.start - 8;
                correctionLength_ = 8;
                const std::uint64_t size = bytesFrom(bytes, chunk.start);
                for (int i = 0; i < 8; ++i)
                    correction_[i] = static_cast<unsigned char>(size >> (8 * (7 - i)));
            }
            return chunk.size != kToTheEnd;
        }
        return true;
    });
    if (validFrames)
        frames_ = validFrames;
}

void AudioFileHeader::readFlac(const SoundFileSource& bytes) {
    container_ = Container::flac;
    constexpr std::uint8_t kStreamInfo = 0;
    std::array<unsigned char, kFlacCountEnd> head{};
    if (bytes.readAt(head.data(), kFlacCountEnd, 0) != kFlacCountEnd || (head[4] & 0x7F) != kStreamInfo)
        return;
    std::uint64_t count = head[kFlacCountStart] & 0x0F;
    for (std::int64_t i = kFlacCountStart + 1; i < kFlacCountEnd; ++i)
        count = count << 8 | head[std::size_t(i)];
    frames_ = count;
    // The rate's 20 bits, then 3 of channels less one.
    const auto* rate = head.data() + kFlacRateStart;
    rate_ = double(unsigned(rate[0]) << 12 | unsigned(rate[1]) << 4 | unsigned(rate[2]) >> 4);
    channels_ = unsigned(rate[2] >> 1 & 7) + 1;
    correctionAt_ = kFlacCountStart;
    correctionLength_ = kFlacCountEnd - kFlacCountStart;
    correction_[0] = head[kFlacCountStart] & 0xF0;
}

void AudioFileHeader::correct(unsigned char* bytes, std::int64_t start, std::int64_t count) const {
    const std::int64_t from = std::max(start, correctionAt_);
    const std::int64_t to = std::min(start + count, correctionAt_ + correctionLength_);
    for (std::int64_t at = from; at < to; ++at)
        bytes[at - start] = correction_[at - correctionAt_];
}

void AudioFileHeader::readMpeg(const SoundFileSource& bytes) {
    // An ID3v2 tag first, where there is one: 10 bytes, its size in 7-bit bytes, a
    // 10-byte footer when flagged.
    std::array<unsigned char, 10> id3{};
    std::int64_t frame = 0;
    if (bytes.readAt(id3.data(), 10, 0) == 10 && std::memcmp(id3.data(), "ID3", 3) == 0) {
        std::int64_t size = 0;
        for (std::size_t i = 6; i < 10; ++i)
            size = size << 7 | (id3[i] & 0x7F);
        frame = 10 + size + (id3[5] & 0x10 ? 10 : 0);
    }
    std::array<unsigned char, 4> head{};
    if (bytes.readAt(head.data(), 4, frame) != 4 || head[0] != 0xFF || (head[1] & 0xE0) != 0xE0)
        return;
    container_ = Container::mpeg;
    // The first frame may carry a length tag: "Xing" or "Info" after the side
    // information (its size set by version and channel mode), "VBRI" 32 bytes in.
    const bool mpeg1 = ((head[1] >> 3) & 3) == 3;
    const bool mono = (head[3] >> 6) == 3;
    const bool checksum = (head[1] & 1) == 0;
    const std::int64_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    std::array<unsigned char, 8> tag{};
    if (bytes.readAt(tag.data(), 8, frame + 4 + (checksum ? 2 : 0) + sideInfo) == 8 &&
        (std::memcmp(tag.data(), "Xing", 4) == 0 || std::memcmp(tag.data(), "Info", 4) == 0))
        mpegLengthTag_ = tag[7] & 1;  // the frame-count flag
    else if (bytes.readAt(tag.data(), 4, frame + 4 + 32) == 4 && std::memcmp(tag.data(), "VBRI", 4) == 0)
        mpegLengthTag_ = true;
}

void AudioFileHeader::readAu(const SoundFileSource& bytes, bool bigEndian) {
    container_ = Container::au;
    // The magic, then in 4 bytes each: where the audio starts, its size (0xFFFFFFFF:
    // unknown, to the end), the encoding, the rate, the channels.
    std::array<unsigned char, 24> head{};
    if (bytes.readAt(head.data(), std::int64_t(head.size()), 0) != std::int64_t(head.size()))
        return;
    const auto field = [&](int at) { return unsignedAt(head.data() + at, 4, bigEndian); };
    rate_ = double(field(16));
    channels_ = unsigned(field(20));
    // Bytes a sample takes, by encoding: mu-law, 8-, 16-, 24-, 32-bit, float, double;
    // A-law (27). The ADPCM encodings pack samples in codes of other sizes.
    static constexpr std::uint64_t kSampleBytes[] = {0, 1, 1, 2, 3, 4, 4, 8};
    const std::uint64_t encoding = field(12);
    const std::uint64_t sampleBytes = encoding < std::size(kSampleBytes) ? kSampleBytes[encoding]
                                      : encoding == 27                   ? 1
                                                                         : 0;
    const std::uint64_t frameBytes = sampleBytes * *channels_;
    const std::uint64_t size = field(8);
    if (const std::uint64_t following = bytesFrom(bytes, std::int64_t(field(4))); size == 0 && following > 0)
        bytesAfterEmptyData_ = following;
    if (frameBytes == 0)
        return;
    constexpr std::uint64_t kUnknownSize = 0xFFFFFFFF;
    framesInFile_ = bytesFrom(bytes, std::int64_t(field(4))) / frameBytes;
    if (size != kUnknownSize)
        frames_ = size / frameBytes;
}

std::optional<std::uint64_t> AudioFileHeader::claimedFrames(sf_count_t libraryFrames) const {
    switch (container_) {
    case Container::mpeg:
        return mpegLengthTag_ && libraryFrames > 0 ? std::optional(std::uint64_t(libraryFrames)) : std::nullopt;
    case Container::ogg:
        return libraryFrames > 0 && libraryFrames < SF_COUNT_MAX ? std::optional(std::uint64_t(libraryFrames))
                                                                  : std::nullopt;
    default:
        return frames_ && *frames_ > 0 ? frames_ : std::nullopt;
    }
}

const char* AudioFileHeader::claimant() const { return container_ == Container::ogg ? "its last page" : "its header"; }

bool AudioFileHeader::endsWithoutLastPage(sf_count_t libraryFrames) const {
    return container_ == Container::ogg && libraryFrames == SF_COUNT_MAX;
}

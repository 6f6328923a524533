#include "platform/audio/SoundFileSource.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// FLAC: "fLaC", then the STREAMINFO block's 4-byte header, then its fields; the 36-bit
// total-samples field takes the low half of byte 21 and bytes 22 to 25.
constexpr std::int64_t kFlacCountStart = 21;
constexpr std::int64_t kFlacCountEnd = 26;
constexpr std::uint8_t kStreamInfo = 0;

std::uint32_t littleEndian32(const unsigned char* bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

} // namespace

SoundFileSource::SoundFileSource(int descriptor) : descriptor_(descriptor) {
    struct stat info {};
    if (::fstat(descriptor_, &info) == 0)
        size_ = info.st_size;
    std::array<unsigned char, kFlacCountEnd> head{};
    if (readAt(head.data(), kFlacCountEnd, 0) == kFlacCountEnd && std::memcmp(head.data(), "fLaC", 4) == 0 &&
        (head[4] & 0x7F) == kStreamInfo) {
        std::uint64_t count = head[kFlacCountStart] & 0x0F;
        for (std::int64_t i = kFlacCountStart + 1; i < kFlacCountEnd; ++i)
            count = count << 8 | head[std::size_t(i)];
        flacClaim_ = count;
    }
}

SoundFileSource::~SoundFileSource() { ::close(descriptor_); }

SF_VIRTUAL_IO* SoundFileSource::io() {
    static SF_VIRTUAL_IO io{&length, &seek, &read, &write, &tell};
    return &io;
}

std::int64_t SoundFileSource::readAt(void* into, std::int64_t count, std::int64_t offset) const {
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(descriptor_, static_cast<char*>(into) + done, std::size_t(count - done),
                                    off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

std::optional<SoundFileSource::WavData> SoundFileSource::wavData() const {
    unsigned char header[12];
    if (readAt(header, 12, 0) != 12 || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
        return std::nullopt;
    // Chunk by chunk, each padded to an even length, up to the data chunk.
    WavData data;
    for (std::int64_t at = 12; at + 8 <= size_;) {
        unsigned char chunk[8];
        if (readAt(chunk, 8, at) != 8)
            return std::nullopt;
        const std::uint32_t length = littleEndian32(chunk + 4);
        unsigned char blockAlign[2];
        if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 14 && readAt(blockAlign, 2, at + 8 + 12) == 2)
            data.bytesPerFrame = std::uint16_t(blockAlign[0] | blockAlign[1] << 8);
        if (std::memcmp(chunk, "data", 4) == 0) {
            data.start = at + 8;
            data.declared = length;
            return data;
        }
        at += 8 + std::int64_t(length) + std::int64_t(length & 1);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> SoundFileSource::bytesAfterEmptyWavData() const {
    const auto data = wavData();
    if (!data || data->declared != 0 || size_ <= data->start)
        return std::nullopt;
    return std::uint64_t(size_ - data->start);
}

std::optional<std::uint64_t> SoundFileSource::claimedFrames() const {
    if (flacClaim_)
        return *flacClaim_ > 0 ? flacClaim_ : std::nullopt;
    const auto data = wavData();
    constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;
    if (!data || data->declared == 0 || data->declared == kUnknownSize || data->bytesPerFrame == 0)
        return std::nullopt;
    return data->declared / data->bytesPerFrame;
}

sf_count_t SoundFileSource::length(void* source) { return static_cast<SoundFileSource*>(source)->size_; }

sf_count_t SoundFileSource::seek(sf_count_t offset, int whence, void* source) {
    auto* self = static_cast<SoundFileSource*>(source);
    const std::int64_t base = whence == SEEK_CUR ? self->position_ : whence == SEEK_END ? self->size_ : 0;
    if (offset < -base)
        return -1;
    self->position_ = base + offset;
    return self->position_;
}

sf_count_t SoundFileSource::read(void* into, sf_count_t count, void* source) {
    auto* self = static_cast<SoundFileSource*>(source);
    if (count <= 0)
        return 0;
    const std::int64_t start = self->position_;
    const std::int64_t got = self->readAt(into, count, start);
    self->position_ += got;
    if (self->flacClaim_ && start < kFlacCountEnd && start + got > kFlacCountStart) {
        auto* bytes = static_cast<unsigned char*>(into);
        for (std::int64_t at = std::max(start, kFlacCountStart); at < std::min(start + got, kFlacCountEnd); ++at)
            bytes[at - start] = at == kFlacCountStart ? bytes[at - start] & 0xF0 : 0;
    }
    return got;
}

sf_count_t SoundFileSource::write(const void*, sf_count_t, void*) { return 0; }

sf_count_t SoundFileSource::tell(void* source) { return static_cast<SoundFileSource*>(source)->position_; }

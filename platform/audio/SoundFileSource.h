#pragma once

#include <sndfile.h>

#include <cstdint>
#include <optional>

// The bytes of an audio file as libsndfile reads them, through a descriptor the file
// manager checked. One correction: a FLAC header's sample count is a claim, and the
// decoder would stop where it says; the source shows the decoder the count as
// unknown, so that it reads to the end of the stream, and keeps the claim.
class SoundFileSource {
public:
    // Takes the descriptor, open for reading.
    explicit SoundFileSource(int descriptor);
    ~SoundFileSource();
    SoundFileSource(const SoundFileSource&) = delete;
    SoundFileSource& operator=(const SoundFileSource&) = delete;

    // For sf_open_virtual, with this source as its user data.
    static SF_VIRTUAL_IO* io();

    std::uint64_t size() const { return std::uint64_t(size_); }
    // The sample count a FLAC stream's header gives (0: unknown); none for other files.
    std::optional<std::uint64_t> flacClaim() const { return flacClaim_; }
    // For a WAV file whose data chunk gives a size of 0: the bytes after that chunk's header.
    std::optional<std::uint64_t> bytesAfterEmptyWavData() const;
    // The frames the header gives, where it gives a count: a FLAC stream's sample
    // count, a WAV data chunk's size in frames. None where the header leaves the
    // count open (a FLAC count of 0, a WAV size of 0 or of 0xFFFFFFFF, which
    // recorders that never come back to their header write) or for other files.
    std::optional<std::uint64_t> claimedFrames() const;

private:
    // A WAV file's data chunk as its header gives it.
    struct WavData {
        std::int64_t start = 0;          // of the audio bytes
        std::uint32_t declared = 0;      // the chunk's size in bytes
        std::uint16_t bytesPerFrame = 0; // from the format chunk; 0 when there is none before the data
    };
    std::optional<WavData> wavData() const;
    // Every byte asked for, unless the file ends first; the count read.
    std::int64_t readAt(void* into, std::int64_t count, std::int64_t offset) const;

    static sf_count_t length(void* source);
    static sf_count_t seek(sf_count_t offset, int whence, void* source);
    static sf_count_t read(void* into, sf_count_t count, void* source);
    static sf_count_t write(const void*, sf_count_t, void*);
    static sf_count_t tell(void* source);

    int descriptor_;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
    std::optional<std::uint64_t> flacClaim_;
};

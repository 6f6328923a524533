#pragma once

#include "platform/audio/AudioFileHeader.h"

#include <sndfile.h>

#include <cstdint>

// The bytes of an audio file as libsndfile reads them, through a descriptor the file
// manager checked, with what its header gives, and the header's corrections
// (AudioFileHeader::correct): a FLAC header's sample count is a claim, and the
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
    const AudioFileHeader& header() const { return header_; }
    // Back to the first byte, for the library to open the file anew.
    void rewind() { position_ = 0; }
    // Every byte asked for, unless the file ends first; the count read.
    std::int64_t readAt(void* into, std::int64_t count, std::int64_t offset) const;

private:
    static sf_count_t length(void* source);
    static sf_count_t seek(sf_count_t offset, int whence, void* source);
    static sf_count_t read(void* into, sf_count_t count, void* source);
    static sf_count_t write(const void*, sf_count_t, void*);
    static sf_count_t tell(void* source);

    int descriptor_;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
    AudioFileHeader header_;
};

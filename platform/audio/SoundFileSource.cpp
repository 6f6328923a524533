/*
 * Gives libsndfile its file callbacks over a descriptor this object closes. They share one
 * position kept here, which pread leaves apart from the descriptor's own offset. Size and header
 * are taken once, at construction, and read() passes what it got through the header's correction
 * before the decoder sees it.
 */
#include "platform/audio/SoundFileSource.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

SoundFileSource::SoundFileSource(int descriptor) : descriptor_(descriptor) {
    struct stat info {};
    if (::fstat(descriptor_, &info) == 0)
        size_ = info.st_size;
    header_ = AudioFileHeader(*this);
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
        // An error ends the loop as the file's end does: the caller sees only a short count.
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

sf_count_t SoundFileSource::length(void* source) { return static_cast<SoundFileSource*>(source)->size_; }

sf_count_t SoundFileSource::seek(sf_count_t offset, int whence, void* source) {
    auto* self = static_cast<SoundFileSource*>(source);
    const std::int64_t base = whence == SEEK_CUR ? self->position_ : whence == SEEK_END ? self->size_ : 0;
    // A target before the first byte leaves the position alone: in 100 bytes, SEEK_END takes -100
    // but refuses -101. One past the end is accepted.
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
    // Needs the offset from before the advance, to place these bytes in the file.
    self->header_.correct(static_cast<unsigned char*>(into), start, got);
    return got;
}

sf_count_t SoundFileSource::write(const void*, sf_count_t, void*) { return 0; }

sf_count_t SoundFileSource::tell(void* source) { return static_cast<SoundFileSource*>(source)->position_; }

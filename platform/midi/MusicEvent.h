#pragma once

// One event of a music track as it is stored.

#include "platform/midi/FileOrigin.h"
#include "platform/midi/MusicSequence.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

// One stored event: its record bytes, kept 8-byte aligned so that callers can
// read them through the record types. Records of up to 16 bytes (notes,
// channel messages, tempi) are held in the event itself, and the event is kept
// small: a file of many thousand notes reads with one allocation per track and
// few pages to touch.
class MusicEvent {
public:
    MusicEvent(MusicTimeStamp time, MusicEventType type, const void* data, UInt32 size);
    // A record of `size` zero bytes, to be filled through mutableData().
    MusicEvent(MusicTimeStamp time, MusicEventType type, UInt32 size);
    MusicEvent(const MusicEvent& other);
    MusicEvent(MusicEvent&& other) noexcept;
    MusicEvent& operator=(const MusicEvent& other);
    MusicEvent& operator=(MusicEvent&& other) noexcept;
    ~MusicEvent();

    MusicTimeStamp time() const { return time_; }
    void setTime(MusicTimeStamp time) { time_ = time; }
    // Moved by an edit to another time: it lets go of its place in the file,
    // where it would stand before events it follows now, and a note keeps its
    // exact end as far from its start as before.
    void moveTo(MusicTimeStamp time);
    MusicEventType type() const { return type_; }
    UInt32 size() const { return size_; }
    const void* data() const { return words(); }
    void* mutableData() { return words(); }
    std::span<const std::uint8_t> bytes() const {
        return {reinterpret_cast<const std::uint8_t*>(words()), size_};
    }
    // Beats the event sounds for: notes' durations, 0 for the rest.
    double duration() const;
    // The beat a note ends at. A note read from a file keeps its exact end
    // while that still agrees with its duration, a 32-bit float too coarse to
    // give long notes their tick back; otherwise time + duration.
    double end() const;
    // Kept for notes alone, in the word their 8-byte record leaves free.
    void setReadEnd(double beats) {
        if (holdsReadEnd()) held_[1] = std::bit_cast<std::uint64_t>(beats);
    }
    double readEnd() const { return holdsReadEnd() ? std::bit_cast<double>(held_[1]) : -1.0; }

    // Where a read event stood in its file: the reader sets it, the writer follows it.
    const FileOrigin& fileOrigin() const { return fileOrigin_; }
    FileOrigin& fileOrigin(FileOriginKey) { return fileOrigin_; }
    // An event written anew with the origin it was taken out with stands where it stood.
    MusicEventOrigin origin() const { return {fileOrigin_, readEnd()}; }
    void setOrigin(const MusicEventOrigin& origin) {
        fileOrigin_ = origin.file;
        if (origin.readEnd >= 0.0) setReadEnd(origin.readEnd);
    }

private:
    static constexpr std::size_t kHeldWords = 2;
    static std::size_t wordsFor(UInt32 size) { return (std::size_t(size) + 7) / 8; }
    bool spills() const { return wordsFor(size_) > kHeldWords; }
    bool holdsReadEnd() const { return type_ == kMusicEventType_MIDINoteMessage && size_ <= 8; }
    const std::uint64_t* words() const { return spills() ? spilled_ : held_; }
    std::uint64_t* words() { return spills() ? spilled_ : held_; }
    void release() noexcept;

    MusicTimeStamp time_;
    MusicEventType type_;
    UInt32 size_;
    union {
        std::uint64_t held_[kHeldWords]; // records of up to 16 bytes
        std::uint64_t* spilled_;         // longer ones
    };
    FileOrigin fileOrigin_;
};
static_assert(sizeof(MusicEvent) <= 48, "a read file touches every event: its origin shares the room the record leaves");

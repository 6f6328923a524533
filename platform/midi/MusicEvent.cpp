/*
 * Keeps an event's record in its own two words or, past 16 bytes, in a heap block that it alone
 * owns. size_ decides which of the two is read and freed, so construction, assignment and release
 * must keep it true to where the bytes are. The timing methods let a note's exact end follow the
 * note when it moves and lapse when its duration changes.
 */
#include "platform/midi/MusicEvent.h"

#include <cstring>
#include <new>

MusicEvent::MusicEvent(MusicTimeStamp time, MusicEventType type, UInt32 size)
    : time_(time), type_(type), size_(size), held_{} {
    // A record of 20 bytes takes three words, one more than the event holds.
    if (spills()) spilled_ = new std::uint64_t[wordsFor(size)]();
    setReadEnd(-1.0); // none
}

MusicEvent::MusicEvent(MusicTimeStamp time, MusicEventType type, const void* data, UInt32 size)
    : MusicEvent(time, type, size) {
    if (size > 0) std::memcpy(words(), data, size);
}

MusicEvent::MusicEvent(const MusicEvent& other)
    : time_(other.time_), type_(other.type_), size_(other.size_), held_{other.held_[0], other.held_[1]},
      fileOrigin_(other.fileOrigin_) {
    if (spills()) {
        spilled_ = new std::uint64_t[wordsFor(size_)];
        std::memcpy(spilled_, other.spilled_, wordsFor(size_) * sizeof(std::uint64_t));
    }
}

// Copying both held words carries the spilled pointer too, as it shares their storage.
MusicEvent::MusicEvent(MusicEvent&& other) noexcept
    : time_(other.time_), type_(other.type_), size_(other.size_), held_{other.held_[0], other.held_[1]},
      fileOrigin_(other.fileOrigin_) {
    other.size_ = 0; // the record, when spilled, is this event's now
}

MusicEvent& MusicEvent::operator=(const MusicEvent& other) {
    // The copy is made before anything is released, so a failed allocation leaves this event as it
    // was.
    if (this != &other) *this = MusicEvent(other);
    return *this;
}

MusicEvent& MusicEvent::operator=(MusicEvent&& other) noexcept {
    if (this != &other) {
        release();
        new (this) MusicEvent(std::move(other));
    }
    return *this;
}

MusicEvent::~MusicEvent() { release(); }

void MusicEvent::release() noexcept {
    if (spills()) delete[] spilled_;
    size_ = 0;
}

void MusicEvent::moveTo(MusicTimeStamp time) {
    // Must come before time_ changes: a note from 4 to 6 moved to 10 then ends at 12.
    if (const double readEnd = this->readEnd(); readEnd >= 0.0) setReadEnd(readEnd + (time - time_));
    fileOrigin_ = fileOrigin_.withoutPlaces();
    time_ = time;
}

double MusicEvent::end() const {
    const double duration = this->duration();
    // A note read from 1 to 3 whose duration becomes 1.5 fails this test and ends at 2.5.
    if (const double readEnd = this->readEnd(); readEnd >= time_ && float(readEnd - time_) == float(duration)) return readEnd;
    return time_ + duration;
}

double MusicEvent::duration() const {
    if (type_ == kMusicEventType_MIDINoteMessage && size_ >= sizeof(MIDINoteMessage))
        return static_cast<const MIDINoteMessage*>(data())->duration;
    if (type_ == kMusicEventType_ExtendedNote && size_ >= sizeof(ExtendedNoteOnEvent))
        return static_cast<const ExtendedNoteOnEvent*>(data())->duration;
    return 0.0;
}

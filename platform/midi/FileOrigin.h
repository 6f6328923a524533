#pragma once

// What a Standard MIDI File told about an event beyond its record: where it
// stood, so that the file is written back in the order it was read. The
// reader sets it, the writer follows it; a sequence only carries it along with
// the event, and whoever takes an event out to write it anew (a conversion
// from a node tree) carries it along too and hands it back with the event.
//
// - A place is the event's rank among the events of its chunk as read, with
//   the chunk in the upper 32 bits: events of one time (those read at one
//   tick) are written back in the order of their places; a tick written
//   holds its events of several times in time order.
// - A note has two: its note-on's and its note-off's, always in one chunk.
// - Raw data read from an escape (F7) packet goes back as one, whatever its
//   first byte.
// - A note ended by a note-on of velocity 0 (the common form, in running
//   status) is ended so again while its release velocity stays 0.
// - An event made since has no place (kNone): it is written right after the
//   event its track holds before it at its time, so that it stands where it
//   was put among the events read; one its track holds before all events read
//   at its time (the markers that open a pattern's track) goes first.
//
// Kept in 12 bytes so that the event holding it stays within 48.

#include <cstdint>

class StandardMIDIFileReader;

// What an event hands out a changeable origin for: only the reader makes one,
// everyone else reads the origin as it stands.
class FileOriginKey {
    friend class StandardMIDIFileReader;
    FileOriginKey() = default;
};

class FileOrigin {
public:
    static constexpr std::uint64_t kNone = ~std::uint64_t(0);

    std::uint64_t place() const { return withChunk(place_); }
    std::uint64_t releasePlace() const { return withChunk(releasePlace_); }
    // Read from a file: either place is known.
    bool hasPlace() const { return place_ != kNoPlace || releasePlace_ != kNoPlace; }
    // Both in one chunk, or kNone.
    void setPlaces(std::uint64_t place, std::uint64_t release) {
        chunk_ = std::uint16_t((place != kNone ? place : release) >> 32);
        place_ = place == kNone ? kNoPlace : std::uint32_t(place);
        releasePlace_ = release == kNone ? kNoPlace : std::uint32_t(release);
    }

    // The same event elsewhere: no place in the file, but still what it was read as.
    FileOrigin withoutPlaces() const {
        FileOrigin moved;
        moved.escape_ = escape_;
        moved.noteOnRelease_ = noteOnRelease_;
        return moved;
    }

    bool escape() const { return escape_; }
    void setEscape() { escape_ = true; }
    bool noteOnRelease() const { return noteOnRelease_; }
    void setNoteOnRelease() { noteOnRelease_ = true; }

private:
    static constexpr std::uint32_t kNoPlace = ~std::uint32_t(0);
    std::uint64_t withChunk(std::uint32_t place) const {
        return place == kNoPlace ? kNone : std::uint64_t(chunk_) << 32 | place;
    }

    std::uint32_t place_ = kNoPlace;
    std::uint32_t releasePlace_ = kNoPlace;
    std::uint16_t chunk_ = 0;
    bool escape_ = false;
    bool noteOnRelease_ = false;
};
static_assert(sizeof(FileOrigin) == 12);

// An event's origin as it travels outside a sequence: its place in the file
// and, a note, the beat it ended at exactly (its 32-bit duration may be too
// coarse to give a long note its tick back); -1 when not read. A note whose
// time or duration changed since no longer agrees with that end and ends at
// time + duration.
struct MusicEventOrigin {
    FileOrigin file;
    double readEnd = -1.0;
};

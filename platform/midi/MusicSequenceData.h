#pragma once

// What the music-sequence handles point at. Only the platform's MIDI code
// includes this; callers go through the functions of MusicSequence.h.

#include "platform/midi/FileOrigin.h"
#include "platform/midi/MusicSequence.h"
#include "platform/midi/TempoChanges.h"
#include "platform/midi/TempoMap.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

// Room in `items` for `more` after those it holds, grown as a vector grows
// (so that many calls still move the items only a few times).
template <class Item>
void reserveMore(std::vector<Item>& items, std::size_t more) {
    if (const std::size_t needed = items.size() + more; needed > items.capacity())
        items.reserve(std::max(needed, 2 * items.capacity()));
}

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

struct MusicTrackData {
    std::weak_ptr<MusicSequenceData> owner; // empty once the track is disposed
    MusicTrackLoopInfo loopInfo{0.0, 0};
    MusicTimeStamp offsetTime = 0.0;
    bool muted = false;
    bool solo = false;
    bool automatedParameters = false;
    MusicTimeStamp setLength = 0.0;
    SInt16 timeResolution = 480;

    // The events in time order, those of one time in the order they came. The
    // vector itself: what is changed through it must leave that order.
    std::vector<MusicEvent>& events() {
        settle();
        return events_;
    }
    const std::vector<MusicEvent>& events() const {
        settle();
        return events_;
    }
    // After the events already at the same time. One that comes before the
    // last waits aside, in the order it came, until the events are next asked
    // for: then all that wait are sorted in at once. So a track filled in any
    // order costs a sort, never a move of the whole track per event.
    void insert(MusicEvent event);
    // The larger of the set length and the end of the last-ending event.
    MusicTimeStamp length() const;

private:
    // Sorts the waiting events in among the others.
    void settle() const;

    // Both read through events(), which settles them first: reading a track
    // changes only where the waiting events are kept. Readers on several
    // threads may find events waiting: the first sorts them in under the lock,
    // the others wait for it; once none wait, a read takes no lock.
    mutable std::vector<MusicEvent> events_;
    mutable std::vector<MusicEvent> waiting_;
    mutable std::atomic<bool> unsettled_{false};
    mutable std::mutex settling_;
};

// The layout of the file a sequence was read from, kept for writing it back.
struct StandardMIDIFileLayout {
    std::uint16_t format = 1;   // 2: each track an independent pattern with its own tempo events
    std::uint16_t division = 0; // the header's division word; 0 when not read from a file
    // Format 1 of one chunk: the tempo events and the first track's share it.
    bool tempoWithFirstTrack = false;
    // Read from a file of no chunks: written back so while every track stays empty.
    bool noChunks = false;
};

struct MusicSequenceData {
    std::shared_ptr<MusicTrackData> tempoTrack;
    std::vector<std::shared_ptr<MusicTrackData>> tracks;
    StandardMIDIFileLayout fileLayout;

    // Takes the tracks of `other` (its tempo track included) and its file layout in place of its own.
    void adoptTracks(const std::shared_ptr<MusicSequenceData>& self, MusicSequenceData&& other);

    // Every set-tempo event of the tracks. A change added anywhere takes its
    // place in the map as it comes, so converting times only reads it. An edit
    // that removes, moves or reorders changes leaves the map to be built again
    // from the tracks: the first reader does that under the lock while the
    // others wait, so many such edits in a row cost one build (as a track's
    // events that came out of time order).
    double secondsForBeats(double beats) const;
    double beatsForSeconds(double seconds) const;
    // The map as it stands, for a reader that times through it apart from the sequence.
    TempoMap tempoMap() const;
    // A set-tempo event of `bpm` came to `track` at `beats`, after those of its time there.
    void tempoAdded(const MusicTrackData& track, double beats, double bpm);
    // Set-tempo events went or moved, or the tracks changed their order (which
    // ranks changes at one beat): the map is built again when next read.
    void tempoChanged() { tempo_.stale.store(true, std::memory_order_relaxed); } // a writer has the sequence to itself

private:
    // Of changes at one beat the last holds: the tempo track's (rank 0) come
    // first, then each track's in the sequence's order, each track's as added.
    // The changes and what tells whether they are current; a sequence read from
    // a file moves in as a value, its lock stays.
    struct TempoState {
        TempoChanges changes;
        std::atomic<bool> stale{false};
        std::mutex building;

        TempoState() = default;
        TempoState(TempoState&& other) noexcept
            : changes(std::move(other.changes)), stale(other.stale.load(std::memory_order_relaxed)) {}
    };
    // The changes, built again first when an edit left them stale.
    const TempoChanges& tempoChanges() const;
    void buildTempoChanges() const;

    mutable TempoState tempo_;
};

struct MusicEventIteratorData {
    MusicEventIteratorData();
    ~MusicEventIteratorData();
    MusicEventIteratorData(const MusicEventIteratorData&) = delete;
    MusicEventIteratorData& operator=(const MusicEventIteratorData&) = delete;

    std::weak_ptr<MusicTrackData> track;
    std::size_t position = 0;
};

// Resolves a track handle: null handles are bad arguments, stale ones not found.
OSStatus resolveMusicTrack(const MusicTrack& track, std::shared_ptr<MusicTrackData>& out);
MusicTrack makeMusicTrackHandle(const std::shared_ptr<MusicTrackData>& data);

// Test-set faults: the status the named call must return next, else noErr.
OSStatus takeInjectedMusicFault(const char* function);

#pragma once

// What the music-sequence handles point at. Only the platform's MIDI code
// includes this; callers go through the functions of MusicSequence.h.

#include "platform/midi/FileOrigin.h"
#include "platform/midi/MusicSequence.h"
#include "platform/midi/TempoMap.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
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
    // An equal event written anew stands where the one taken out stood.
    void takeFileOriginOf(const MusicEvent& takenOut) { fileOrigin_ = takenOut.fileOrigin_; }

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
    std::vector<MusicEvent> events;         // in time order
    MusicTrackLoopInfo loopInfo{0.0, 0};
    MusicTimeStamp offsetTime = 0.0;
    bool muted = false;
    bool solo = false;
    bool automatedParameters = false;
    MusicTimeStamp setLength = 0.0;
    SInt16 timeResolution = 480;

    // After the events already at the same time.
    void insert(MusicEvent event);
    // The larger of the set length and the end of the last-ending event.
    MusicTimeStamp length() const;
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

// Events taken out of a sequence's tracks (by a clear, an iterator's delete or
// the track's disposal) that had a place in the file read. An equal event
// written back into any of its tracks, as a conversion from the node tree
// writes them anew, gets that place and, a note, its exact end again, so that a
// save keeps the file's order within a tick. One of its own track is taken
// first; a disposed track's events are kept without a track.
class TakenOutEvents {
public:
    void keep(const MusicTrackData* track, const MusicEvent& event);
    // The events of a disposed track, taken over whole: the memory they stand
    // in is kept rather than copied (a save disposes every track it writes anew).
    void keepAll(std::vector<MusicEvent>&& events);
    void restore(const MusicTrackData* track, MusicEvent& event);
    void clear() {
        events_.clear();
        tracks_.clear();
        given_.clear();
        givenCount_ = 0;
        hint_ = 0;
        sorted_ = true;
    }

private:
    // The first entry at `time` or later, sought from where the last search ended.
    std::size_t firstAt(double time);
    // The place of the last event at `time` in the track that has one, or kNone.
    static std::uint64_t lastPlaceAt(const MusicTrackData& track, double time);
    const MusicTrackData* trackOf(std::size_t at) const { return tracks_.empty() ? nullptr : tracks_[at]; }
    void sortByTime();
    void dropGiven();

    // One entry per index of the three: the event, the track it was taken
    // from (none once disposed) and whether it was given back.
    std::vector<MusicEvent> events_;            // by time once sorted
    std::vector<const MusicTrackData*> tracks_; // empty while every entry's track is disposed
    std::vector<bool> given_;
    std::size_t givenCount_ = 0;
    std::size_t hint_ = 0; // where the last search ended
    bool sorted_ = true;
};

struct MusicSequenceData {
    std::shared_ptr<MusicTrackData> tempoTrack;
    std::vector<std::shared_ptr<MusicTrackData>> tracks;
    StandardMIDIFileLayout fileLayout;
    TakenOutEvents takenOut;

    // Takes the tracks of `other` (its tempo track included) and its file layout in place of its own.
    void adoptTracks(const std::shared_ptr<MusicSequenceData>& self, MusicSequenceData&& other);

    // Every set-tempo event of the tracks, built when first asked for after
    // one came, went or moved (each edit that may do so calls tempoChanged).
    const TempoMap& tempoMap() {
        if (!tempoMap_) tempoMap_ = TempoMap::of(*this);
        return *tempoMap_;
    }
    void tempoChanged() { tempoMap_.reset(); }

private:
    std::optional<TempoMap> tempoMap_;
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

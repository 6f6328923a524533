#pragma once

// What the music-sequence handles point at. Only the platform's MIDI code
// includes this; callers go through the functions of MusicSequence.h.

#include "platform/midi/FileOrigin.h"
#include "platform/midi/MusicEvent.h"
#include "platform/midi/MusicSequence.h"
#include "platform/midi/TempoChanges.h"
#include "platform/midi/TempoMap.h"
#include "platform/midi/TrackEvents.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// A set-tempo event that the tempo map follows: its tempo's record is whole.
inline bool isTempoChange(const MusicEvent& event) {
    return event.type() == kMusicEventType_ExtendedTempo && event.size() >= sizeof(ExtendedTempoEvent);
}
inline double bpmOf(const MusicEvent& event) { return static_cast<const ExtendedTempoEvent*>(event.data())->bpm; }

// Room in `items` for `more` after those it holds, grown as a vector grows
// (so that many calls still move the items only a few times).
template <class Item>
void reserveMore(std::vector<Item>& items, std::size_t more) {
    if (const std::size_t needed = items.size() + more; needed > items.capacity())
        items.reserve(std::max(needed, 2 * items.capacity()));
}

struct MusicTrackData {
    std::weak_ptr<MusicSequenceData> owner; // empty once the track is disposed
    MusicTrackLoopInfo loopInfo{0.0, 0};
    MusicTimeStamp offsetTime = 0.0;
    bool muted = false;
    bool solo = false;
    bool automatedParameters = false;
    MusicTimeStamp setLength = 0.0;
    SInt16 timeResolution = 480;

    // The events in time order, those of one time in the order they came.
    TrackEvents stored;
    // The larger of the set length and the end of the last-ending event.
    MusicTimeStamp length() const { return std::max(setLength, stored.lastEnd()); }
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

    // Every set-tempo event of the tracks. Each edit of them updates the map at
    // their beats as it comes, so converting times only reads it. Only a change
    // of the tracks' order (which ranks changes at one beat) or tracks taken
    // in whole leave the map to be built again: the first reader does that
    // under the lock while the others wait.
    double secondsForBeats(double beats) const;
    double beatsForSeconds(double seconds) const;
    // The map as it stands, for a reader that times through it apart from the sequence.
    TempoMap tempoMap() const;
    // A set-tempo event of `bpm` came to `track` at `beats`, after those of its time there.
    void tempoAdded(const MusicTrackData& track, double beats, double bpm);
    // Set-tempo events of `track` came, went or moved at `beats`: the change
    // that holds at each is read again from the track.
    void tempoEditedAt(const MusicTrackData& track, std::vector<double> beats);
    // The tracks changed their order or were replaced: the map is built again when next read.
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
    // The rank of the track's changes: 0 for the tempo track, else 1 + its index; none for another's.
    std::optional<std::size_t> rankOf(const MusicTrackData& track) const;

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

// Adds to MusicTrackEventsTouched.
void countEventsTouched(std::size_t count);

// Test-set faults: the status the named call must return next, else noErr.
OSStatus takeInjectedMusicFault(const char* function);

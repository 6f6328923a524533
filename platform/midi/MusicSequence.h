#pragma once

// Music sequences: tracks of events timed in beats, a tempo track, event
// iterators and track properties.
//
// Handles: a MusicSequence is counted (every copy holds the sequence, the last
// one frees it); MusicTrack and MusicEventIterator are checked: a handle whose
// track was disposed, or whose sequence is gone, gets a status and nothing else.
// Every call returns an OSStatus and writes its out-values only on success.
// A sequence has one writer at a time; while none writes, any number of
// threads may read it at once (iterators, whole-track reads, players, saves):
// no read changes what it reads.

#include "platform/audio/AudioTypes.h"
#include "platform/midi/FileOrigin.h"
#include "platform/midi/MIDIRecords.h"
#include "platform/midi/TempoMap.h"

#include <cstdint>
#include <functional>
#include <memory>

using MusicTimeStamp = double; // beats
using MusicEventType = UInt32;
using MusicSequenceLoadFlags = UInt32;
using MusicSequenceFileFlags = UInt32;
using MusicSequenceFileTypeID = UInt32;

// --- Status codes -----------------------------------------------------------

inline constexpr OSStatus kAudioToolboxErr_InvalidSequenceType = -10846;
inline constexpr OSStatus kAudioToolboxErr_TrackIndexError = -10859;
inline constexpr OSStatus kAudioToolboxErr_TrackNotFound = -10858;
inline constexpr OSStatus kAudioToolboxErr_EndOfTrack = -10857;
inline constexpr OSStatus kAudioToolboxErr_StartOfTrack = -10856;
inline constexpr OSStatus kAudioToolboxErr_IllegalTrackDestination = -10855;
inline constexpr OSStatus kAudioToolboxErr_NoSequence = -10854;
inline constexpr OSStatus kAudioToolboxErr_InvalidEventType = -10853;
inline constexpr OSStatus kAudioToolboxErr_InvalidPlayerState = -10852;
inline constexpr OSStatus kAudioToolboxErr_CannotDoInCurrentContext = -10863;
inline constexpr OSStatus paramErr = -50;
inline constexpr OSStatus fnfErr = -43;
// A Standard MIDI File that breaks the format.
inline constexpr OSStatus kMIDIFileErr_Malformed = -10880;

// --- Event types ------------------------------------------------------------

enum : MusicEventType {
    kMusicEventType_NULL = 0,
    kMusicEventType_ExtendedNote = 1,
    kMusicEventType_ExtendedTempo = 3,
    kMusicEventType_User = 4,
    kMusicEventType_Meta = 5,
    kMusicEventType_MIDINoteMessage = 6,
    kMusicEventType_MIDIChannelMessage = 7,
    kMusicEventType_MIDIRawData = 8,
    kMusicEventType_Parameter = 9,
    kMusicEventType_AUPreset = 10,
};

// --- Track properties -------------------------------------------------------

enum : UInt32 {
    kSequenceTrackProperty_LoopInfo = 0,            // MusicTrackLoopInfo
    kSequenceTrackProperty_OffsetTime = 1,          // MusicTimeStamp
    kSequenceTrackProperty_MuteStatus = 2,          // Boolean
    kSequenceTrackProperty_SoloStatus = 3,          // Boolean
    kSequenceTrackProperty_AutomatedParameters = 4, // Boolean
    kSequenceTrackProperty_TrackLength = 5,         // MusicTimeStamp
    kSequenceTrackProperty_TimeResolution = 6,      // SInt16
};

using Boolean = std::uint8_t;

// --- Handles ----------------------------------------------------------------

struct MusicSequenceData;
struct MusicTrackData;
struct MusicEventIteratorData;

class MusicSequence {
public:
    MusicSequence() = default;
    explicit operator bool() const { return data_ != nullptr; }
    friend bool operator==(const MusicSequence&, const MusicSequence&) = default;

    std::shared_ptr<MusicSequenceData> data_;
};

class MusicTrack {
public:
    MusicTrack() = default;
    explicit operator bool() const { return !data_.expired(); }
    friend bool operator==(const MusicTrack& a, const MusicTrack& b) {
        return !a.data_.owner_before(b.data_) && !b.data_.owner_before(a.data_);
    }

    std::weak_ptr<MusicTrackData> data_;
};

class MusicEventIterator {
public:
    MusicEventIterator() = default;
    explicit operator bool() const { return data_ != nullptr; }

    std::shared_ptr<MusicEventIteratorData> data_;
};

// --- Sequences and tracks ---------------------------------------------------

// A new sequence holds its tempo track and no other.
OSStatus NewMusicSequence(MusicSequence* outSequence);
// Lets go of this handle; other copies keep the sequence.
OSStatus DisposeMusicSequence(MusicSequence& sequence);

OSStatus MusicSequenceNewTrack(const MusicSequence& sequence, MusicTrack* outTrack);
// Later tracks move down one index.
OSStatus MusicSequenceDisposeTrack(const MusicSequence& sequence, const MusicTrack& track);
// The tempo track is not counted.
OSStatus MusicSequenceGetTrackCount(const MusicSequence& sequence, UInt32* outCount);
OSStatus MusicSequenceGetIndTrack(const MusicSequence& sequence, UInt32 index, MusicTrack* outTrack);
OSStatus MusicSequenceGetTrackIndex(const MusicSequence& sequence, const MusicTrack& track, UInt32* outIndex);
OSStatus MusicSequenceGetTempoTrack(const MusicSequence& sequence, MusicTrack* outTrack);
OSStatus MusicTrackGetSequence(const MusicTrack& track, MusicSequence* outSequence);

// Through every set-tempo event, in the tempo track or any other; 120 beats
// per minute before the first. The tempo map is kept with the sequence, and
// each edit of the set-tempo events (an add, a delete, a clear, cut, move,
// merge or copy-insert) takes its place in it as it comes, so an edit and the
// conversion after it cost the logarithm of their number. Only tracks that
// change their order, or a file loaded into the sequence, leave the map to be
// built again, once.
OSStatus MusicSequenceGetSecondsForBeats(const MusicSequence& sequence, MusicTimeStamp beats, double* outSeconds);
OSStatus MusicSequenceGetBeatsForSeconds(const MusicSequence& sequence, double seconds, MusicTimeStamp* outBeats);
// That tempo map as it stands: a copy, which later edits leave as it is.
OSStatus MusicSequenceGetTempoMap(const MusicSequence& sequence, TempoMap* outMap);

// Prints a dump of the sequence's tracks and events at once.
void CAShow(const MusicSequence& sequence);

// --- Events -----------------------------------------------------------------
// Events are kept in time order; events at equal times keep the order they were added in.
// `origin`, when given, is where the event stood in the file it was read from
// (MusicEventIteratorGetEventOrigin): an event taken out and written anew with
// it at its time is saved where it stood among the events of that time (see
// Editing). Without one it is an event made anew.

OSStatus MusicTrackNewMIDINoteEvent(const MusicTrack& track, MusicTimeStamp time, const MIDINoteMessage* message,
                                    const MusicEventOrigin* origin = nullptr);
OSStatus MusicTrackNewMIDIChannelEvent(const MusicTrack& track, MusicTimeStamp time, const MIDIChannelMessage* message,
                                       const MusicEventOrigin* origin = nullptr);
OSStatus MusicTrackNewMIDIRawDataEvent(const MusicTrack& track, MusicTimeStamp time, const MIDIRawData* rawData,
                                       const MusicEventOrigin* origin = nullptr);
OSStatus MusicTrackNewExtendedNoteEvent(const MusicTrack& track, MusicTimeStamp time, const ExtendedNoteOnEvent* event);
OSStatus MusicTrackNewParameterEvent(const MusicTrack& track, MusicTimeStamp time, const ParameterEvent* event);
OSStatus MusicTrackNewExtendedTempoEvent(const MusicTrack& track, MusicTimeStamp time, double bpm,
                                         const MusicEventOrigin* origin = nullptr);
OSStatus MusicTrackNewMetaEvent(const MusicTrack& track, MusicTimeStamp time, const MIDIMetaEvent* event,
                                const MusicEventOrigin* origin = nullptr);
OSStatus MusicTrackNewUserEvent(const MusicTrack& track, MusicTimeStamp time, const MusicEventUserData* event);
OSStatus MusicTrackNewAUPresetEvent(const MusicTrack& track, MusicTimeStamp time, const AUPresetEvent* event);
// Room for `count` more events, so that a track filled event by event is not
// moved into ever larger memory as it grows.
OSStatus MusicTrackReserveEvents(const MusicTrack& track, UInt32 count);

// --- Properties -------------------------------------------------------------
// Get: `ioLength` is an output (its value on entry is not read); exactly the
// property's own size is written. Set: `length` must be the property's size.

OSStatus MusicTrackGetProperty(const MusicTrack& track, UInt32 propertyID, void* outData, UInt32* ioLength);
OSStatus MusicTrackSetProperty(const MusicTrack& track, UInt32 propertyID, const void* data, UInt32 length);

OSStatus MusicTrackGetLength(const MusicTrack& track, MusicTimeStamp* outLength);
OSStatus MusicTrackSetLength(const MusicTrack& track, MusicTimeStamp length);
OSStatus MusicTrackGetLoopInfo(const MusicTrack& track, MusicTrackLoopInfo* outInfo);
OSStatus MusicTrackSetLoopInfo(const MusicTrack& track, const MusicTrackLoopInfo& info);
OSStatus MusicTrackGetOffsetTime(const MusicTrack& track, MusicTimeStamp* outOffset);
OSStatus MusicTrackSetOffsetTime(const MusicTrack& track, MusicTimeStamp offset);
OSStatus MusicTrackGetMuted(const MusicTrack& track, bool* outMuted);
OSStatus MusicTrackSetMuted(const MusicTrack& track, bool muted);
OSStatus MusicTrackGetSolo(const MusicTrack& track, bool* outSolo);
OSStatus MusicTrackSetSolo(const MusicTrack& track, bool solo);

// --- Editing ----------------------------------------------------------------
// Ranges are [begin, end); `end` may be +infinity.
// A save, at any resolution, writes each tick's events in the order their
// track shows them (where one chunk holds the tempo track's events and a
// track's, as format 0 does, the two in time order), but for two kinds of
// event:
//  - events taken out with their origins (MusicEventIteratorGetEventOrigin)
//    and written back with them go by their places in the file among the
//    events read at their time, whatever order their track shows them in, so
//    that written back at the times they were read they stand where they stood;
//  - where set-tempo events fall on one tick written, the tempo the sequence
//    changes to last there holds in the file too: one that the file would
//    write after it (in a later track's chunk, or by its place in the file)
//    holds for less than a tick, and is left out with a warning line. That
//    is so within one timeline: the whole file's in format 0 and 1, but each
//    track's chunk its own in format 2, whose patterns keep their set-tempos
//    whatever another's fall on their ticks.
// At a resolution coarser than the events' times, each set-tempo moves to its
// nearest tick on its own, so the seconds of the beats after it move by that
// step times the change of pace, and the drift grows with the number of
// changes (300 neighbouring changes at 96 ticks a beat: 0.35 s).
// An event read from a file keeps its place in it while it has not moved, so
// a save with no edit of a file loaded with its tracks kept writes, at the
// division read, each chunk's events as they were read, in their order (a
// note ended by a note-on of velocity 0 ended so): a file spelt as the writer
// spells (running status wherever it applies, the shortest variable-length
// numbers) comes back byte for byte, but for what its read warned of. A moved
// event and every copy are events made anew, saved where their track shows them.

OSStatus MusicTrackClear(const MusicTrack& track, MusicTimeStamp begin, MusicTimeStamp end);
// Clears the range and pulls later events back by its length.
OSStatus MusicTrackCut(const MusicTrack& track, MusicTimeStamp begin, MusicTimeStamp end);
// Moves the range's events so that the range starts at `newStart`, after the
// events already at their new times, where a save writes them too.
OSStatus MusicTrackMoveEvents(const MusicTrack& track, MusicTimeStamp begin, MusicTimeStamp end, MusicTimeStamp newStart);
// Copies the events of [begin, end) of `source` to `at` + (time - begin) in
// `destination`, after the events already at their times. A copy, at any time
// and into any track (the source too), is saved where the destination shows it.
OSStatus MusicTrackMerge(const MusicTrack& source, MusicTimeStamp begin, MusicTimeStamp end,
                         const MusicTrack& destination, MusicTimeStamp at);
// As Merge, after moving the destination's events at or after `at` later by end - begin.
OSStatus MusicTrackCopyInsert(const MusicTrack& source, MusicTimeStamp begin, MusicTimeStamp end,
                              const MusicTrack& destination, MusicTimeStamp at);

// --- Iterators --------------------------------------------------------------

// Stands on the track's first event.
OSStatus NewMusicEventIterator(const MusicTrack& track, MusicEventIterator* outIterator);
OSStatus DisposeMusicEventIterator(MusicEventIterator& iterator);
OSStatus MusicEventIteratorHasCurrentEvent(const MusicEventIterator& iterator, Boolean* outHasCurrent);
// True when an event follows the current one.
OSStatus MusicEventIteratorHasNextEvent(const MusicEventIterator& iterator, Boolean* outHasNext);
// From the last event to past the end is success; past the end it is kAudioToolboxErr_EndOfTrack.
OSStatus MusicEventIteratorNextEvent(const MusicEventIterator& iterator);
// The stored record and its full size: valid until the iterator moves or the track changes.
// Any out-pointer may be null. The record is read-only: nothing here changes an
// event's bytes in place, and a tempo written through it would leave the
// sequence's tempo map stale; delete the event and add it anew instead.
OSStatus MusicEventIteratorGetEventInfo(const MusicEventIterator& iterator, MusicTimeStamp* outTime,
                                        MusicEventType* outType, const void** outData, UInt32* outSize);
// Where the current event stood in the file it was read from, for writing it anew in its place.
OSStatus MusicEventIteratorGetEventOrigin(const MusicEventIterator& iterator, MusicEventOrigin* outOrigin);
// The iterator then stands on the follower, or past the end.
OSStatus MusicEventIteratorDeleteEvent(const MusicEventIterator& iterator);

// An event as a player reads it: its time, kind and record, and for a note the
// beat it ends at (0 for the rest). A note read from a file ends at its exact
// end, one made at time + duration, and one whose float duration rounds past
// the next start of its key ends at that start.
struct MusicEventReading {
    MusicTimeStamp time;
    MusicEventType type;
    const void* data;
    UInt32 size;
    MusicTimeStamp end;
};
// Hands every event of the track, in its order, to `visit`: one call for the
// whole track, so that a player reads a long file without an iterator's cost
// per event. The record lives during the visit; the track must not change.
OSStatus MusicTrackReadEvents(const MusicTrack& track, const std::function<void(const MusicEventReading&)>& visit);

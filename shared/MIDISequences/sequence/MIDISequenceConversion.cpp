/*
 * Writes a tree of sequence, track, pattern and event nodes back into a music sequence. The
 * whole-tree path clears the target, writes the tempo events, then gathers the events of the track
 * nodes and sends them through one dispatcher; the track and pattern paths clear their target and
 * use the same dispatcher. It picks a writer from two tables, by status or by meta type. Events
 * that no writer takes are printed and counted with refuseWrite(), while `writesTaken_` tells
 * whether the music took an event. Success lines are held back and summed while a tally is open.
 */
#include "shared/MIDISequences/sequence/MIDISequence.h"
#include "shared/MIDISequences/sequence/NodesInTimeOrder.h"

#include "shared/Common/MIDIConstants.h"
#include "shared/Common/PrintHelpers.h"
#include "shared/MIDISequences/tree/MetaEvents.h"
#include "shared/MIDISequences/tree/MidiChannelEvents.h"
#include "shared/MIDISequences/tree/SequenceNode.h"
#include "shared/MIDISequences/tree/SystemEvents.h"
#include "shared/MIDISequences/tree/SystemExclusiveEvent.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace {

constexpr std::string_view kNoTargetSequence = "MIDISequence::Fehler: Die Ziel Sequenz ist undefiniert.";
constexpr std::string_view kNoSourceSequence = "MIDISequence::Fehler: Die Quell Sequenz ist undefiniert.";
constexpr std::string_view kNoSourceTrack = "MIDISequence::Fehler: Die Quell Spur ist undefiniert.";
constexpr std::string_view kNoSourcePattern = "MIDISequence::Fehler: Das Quell Pattern ist undefiniert.";
constexpr std::string_view kNoTargetTrack = "MIDISequence::Fehler: Die Ziel Spur ist undefiniert.";
constexpr std::string_view kNoEvent = "MIDISequence::Fehler: Das Event ist undefiniert.";
constexpr std::string_view kNoTargetForUpdate =
    "MIDISequence::Fehler: Die Zielspur für das Update konnte nicht ermittelt werden.";
constexpr std::string_view kUnassigned = "MIDISequence::Warnung: Ein Element konnte der Sequenz nicht zugeordnet werden.";

// Hands `event` to `writer` when it is of the writer's class; false otherwise.
template <class Node>
bool dispatchTo(MIDISequence& sequence, const std::shared_ptr<EventNode>& event,
                void (MIDISequence::*writer)(const std::shared_ptr<Node>&)) {
    // A null result means the node carries a status or type that does not belong to its class; the
    // caller then refuses it.
    auto node = std::dynamic_pointer_cast<Node>(event);
    if (!node)
        return false;
    (sequence.*writer)(node);
    // True says only that the writer ran; whether the music took the event shows in
    // `writesTaken_`.
    return true;
}

// Ties a status to its writer and to the line printed on success. eventsToMusicTrack() finds a row
// by `status`, sayWritten() counts it by its position in the table.
struct StatusRow {
    std::uint8_t status;
    bool (*write)(MIDISequence&, const std::shared_ptr<EventNode>&);
    const char* info;
    // Said after the count when a tally holds more than one; without it, the info is said once.
    const char* many = nullptr;
};

// The lambda captures nothing, so it converts to the plain function pointer in `write`. The
// trailing arguments fill `info` and, when given, `many`.
#define ROW(status, Node, writer, ...)                                                                        \
    StatusRow {                                                                                               \
        status, [](MIDISequence& s, const std::shared_ptr<EventNode>& e) {                                    \
            return dispatchTo<Node>(s, e, &MIDISequence::writer);                                             \
        },                                                                                                    \
            __VA_ARGS__                                                                                       \
    }

// Searched from the top, first match wins. A row's position is also its slot in `tally_`, which is
// sized from this table; a status without a row is refused.
const StatusRow kStatusRows[] = {
    ROW(STATUS_NOTEON, MidiNoteEvent, createNoteMessage, "MIDISequence::Info: Eine Note wurde hinzugefügt.",
        "Noten wurden hinzugefügt."),
    ROW(STATUS_PPRESSURE, MidiPolyPressureEvent, createPolyphonicPressureMessage,
        "MIDISequence::Info: Es wurde ein Polyphonic Aftertouch Event hinzugefügt.",
        "Polyphonic Aftertouch Events wurden hinzugefügt."),
    ROW(STATUS_CONTROLLER, MidiControllerEvent, createControllerMessage, "MIDISequence::Info: ."),
    ROW(STATUS_PROGRAM, MidiProgramChangeEvent, createProgramChangeMessage, "MIDISequence::Info: ."),
    ROW(STATUS_CPRESSURE, MidiChannelPressureEvent, createAfterTouchMessage, "MIDISequence::Info: ."),
    ROW(STATUS_PITCHBEND, MidiPitchBendEvent, createPitchWheelMessage, "MIDISequence::Info: ."),
    ROW(STATUS_SYSEX, SystemExclusiveEvent, createSysExMessage, "MIDISequence::Info: ."),
    ROW(STATUS_TIMECODE, SystemTimeCodeEvent, createSystemTimeCodeMessage, "MIDISequence::Info: ."),
    ROW(STATUS_SONGPOSITION, SystemSongPositionPointerEvent, createSystemSongPositionPointerMessage,
        "MIDISequence::Info: ."),
    ROW(STATUS_SONGSELECT, SystemSongSelectEvent, createSystemSongSelectMessage, "MIDISequence::Info: ."),
    ROW(STATUS_TUNEREQUEST, SystemTuneRequestEvent, createSystemTuneRequestMessage, "MIDISequence::Info: ."),
    ROW(STATUS_TIMINGCLOCK, SystemClockEvent, createSystemTimingClockMessage, "MIDISequence::Info: ."),
    ROW(STATUS_START, SystemStartEvent, createSystemStartMessage, "MIDISequence::Info: ."),
    ROW(STATUS_CONTINUE, SystemContinueEvent, createSystemContinueMessage, "MIDISequence::Info: ."),
    ROW(STATUS_STOP, SystemStopEvent, createSystemStopMessage, "MIDISequence::Info: ."),
    ROW(STATUS_ACTIVESENSING, SystemActiveSensingEvent, createSystemActiveSensingMessage, "MIDISequence::Info: ."),
    ROW(STATUS_RESET, SystemResetEvent, createSystemResetMessage, "MIDISequence::Info: ."),
};

struct MetaRow {
    std::uint8_t type;
    bool (*write)(MIDISequence&, const std::shared_ptr<EventNode>&);
};

// `Kind` is pasted into both the class and the writer name: SetTempo gives MetaSetTempoEvent and
// createMetaSetTempoMessage, so a new kind must follow that pattern in both.
#define META_ROW(type, Kind)                                                                                  \
    MetaRow {                                                                                                 \
        type, [](MIDISequence& s, const std::shared_ptr<EventNode>& e) {                                      \
            return dispatchTo<Meta##Kind##Event>(s, e, &MIDISequence::createMeta##Kind##Message);             \
        }                                                                                                     \
    }

// A type below 0x80 that is absent here still goes to the generic writeMeta() call, so only types
// with a class of their own need a row.
const MetaRow kMetaRows[] = {
    META_ROW(META_SEQUENCENUMBER, SequenceNumber), META_ROW(META_TEXT, Text),
    META_ROW(META_COPYRIGHT, Copyright),           META_ROW(META_TRACKNAME, TrackName),
    META_ROW(META_INSTRUMENTNAME, InstrumentName), META_ROW(META_LYRICS, Lyrics),
    META_ROW(META_MARKER, Marker),                 META_ROW(META_CUEPOINT, CuePoint),
    META_ROW(META_PROGRAMNAME, ProgramName),       META_ROW(META_DEVICENAME, DeviceName),
    META_ROW(META_CHANNELPREFIX, ChannelPrefix),   META_ROW(META_MIDIPORT, MidiPort),
    META_ROW(META_EOT, EndOfTrack),                META_ROW(META_SETTEMPO, SetTempo),
    META_ROW(META_SMTPOFFSET, SMTPOffset),         META_ROW(META_TIMESIGNATURE, TimeSignature),
    META_ROW(META_KEYSIGNATURE, KeySignature),     META_ROW(META_SPECIFIC, SequencerSpecific),
};

#undef ROW
#undef META_ROW

// Music track `index`; with `make`, after making the tracks up to it that the sequence lacks.
bool musicTrackAt(const MusicSequence& sequence, std::size_t index, bool make, MusicTrack& track) {
    UInt32 count = 0;
    // Without `make`, an index past the end is a plain false and the sequence stays as it is. The
    // upper bound keeps a huge index from making a huge number of tracks.
    if (MusicSequenceGetTrackCount(sequence, &count) != noErr || index > 0xFFFF || (!make && index >= count))
        return false;
    // `count` is both the number of tracks and the index of the next new one: with 2 tracks and
    // index 4 the loop makes 2, 3 and 4. Tracks made before a failure remain.
    for (MusicTrack made; count <= index; ++count)
        if (MusicSequenceNewTrack(sequence, &made) != noErr)
            return false;
    return MusicSequenceGetIndTrack(sequence, UInt32(index), &track) == noErr;
}

} // namespace

void MIDISequence::sequenceNodeToMusicSequence() {
    if (!musicSequence()) {
        safeprint(kNoTargetSequence);
        return;
    }
    const auto tree = sequenceNode();
    if (!tree) {
        safeprint(kNoSourceSequence);
        return;
    }
    writingAnew();
    // Lives to the end of the method, so the summed lines come out after the last write.
    const TalliedWrites tally(*this);
    clear();
    MusicTrack tempoTrack;
    if (MusicSequenceGetTempoTrack(musicSequence(), &tempoTrack) != noErr) {
        safeprint("MIDISequence::Fehler: Die Tempo Spur konnte nicht abgerufen werden.");
        return;
    }
    if (!tempoTrack) {
        safeprint("MIDISequence::Fehler: Die Tempo Spur ist undefiniert.");
        return;
    }
    removeTempoEvents(tempoTrack);
    // The tree holds the rest of a file's conductor (names, signatures, markers)
    // in its first track node, which writes them into the first music track.
    if (MusicTrackClear(tempoTrack, 0.0, std::numeric_limits<double>::infinity()) != noErr)
        safeprint("MIDISequence::Warnung: Die Tempo Spur konnte nicht geleert werden.");
    // The tempo in force at beat 0: the last one placed at or before it.
    std::shared_ptr<TempoEvent> opening;
    for (const auto& event : tree->getTempoTrack()->eventChildren()) {
        const auto tempo = std::dynamic_pointer_cast<TempoEvent>(event);
        if (!tempo) {
            safeprint(kUnassigned);
            refuseWrite();
            continue;
        }
        // NaN, infinite, zero and negative tempos are stopped here, before they reach the track,
        // as are positions that are not finite.
        const bool usable = std::isfinite(tempo->value) && tempo->value > 0.0 && std::isfinite(tempo->position);
        if (!usable || MusicTrackNewExtendedTempoEvent(tempoTrack, tempo->position, tempo->value, &tempo->origin) != noErr) {
            safeprint("MIDISequence::Fehler: Das Tempo Event konnte nicht eingefügt werden.");
            refuseWrite();
            continue;
        }
        // `>=` lets the later entry win a tie: with 120 and then 90, both at position 0, the
        // opening tempo becomes 90. A tempo at position 4 does not count.
        if (tempo->position <= 0.0 && (!opening || tempo->position >= opening->position))
            opening = tempo;
    }
    // With no tempo at or before 0, the current tempo is left alone.
    if (opening)
        setCurrentTempo(opening->value);
    // Track node i goes to music track i, made when the sequence has fewer
    // and the node holds events. Every track was cleared above, once: a node
    // whose channel sends it to another node's track is not cleared away
    // with that node's events.
    const auto trackNodes = tree->children();
    std::vector<MusicTrack> targets;
    NodesInTimeOrder order;
    for (std::size_t index = 0; index < trackNodes.size(); ++index) {
        const auto& trackNode = trackNodes[index];
        // Decides whether a lacking track is worth making: an empty node makes none and is passed
        // over without a message.
        const bool holdsEvents =
            trackNode && (!trackNode->eventChildren().empty() || !trackNode->patternChildren().empty());
        MusicTrack track;
        if (!musicTrackAt(musicSequence(), index, holdsEvents, track)) {
            if (!holdsEvents)
                continue;
            safeprint("MIDISequence::Fehler: Eine Spur " + std::to_string(index) + " konnte nicht abgerufen werden.");
            // One refusal per event directly under the node, not one per track.
            if (trackNode)
                for (std::size_t dropped = trackNode->eventChildren().size(); dropped > 0; --dropped)
                    refuseWrite();
            continue;
        }
        if (!track) {
            safeprint(kNoTargetForUpdate);
            continue;
        }
        // The list number is the position the track is about to take in `targets`, not the node
        // index. If nodes 0 and 2 are kept and node 1 is passed over, node 2 becomes list 1 and
        // `targets[1]` is its track. The push must follow directly to keep the two in step.
        addTrackNode(order, *trackNode, std::uint32_t(targets.size()));
        targets.push_back(track);
    }
    // Runs after all nodes are gathered, so events of different tracks are written in one common
    // pass rather than track by track.
    order.visit([&](const std::shared_ptr<EventNode>& event, std::uint32_t list) {
        eventsToMusicTrack(event, targets[list]);
    });
}

// Replaces the content of one music track with one node's events. The guards come before clear(),
// so a call with a missing argument leaves the track as it was.
void MIDISequence::trackNodeToMusicTrack(const std::shared_ptr<TrackNode>& trackNode, const MusicTrack& musicTrack) {
    if (!musicSequence()) {
        safeprint(kNoTargetSequence);
        return;
    }
    if (!musicTrack) {
        safeprint(kNoTargetTrack);
        return;
    }
    if (!trackNode) {
        safeprint(kNoSourceTrack);
        return;
    }
    const TalliedWrites tally(*this);
    clear(musicTrack);
    NodesInTimeOrder order;
    addTrackNode(order, *trackNode, 0);
    order.visit([&](const std::shared_ptr<EventNode>& event, std::uint32_t) { eventsToMusicTrack(event, musicTrack); });
}

// Direct events and pattern events go in under the same list number, so both end up in the same
// track; null patterns are passed over.
void MIDISequence::addTrackNode(NodesInTimeOrder& order, const TrackNode& trackNode, std::uint32_t list) {
    order.add(trackNode.events, list);
    for (const auto& pattern : trackNode.patterns)
        if (pattern)
            order.add(pattern->events, list);
}

// Sends one event to the writer for its kind: a kept note-off first, then the kinds without a
// status, then the rows of the status table. `track` is only checked for being defined, since the
// writers get the event alone. Passing another track therefore does not by itself redirect an
// event; eventIntoMusicTrack() sets `writeTarget_` for that.
void MIDISequence::eventsToMusicTrack(const std::shared_ptr<EventNode>& event, const MusicTrack& track, double offset) {
    if (!musicSequence()) {
        safeprint(kNoTargetSequence);
        return;
    }
    if (!track) {
        safeprint(kNoTargetTrack);
        return;
    }
    if (!event) {
        safeprint(kNoEvent);
        return;
    }
    // The shift is stored in the node, not in a copy: two calls with an offset of 4 move the event
    // by 8.
    event->position += offset;
    // A note-off that ended nothing where its file had it goes back as read, to its channel's track.
    if (const auto unknown = std::dynamic_pointer_cast<UnknownEvent>(event); unknown && unknown->noteOff) {
        const auto& [status, key, velocity] = *unknown->noteOff;
        const MIDIChannelMessage message{status, key, velocity, 0};
        // The low four bits are the channel, counted from 0: status 0x83 is a note-off on channel
        // 3.
        const auto target = destination(status & 0x0F);
        if (!target || MusicTrackNewMIDIChannelEvent(target, event->position, &message, &event->origin) != noErr) {
            safeprint(kUnassigned);
            refuseWrite();
            return;
        }
        // This path calls the music track directly instead of a writer, so it does the counting
        // and the song length itself.
        ++writesTaken_;
        ensureSongLength(event->position);
        return;
    }
    const auto status = event->statusMask;
    if (status == 0) {
        // Tempo, unknown and platform-only kinds: left out, and counted, so that a save fails rather than lose them.
        if (!std::dynamic_pointer_cast<MetaEvent>(event)) {
            safeprint("MIDISequence::Warnung: Ein üngültiges META Element (0x00) wurde gefunden.");
            refuseWrite();
            return;
        }
        // The dynamic cast above proved the class, so a static cast is enough. The type then
        // decides between refusal, the generic meta path and a row of the table.
        const auto type = static_cast<const MetaEvent&>(*event).type;
        const auto row = std::find_if(std::begin(kMetaRows), std::end(kMetaRows),
                                      [type](const MetaRow& r) { return r.type == type; });
        if (row == std::end(kMetaRows) && type >= 0x80) {
            // No file holds such a type (0xFF marks a node that was never read).
            safeprint(kUnassigned);
            refuseWrite();
        } else if (row == std::end(kMetaRows)) {
            // A type the tree has no class for goes back as it was read.
            writeMeta(std::static_pointer_cast<MetaEvent>(event), "Es konnte kein META Event erzeugt werden.",
                      &SequenceFoundDelegate::foundMetaEvent);
        } else if (!row->write(*this, event)) {
            safeprint(kUnassigned);
            refuseWrite();
        }
        return;
    }
    // A note node set to note-off by hand: the tree writes a note's end with its start.
    if (status == STATUS_NOTEOFF) {
        safeprint("MIDISequence::Info: Note Off nicht unterstützt.");
        refuseWrite();
        return;
    }
    const auto row = std::find_if(std::begin(kStatusRows), std::end(kStatusRows),
                                  [status](const StatusRow& r) { return r.status == status; });
    // Noted before the writer runs, as the comparison afterwards needs the old count.
    const auto taken = writesTaken_;
    if (row == std::end(kStatusRows) || !row->write(*this, event)) {
        safeprint(kUnassigned);
        refuseWrite();
        return;
    }
    // A writer that refused said so itself: only what the music took is said as added.
    if (writesTaken_ != taken)
        sayWritten(std::size_t(row - std::begin(kStatusRows)));
}

void MIDISequence::sayWritten(std::size_t row) {
    if (tallyDepth_ == 0) {
        safeprint(kStatusRows[row].info);
        return;
    }
    // Sizes the counters on the first hit of a tally, all zero; later calls find the size right
    // and change nothing.
    tally_.resize(std::size(kStatusRows));
    ++tally_[row];
}

// Closes one level of tallying and, at the outermost one, prints a line for each row that was
// counted.
MIDISequence::TalliedWrites::~TalliedWrites() {
    if (--sequence_.tallyDepth_ > 0)
        return;
    auto& tally = sequence_.tally_;
    for (std::size_t row = 0; row < tally.size(); ++row) {
        if (tally[row] == 0)
            continue;
        const StatusRow& written = kStatusRows[row];
        // Three notes give "MIDISequence::Info: 3 Noten wurden hinzugefügt."; three controllers
        // have no `many` text and give their `info` once.
        if (tally[row] == 1 || !written.many)
            safeprint(written.info);
        else
            safeprint("MIDISequence::Info: " + std::to_string(tally[row]) + " " + written.many);
    }
    // Emptied, so the next tally does not start from these counts.
    tally.clear();
}

void MIDISequence::tempoIntoMusicTrack(const std::shared_ptr<EventNode>& event, const MusicTrack& track) {
    const auto tempo = std::dynamic_pointer_cast<TempoEvent>(event);
    if (!tempo || MusicTrackNewExtendedTempoEvent(track, tempo->position, tempo->value, &tempo->origin) != noErr) {
        safeprint("MIDISequence::Fehler: Das Tempo Event konnte nicht eingefügt werden.");
        refuseWrite();
    }
}

// Writes one event with the given track as target, without clearing it first. Tempo takes its own
// route because eventsToMusicTrack() refuses it.
void MIDISequence::eventIntoMusicTrack(const std::shared_ptr<EventNode>& event, const MusicTrack& track) {
    if (!track) {
        safeprint(kNoTargetTrack);
        return;
    }
    if (std::dynamic_pointer_cast<TempoEvent>(event)) {
        tempoIntoMusicTrack(event, track);
        return;
    }
    // Read from a record the tree has no kind for and does not keep: no way back.
    if (const auto unknown = std::dynamic_pointer_cast<UnknownEvent>(event); unknown && !unknown->noteOff) {
        safeprint(kUnassigned);
        refuseWrite();
        return;
    }
    // Restored on every way out, so a later writer call finds its own track again.
    struct ScopedTarget {
        const MusicTrack*& slot;
        // The members are initialised in order: `slot` binds to `writeTarget_`, then `previous`
        // takes the old pointer while the exchange puts in the new one. Nested calls thus unwind
        // in turn, and no pointer to the caller's `track` stays behind.
        const MusicTrack* previous;
        ~ScopedTarget() { slot = previous; }
    } target{writeTarget_, std::exchange(writeTarget_, &track)};
    eventsToMusicTrack(event, track);
}

// Rebuilds the whole sequence from one track node: clear() empties it, and the node's channel
// chooses the track to write to.
void MIDISequence::trackNodeToMusicSequence(const std::shared_ptr<TrackNode>& trackNode) {
    if (!musicSequence()) {
        safeprint(kNoTargetSequence);
        return;
    }
    if (!trackNode) {
        safeprint(kNoSourceTrack);
        return;
    }
    clear();
    const auto track = getTrack(trackNode->channel);
    if (!track) {
        safeprint(kNoTargetForUpdate);
        return;
    }
    trackNodeToMusicTrack(trackNode, track);
}

void MIDISequence::patternNodeToMusicTrack(const std::shared_ptr<PatternNode>& patternNode,
                                           const MusicTrack& musicTrack) {
    if (!musicSequence()) {
        safeprint(kNoTargetSequence);
        return;
    }
    if (!patternNode) {
        safeprint(kNoSourcePattern);
        return;
    }
    if (!musicTrack) {
        safeprint(kNoTargetTrack);
        return;
    }
    const TalliedWrites tally(*this);
    clear(musicTrack);
    NodesInTimeOrder order;
    order.add(patternNode->events, 0);
    order.visit([&](const std::shared_ptr<EventNode>& event, std::uint32_t) { eventsToMusicTrack(event, musicTrack); });
}

void MIDISequence::patternNodeToMusicSequence(const std::shared_ptr<PatternNode>& patternNode) {
    if (!musicSequence()) {
        safeprint(kNoTargetSequence);
        return;
    }
    if (!patternNode) {
        safeprint(kNoSourcePattern);
        return;
    }
    const TalliedWrites tally(*this);
    clear();
    // The pattern is aimed at track 0. If that is undefined, eventsToMusicTrack() reports it event
    // by event.
    const auto track = getTrack(0);
    NodesInTimeOrder order;
    order.add(patternNode->events, 0);
    order.visit([&](const std::shared_ptr<EventNode>& event, std::uint32_t) { eventsToMusicTrack(event, track); });
}

/*
 * Creates MIDI events of the channel, system and meta kinds, writes them to a Core Audio music
 * sequence and mirrors them in the node tree. The create...Event methods fill a node and pass it
 * to build, which calls the matching create...Message method; that one can also be called directly
 * with a finished node and then leaves the tree alone. Messages go through writeMessage, driven by
 * a WriterRow, and meta events through writeMeta. Both raise writesTaken_ on success and call
 * refuseWrite on failure. Writing comes before the tree, so the tree holds only what the sequence
 * accepted.
 */
#include "shared/MIDISequences/sequence/MIDISequence.h"

#include "shared/MIDISequences/tree/MetaEvents.h"
#include "shared/MIDISequences/tree/MidiChannelEvents.h"
#include "shared/MIDISequences/tree/SequenceNode.h"
#include "shared/MIDISequences/tree/SystemEvents.h"
#include "shared/MIDISequences/tree/SystemExclusiveEvent.h"

#include "shared/Common/PrintHelpers.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

// One row per channel or system kind: how its record is written and what a
// refusal prints.
struct WriterRow {
    // Called with the node type that belongs to the row; the functions behind it cast without
    // checking.
    OSStatus (*write)(const MusicTrack& track, const EventNode& node);
    // For a channel kind the text must stop right before the channel number, because writeMessage
    // adds it together with the end of the sentence: "... für Kanal " becomes "... für Kanal 3
    // erzeugt werden."
    const char* failure;            // after the status and ". \n"
    // Also switches on the check that the channel is below 16.
    bool channelKind = false;       // the status byte takes the channel
    // Sends the event to track 0 instead of the track numbered like the node's channel.
    bool trackZero = false;         // system exclusive
    const char* noTrack = "MIDISequence::Fehler: Die Spur ist undefiniert.";
    const char* prefix = "MIDISequence::Fehler: ";
};

namespace {

// Takes the status from the node's getStausByte, unlike systemMessage below, which uses the bare
// statusMask. Kinds with one data byte pass 0 as the second.
OSStatus channelMessage(const MusicTrack& track, const EventNode& node, std::uint8_t data1, std::uint8_t data2) {
    const MIDIChannelMessage message{node.getStausByte(), data1, data2, 0};
    return MusicTrackNewMIDIChannelEvent(track, node.position, &message, &node.origin);
}

// System kinds keep their own status whatever channel picked their track.
OSStatus systemMessage(const MusicTrack& track, const EventNode& node, std::uint8_t data1 = 0,
                       std::uint8_t data2 = 0) {
    const MIDIChannelMessage message{node.statusMask, data1, data2, 0};
    return MusicTrackNewMIDIChannelEvent(track, node.position, &message, &node.origin);
}

// A meta record of the platform's layout holding the whole payload, however long.
class MetaRecord {
public:
    // Adding a whole word before the division guarantees enough room. With the payload starting at
    // offset 8, five bytes need 13 and get 21 / 8 = 2 words, or 16 bytes; an empty payload gets 16
    // as well.
    MetaRecord(std::uint8_t type, std::span<const std::uint8_t> payload)
        : storage_((offsetof(MIDIMetaEvent, data) + payload.size() + sizeof(std::uint64_t)) / sizeof(std::uint64_t)) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(storage_.data());
        bytes[offsetof(MIDIMetaEvent, metaEventType)] = type;
        const auto length = static_cast<std::uint32_t>(payload.size());
        std::memcpy(bytes + offsetof(MIDIMetaEvent, dataLength), &length, sizeof length);
        std::copy(payload.begin(), payload.end(), bytes + offsetof(MIDIMetaEvent, data));
    }
    // Points into storage_, so it is valid only as long as this object lives.
    const MIDIMetaEvent* get() const { return reinterpret_cast<const MIDIMetaEvent*>(storage_.data()); }

private:
    // Words of 64 bits instead of bytes, so that the buffer is aligned for MIDIMetaEvent. They
    // start as zero, which also clears the unused header bytes.
    std::vector<std::uint64_t> storage_;
};

// An unchecked downcast. It holds because each create...Message method pairs its node type with
// the row made for it; a row used with another node type would read foreign memory.
template <class Node>
const Node& as(const EventNode& node) {
    return static_cast<const Node&>(node);
}

// A note is stored as one event with its duration, so no separate note-off is written.
OSStatus writeNote(const MusicTrack& track, const EventNode& node) {
    const auto& note = as<MidiNoteEvent>(node);
    const MIDINoteMessage message{note.channel, note.number, note.velocity, note.releaseVelocity, note.duration};
    return MusicTrackNewMIDINoteEvent(track, note.position, &message, &note.origin);
}

OSStatus writeSysEx(const MusicTrack& track, const EventNode& node) {
    const auto& sysex = as<SystemExclusiveEvent>(node);
    // Neither the declared length nor the data alone is trusted: a length of 10 with 6 bytes
    // writes 6, a length of 4 with 6 bytes writes 4.
    const auto count = std::min<std::size_t>(sysex.length, sysex.data.size());
    // Reserves at least one data byte, since MIDIRawData declares one, even when count is 0 and
    // the stored length says so.
    std::vector<std::uint8_t> storage(offsetof(MIDIRawData, data) + std::max<std::size_t>(count, 1));
    const auto length = static_cast<std::uint32_t>(count);
    std::memcpy(storage.data(), &length, sizeof length);
    std::copy_n(sysex.data.begin(), count, storage.begin() + offsetof(MIDIRawData, data));
    return MusicTrackNewMIDIRawDataEvent(track, node.position, reinterpret_cast<const MIDIRawData*>(storage.data()),
                                         &node.origin);
}

const WriterRow kNote{writeNote, "Es konnte keine neue Note für Kanal ", true};
const WriterRow kPolyPressure{[](const MusicTrack& t, const EventNode& n) {
                                  const auto& e = as<MidiPolyPressureEvent>(n);
                                  return channelMessage(t, n, e.number, e.value);
                              },
                              "Es konnte kein POLY PRESSURE Event für Kanal ", true};
// Spelled out up to noTrack because this kind prints its own text for a missing track. The
// initialisers are positional, so trackZero has to be given too.
const WriterRow kController{[](const MusicTrack& t, const EventNode& n) {
                                const auto& e = as<MidiControllerEvent>(n);
                                return channelMessage(t, n, e.number, e.value);
                            },
                            "Es konnte kein CONTROLLER Eventfür Kanal ", true, false,
                            "MIDISequence::Die Spur ist undefiniert."};
const WriterRow kProgramChange{[](const MusicTrack& t, const EventNode& n) {
                                   return channelMessage(t, n, as<MidiProgramChangeEvent>(n).value, 0);
                               },
                               "Es konnte kein PROGRAM CHANGE Event für Kanal ", true};
const WriterRow kAfterTouch{[](const MusicTrack& t, const EventNode& n) {
                                return channelMessage(t, n, as<MidiChannelPressureEvent>(n).value, 0);
                            },
                            "Es konnte kein CHANNEL PRESSURE Event für Kanal ", true};
const WriterRow kPitchWheel{[](const MusicTrack& t, const EventNode& n) {
                                const auto& bend = *as<MidiPitchBendEvent>(n).bend;
                                return channelMessage(t, n, bend.msb, bend.lsb);
                            },
                            "Es konnte kein PITCHBEND Event für Kanal ", true};
// Not a channel kind, so the failure text is a complete sentence and no channel is checked or
// appended.
const WriterRow kSysEx{writeSysEx, "Es konnte kein SYSEX Event erzeugt werden.", false, true};
// The second data byte falls back to its default of 0, as it does for song select.
const WriterRow kTimeCode{[](const MusicTrack& t, const EventNode& n) {
                              return systemMessage(t, n, as<SystemTimeCodeEvent>(n).value);
                          },
                          "Es konnte kein TIME CODE Event erzeugt werden."};
const WriterRow kSongPosition{[](const MusicTrack& t, const EventNode& n) {
                                  const auto& e = as<SystemSongPositionPointerEvent>(n);
                                  return systemMessage(t, n, e.msb, e.lsb);
                              },
                              "Es konnte kein SONG POSITION POINTER Event erzeugt werden."};
const WriterRow kSongSelect{[](const MusicTrack& t, const EventNode& n) {
                                return systemMessage(t, n, as<SystemSongSelectEvent>(n).value);
                            },
                            "Es konnte kein SONG SELECT Event erzeugt werden."};
// For kinds that consist of a status alone. Both data bytes are 0 and the node's statusMask is
// what tells these events apart, which is why six rows can share this function.
OSStatus writeBare(const MusicTrack& t, const EventNode& n) { return systemMessage(t, n); }
const WriterRow kTuneRequest{writeBare, "Es konnte kein TUNE REQUEST Event erzeugt werden."};
const WriterRow kClock{writeBare, "Es konnte kein CLOCK Event erzeugt werden."};
// Repeats the default text for a missing track only to reach the last field, the prefix.
const WriterRow kStart{writeBare, "Es konnte kein START Event erzeugt werden.", false, false,
                       "MIDISequence::Fehler: Die Spur ist undefiniert.", "1662 Fehler: "};
const WriterRow kContinue{writeBare, "Es konnte kein CONTINUE Event erzeugt werden."};
const WriterRow kStop{writeBare, "Es konnte kein STOP Event erzeugt werden."};
const WriterRow kActiveSensing{writeBare, "Es konnte kein ACTIVE SENSING Event erzeugt werden."};
const WriterRow kReset{writeBare, "Es konnte kein SYSTEM RESET Event erzeugt werden."};

// True from the note-off status up to, but not including, system exclusive: the kinds whose status
// byte has to hold the channel.
bool isChannelVoice(std::uint8_t statusMask) { return statusMask >= STATUS_NOTEOFF && statusMask < STATUS_SYSEX; }

} // namespace

// --- Shared steps ---------------------------------------------------------------

bool MIDISequence::refusesChannel(const EventNode& node) {
    // For system and meta nodes the channel merely picks a track and does not enter the status, so
    // larger numbers pass here. The method only prints; counting the refusal is left to the
    // caller.
    if (node.channel < 16 || !isChannelVoice(node.statusMask))
        return false;
    safeprint("MIDISequence::Fehler: Kanal " + std::to_string(node.channel) +
              " ist kein MIDI Kanal; es wurde kein Event erzeugt.");
    return true;
}

// The channel serves as the track number in the tree. The result is null when there is no tree or
// no such track, and both cases print the same message.
std::shared_ptr<TrackNode> MIDISequence::treeTrackFor(const EventNode& node) {
    const auto tree = sequenceNode();
    auto track = tree ? tree->getTrack(node.channel) : nullptr;
    if (!track)
        safeprint("MIDISequence::Fehler: Die Quell Sequenz ist undefiniert.");
    return track;
}

// Returns whether a track was found. build and createMetaEvent ignore the result, because they
// have already looked the track up before writing.
bool MIDISequence::addToTree(const std::shared_ptr<EventNode>& node) {
    const auto track = treeTrackFor(*node);
    if (track)
        track->addEvent(node);
    return track != nullptr;
}

// A set writeTarget_ overrides the index completely, including track 0 for system exclusive. The
// result may be null, which the writers treat as a refusal.
MusicTrack MIDISequence::destination(std::int64_t trackIndex) {
    return writeTarget_ ? *writeTarget_ : getTrack(trackIndex);
}

// Common path of the create...Event methods: fill the node, check that it can be placed, write it,
// then add it to the tree. An event that fails is counted once, either here or in the writer,
// since a refusal here returns before the writer is called.
template <class Node, class Setup>
void MIDISequence::build(std::shared_ptr<Node> node, double position, Setup&& setup,
                         void (MIDISequence::*writer)(const std::shared_ptr<Node>&)) {
    node->position = position;
    // Runs before the checks because it is setup that gives the node its channel.
    setup(*node);
    // Written nowhere: counted, so that a save fails rather than leave it out.
    if (refusesChannel(*node) || !treeTrackFor(*node)) {
        refuseWrite();
        return;
    }
    // The tree shows only what the music sequence took.
    const auto taken = writesTaken_;
    (this->*writer)(node);
    // The writers return nothing, so a changed counter is the sign of success. A writer that
    // succeeds without raising writesTaken_ would leave the tree without its event.
    if (writesTaken_ != taken)
        addToTree(node);
}

// Writes a single node by its row. A null node is ignored without being counted; every other early
// exit counts one refusal. The tree is not touched, so direct callers have to keep it in step
// themselves.
template <class Node>
void MIDISequence::writeMessage(const std::shared_ptr<Node>& node, const WriterRow& row,
                                void (SequenceFoundDelegate::*found)(std::shared_ptr<Node>)) {
    if (!node)
        return;
    // Checked again although build did so already, because the create...Message methods can be
    // called without it.
    if (row.channelKind && refusesChannel(*node)) {
        refuseWrite();
        return;
    }
    // The same number that picks the track in the tree picks the one in the music sequence, unless
    // the row asks for track 0.
    const auto track = destination(row.trackZero ? 0 : node->channel);
    if (!track) {
        safeprint(row.noTrack);
        refuseWrite();
        return;
    }
    // An empty system-exclusive packet (length 0) is sound: a divided message may end with one.
    if constexpr (std::is_base_of_v<UserEvent, Node>) {
        // Compiled only for nodes derived from UserEvent, as the others need not have data. A
        // system-exclusive node without data passes with length 0, but one that declares 5 bytes
        // and holds none is refused.
        if (node->data.empty() && (!std::is_same_v<Node, SystemExclusiveEvent> || node->length != 0)) {
            safeprint("MIDISequence::Warnung: Es befinden sich keine Einträge im übergebenen Daten Objekt.");
            refuseWrite();
            return;
        }
    }
    if (const auto status = row.write(track, *node); status != noErr) {
        std::string line = row.prefix + std::to_string(status) + ". \n" + row.failure;
        if (row.channelKind)
            line += std::to_string(node->channel) + " erzeugt werden.";
        safeprint(line);
        checkStatus(status);
        refuseWrite();
        return;
    }
    // Counted only after the platform accepted the event, since build reads the change as success.
    // The song length then grows to the event's position; the duration of a note is not added.
    ++writesTaken_;
    report(node, found);
    ensureSongLength(node->position);
}

// Counterpart of writeMessage for meta kinds, which need no row since only the failure text and
// the delegate method differ. An empty payload is accepted, as some meta events have none.
template <class Node>
void MIDISequence::writeMeta(const std::shared_ptr<Node>& node, const char* failure,
                             void (SequenceFoundDelegate::*found)(std::shared_ptr<Node>)) {
    if (!node)
        return;
    const auto track = destination(node->channel);
    if (!track) {
        safeprint("MIDISequence::Fehler: Die Spur ist undefiniert.");
        refuseWrite();
        return;
    }
    // Built from the node's data alone; the node's length field plays no part in what is written.
    const MetaRecord record(node->type, node->data);
    if (const auto status = MusicTrackNewMetaEvent(track, node->position, record.get(), &node->origin);
        status != noErr) {
        safeprint("MIDISequence::Fehler: " + std::to_string(status) + ". \n" + failure);
        checkStatus(status);
        refuseWrite();
        return;
    }
    // Unlike writeMessage, this does not extend the song length. createMetaEvent does so itself
    // after a successful write.
    ++writesTaken_;
    report(node, found);
}

// --- Channel kinds ----------------------------------------------------------------

void MIDISequence::createNoteEvent(double position, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                                   std::uint8_t releaseVelocity, float duration) {
    // The lambda captures the arguments by reference, which is fine because build calls it before
    // returning. The last argument names the writer that build runs once its checks have passed.
    build(std::make_shared<MidiNoteEvent>(), position, [&](MidiNoteEvent& e) {
        e.channel = channel;
        e.duration = duration;
        e.number = note;
        e.velocity = velocity;
        e.releaseVelocity = releaseVelocity;
    }, &MIDISequence::createNoteMessage);
}

void MIDISequence::createNoteMessage(const std::shared_ptr<MidiNoteEvent>& event) {
    writeMessage(event, kNote, &SequenceFoundDelegate::foundNoteEvent);
}

void MIDISequence::createPolyphonicPressureEvent(double position, std::uint8_t channel, std::uint8_t number,
                                                 std::uint8_t value) {
    build(std::make_shared<MidiPolyPressureEvent>(), position, [&](MidiPolyPressureEvent& e) {
        e.channel = channel;
        e.number = number;
        e.value = value;
    }, &MIDISequence::createPolyphonicPressureMessage);
}

void MIDISequence::createPolyphonicPressureMessage(const std::shared_ptr<MidiPolyPressureEvent>& event) {
    writeMessage(event, kPolyPressure, &SequenceFoundDelegate::foundPolyPressureEvent);
}

void MIDISequence::createControllerEvent(double position, std::uint8_t channel, std::uint8_t number,
                                         std::uint8_t value) {
    build(std::make_shared<MidiControllerEvent>(), position, [&](MidiControllerEvent& e) {
        e.channel = channel;
        e.number = number;
        e.value = value;
    }, &MIDISequence::createControllerMessage);
}

void MIDISequence::createControllerMessage(const std::shared_ptr<MidiControllerEvent>& event) {
    writeMessage(event, kController, &SequenceFoundDelegate::foundControllerEvent);
}

void MIDISequence::createProgramChangeEvent(double position, std::uint8_t channel, std::uint8_t value) {
    build(std::make_shared<MidiProgramChangeEvent>(), position, [&](MidiProgramChangeEvent& e) {
        e.channel = channel;
        e.value = value;
    }, &MIDISequence::createProgramChangeMessage);
}

void MIDISequence::createProgramChangeMessage(const std::shared_ptr<MidiProgramChangeEvent>& event) {
    writeMessage(event, kProgramChange, &SequenceFoundDelegate::foundProgramChangeEvent);
}

void MIDISequence::createAfterTouchEvent(double position, std::uint8_t channel, std::uint8_t value) {
    build(std::make_shared<MidiChannelPressureEvent>(), position, [&](MidiChannelPressureEvent& e) {
        e.channel = channel;
        e.value = value;
    }, &MIDISequence::createAfterTouchMessage);
}

void MIDISequence::createAfterTouchMessage(const std::shared_ptr<MidiChannelPressureEvent>& event) {
    writeMessage(event, kAfterTouch, &SequenceFoundDelegate::foundChannelPressureEvent);
}

// Takes the two halves separately, high part first, and hands them on without combining or masking
// them.
void MIDISequence::createPitchWheelEvent(double position, std::uint8_t channel, std::uint8_t msb, std::uint8_t lsb) {
    build(std::make_shared<MidiPitchBendEvent>(), position, [&](MidiPitchBendEvent& e) {
        e.channel = channel;
        e.bend->msb = msb;
        e.bend->lsb = lsb;
    }, &MIDISequence::createPitchWheelMessage);
}

void MIDISequence::createPitchWheelMessage(const std::shared_ptr<MidiPitchBendEvent>& event) {
    writeMessage(event, kPitchWheel, &SequenceFoundDelegate::foundPitchBendEvent);
}

// Length and data are stored as given and reconciled only in writeSysEx. No channel is set, so the
// node's own default picks the tree track, while the row sends the event to track 0 unless
// writeTarget_ is set.
void MIDISequence::createSysExEvent(double position, std::uint32_t length, const std::vector<std::uint8_t>& data) {
    build(std::make_shared<SystemExclusiveEvent>(), position, [&](SystemExclusiveEvent& e) {
        e.data = data;
        e.length = length;
    }, &MIDISequence::createSysExMessage);
}

void MIDISequence::createSysExMessage(const std::shared_ptr<SystemExclusiveEvent>& event) {
    writeMessage(event, kSysEx, &SequenceFoundDelegate::foundSysExEvent);
}

// --- System kinds ------------------------------------------------------------------

void MIDISequence::createSystemTimeCodeEvent(double position, std::uint8_t value) {
    // None of the system kinds in this section sets a channel; the node's default one decides the
    // track, both in the tree and in the music sequence.
    build(std::make_shared<SystemTimeCodeEvent>(), position, [&](SystemTimeCodeEvent& e) { e.value = value; },
          &MIDISequence::createSystemTimeCodeMessage);
}

void MIDISequence::createSystemTimeCodeMessage(const std::shared_ptr<SystemTimeCodeEvent>& event) {
    writeMessage(event, kTimeCode, &SequenceFoundDelegate::foundSystemTimeCodeEvent);
}

// Expects the song position already split into two parts and does not check their range.
void MIDISequence::createSystemSongPositionPointerEvent(double position, std::uint8_t msb, std::uint8_t lsb) {
    build(std::make_shared<SystemSongPositionPointerEvent>(), position, [&](SystemSongPositionPointerEvent& e) {
        e.msb = msb;
        e.lsb = lsb;
    }, &MIDISequence::createSystemSongPositionPointerMessage);
}

void MIDISequence::createSystemSongPositionPointerMessage(const std::shared_ptr<SystemSongPositionPointerEvent>& event) {
    writeMessage(event, kSongPosition, &SequenceFoundDelegate::foundSystemSongPositionPointerEvent);
}

void MIDISequence::createSystemSongSelectEvent(double position, std::uint8_t value) {
    build(std::make_shared<SystemSongSelectEvent>(), position, [&](SystemSongSelectEvent& e) { e.value = value; },
          &MIDISequence::createSystemSongSelectMessage);
}

void MIDISequence::createSystemSongSelectMessage(const std::shared_ptr<SystemSongSelectEvent>& event) {
    writeMessage(event, kSongSelect, &SequenceFoundDelegate::foundSystemSongSelectEvent);
}

namespace {
// Stands in for the setup step of kinds that carry no values of their own. It is generic so that
// one object fits every node type build is called with.
constexpr auto kNothing = [](auto&) {};
} // namespace

void MIDISequence::createSystemTuneRequestEvent(double position) {
    build(std::make_shared<SystemTuneRequestEvent>(), position, kNothing, &MIDISequence::createSystemTuneRequestMessage);
}

void MIDISequence::createSystemTuneRequestMessage(const std::shared_ptr<SystemTuneRequestEvent>& event) {
    writeMessage(event, kTuneRequest, &SequenceFoundDelegate::foundSystemTuneRequestEvent);
}

void MIDISequence::createSystemTimingClockEvent(double position) {
    build(std::make_shared<SystemClockEvent>(), position, kNothing, &MIDISequence::createSystemTimingClockMessage);
}

void MIDISequence::createSystemTimingClockMessage(const std::shared_ptr<SystemClockEvent>& event) {
    writeMessage(event, kClock, &SequenceFoundDelegate::foundSystemClockEvent);
}

void MIDISequence::createSystemStartEvent(double position) {
    build(std::make_shared<SystemStartEvent>(), position, kNothing, &MIDISequence::createSystemStartMessage);
}

void MIDISequence::createSystemStartMessage(const std::shared_ptr<SystemStartEvent>& event) {
    writeMessage(event, kStart, &SequenceFoundDelegate::foundSystemStartEvent);
}

void MIDISequence::createSystemContinueEvent(double position) {
    build(std::make_shared<SystemContinueEvent>(), position, kNothing, &MIDISequence::createSystemContinueMessage);
}

void MIDISequence::createSystemContinueMessage(const std::shared_ptr<SystemContinueEvent>& event) {
    writeMessage(event, kContinue, &SequenceFoundDelegate::foundSystemContinueEvent);
}

void MIDISequence::createSystemStopEvent(double position) {
    build(std::make_shared<SystemStopEvent>(), position, kNothing, &MIDISequence::createSystemStopMessage);
}

void MIDISequence::createSystemStopMessage(const std::shared_ptr<SystemStopEvent>& event) {
    writeMessage(event, kStop, &SequenceFoundDelegate::foundSystemStopEvent);
}

void MIDISequence::createSystemActiveSensingEvent(double position) {
    build(std::make_shared<SystemActiveSensingEvent>(), position, kNothing,
          &MIDISequence::createSystemActiveSensingMessage);
}

void MIDISequence::createSystemActiveSensingMessage(const std::shared_ptr<SystemActiveSensingEvent>& event) {
    writeMessage(event, kActiveSensing, &SequenceFoundDelegate::foundSystemActiveSensingEvent);
}

void MIDISequence::createSystemResetEvent(double position) {
    build(std::make_shared<SystemResetEvent>(), position, kNothing, &MIDISequence::createSystemResetMessage);
}

void MIDISequence::createSystemResetMessage(const std::shared_ptr<SystemResetEvent>& event) {
    writeMessage(event, kReset, &SequenceFoundDelegate::foundSystemResetEvent);
}

// --- Meta kinds -------------------------------------------------------------------------

void MIDISequence::createMetaEvent(double position, std::int64_t length, const std::vector<std::uint8_t>& data,
                                   std::uint8_t type) {
    // Track 0 is required even when writeTarget_ would send the event elsewhere.
    if (!getTrack(0)) {
        safeprint("Fehler: Die Spur ist undefiniert.");
        refuseWrite();
        return;
    }
    // Three leading bytes, then the payload: a record of fewer holds no meta at all.
    if (length < 3) {
        safeprint("MIDISequence::Fehler: Ein META Event von " + std::to_string(length) +
                  " Bytes ist kürzer als sein Kopf; es wurde nicht erzeugt.");
        refuseWrite();
        return;
    }
    // The node keeps the payload after the three header bytes, as far as `data` holds it.
    const auto end = std::min<std::size_t>(static_cast<std::uint64_t>(length), data.size());
    auto node = std::make_shared<MetaEvent>();
    node->type = type;
    node->position = position;
    // Without this test data shorter than three bytes would give iterators beyond its end. The
    // payload then simply stays empty.
    if (end > 3)
        node->data.assign(data.begin() + 3, data.begin() + static_cast<std::ptrdiff_t>(end));
    // Holds the size of the payload actually kept, not the length passed in, so the two node
    // fields agree.
    node->length = static_cast<std::uint32_t>(node->data.size());

    safeprint("META: length: " + std::to_string(length) + ", data : " + shownPayload(data, decimalBytes));

    // Looked up before writing: otherwise the music sequence could take an event that the tree has
    // no track for.
    if (!treeTrackFor(*node)) {
        refuseWrite();
        return;
    }
    // A payload promised but missing altogether; an empty one (a length of 3) is sound.
    if (node->data.empty() && length > 3) {
        safeprint("MIDISequence::Warnung: Es befinden sich keine Einträge im übergebenen Daten Objekt.");
        refuseWrite();
        return;
    }
    // The tree shows only what the music sequence took; a refusal is counted there.
    const auto taken = writesTaken_;
    writeMeta(node, "Es konnte kein META Event erzeugt werden.", &SequenceFoundDelegate::foundMetaEvent);
    // The refusal was already counted in writeMeta, so calling refuseWrite here would count it
    // twice.
    if (writesTaken_ == taken)
        return;
    // Done by hand because this method does not go through build, whose setup step has no way to
    // turn an event down for its length.
    addToTree(node);
    ensureSongLength(position);
}

// Generates the pair of methods for one text kind. Kind is pasted into the node class, both method
// names and the delegate method, so all of them have to follow the same naming; a new kind needs
// these to exist before it is listed below.
#define META_TEXT_KIND(Kind, Failure)                                                                  \
    void MIDISequence::createMeta##Kind##Event(double position, std::string_view text) {              \
        build(std::make_shared<Meta##Kind##Event>(), position, [&](Meta##Kind##Event& e) { e.setText(text); }, \
              &MIDISequence::createMeta##Kind##Message);                                              \
    }                                                                                                  \
    void MIDISequence::createMeta##Kind##Message(const std::shared_ptr<Meta##Kind##Event>& event) {   \
        writeMeta(event, Failure, &SequenceFoundDelegate::foundMeta##Kind##Event);                    \
    }

// Each line defines two member functions, for example createMetaTextEvent and
// createMetaTextMessage. The macro is undefined afterwards to keep it from leaking into the rest
// of the code.
META_TEXT_KIND(Text, "Es konnte kein META DESCRIPTION Event erzeugt werden.")
META_TEXT_KIND(Copyright, "Es konnte kein META COPYRIGHT Event erzeugt werden.")
META_TEXT_KIND(TrackName, "Es konnte kein META TRACKNAME Event erzeugt werden.")
META_TEXT_KIND(InstrumentName, "Es konnte kein META INSTRUMENTNAME Event erzeugt werden.")
META_TEXT_KIND(Lyrics, "Es konnte kein META LYRICS Event erzeugt werden.")
META_TEXT_KIND(Marker, "Es konnte kein META TEXTMARKER Event erzeugt werden.")
META_TEXT_KIND(CuePoint, "Es konnte kein META CUEPOINT Event erzeugt werden.")
META_TEXT_KIND(ProgramName, "Es konnte kein META PROGRAMNAME Event erzeugt werden.")
META_TEXT_KIND(DeviceName, "Es konnte kein META DEVICENAME Event erzeugt werden.")
#undef META_TEXT_KIND

void MIDISequence::createMetaSequenceNumberEvent(double position, std::uint16_t value) {
    // The node turns the number into its payload through setSequenceNumber; writeMeta then copies
    // the bytes unseen. The other meta kinds with values work the same way, so their encoding
    // belongs in the node classes.
    build(std::make_shared<MetaSequenceNumberEvent>(), position,
          [&](MetaSequenceNumberEvent& e) { e.setSequenceNumber(value); },
          &MIDISequence::createMetaSequenceNumberMessage);
}

void MIDISequence::createMetaSequenceNumberMessage(const std::shared_ptr<MetaSequenceNumberEvent>& event) {
    writeMeta(event, "Es konnte kein META TRACKNUMBER Event erzeugt werden.",
              &SequenceFoundDelegate::foundMetaSequenceNumberEvent);
}

// The prefix is payload only. It does not set the node's channel and so has no influence on the
// track the event lands on.
void MIDISequence::createMetaChannelPrefixEvent(double position, std::uint8_t prefix) {
    build(std::make_shared<MetaChannelPrefixEvent>(), position, [&](MetaChannelPrefixEvent& e) { e.setPrefix(prefix); },
          &MIDISequence::createMetaChannelPrefixMessage);
}

void MIDISequence::createMetaChannelPrefixMessage(const std::shared_ptr<MetaChannelPrefixEvent>& event) {
    writeMeta(event, "Es konnte kein META CANNELPREFIX Event erzeugt werden.",
              &SequenceFoundDelegate::foundMetaChannelPrefixEvent);
}

void MIDISequence::createMetaMidiPortEvent(double position, std::uint8_t port) {
    build(std::make_shared<MetaMidiPortEvent>(), position, [&](MetaMidiPortEvent& e) { e.setPort(port); },
          &MIDISequence::createMetaMidiPortMessage);
}

void MIDISequence::createMetaMidiPortMessage(const std::shared_ptr<MetaMidiPortEvent>& event) {
    writeMeta(event, "Es konnte kein META MIDIPORT Event erzeugt werden.", &SequenceFoundDelegate::foundMetaMidiPortEvent);
}

// Leaves the node as constructed. Should its payload be empty, writeMeta still writes it, with a
// data length of 0.
void MIDISequence::createMetaEndOfTrackEvent(double position) {
    build(std::make_shared<MetaEndOfTrackEvent>(), position, kNothing, &MIDISequence::createMetaEndOfTrackMessage);
}

void MIDISequence::createMetaEndOfTrackMessage(const std::shared_ptr<MetaEndOfTrackEvent>& event) {
    writeMeta(event, "Es konnte kein META ENDOFTRACK Event erzeugt werden.",
              &SequenceFoundDelegate::foundMetaEndOfTrackEvent);
}

// Stores the three bytes as a meta event on the node's track. It does not go through setTempo, so
// neither the current tempo nor the extended tempo events are changed by this method.
void MIDISequence::createMetaSetTempoEvent(double position, std::uint8_t value1, std::uint8_t value2,
                                           std::uint8_t value3) {
    build(std::make_shared<MetaSetTempoEvent>(), position,
          [&](MetaSetTempoEvent& e) { e.setTempo(value1, value2, value3); }, &MIDISequence::createMetaSetTempoMessage);
}

void MIDISequence::createMetaSetTempoMessage(const std::shared_ptr<MetaSetTempoEvent>& event) {
    writeMeta(event, "Es konnte kein META SETTEMPO Event erzeugt werden.", &SequenceFoundDelegate::foundMetaSetTempoEvent);
}

// The five parts go to the node as given; no range is checked here, so hours or frames beyond the
// usual limits are not turned away at this point.
void MIDISequence::createMetaSMTPOffsetEvent(double position, std::uint8_t hours, std::uint8_t minutes,
                                             std::uint8_t seconds, std::uint8_t frames, std::uint8_t fract) {
    build(std::make_shared<MetaSMTPOffsetEvent>(), position,
          [&](MetaSMTPOffsetEvent& e) { e.setOffset(hours, minutes, seconds, frames, fract); },
          &MIDISequence::createMetaSMTPOffsetMessage);
}

void MIDISequence::createMetaSMTPOffsetMessage(const std::shared_ptr<MetaSMTPOffsetEvent>& event) {
    writeMeta(event, "Es konnte kein META SMTPOFFSET Event erzeugt werden.",
              &SequenceFoundDelegate::foundMetaSMTPOffsetEvent);
}

// Passes the values on without converting them. In the MIDI file format the denominator is stored
// as a power of two, 3 standing for eighths, so a caller must know which form setSignature
// expects.
void MIDISequence::createMetaTimeSignatureEvent(double position, std::uint8_t numerator, std::uint8_t denumerator,
                                                std::uint8_t _8th, std::uint8_t _32nd) {
    build(std::make_shared<MetaTimeSignatureEvent>(), position,
          [&](MetaTimeSignatureEvent& e) { e.setSignature(numerator, denumerator, _8th, _32nd); },
          &MIDISequence::createMetaTimeSignatureMessage);
}

void MIDISequence::createMetaTimeSignatureMessage(const std::shared_ptr<MetaTimeSignatureEvent>& event) {
    writeMeta(event, "Es konnte kein META TIMESIGNATURE Event erzeugt werden.",
              &SequenceFoundDelegate::foundMetaTimeSignatureEvent);
}

// The format counts flats as negative numbers, but sf is unsigned: three flats arrive as the two's
// complement byte 253.
void MIDISequence::createMetaKeySignatureEvent(double position, std::uint8_t sf, std::uint8_t mi) {
    build(std::make_shared<MetaKeySignatureEvent>(), position, [&](MetaKeySignatureEvent& e) { e.setSignature(sf, mi); },
          &MIDISequence::createMetaKeySignatureMessage);
}

void MIDISequence::createMetaKeySignatureMessage(const std::shared_ptr<MetaKeySignatureEvent>& event) {
    writeMeta(event, "Es konnte kein META KEYSIGNATURE Event erzeugt werden.",
              &SequenceFoundDelegate::foundMetaKeySignatureEvent);
}

// Both length and data are handed to setData, which decides what the node keeps. The record is
// later sized by the node's data, not by this length.
void MIDISequence::createMetaSequencerSpecificEvent(double position, std::uint32_t length,
                                                    const std::vector<std::uint8_t>& data) {
    build(std::make_shared<MetaSequencerSpecificEvent>(), position,
          [&](MetaSequencerSpecificEvent& e) { e.setData(length, data); },
          &MIDISequence::createMetaSequencerSpecificMessage);
}

void MIDISequence::createMetaSequencerSpecificMessage(const std::shared_ptr<MetaSequencerSpecificEvent>& event) {
    writeMeta(event, "Es konnte kein META SEQUENCERSPECIFIC Event erzeugt werden.",
              &SequenceFoundDelegate::foundMetaSequencerSpecificEvent);
}

// Creates no node and writes nothing to the sequence: its one effect is to extend the song length
// to the position. A missing track 0 is printed but, unlike in the other methods, not counted as a
// refused write.
void MIDISequence::createUserEvent(double position) {
    if (!getTrack(0)) {
        safeprint("MIDISequence::Fehler: Die Spur ist undefiniert.");
        return;
    }
    ensureSongLength(position);
}

// Behaves exactly like createUserEvent, down to the requirement that track 0 exists.
void MIDISequence::createExtraEvent(double position) { createUserEvent(position); }

// The conversion writes meta events of types without a class of their own as they were read.
template void MIDISequence::writeMeta<MetaEvent>(const std::shared_ptr<MetaEvent>&, const char*,
                                                 void (SequenceFoundDelegate::*)(std::shared_ptr<MetaEvent>));

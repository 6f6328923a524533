/*
 * Reads a music sequence of the platform's MIDI API into the tree of sequence nodes.
 * musicSequenceToSequenceNode() resets the results of an earlier read, walks the tempo track and
 * then the numbered tracks, and iterateEvents() turns the records of one track into nodes. A
 * finished node is filed under a track of the tree and then reported through reportRead() with the
 * matching delegate method. Meta events are handled through a table that says how to create, file
 * and report each kind. Channel assignments and patches are gathered along the way, and the fill
 * methods at the end copy payloads from fixed-capacity records.
 */
#include "shared/MIDISequences/MIDISequence.h"

#include "shared/Common/MIDIConstants.h"
#include "shared/Common/PrintHelpers.h"
#include "shared/MIDISequences/MetaEvents.h"
#include "shared/MIDISequences/MidiChannelEvents.h"
#include "shared/MIDISequences/SequenceNode.h"
#include "shared/MIDISequences/SystemEvents.h"
#include "shared/MIDISequences/SystemExclusiveEvent.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

std::string failed(std::string_view word, OSStatus status, std::string_view what) {
    return "MIDISequence::" + std::string(word) + ": " + std::to_string(status) + ". \n" + std::string(what);
}

// A record the iterator lent: `size` bytes at `data`, read by byte copies only.
struct LentRecord {
    const void* data;
    UInt32 size;

    // Gives false and leaves the output untouched when the record is shorter than T. Copying bytes
    // avoids relying on the alignment of the lent memory.
    template <class T>
    bool read(T& out) const {
        if (!data || size < sizeof(T))
            return false;
        std::memcpy(&out, data, sizeof(T));
        return true;
    }
    // The payload after a length field at `lengthOffset` and the bytes at
    // `payloadOffset`: as many as the length says and the record holds.
    bool payload(std::size_t lengthOffset, std::size_t payloadOffset, std::uint32_t& length,
                 std::vector<std::uint8_t>& bytes) const {
        // The length field itself must lie inside the record before it can be read; this is the
        // one case besides null data where the payload is refused.
        if (!data || size < lengthOffset + sizeof length)
            return false;
        std::memcpy(&length, static_cast<const std::uint8_t*>(data) + lengthOffset, sizeof length);
        // The comparison guards the unsigned subtraction, which would wrap to a huge count for a
        // record that ends before its payload.
        const std::size_t held = size > payloadOffset ? size - payloadOffset : 0;
        const auto* first = static_cast<const std::uint8_t*>(data) + payloadOffset;
        // The length keeps the stated value even when fewer bytes follow. With the length at
        // offset 0, the payload at offset 4, a record of 9 bytes and a stated length of 10, five
        // bytes are copied and the length stays 10.
        bytes.assign(first, first + std::min<std::size_t>(length, held));
        return true;
    }
};

// One row per meta type the tree models.
struct MetaReadRow {
    std::uint8_t type;
    // True files the event under the track being walked, false under track 0. While track 3 is
    // walked, a track name goes to track 3 and a lyric to track 0.
    bool inWalkedTrack;
    std::shared_ptr<MetaEvent> (*make)();
    // Expects a node created by the same row's make, since it casts the node down to that row's
    // type without a check.
    void (*report)(MIDISequence&, const std::shared_ptr<MetaEvent>&);
};

} // namespace

// The reader's per-event work needs the sequence's protected reportRead(); a
// nested helper keeps the tables next to the code that walks them.
struct MIDISequenceReading {
    template <class Node>
    static void found(MIDISequence& sequence, const std::shared_ptr<Node>& node,
                      void (SequenceFoundDelegate::*requirement)(std::shared_ptr<Node>)) {
        sequence.reportRead(node, requirement);
    }
};

namespace {

// Node type and delegate method are template arguments rather than function parameters, so the two
// lambdas capture nothing and can be stored as plain function pointers.
template <class Node, void (SequenceFoundDelegate::*Requirement)(std::shared_ptr<Node>)>
MetaReadRow metaRow(std::uint8_t type, bool inWalkedTrack) {
    return {type, inWalkedTrack, [] { return std::shared_ptr<MetaEvent>(std::make_shared<Node>()); },
            [](MIDISequence& sequence, const std::shared_ptr<MetaEvent>& node) {
                MIDISequenceReading::found(sequence, std::static_pointer_cast<Node>(node), Requirement);
            }};
}

using D = SequenceFoundDelegate;

// The type byte of a meta event is looked up here from the top, and a type without a row is
// handled by kUnknownMeta. Supporting a further meta type takes one row with its node class,
// delegate method, type and filing rule.
const MetaReadRow kMetaReadRows[] = {
    metaRow<MetaSequenceNumberEvent, &D::foundMetaSequenceNumberEvent>(META_SEQUENCENUMBER, false),
    metaRow<MetaTextEvent, &D::foundMetaTextEvent>(META_TEXT, false),
    metaRow<MetaCopyrightEvent, &D::foundMetaCopyrightEvent>(META_COPYRIGHT, false),
    metaRow<MetaTrackNameEvent, &D::foundMetaTrackNameEvent>(META_TRACKNAME, true),
    metaRow<MetaInstrumentNameEvent, &D::foundMetaInstrumentNameEvent>(META_INSTRUMENTNAME, true),
    metaRow<MetaLyricsEvent, &D::foundMetaLyricsEvent>(META_LYRICS, false),
    metaRow<MetaMarkerEvent, &D::foundMetaMarkerEvent>(META_MARKER, false),
    metaRow<MetaCuePointEvent, &D::foundMetaCuePointEvent>(META_CUEPOINT, false),
    metaRow<MetaProgramNameEvent, &D::foundMetaProgramNameEvent>(META_PROGRAMNAME, true),
    metaRow<MetaDeviceNameEvent, &D::foundMetaDeviceNameEvent>(META_DEVICENAME, true),
    metaRow<MetaChannelPrefixEvent, &D::foundMetaChannelPrefixEvent>(META_CHANNELPREFIX, true),
    metaRow<MetaMidiPortEvent, &D::foundMetaMidiPortEvent>(META_MIDIPORT, false),
    metaRow<MetaEndOfTrackEvent, &D::foundMetaEndOfTrackEvent>(META_EOT, true),
    metaRow<MetaSetTempoEvent, &D::foundMetaSetTempoEvent>(META_SETTEMPO, false),
    metaRow<MetaSMTPOffsetEvent, &D::foundMetaSMTPOffsetEvent>(META_SMTPOFFSET, false),
    metaRow<MetaTimeSignatureEvent, &D::foundMetaTimeSignatureEvent>(META_TIMESIGNATURE, false),
    metaRow<MetaKeySignatureEvent, &D::foundMetaKeySignatureEvent>(META_KEYSIGNATURE, false),
    metaRow<MetaSequencerSpecificEvent, &D::foundMetaSequencerSpecificEvent>(META_SPECIFIC, false),
};
// Kept outside the table so that the search cannot pick it by type; it is chosen when no row
// matches.
const MetaReadRow kUnknownMeta = metaRow<MetaUnknownEvent, &D::foundMetaUnknownEvent>(META_UNKNOWN, false);

} // namespace

// --- Walk over the sequence ------------------------------------------------------

void MIDISequence::musicSequenceToSequenceNode() {
    // Both checks come before the reset, so a call without a sequence or a tree leaves the results
    // of an earlier read in place.
    if (!musicSequence()) {
        safeprint("MIDISequence::Fehler: Die Sequenz ist undefiniert.");
        return;
    }
    const auto tree = sequenceNode();
    if (!tree) {
        safeprint("MIDISequence::Fehler: Die Quell Sequenz ist undefiniert.");
        return;
    }
    // Everything gathered by an earlier read is dropped first; otherwise a second read would add
    // its events to the old ones. The 16 patch entries match the 16 MIDI channels, and
    // iterateEvents() indexes them by channel, so they must exist before a track is walked.
    channelAssignments_.clear();
    patches_.assign(16, 0);
    tree->clear();
    setSequenceLength(0.0);

    MusicTrack tempoTrack;
    // A missing tempo track is reported but does not stop the read; the numbered tracks follow all
    // the same.
    if (const auto status = MusicSequenceGetTempoTrack(musicSequence(), &tempoTrack); status != noErr) {
        safeprint(failed("Fehler", status, "Die Tempo Spur konnte nicht ermittelt werden."));
        checkStatus(status);
    } else {
        getTrackLength(tempoTrack);
        getTrackLoopInfo(tempoTrack);
        getTrackTimeResolution(tempoTrack);
        // The index -1 marks the tempo track: no channel assignment is listed for it, and its meta
        // events go to track 0.
        iterateEvents(tempoTrack, -1);
    }

    // Starting at 0 means that a query which fails without setting the count leaves the loop below
    // with nothing to do.
    UInt32 count = 0;
    if (const auto status = MusicSequenceGetTrackCount(musicSequence(), &count); status != noErr) {
        safeprint(failed("Fehler", status, "Die Anzahl der Spuren konnte nicht ermittelt werden."));
        checkStatus(status);
    }
    for (UInt32 i = 0; i < count; ++i) {
        // Going past the maximum only produces a warning, repeated for each further track; the
        // track is still read.
        if (i >= maxTracks())
            safeprint("MIDISequence::Warnung: Die Anzahl der Spuren (" + std::to_string(count) +
                      ") in der Sequenz ist größer als das Maximum: " + std::to_string(maxTracks()) + ".");
        MusicTrack track;
        if (const auto status = MusicSequenceGetIndTrack(musicSequence(), i, &track); status != noErr) {
            safeprint(failed("Fehler", status, "Für den Index konnte keine Spur ermittelt werden."));
            checkStatus(status);
            // The tracks after this one are left unread, while those already read stay in the
            // tree.
            break;
        }
        getTrackLength(track);
        getTrackLoopInfo(track);
        getTrackOffsetTime(track);
        getTrackMuteStaus(track);
        getTrackSoloStatus(track);
        getTrackAutomatedParameters(track);
        iterateEvents(track, i);
    }
}

// An undefined track counts as empty, but a track whose iterator cannot be created counts as not
// empty.
bool MIDISequence::isEmpty(const MusicTrack& track) {
    if (!track) {
        safeprint("MIDISequence::Fehler: Die Spur ist undefiniert.");
        return true;
    }
    MusicEventIterator iterator;
    if (const auto status = NewMusicEventIterator(track, &iterator); status != noErr) {
        safeprint(failed("Fehler", status, "Es konnte kein Iterator erzeugt werden."));
        return false;
    }
    // The starting value decides the answer if the query fails without setting it: the track is
    // then reported as empty.
    Boolean hasCurrent = 0;
    if (const auto status = MusicEventIteratorHasCurrentEvent(iterator, &hasCurrent); status != noErr)
        safeprint(failed("Fehler", status, "Es konnte nicht festgestellt werden, ob sich Daten in der Spur befinden."));
    // The iterator belongs to this method and is released whether or not the query succeeded.
    DisposeMusicEventIterator(iterator);
    return !hasCurrent;
}

// --- Walk over one track ----------------------------------------------------------------

void MIDISequence::iterateEvents(const MusicTrack& track, std::int64_t index) {
    // The assignment is created for every walk because channelVoice writes to it, but only indexes
    // 0 to 15 enter the list. For the tempo track or a track from 16 on, it disappears when the
    // walk ends.
    auto assignment = std::make_shared<ChannelAssignment>();
    if (index >= 0 && index < 16) {
        assignment->index = index;
        // The list shares the object, so the channel found later in the walk shows up in this
        // entry. It is added before the track is checked, and so an undefined track keeps its
        // place in the list.
        channelAssignments_.push_back(assignment);
    }
    if (!track) {
        safeprint("Fehler: Die Spur ist undefiniert.");
        return;
    }
    const auto tree = sequenceNode();
    if (!tree) {
        safeprint("MIDISequence::Fehler: Die Quell Sequenz ist undefiniert.");
        return;
    }
    MusicEventIterator iterator;
    if (const auto status = NewMusicEventIterator(track, &iterator); status != noErr) {
        safeprint(failed("Fehler", status, "Es konnte kein Iterator erzeugt werden."));
        return;
    }
    // If this query fails without setting the flag, the loop is skipped and the iterator is still
    // released at the end.
    Boolean hasEvent = 0;
    if (const auto status = MusicEventIteratorHasCurrentEvent(iterator, &hasEvent); status != noErr)
        safeprint(failed("Fehler", status, "Es konnte nicht festgestellt werden, ob sich Daten in der Spur befinden."));

    // When the tree has no track for the index, the node is not filed; the callers report it to
    // the delegate regardless.
    const auto add = [&](const std::shared_ptr<EventNode>& node, std::uint16_t trackIndex) {
        if (const auto trackNode = tree->getTrack(trackIndex))
            trackNode->addEvent(node);
    };
    // Files a channel event by its MIDI channel, not by the track it was read from. If a track
    // holds events on channel 2 and then on channel 9, they go to tracks 2 and 9 of the tree, and
    // the assignment ends with 9 because the last event wins.
    const auto channelVoice = [&](const std::shared_ptr<EventNode>& node, std::uint8_t channel) {
        node->channel = channel;
        assignment->channel = channel;
        add(node, channel);
    };

    while (hasEvent) {
        MusicTimeStamp time = 0.0;
        MusicEventType type = 0;
        const void* data = nullptr;
        UInt32 size = 0;
        if (const auto status = MusicEventIteratorGetEventInfo(iterator, &time, &type, &data, &size);
            status != noErr) {
            // Skipped: handling the previous event's values again would double it.
            safeprint(failed("Fehler", status, "Zum Event konnten keine Informationen abgerufen werden."));
        } else {
            // Runs before the type is looked at, so events that produce no node, such as an
            // extended note, still pass their time on to the song length.
            ensureSongLength(time);
            const LentRecord record{data, size};
            switch (type) {
            case kMusicEventType_MIDINoteMessage: {
                MIDINoteMessage message{};
                // A record too short for its type is dropped without a message. The break leaves
                // only the switch, and the walk goes on with the next event.
                if (!record.read(message))
                    break;
                auto node = std::make_shared<MidiNoteEvent>();
                node->position = time;
                node->duration = message.duration;
                node->number = message.note;
                node->velocity = message.velocity;
                node->releaseVelocity = message.releaseVelocity;
                channelVoice(node, message.channel);
                reportRead(node, &SequenceFoundDelegate::foundNoteEvent);
                break;
            }
            // No node is created and nothing is reported; only the event's time has been taken
            // into account.
            case kMusicEventType_ExtendedNote: break;
            case kMusicEventType_ExtendedTempo: {
                ExtendedTempoEvent tempo{};
                if (!record.read(tempo))
                    break;
                auto node = std::make_shared<TempoEvent>();
                node->position = time;
                node->value = tempo.bpm;
                // Tempo events go to the tree's tempo track whichever track they were read from.
                tree->getTempoTrack()->addEvent(node);
                reportRead(node, &SequenceFoundDelegate::foundTempoEvent);
                break;
            }
            case kMusicEventType_User: {
                auto node = std::make_shared<UserEvent>();
                // The stated length and the bytes are written straight into the new node. If the
                // record is too short for its length field, the node is discarded before it is
                // filed or reported.
                if (!record.payload(offsetof(MusicEventUserData, length), offsetof(MusicEventUserData, data),
                                    node->length, node->data))
                    break;
                node->position = time;
                add(node, 0);
                reportRead(node, &SequenceFoundDelegate::foundUserEvent);
                break;
            }
            case kMusicEventType_Meta: {
                // The record must reach up to the payload. This covers the type byte and the
                // length field, which lie before it, so the result of the payload() call below
                // needs no check.
                if (!data || size < offsetof(MIDIMetaEvent, data)) {
                    safeprint("MIDISequence::Fehler: Es wurde ein NULL Pointer als Event übergeben!");
                    break;
                }
                std::uint8_t metaType = 0;
                // The meta type is the first byte of the record.
                std::memcpy(&metaType, data, 1);
                const auto row = std::find_if(std::begin(kMetaReadRows), std::end(kMetaReadRows),
                                              [metaType](const MetaReadRow& r) { return r.type == metaType; });
                // This must stay a reference: the test for an unknown event further down compares
                // addresses, and a copy would never equal kUnknownMeta.
                const auto& chosen = row != std::end(kMetaReadRows) ? *row : kUnknownMeta;
                auto node = chosen.make();
                record.payload(offsetof(MIDIMetaEvent, dataLength), offsetof(MIDIMetaEvent, data), node->length,
                               node->data);
                // The type comes from the chosen row, so an unrecognised event carries
                // META_UNKNOWN here and not the byte that was read.
                node->type = chosen.type;
                node->position = time;
                // The tempo track has no track node of its own number: its names go to track 0.
                add(node, chosen.inWalkedTrack && index >= 0 ? static_cast<std::uint16_t>(index) : 0);
                // Reported after type, position, payload and place are set, so the delegate
                // receives a complete node.
                chosen.report(*this, node);
                if (&chosen == &kUnknownMeta)
                    safeprint("MIDISequence::Warnung: Unbekanntes Meta Event erhalten.");
                break;
            }
            case kMusicEventType_MIDIChannelMessage: {
                MIDIChannelMessage message{};
                if (!record.read(message))
                    break;
                // The low four bits of the status are the channel and the high four the kind of
                // message: 0xB3 splits into channel 3 and kind 0xB0. For system messages the low
                // bits are part of the message number, and the channel is not used.
                const std::uint8_t channel = message.status & 0x0F;
                // For messages without a channel: they go to track 0 and leave the walked track's
                // channel assignment alone.
                const auto place = [&](const std::shared_ptr<EventNode>& node) {
                    node->position = time;
                    add(node, 0);
                };
                switch (message.status & 0xF0) {
                case STATUS_PPRESSURE: {
                    auto node = std::make_shared<MidiPolyPressureEvent>();
                    node->position = time;
                    node->number = message.data1;
                    node->value = message.data2;
                    channelVoice(node, channel);
                    reportRead(node, &SequenceFoundDelegate::foundPolyPressureEvent);
                    break;
                }
                case STATUS_CONTROLLER: {
                    auto node = std::make_shared<MidiControllerEvent>();
                    node->position = time;
                    node->number = message.data1;
                    node->value = message.data2;
                    channelVoice(node, channel);
                    reportRead(node, &SequenceFoundDelegate::foundControllerEvent);
                    break;
                }
                case STATUS_PROGRAM: {
                    auto node = std::make_shared<MidiProgramChangeEvent>();
                    node->position = time;
                    node->value = message.data1;
                    channelVoice(node, channel);
                    // The mask keeps the channel between 0 and 15, so the index fits the 16
                    // entries set up before the walk. Later program changes overwrite earlier ones
                    // in reading order, track by track, so a change at beat 1 of track 2 replaces
                    // one at beat 50 of track 1 on the same channel.
                    patches_[channel] = node->value;
                    reportRead(node, &SequenceFoundDelegate::foundProgramChangeEvent);
                    break;
                }
                case STATUS_CPRESSURE: {
                    auto node = std::make_shared<MidiChannelPressureEvent>();
                    node->position = time;
                    node->value = message.data1;
                    channelVoice(node, channel);
                    reportRead(node, &SequenceFoundDelegate::foundChannelPressureEvent);
                    break;
                }
                case STATUS_PITCHBEND: {
                    auto node = std::make_shared<MidiPitchBendEvent>();
                    node->position = time;
                    node->bend->msb = message.data1;
                    node->bend->lsb = message.data2;
                    channelVoice(node, channel);
                    reportRead(node, &SequenceFoundDelegate::foundPitchBendEvent);
                    break;
                }
                // System messages share the high bits 0xF0, so the whole status byte decides
                // between them.
                case 0xF0:
                    switch (message.status) {
                    case STATUS_TIMECODE: {
                        auto node = std::make_shared<SystemTimeCodeEvent>(time, message.data1);
                        place(node);
                        reportRead(node, &SequenceFoundDelegate::foundSystemTimeCodeEvent);
                        break;
                    }
                    case STATUS_SONGPOSITION: {
                        auto node = std::make_shared<SystemSongPositionPointerEvent>(time, message.data1, message.data2);
                        place(node);
                        reportRead(node, &SequenceFoundDelegate::foundSystemSongPositionPointerEvent);
                        break;
                    }
                    case STATUS_SONGSELECT: {
                        auto node = std::make_shared<SystemSongSelectEvent>(time, message.data1);
                        place(node);
                        reportRead(node, &SequenceFoundDelegate::foundSystemSongSelectEvent);
                        break;
                    }
                    case STATUS_TUNEREQUEST: {
                        auto node = std::make_shared<SystemTuneRequestEvent>(time);
                        place(node);
                        reportRead(node, &SequenceFoundDelegate::foundSystemTuneRequestEvent);
                        break;
                    }
                    case STATUS_TIMINGCLOCK: {
                        auto node = std::make_shared<SystemClockEvent>(time);
                        place(node);
                        reportRead(node, &SequenceFoundDelegate::foundSystemClockEvent);
                        break;
                    }
                    case STATUS_START: {
                        auto node = std::make_shared<SystemStartEvent>(time);
                        place(node);
                        reportRead(node, &SequenceFoundDelegate::foundSystemStartEvent);
                        break;
                    }
                    case STATUS_CONTINUE: {
                        auto node = std::make_shared<SystemContinueEvent>(time);
                        place(node);
                        reportRead(node, &SequenceFoundDelegate::foundSystemContinueEvent);
                        break;
                    }
                    case STATUS_STOP: {
                        auto node = std::make_shared<SystemStopEvent>(time);
                        place(node);
                        reportRead(node, &SequenceFoundDelegate::foundSystemStopEvent);
                        break;
                    }
                    case STATUS_ACTIVESENSING: {
                        auto node = std::make_shared<SystemActiveSensingEvent>(time);
                        place(node);
                        reportRead(node, &SequenceFoundDelegate::foundSystemActiveSensingEvent);
                        break;
                    }
                    case STATUS_RESET: {
                        auto node = std::make_shared<SystemResetEvent>(time);
                        place(node);
                        reportRead(node, &SequenceFoundDelegate::foundSystemResetEvent);
                        break;
                    }
                    default: break; // 0xF0, 0xF4, 0xF5, 0xF7, 0xF9, 0xFD carry no message here
                    }
                    break;
                // Note statuses such as 0x80 and 0x90 also end here when they arrive as channel
                // messages; regular notes come as note records and are handled above.
                default: {
                    auto node = std::make_shared<UnknownEvent>();
                    place(node);
                    reportRead(node, &SequenceFoundDelegate::foundUnknownEvent);
                    break;
                }
                }
                break;
            }
            case kMusicEventType_MIDIRawData: {
                auto node = std::make_shared<SystemExclusiveEvent>();
                // A missing record or one too short for its length field is reported and gives no
                // node, whereas a stated length beyond the record's end just yields fewer bytes.
                if (!record.payload(offsetof(MIDIRawData, length), offsetof(MIDIRawData, data), node->length,
                                    node->data)) {
                    safeprint("MIDISequence::Error: Sysex event pointer is nil.");
                    break;
                }
                node->position = time;
                add(node, 0);
                reportRead(node, &SequenceFoundDelegate::foundSysExEvent);
                break;
            }
            // Only the time is kept for parameter events; the contents of the record are not
            // copied into the node.
            case kMusicEventType_Parameter: {
                auto node = std::make_shared<AParameterEvent>();
                node->position = time;
                add(node, 0);
                reportRead(node, &SequenceFoundDelegate::foundParameterEvent);
                break;
            }
            // As with parameter events, the node records the time but not the preset data.
            case kMusicEventType_AUPreset: {
                auto node = std::make_shared<AAUPresetEvent>();
                node->position = time;
                add(node, 0);
                reportRead(node, &SequenceFoundDelegate::foundAUPresetEvent);
                break;
            }
            // An event type without a case of its own still leaves a node in track 0 and a report,
            // so the tree shows that something was there.
            default: {
                auto node = std::make_shared<UnknownEvent>();
                node->position = time;
                add(node, 0);
                reportRead(node, &SequenceFoundDelegate::foundUnknownEvent);
                break;
            }
            }
        }
        // Any failure to move on ends the walk: the iterator would stand still.
        if (const auto status = MusicEventIteratorHasNextEvent(iterator, &hasEvent); status != noErr) {
            safeprint(failed("Warnung", status, "Das Folge Event konnte nicht ermittelt werden."));
            checkStatus(status);
            break;
        }
        // Also runs after the last event, when the flag is already 0; the loop then ends at its
        // condition.
        if (const auto status = MusicEventIteratorNextEvent(iterator); status != noErr) {
            safeprint(failed("Warnung", status, "Das Folge Event konnte nicht abgerufen werden (Ende der Spur?)."));
            checkStatus(status);
            break;
        }
    }
    // Both breaks out of the loop arrive here as well, and the early returns above happen before
    // an iterator exists, so each iterator is released once.
    DisposeMusicEventIterator(iterator);
}

// --- Payload copies from the fixed-capacity records -------------------------------------

namespace {

// Adds to the bytes already in the node instead of replacing them, so filling the same node twice
// joins both payloads. The node's length field is not touched.
template <class Record>
void appendPayload(const Record& record, std::uint32_t count, UserEvent& node) {
    // The number of bytes to copy comes from heldBytes() and not directly from the record's own
    // count, because the record's storage has a fixed capacity.
    const auto held = midi_records::heldBytes(count);
    node.data.insert(node.data.end(), record.data.bytes.begin(), record.data.bytes.begin() + held);
}

} // namespace

// A null source or destination makes this and the two methods below do nothing. Here the count is
// taken from dataLength, while the other two records call it length.
void MIDISequence::fillMetaData(const MIDIMetaEventEx* source, MetaEvent* dest) {
    if (source && dest)
        appendPayload(*source, source->dataLength, *dest);
}

void MIDISequence::fillSysExData(const MIDIRawDataEx* source, SystemExclusiveEvent* dest) {
    if (source && dest)
        appendPayload(*source, source->length, *dest);
}

void MIDISequence::fillUserData(const MusicEventUserDataEx* source, UserEvent* dest) {
    if (source && dest)
        appendPayload(*source, source->length, *dest);
}

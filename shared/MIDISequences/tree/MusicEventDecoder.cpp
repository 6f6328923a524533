/*
 * Turns one raw event record from a track iterator into a tree node of the matching class,
 * together with its home track and a function that hands it to the delegate. The entry point picks
 * a path by event type: meta events go through a table, channel messages through a switch on the
 * status byte, and the other kinds are built in place. Records are read through a size-checked
 * view and their bytes copied out, so a node keeps no pointer into the record. A result without a
 * node also has a null report function, so callers must test the node first.
 */
#include "shared/MIDISequences/tree/MusicEventDecoder.h"

#include "shared/Common/MIDIConstants.h"
#include "shared/MIDISequences/tree/MetaEvents.h"
#include "shared/MIDISequences/tree/MidiChannelEvents.h"
#include "shared/MIDISequences/tree/SequenceFoundDelegate.h"
#include "shared/MIDISequences/tree/SystemEvents.h"
#include "shared/MIDISequences/tree/SystemExclusiveEvent.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using D = SequenceFoundDelegate;
using Home = DecodedEvent::Home;

// A record the iterator lent: `size` bytes at `data`, read by byte copies only.
struct LentRecord {
    const void* data;
    UInt32 size;

    // T must be trivially copyable, since its bytes are overwritten directly. On failure out is
    // left untouched; a record longer than T is accepted and the extra bytes are ignored.
    template <class T>
    bool read(T& out) const {
        if (!data || size < sizeof(T))
            return false;
        // A byte copy makes no demand on the alignment of the lent pointer, which reading it
        // through a cast to T would.
        std::memcpy(&out, data, sizeof(T));
        return true;
    }
    // The payload after a length field at `lengthOffset` and the bytes at
    // `payloadOffset`: as many as the length says and the record holds.
    bool payload(std::size_t lengthOffset, std::size_t payloadOffset, std::uint32_t& length,
                 std::vector<std::uint8_t>& bytes) const {
        // Only the length field has to be present. A record that ends before any payload still
        // succeeds and gives no bytes.
        if (!data || size < lengthOffset + sizeof length)
            return false;
        std::memcpy(&length, static_cast<const std::uint8_t*>(data) + lengthOffset, sizeof length);
        // The sizes are unsigned, so without this test a record ending before the payload would
        // give a huge count instead of 0.
        const std::size_t held = size > payloadOffset ? size - payloadOffset : 0;
        const auto* first = static_cast<const std::uint8_t*>(data) + payloadOffset;
        // length keeps the value stated in the record even when fewer bytes are held. With the
        // payload at offset 8, a 12-byte record that states 10 gives 4 bytes and a length of 10.
        bytes.assign(first, first + std::min<std::size_t>(length, held));
        return true;
    }
};

// Fixing the node class and the delegate member at compile time gives each pair a plain function
// that fits DecodedEvent::report. The cast is unchecked, so the node passed in must really be a
// Node; decoded and metaNodeRow ensure this by using the same Node for the object and its report
// function.
template <class Node, void (D::*Requirement)(std::shared_ptr<Node>)>
void reportAs(D& delegate, const std::shared_ptr<EventNode>& node) {
    (delegate.*Requirement)(std::static_pointer_cast<Node>(node));
}

// Last step for nodes built outside decodeMeta: it stamps the time and attaches the report
// function of the same class. The node must not be null.
template <class Node, void (D::*Requirement)(std::shared_ptr<Node>)>
DecodedEvent decoded(std::shared_ptr<Node> node, MusicTimeStamp time, Home home) {
    node->position = time;
    return {std::move(node), home, DecodedEvent::Fault::None, false, &reportAs<Node, Requirement>};
}

// One row per meta type the tree models.
struct MetaNodeRow {
    std::uint8_t type;
    // Chooses the home: true for the walked track's node, false for track node 0.
    bool inWalkedTrack;
    // Returns the base type, so decodeMeta can fill type, length and data the same way for each
    // class.
    std::shared_ptr<MetaEvent> (*make)();
    void (*report)(D&, const std::shared_ptr<EventNode>&);
};

template <class Node, void (D::*Requirement)(std::shared_ptr<Node>)>
MetaNodeRow metaNodeRow(std::uint8_t type, bool inWalkedTrack) {
    // The lambda captures nothing, which is what lets it convert to the plain function pointer in
    // make.
    return {type, inWalkedTrack, [] { return std::shared_ptr<MetaEvent>(std::make_shared<Node>()); },
            &reportAs<Node, Requirement>};
}

// The first row with a matching type wins. Supporting another meta type takes one row here, naming
// its class, the delegate member that accepts it and whether it stays with the walked track.
const MetaNodeRow kMetaNodeRows[] = {
    metaNodeRow<MetaSequenceNumberEvent, &D::foundMetaSequenceNumberEvent>(META_SEQUENCENUMBER, false),
    metaNodeRow<MetaTextEvent, &D::foundMetaTextEvent>(META_TEXT, false),
    metaNodeRow<MetaCopyrightEvent, &D::foundMetaCopyrightEvent>(META_COPYRIGHT, false),
    metaNodeRow<MetaTrackNameEvent, &D::foundMetaTrackNameEvent>(META_TRACKNAME, true),
    metaNodeRow<MetaInstrumentNameEvent, &D::foundMetaInstrumentNameEvent>(META_INSTRUMENTNAME, true),
    metaNodeRow<MetaLyricsEvent, &D::foundMetaLyricsEvent>(META_LYRICS, false),
    metaNodeRow<MetaMarkerEvent, &D::foundMetaMarkerEvent>(META_MARKER, false),
    metaNodeRow<MetaCuePointEvent, &D::foundMetaCuePointEvent>(META_CUEPOINT, false),
    metaNodeRow<MetaProgramNameEvent, &D::foundMetaProgramNameEvent>(META_PROGRAMNAME, true),
    metaNodeRow<MetaDeviceNameEvent, &D::foundMetaDeviceNameEvent>(META_DEVICENAME, true),
    metaNodeRow<MetaChannelPrefixEvent, &D::foundMetaChannelPrefixEvent>(META_CHANNELPREFIX, true),
    metaNodeRow<MetaMidiPortEvent, &D::foundMetaMidiPortEvent>(META_MIDIPORT, false),
    metaNodeRow<MetaEndOfTrackEvent, &D::foundMetaEndOfTrackEvent>(META_EOT, true),
    metaNodeRow<MetaSetTempoEvent, &D::foundMetaSetTempoEvent>(META_SETTEMPO, false),
    metaNodeRow<MetaSMTPOffsetEvent, &D::foundMetaSMTPOffsetEvent>(META_SMTPOFFSET, false),
    metaNodeRow<MetaTimeSignatureEvent, &D::foundMetaTimeSignatureEvent>(META_TIMESIGNATURE, false),
    metaNodeRow<MetaKeySignatureEvent, &D::foundMetaKeySignatureEvent>(META_KEYSIGNATURE, false),
    metaNodeRow<MetaSequencerSpecificEvent, &D::foundMetaSequencerSpecificEvent>(META_SPECIFIC, false),
};
// Kept out of the table so that the search cannot match it and its address can mark the fallback.
// Its own type value is not used in decoding, because the node gets the byte that was read.
const MetaNodeRow kUnknownMeta = metaNodeRow<MetaUnknownEvent, &D::foundMetaUnknownEvent>(META_UNKNOWN, false);

DecodedEvent decodeMeta(MusicTimeStamp time, const LentRecord& record) {
    // The limit is the payload's offset and not the size of the struct, which already counts a
    // data byte and padding. A meta event with an empty payload, such as end of track, would
    // otherwise be refused.
    if (!record.data || record.size < offsetof(MIDIMetaEvent, data))
        return {nullptr, Home::FirstTrack, DecodedEvent::Fault::NoMetaRecord};
    std::uint8_t metaType = 0;
    std::memcpy(&metaType, record.data, 1);
    const auto row = std::find_if(std::begin(kMetaNodeRows), std::end(kMetaNodeRows),
                                  [metaType](const MetaNodeRow& r) { return r.type == metaType; });
    // Must stay a reference: the address comparison below would never hold for a copy, and unknown
    // types would go unmarked.
    const auto& chosen = row != std::end(kMetaNodeRows) ? *row : kUnknownMeta;
    auto node = chosen.make();
    // The result needs no test, because the size check above already covers the length field,
    // which lies before the payload.
    record.payload(offsetof(MIDIMetaEvent, dataLength), offsetof(MIDIMetaEvent, data), node->length, node->data);
    node->type = metaType; // an unknown type too: written back as it was read
    node->position = time;
    return {std::move(node), chosen.inWalkedTrack ? Home::WalkedTrack : Home::FirstTrack, DecodedEvent::Fault::None,
            &chosen == &kUnknownMeta, chosen.report};
}

// Passes the time and any data bytes to the node's constructor. System messages belong to no
// channel, so they go to track node 0.
template <class Node, void (D::*Requirement)(std::shared_ptr<Node>), class... Args>
DecodedEvent system(MusicTimeStamp time, Args... args) {
    return decoded<Node, Requirement>(std::make_shared<Node>(time, args...), time, Home::FirstTrack);
}

// The high nibble of the status byte chooses the node class and the low nibble is the channel.
// Status 0xB3 with data 7 and 100 becomes a controller node on channel 3 with number 7 and value
// 100.
DecodedEvent decodeChannelMessage(MusicTimeStamp time, const LentRecord& record) {
    MIDIChannelMessage message{};
    if (!record.read(message))
        return {};
    const std::uint8_t channel = message.status & 0x0F;
    // Generic, so it returns the pointer with its concrete class and the cases below can still set
    // that class's own fields.
    const auto voice = [&](auto node) {
        node->channel = channel;
        return node;
    };
    switch (message.status & 0xF0) {
    case STATUS_PPRESSURE: {
        auto node = voice(std::make_shared<MidiPolyPressureEvent>());
        node->number = message.data1;
        node->value = message.data2;
        return decoded<MidiPolyPressureEvent, &D::foundPolyPressureEvent>(node, time, Home::ChannelTrack);
    }
    case STATUS_CONTROLLER: {
        auto node = voice(std::make_shared<MidiControllerEvent>());
        node->number = message.data1;
        node->value = message.data2;
        return decoded<MidiControllerEvent, &D::foundControllerEvent>(node, time, Home::ChannelTrack);
    }
    // Program change and channel pressure messages have a single data byte, so data2 is not read
    // for either.
    case STATUS_PROGRAM: {
        auto node = voice(std::make_shared<MidiProgramChangeEvent>());
        node->value = message.data1;
        return decoded<MidiProgramChangeEvent, &D::foundProgramChangeEvent>(node, time, Home::ChannelTrack);
    }
    case STATUS_CPRESSURE: {
        auto node = voice(std::make_shared<MidiChannelPressureEvent>());
        node->value = message.data1;
        return decoded<MidiChannelPressureEvent, &D::foundChannelPressureEvent>(node, time, Home::ChannelTrack);
    }
    case STATUS_PITCHBEND: {
        // The default constructor already made a bend record, so it can be written through at once
        // and belongs to this node alone.
        auto node = voice(std::make_shared<MidiPitchBendEvent>());
        node->bend->msb = message.data1;
        node->bend->lsb = message.data2;
        return decoded<MidiPitchBendEvent, &D::foundPitchBendEvent>(node, time, Home::ChannelTrack);
    }
    // In system messages the low nibble is part of the kind and not a channel, so the whole status
    // byte is compared.
    case 0xF0:
        switch (message.status) {
        case STATUS_TIMECODE:
            return system<SystemTimeCodeEvent, &D::foundSystemTimeCodeEvent>(time, message.data1);
        case STATUS_SONGPOSITION:
            return system<SystemSongPositionPointerEvent, &D::foundSystemSongPositionPointerEvent>(
                time, message.data1, message.data2);
        case STATUS_SONGSELECT:
            return system<SystemSongSelectEvent, &D::foundSystemSongSelectEvent>(time, message.data1);
        case STATUS_TUNEREQUEST: return system<SystemTuneRequestEvent, &D::foundSystemTuneRequestEvent>(time);
        case STATUS_TIMINGCLOCK: return system<SystemClockEvent, &D::foundSystemClockEvent>(time);
        case STATUS_START: return system<SystemStartEvent, &D::foundSystemStartEvent>(time);
        case STATUS_CONTINUE: return system<SystemContinueEvent, &D::foundSystemContinueEvent>(time);
        case STATUS_STOP: return system<SystemStopEvent, &D::foundSystemStopEvent>(time);
        case STATUS_ACTIVESENSING:
            return system<SystemActiveSensingEvent, &D::foundSystemActiveSensingEvent>(time);
        case STATUS_RESET: return system<SystemResetEvent, &D::foundSystemResetEvent>(time);
        case 0xF4:
        case 0xF5:
        case 0xF9:
        case 0xFD: {
            // Undefined system bytes have no node of their own: they go back
            // as the escaped bytes they were read from.
            auto node = std::make_shared<SystemExclusiveEvent>();
            node->data = {message.status};
            // length is a separate field and has to match the single byte stored above.
            node->length = 1;
            return decoded<SystemExclusiveEvent, &D::foundSysExEvent>(node, time, Home::FirstTrack);
        }
        default: return {}; // 0xF0 and 0xF7 carry no message here
        }
    // Reached by note messages and by a first byte below 0x80, which is no status byte. They
    // become unknown events in track node 0, not in a channel's track.
    default: {
        auto node = std::make_shared<UnknownEvent>();
        const std::uint8_t kind = message.status & 0xF0;
        // By MIDI convention a note-on with velocity 0 is a note-off, so 0x93 60 0 keeps its three
        // bytes just as 0x83 60 0 does. With 0x93 60 64 noteOff stays at its default.
        if (kind == STATUS_NOTEOFF || (kind == STATUS_NOTEON && message.data2 == 0))
            node->noteOff = {message.status, message.data1, message.data2};
        return decoded<UnknownEvent, &D::foundUnknownEvent>(node, time, Home::FirstTrack);
    }
    }
}

} // namespace

// The type decides how the record's bytes are laid out, so it must be the one the iterator gave
// with this data. Nothing is kept between calls, and data is not needed once the call returns.
DecodedEvent MusicEventDecoder::decode(MusicTimeStamp time, MusicEventType type, const void* data, UInt32 size) {
    const LentRecord record{data, size};
    switch (type) {
    case kMusicEventType_MIDINoteMessage: {
        MIDINoteMessage message{};
        if (!record.read(message))
            return {};
        auto node = std::make_shared<MidiNoteEvent>();
        node->duration = message.duration;
        node->number = message.note;
        node->velocity = message.velocity;
        node->releaseVelocity = message.releaseVelocity;
        node->channel = message.channel;
        return decoded<MidiNoteEvent, &D::foundNoteEvent>(node, time, Home::ChannelTrack);
    }
    // Makes no node and raises no fault.
    case kMusicEventType_ExtendedNote: return {};
    case kMusicEventType_ExtendedTempo: {
        ExtendedTempoEvent tempo{};
        if (!record.read(tempo))
            return {};
        auto node = std::make_shared<TempoEvent>();
        node->value = tempo.bpm;
        return decoded<TempoEvent, &D::foundTempoEvent>(node, time, Home::TempoTrack);
    }
    case kMusicEventType_User: {
        auto node = std::make_shared<UserEvent>();
        // On failure the new node is dropped here, so the caller gets an empty result and not a
        // half-filled event.
        if (!record.payload(offsetof(MusicEventUserData, length), offsetof(MusicEventUserData, data), node->length,
                            node->data))
            return {};
        return decoded<UserEvent, &D::foundUserEvent>(node, time, Home::FirstTrack);
    }
    case kMusicEventType_Meta: return decodeMeta(time, record);
    case kMusicEventType_MIDIChannelMessage: return decodeChannelMessage(time, record);
    case kMusicEventType_MIDIRawData: {
        auto node = std::make_shared<SystemExclusiveEvent>();
        // A record too short for its length field gets a fault of its own, which lets the caller
        // tell it from an event that simply makes no node.
        if (!record.payload(offsetof(MIDIRawData, length), offsetof(MIDIRawData, data), node->length, node->data))
            return {nullptr, Home::FirstTrack, DecodedEvent::Fault::NoRawRecord};
        return decoded<SystemExclusiveEvent, &D::foundSysExEvent>(node, time, Home::FirstTrack);
    }
    case kMusicEventType_Parameter:
        return decoded<AParameterEvent, &D::foundParameterEvent>(std::make_shared<AParameterEvent>(), time,
                                                                  Home::FirstTrack);
    case kMusicEventType_AUPreset:
        return decoded<AAUPresetEvent, &D::foundAUPresetEvent>(std::make_shared<AAUPresetEvent>(), time,
                                                                Home::FirstTrack);
    // A type without a case still yields a node that marks its time, but its record is not read.
    default:
        return decoded<UnknownEvent, &D::foundUnknownEvent>(std::make_shared<UnknownEvent>(), time, Home::FirstTrack);
    }
}

/*
 * Flattens the node tree of a sequence into time-sorted MIDI event lists, once as extended records
 * that also carry tempo, beats and ids, and once as plain fixed-size events. Both conversions walk
 * the tracks node by node, ask channelBytes for a channel message first, and try the meta and user
 * kinds when it gives none. A note yields two entries, its start and, placed by noteEnd, its
 * release. Beats become frames at half the sample rate per beat, which is 120 beats a minute
 * whatever the tempo events say. Ids depend on the final order, so they are handed out after the
 * sort.
 */
#include "shared/MIDISequences/sequence/MIDISequence.h"

#include "shared/Common/MIDIConstants.h"
#include "shared/Common/PrintHelpers.h"
#include "shared/MIDISequences/tree/MetaEvents.h"
#include "shared/MIDISequences/tree/MidiChannelEvents.h"
#include "shared/MIDISequences/tree/SequenceNode.h"
#include "shared/MIDISequences/tree/SystemExclusiveEvent.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

namespace {

// The bytes of a channel node's message, or none for other nodes and for
// channels above 15, which have no status byte.
struct ChannelBytes {
    std::vector<UInt8> bytes;
    // Set for notes alone. It tells the callers that a note-off has to follow and that the
    // unchecked cast of the node to MidiNoteEvent is valid.
    bool note = false;
};

std::optional<ChannelBytes> channelBytes(const EventNode& node) {
    // Checked before a status is built, because the channel is simply added to the family: 0x90 +
    // 16 would give 0xA0, the status of another kind of message.
    if (node.channel > 15)
        return std::nullopt;
    const auto status = [&](std::uint8_t family) { return static_cast<UInt8>(family + node.channel); };
    if (const auto* note = dynamic_cast<const MidiNoteEvent*>(&node))
        return ChannelBytes{{status(STATUS_NOTEON), note->number, note->velocity}, true};
    if (const auto* program = dynamic_cast<const MidiProgramChangeEvent*>(&node))
        return ChannelBytes{{status(STATUS_PROGRAM), program->value}};
    if (const auto* controller = dynamic_cast<const MidiControllerEvent*>(&node))
        return ChannelBytes{{status(STATUS_CONTROLLER), controller->number, controller->value}};
    if (const auto* bend = dynamic_cast<const MidiPitchBendEvent*>(&node))
        return ChannelBytes{{status(STATUS_PITCHBEND), bend->bend->msb, bend->bend->lsb}};
    if (const auto* pressure = dynamic_cast<const MidiChannelPressureEvent*>(&node))
        return ChannelBytes{{status(STATUS_CPRESSURE), pressure->value}};
    if (const auto* poly = dynamic_cast<const MidiPolyPressureEvent*>(&node))
        return ChannelBytes{{status(STATUS_PPRESSURE), poly->number, poly->value}};
    return std::nullopt;
}

// Saturates at the limits of the sample time instead of overflowing.
AUEventSampleTime noteEnd(AUEventSampleTime start, double framesPerBeat, float duration) {
    // The product is taken in single precision and is already in frames, hence the factor 1.0. At
    // 44100 Hz a beat has 22050 frames, so a duration of 1.5 gives 33075.
    const auto length = sampleTimeOf(static_cast<double>(static_cast<float>(framesPerBeat) * duration), 1.0);
    constexpr auto latest = std::numeric_limits<AUEventSampleTime>::max();
    constexpr auto earliest = std::numeric_limits<AUEventSampleTime>::min();
    // Subtracts from the limit because start + length could itself overflow. With start at latest
    // - 10 and a length of 20, start lies above latest - 20 and latest is returned.
    if (length > 0 && start > latest - length)
        return latest;
    if (length < 0 && start < earliest - length)
        return earliest;
    return start + length;
}

std::string describe(AUEventSampleTime time, UInt8 type, const std::string& hex) {
    return "time " + std::to_string(time) + ", type " + std::to_string(type) + ", data" + hex;
}

// The sort has to be stable: entries with equal times keep the order in which they were appended,
// so a note of length zero still has its note-on before its note-off.
template <class List>
void sortByTime(List& list, auto timeOf) {
    std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return timeOf(a) < timeOf(b); });
}

} // namespace

// Returns an empty list without a tree. Events that cannot be converted are logged and either left
// out or kept as zero bytes, so one bad node does not stop the conversion.
std::vector<AUMIDIEventExPtr> MIDISequence::nodesToAUMIDIEvent(double samplerate, std::uint8_t cable) {
    std::vector<AUMIDIEventExPtr> list;
    const auto tree = sequenceNode();
    if (!tree)
        return list;
    const double framesPerBeat = samplerate / 2.0;
    // Tempo records go in first, so the stable sort leaves them ahead of track events at the same
    // time. They bypass append, which means cable and beats are not set on them here.
    if (const auto tempoTrack = getTempoTrack())
        for (auto& record : getTempoEvents(tempoTrack, samplerate))
            list.push_back(std::move(record));

    const auto append = [&](AUMIDIEventExPtr record, AUEventSampleTime time, double beats) {
        record->updateEvent([&](AUMIDIEvent& header) {
            header.eventSampleTime = time;
            header.cable = cable;
        });
        record->beats = beats;
        list.push_back(std::move(record));
    };
    const auto midi = [](const std::vector<UInt8>& bytes) {
        return std::make_shared<AUMIDIEventEx>(AURenderEventMIDI, bytes, static_cast<UInt32>(bytes.size()), 0);
    };

    for (const auto& track : tree->tracks) {
        for (const auto& node : track->events) {
            const auto time = sampleTimeOf(node->position, framesPerBeat);
            if (const auto message = channelBytes(*node)) {
                append(midi(message->bytes), time, node->position);
                if (message->note) {
                    const auto& note = static_cast<const MidiNoteEvent&>(*node);
                    // Has to stand between the two appends, while list.back() is still the
                    // note-on.
                    list.back()->duration = note.duration;
                    // The release is sent with velocity 0; the release velocity of the node is not
                    // carried over.
                    append(midi({static_cast<UInt8>(STATUS_NOTEOFF + note.channel), note.number, 0}),
                           noteEnd(time, framesPerBeat, note.duration), note.position + note.duration);
                }
            } else if (const auto* meta = dynamic_cast<const MetaEvent*>(node.get())) {
                if (meta->data.empty()) {
                    safeprint("error: data count of meta is zero.");
                    continue;
                }
                if (meta->length == 0) {
                    safeprint("error: meta length is smaller than 1.");
                    continue;
                }
                // Three header bytes, then the payload. The third stays zero from the vector's
                // initialisation, so a payload of three bytes makes a record of six with the
                // payload from index 3 on.
                std::vector<UInt8> bytes(3 + meta->data.size());
                bytes[0] = STATUS_RESERVED4;
                bytes[1] = meta->type;
                std::copy(meta->data.begin(), meta->data.end(), bytes.begin() + 3);
                auto record = std::make_shared<AUMIDIEventEx>(bytes);
                record->meta = meta->type;
                append(std::move(record), time, node->position);
            } else if (const auto* user = dynamic_cast<const UserEvent*>(node.get())) {
                // Dumped before the checks below, so events that are then skipped appear in the
                // log too.
                user->dumpout();
                const bool sysex = dynamic_cast<const SystemExclusiveEvent*>(user) != nullptr;
                safeprint(std::string(sysex ? " S Y S E X : length = " : " U S E R E V E N T : length = ") +
                          std::to_string(user->length) + " : ");
                if (user->data.empty() || user->data.front() == 0) {
                    safeprint("error: data of user event is 0.");
                    continue;
                }
                if (user->length == 0) {
                    safeprint("error: user event length is smaller than 1.");
                    continue;
                }
                append(std::make_shared<AUMIDIEventEx>(user->data), time, node->position);
            } else {
                // Nodes of other kinds, and channel nodes above channel 15, become three zero
                // bytes at beat 0.0 but keep their sample time. The zero status makes the last
                // loop report them.
                append(midi({0, 0, 0}), time, 0.0);
            }
        }
    }

    sortByTime(list, [](const AUMIDIEventExPtr& record) { return record->event().eventSampleTime; });
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto& record = *list[i];
        // Overwrites any id set earlier, including those from getTempoEvents, so that id and list
        // index agree.
        record.id = static_cast<SInt64>(i);
        if (record.length() > 0 && record.data()[0] == 0)
            safeprint("INVALID EVENT (status): " +
                      describe(record.event().eventSampleTime, record.event().eventType, record.toHex()));
    }
    return list;
}

// The plain variant has no tempo records, cable, beats or ids, and it reduces meta and
// system-exclusive nodes to three bytes without their payload.
std::vector<AUMIDIEvent> MIDISequence::nodesToAUMIDIEvent(double samplerate) {
    std::vector<AUMIDIEvent> list;
    const auto tree = sequenceNode();
    if (!tree)
        return list;
    const double framesPerBeat = samplerate / 2.0;
    const auto append = [&](AURenderEventType type, AUEventSampleTime time, const std::vector<UInt8>& bytes) {
        AUMIDIEvent event{};
        event.eventSampleTime = time;
        event.eventType = type;
        event.length = static_cast<std::uint16_t>(bytes.size());
        // Copies no more than the event's fixed data array holds, while length keeps the full
        // count. Bytes not written stay zero, as with the third byte of a program change.
        for (std::size_t i = 0; i < bytes.size() && i < sizeof event.data; ++i)
            event.data[i] = bytes[i];
        list.push_back(event);
    };
    for (const auto& track : tree->tracks) {
        for (const auto& node : track->events) {
            const auto time = sampleTimeOf(node->position, framesPerBeat);
            if (const auto message = channelBytes(*node)) {
                append(AURenderEventMIDI, time, message->bytes);
                if (message->note) {
                    const auto& note = static_cast<const MidiNoteEvent&>(*node);
                    append(AURenderEventMIDI, noteEnd(time, framesPerBeat, note.duration),
                           {static_cast<UInt8>(STATUS_NOTEOFF + note.channel), note.number, 0});
                }
            } else if (const auto* meta = dynamic_cast<const MetaEvent*>(node.get())) {
                // Stricter than the extended variant: a payload that begins with a zero byte is
                // left out here as well, and nothing is logged.
                if (!meta->data.empty() && meta->data.front() != 0 && meta->length != 0)
                    append(AURenderEventMIDI, time, {STATUS_RESERVED4, meta->type, 0});
            } else if (const auto* user = dynamic_cast<const UserEvent*>(node.get())) {
                if (!user->data.empty() && user->data.front() != 0 && user->length != 0)
                    append(AURenderEventMIDISysEx, time, {STATUS_SYSEX, 0, 0});
            } else {
                // Also channel nodes above channel 15, which have no status byte.
                safeprint("stop");
            }
        }
    }
    sortByTime(list, [](const AUMIDIEvent& event) { return event.eventSampleTime; });
    // The entries of another type are the system-exclusive ones appended above. They are logged
    // and stay in the list.
    for (const auto& event : list)
        if (event.eventType != AURenderEventMIDI)
            safeprint("INVALID EVENT (type): " + describe(event.eventSampleTime, event.eventType,
                                                          std::to_string(event.data[0]) + " " +
                                                              std::to_string(event.data[1]) + " " +
                                                              std::to_string(event.data[2])));
    return list;
}

#pragma once

#include "platform/audio/AudioTypes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

namespace test_support {

using Bytes = std::vector<UInt8>;

// A host's render-event list made by a test: events in storage of their own,
// linked through `next`, a MIDI event's data running on past the record.
class RenderEventList {
public:
    RenderEventList() = default;
    RenderEventList(const RenderEventList&) = delete;
    RenderEventList& operator=(const RenderEventList&) = delete;

    RenderEventList& midi(AUEventSampleTime time, const Bytes& bytes, AURenderEventType type = AURenderEventMIDI,
                          UInt8 cable = 0, UInt8 reserved = 0) {
        AURenderEvent& event = append(offsetof(AUMIDIEvent, data) + std::max<std::size_t>(bytes.size(), 3));
        event.MIDI.eventSampleTime = time;
        event.MIDI.eventType = type;
        event.MIDI.reserved = reserved;
        event.MIDI.length = UInt16(bytes.size());
        event.MIDI.cable = cable;
        std::memcpy(reinterpret_cast<UInt8*>(&event) + offsetof(AUMIDIEvent, data), bytes.data(), bytes.size());
        return *this;
    }

    // A parameter event, or a ramp when `duration` is not 0: its byte 21, where a
    // MIDI event's status sits, is the second byte of the duration.
    RenderEventList& parameter(AUEventSampleTime time, AUAudioFrameCount duration = 0) {
        AURenderEvent& event = append(sizeof(AURenderEvent));
        event.parameter.eventSampleTime = time;
        event.parameter.eventType = duration ? AURenderEventParameterRamp : AURenderEventParameter;
        event.parameter.rampDurationSampleFrames = duration;
        event.parameter.parameterAddress = 5;
        event.parameter.value = 0.5f;
        return *this;
    }

    const AURenderEvent* head() const {
        return events.empty() ? nullptr : reinterpret_cast<const AURenderEvent*>(events.front().memory.get());
    }

    // Every byte of every event, to show that a processor left the list alone.
    Bytes snapshot() const {
        Bytes all;
        for (const Storage& event : events) {
            const auto* bytes = reinterpret_cast<const UInt8*>(event.memory.get());
            all.insert(all.end(), bytes, bytes + event.size);
        }
        return all;
    }

private:
    struct Storage {
        std::unique_ptr<std::max_align_t[]> memory;
        std::size_t size;
    };

    AURenderEvent& append(std::size_t bytes) {
        bytes = std::max(bytes, sizeof(AURenderEvent));
        const std::size_t units = (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
        events.push_back({std::make_unique<std::max_align_t[]>(units), bytes});
        auto* event = reinterpret_cast<AURenderEvent*>(events.back().memory.get());
        if (events.size() > 1) {
            reinterpret_cast<AURenderEvent*>(events[events.size() - 2].memory.get())->head.next = event;
        }
        return *event;
    }

    std::vector<Storage> events;
};

// One event of a processor's output list, read through its node.
struct OutputEvent {
    AUEventSampleTime time;
    Bytes bytes;
    UInt8 type = AURenderEventMIDI;
    UInt8 cable = 0;
    UInt8 reserved = 0;

    bool operator==(const OutputEvent&) const = default;
};

inline void PrintTo(const OutputEvent& event, std::ostream* out) {
    *out << "{time " << event.time << ", type " << int(event.type) << ", cable " << int(event.cable) << ", reserved "
         << int(event.reserved) << ", bytes";
    for (const UInt8 byte : event.bytes) {
        *out << ' ' << std::hex << int(byte) << std::dec;
    }
    *out << '}';
}

inline std::vector<OutputEvent> readList(const AURenderEvent* head) {
    std::vector<OutputEvent> list;
    for (; head != nullptr; head = head->head.next) {
        const AUMIDIEvent& event = head->MIDI;
        const auto* data = reinterpret_cast<const UInt8*>(&event) + offsetof(AUMIDIEvent, data);
        list.push_back({event.eventSampleTime, Bytes(data, data + event.length), event.eventType, event.cable,
                        event.reserved});
    }
    return list;
}

} // namespace test_support

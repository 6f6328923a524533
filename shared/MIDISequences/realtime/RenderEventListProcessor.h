#pragma once

#include "shared/MIDISequences/realtime/ChannelFilter.h"
#include "shared/MIDISequences/realtime/RenderEventNodePool.h"

#include "platform/audio/AudioTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// What the sorter, mixer and splitter share: the channel filter, their preallocated
// output nodes and the accounting of events they had to drop. A build copies each
// event it keeps, payload and all, into a node of its own pool, so the input list
// is only read and a list is released by handing its nodes back.
class RenderEventListProcessor : public ChannelFilter {
public:
    // Room for the events of one build, across every list the processor keeps.
    std::size_t capacity() const noexcept { return pool.capacity(); }

protected:
    explicit RenderEventListProcessor(std::size_t capacity);

    // Only MIDI (8) and system-exclusive (9) events carry a status byte.
    static bool isMIDI(const AURenderEvent& event) noexcept {
        return event.head.eventType == AURenderEventMIDI || event.head.eventType == AURenderEventMIDISysEx;
    }
    // Sample time plus offset, held at the 64-bit edges.
    static AUEventSampleTime shifted(AUEventSampleTime time, AUEventSampleTime offset) noexcept;

    // A node with a copy of the event; null, and the event counted as dropped, when
    // the pool is empty or the event longer than a node holds.
    AURenderEvent* copyNode(const AUMIDIEvent& event) noexcept;
    // Prints one line through the render-safe console path when the build that is
    // ending dropped events, and starts the count again.
    void reportDrops(const char* operation);

    // The nodes of the list being built, in the order met.
    void startCollecting() noexcept;
    void collectNode(AURenderEvent* node) noexcept;
    // Links the collected nodes, by sample time when asked (stable: equal times keep
    // the order met), and returns the head; null when nothing was collected.
    AURenderEvent* linkCollected(bool byTime) noexcept;

    RenderEventNodePool pool;
    std::size_t dropped = 0;

private:
    struct Collected {
        AUEventSampleTime time;
        std::uint32_t order;
        AURenderEvent* node;
    };

    std::vector<Collected> collected;
};

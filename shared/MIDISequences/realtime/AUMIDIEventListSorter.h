#pragma once

#include "shared/MIDISequences/realtime/AUMIDIEventEx.h"
#include "shared/MIDISequences/realtime/RenderEventListProcessor.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Turns one render cycle's list of render events into a new list of the channel
// messages of enabled channels, each shifted by an offset, in a stable order by
// sample time. System messages and events that are not MIDI are left out.
//
// The list it returns is its own: valid until its next sortEvents() or
// deallocateRealtimeEventListHead(), never handed back to it as input. Building
// and releasing allocate, lock and print nothing on the calling thread; events
// beyond the capacity are dropped and reported in one line per build.
class AUMIDIEventListSorter : public RenderEventListProcessor {
public:
    static std::shared_ptr<AUMIDIEventListSorter> create(std::size_t capacity = RenderEventNodePool::DEFAULTCAPACITY);

    ~AUMIDIEventListSorter() override;

    // For users of the sorter; its own operations never touch it.
    std::vector<AUMIDIEventExPtr> specialEvents;

    // `event` is the first event of the input list, null for an empty list. Returns
    // the head of the sorted list, null when nothing was collected.
    virtual AURenderEvent* sortEvents(const AURenderEvent* event, AUEventSampleTime offset = 0);
    virtual void deallocateRealtimeEventListHead();

protected:
    explicit AUMIDIEventListSorter(std::size_t capacity);

private:
    AURenderEvent* lastResult = nullptr;
};

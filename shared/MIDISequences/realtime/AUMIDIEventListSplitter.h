#pragma once

#include "shared/MIDISequences/realtime/RenderEventListProcessor.h"

#include <array>
#include <cstddef>
#include <memory>

// Divides one render cycle's list of render events among sixteen instances, one
// per MIDI channel: instance k (0 to 15) receives the channel messages of channel
// k, the pseudo-instance -1 the system messages. Events keep their input order.
//
// Each instance's list, -1's too, stays the splitter's own until the next split for
// that instance (which releases it before storing the new list) or
// deallocateRealtimeEventListHead() for it. Splitting and releasing allocate, lock
// and print nothing on the calling thread; events beyond the capacity are dropped
// and reported in one line per split.
class AUMIDIEventListSplitter : public RenderEventListProcessor {
public:
    static constexpr int NUMSAMPLERS = 16;

    static std::shared_ptr<AUMIDIEventListSplitter> create(
        std::size_t capacity = RenderEventNodePool::DEFAULTCAPACITY);

    ~AUMIDIEventListSplitter() override;

    // `allEvents` is the first event of the input list, null for an empty list.
    // Returns the head of the instance's new list; null, with the instance's kept
    // list unchanged, when nothing was collected or the instance is not -1 to 15.
    virtual AURenderEvent* splitRealtimeEventListHead(const AURenderEvent* allEvents, int instance);
    virtual void deallocateRealtimeEventListHead(int instance);

protected:
    explicit AUMIDIEventListSplitter(std::size_t capacity);

private:
    static bool isInstance(int instance) noexcept { return instance >= -1 && instance < NUMSAMPLERS; }
    AURenderEvent*& headOf(int instance) noexcept { return channelHeads[std::size_t(instance + 1)]; }

    // Entry 0 belongs to instance -1, entry k + 1 to instance k.
    std::array<AURenderEvent*, NUMSAMPLERS + 1> channelHeads{};
};

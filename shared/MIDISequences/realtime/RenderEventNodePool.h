#pragma once

#include "platform/audio/AudioTypes.h"

#include <cstddef>
#include <memory>
#include <vector>

// The output nodes of a render-event list processor, all made at construction so
// that building and releasing a list on the render thread never allocates. Each
// node is an AURenderEvent whose MIDI data runs on for up to MAXBYTES bytes, like
// an AUMIDIEventEx. One thread at a time; no locks.
class RenderEventNodePool {
public:
    static constexpr std::size_t DEFAULTCAPACITY = 512;
    static constexpr std::size_t MAXBYTES = 256;

    explicit RenderEventNodePool(std::size_t capacity = DEFAULTCAPACITY);
    RenderEventNodePool(const RenderEventNodePool&) = delete;
    RenderEventNodePool& operator=(const RenderEventNodePool&) = delete;

    // A free node holding a copy of `event` and its whole payload (`length` bytes,
    // read through `event` itself), with `next` empty. Null when the pool is empty
    // or the event is longer than MAXBYTES.
    AURenderEvent* acquireCopy(const AUMIDIEvent& event) noexcept;
    // Gives back every node of a list this pool handed out; stops at a node that
    // is not its own.
    void releaseList(AURenderEvent* head) noexcept;

    std::size_t capacity() const noexcept { return count; }
    std::size_t available() const noexcept { return freeNodes.size(); }

private:
    static constexpr std::size_t DATAOFFSET = offsetof(AUMIDIEvent, data);

    struct alignas(AURenderEvent) Node {
        unsigned char bytes[DATAOFFSET + MAXBYTES > sizeof(AURenderEvent) ? DATAOFFSET + MAXBYTES
                                                                          : sizeof(AURenderEvent)];
    };

    bool owns(const AURenderEvent* node) const noexcept;

    const std::size_t count;
    const std::unique_ptr<Node[]> storage;
    std::vector<AURenderEvent*> freeNodes;
};

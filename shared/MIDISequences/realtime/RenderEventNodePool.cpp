/*
 * Hands out and takes back fixed-size nodes from one block through a stack of free pointers. Both
 * directions only move pointers within reserved room, so neither allocates. The node released last
 * is reused first.
 */
#include "shared/MIDISequences/realtime/RenderEventNodePool.h"

#include <algorithm>
#include <cstring>
#include <functional>

RenderEventNodePool::RenderEventNodePool(std::size_t capacity)
    : count(capacity), storage(std::make_unique<Node[]>(capacity)) {
    freeNodes.reserve(capacity);
    // Handed out from the front first.
    for (std::size_t i = capacity; i-- > 0;) {
        freeNodes.push_back(reinterpret_cast<AURenderEvent*>(&storage[i]));
    }
}

AURenderEvent* RenderEventNodePool::acquireCopy(const AUMIDIEvent& event) noexcept {
    if (freeNodes.empty() || event.length > MAXBYTES) {
        return nullptr;
    }
    AURenderEvent* node = freeNodes.back();
    freeNodes.pop_back();
    auto* bytes = reinterpret_cast<unsigned char*>(node);
    // At least the inline data bytes are copied, so a one-byte event still has defined second and
    // third bytes when the source has.
    const std::size_t payload = std::max<std::size_t>(event.length, sizeof event.data);
    std::memcpy(bytes, &event, DATAOFFSET);
    std::memcpy(bytes + DATAOFFSET, reinterpret_cast<const unsigned char*>(&event) + DATAOFFSET, payload);
    node->MIDI.next = nullptr;
    return node;
}

bool RenderEventNodePool::owns(const AURenderEvent* node) const noexcept {
    const auto* first = reinterpret_cast<const unsigned char*>(storage.get());
    const auto* address = reinterpret_cast<const unsigned char*>(node);
    // std::less gives a total order even across unrelated allocations.
    const std::less<const unsigned char*> before;
    // The remainder test rejects addresses inside the block that are not the start of a node.
    return !before(address, first) && before(address, first + count * sizeof(Node)) &&
           std::size_t(address - first) % sizeof(Node) == 0;
}

void RenderEventNodePool::releaseList(AURenderEvent* head) noexcept {
    // The size test keeps the push within the reserved room. A null head does nothing.
    while (head != nullptr && owns(head) && freeNodes.size() < count) {
        // Read before the link is cleared, or the rest of the list would be lost.
        AURenderEvent* next = head->head.next;
        head->head.next = nullptr;
        freeNodes.push_back(head);
        head = next;
    }
}

/*
 * Supplies the steps from which a subclass builds an output list. A build starts with
 * startCollecting(), passes each kept event through copyNode() and collectNode(), then calls
 * reportDrops() and linkCollected(). The collecting buffer is reserved to the pool's capacity, so
 * it need not grow during a build.
 */
#include "shared/MIDISequences/realtime/RenderEventListProcessor.h"

#include "shared/Common/PrintHelpers.h"

#include <algorithm>
#include <cstdio>
#include <limits>

RenderEventListProcessor::RenderEventListProcessor(std::size_t capacity) : pool(capacity) {
    collected.reserve(capacity);
}

AUEventSampleTime RenderEventListProcessor::shifted(AUEventSampleTime time, AUEventSampleTime offset) noexcept {
    AUEventSampleTime sum = 0;
    if (__builtin_add_overflow(time, offset, &sum)) {
        // Addition overflows only when both operands have the same sign, so the sign of the offset
        // tells which edge was crossed.
        return offset > 0 ? std::numeric_limits<AUEventSampleTime>::max()
                          : std::numeric_limits<AUEventSampleTime>::min();
    }
    return sum;
}

AURenderEvent* RenderEventListProcessor::copyNode(const AUMIDIEvent& event) noexcept {
    AURenderEvent* node = pool.acquireCopy(event);
    if (node == nullptr) {
        ++dropped;
    }
    return node;
}

void RenderEventListProcessor::reportDrops(const char* operation) {
    if (dropped == 0) {
        return;
    }
    char line[160];
    std::snprintf(line, sizeof line, "%s : WARNING: %zu events were dropped (longer than %zu bytes or no free node).",
                  operation, dropped, RenderEventNodePool::MAXBYTES);
    dropped = 0;
    debugprint(line);
}

void RenderEventListProcessor::startCollecting() noexcept {
    collected.clear();
}

// The time is read here, so a changed sample time must be in the node before this call.
void RenderEventListProcessor::collectNode(AURenderEvent* node) noexcept {
    // Never beyond the reserved room: there are no more nodes than that.
    collected.push_back({node->MIDI.eventSampleTime, std::uint32_t(collected.size()), node});
}

AURenderEvent* RenderEventListProcessor::linkCollected(bool byTime) noexcept {
    if (collected.empty()) {
        return nullptr;
    }
    if (byTime) {
        // std::stable_sort may allocate; the order met as second key keeps it stable.
        std::sort(collected.begin(), collected.end(), [](const Collected& a, const Collected& b) {
            return a.time != b.time ? a.time < b.time : a.order < b.order;
        });
    }
    // The last node is not written: acquireCopy() left its next pointer null, which ends the list.
    // Times 20, 10, 10 sorted by time link as second, third, first.
    for (std::size_t i = 1; i < collected.size(); ++i) {
        collected[i - 1].node->MIDI.next = collected[i].node;
    }
    return collected.front().node;
}

/*
 * Picks one instance's events out of a render cycle's list and keeps them as a list of its own. A
 * split walks the input once, copies each selected event into a pool node, links the copies in
 * input order and files the head under the instance. The filter, pool and collecting buffer come
 * from the base class and are shared by all instances, so splits must run one after another.
 */
#include "shared/MIDISequences/realtime/AUMIDIEventListSplitter.h"

#include "shared/Common/MIDIConstants.h"

std::shared_ptr<AUMIDIEventListSplitter> AUMIDIEventListSplitter::create(std::size_t capacity) {
    return finishCreation(std::shared_ptr<AUMIDIEventListSplitter>(new AUMIDIEventListSplitter(capacity)));
}

AUMIDIEventListSplitter::AUMIDIEventListSplitter(std::size_t capacity) : RenderEventListProcessor(capacity) {}

AUMIDIEventListSplitter::~AUMIDIEventListSplitter() {
    for (int instance = -1; instance < NUMSAMPLERS; ++instance) {
        AUMIDIEventListSplitter::deallocateRealtimeEventListHead(instance);
    }
}

AURenderEvent* AUMIDIEventListSplitter::splitRealtimeEventListHead(const AURenderEvent* allEvents, int instance) {
    if (!isInstance(instance)) {
        return nullptr;
    }
    startCollecting();
    for (; allEvents != nullptr; allEvents = allEvents->head.next) {
        if (!isMIDI(*allEvents)) {
            continue;
        }
        const UInt8 status = allEvents->MIDI.data[0];
        // A first byte below 0x80 is data, not a status, so it names no channel.
        if (status < STATUS_NOTEOFF) {
            continue;
        }
        // System messages go to -1 alone, never channel-filtered; channel messages to
        // the instance of their channel when it is enabled.
        const bool isSystem = status >= STATUS_SYSEX;
        // Status 0x93 has channel 3 and goes to instance 3 only; 0xF8 goes to instance -1 only.
        const bool selected = isSystem ? instance == -1
                                       : (status & 0x0F) == instance && !filters(status & 0x0F);
        if (!selected) {
            continue;
        }
        AURenderEvent* node = copyNode(allEvents->MIDI);
        if (node == nullptr) {
            continue;
        }
        node->MIDI.reserved = 0;
        collectNode(node);
    }
    reportDrops("AUMIDIEventListSplitter::splitRealtimeEventListHead()");
    AURenderEvent* head = linkCollected(false);
    if (head != nullptr) {
        // The old list is released only now, so during a split both lists take nodes from the same
        // pool.
        deallocateRealtimeEventListHead(instance);
        headOf(instance) = head;
    }
    return head;
}

void AUMIDIEventListSplitter::deallocateRealtimeEventListHead(int instance) {
    if (!isInstance(instance)) {
        return;
    }
    pool.releaseList(headOf(instance));
    headOf(instance) = nullptr;
}

/*
 * Copies the channel messages of one list into pool nodes, shifts their times and has the
 * collected nodes linked into a new list. The input is only read, and the previous result is
 * released before the first copy, so it can't serve as input.
 */
#include "shared/MIDISequences/realtime/AUMIDIEventListSorter.h"

#include "shared/Common/MIDIConstants.h"

#include <algorithm>

std::shared_ptr<AUMIDIEventListSorter> AUMIDIEventListSorter::create(std::size_t capacity) {
    return finishCreation(std::shared_ptr<AUMIDIEventListSorter>(new AUMIDIEventListSorter(capacity)));
}

AUMIDIEventListSorter::AUMIDIEventListSorter(std::size_t capacity) : RenderEventListProcessor(capacity) {}

AUMIDIEventListSorter::~AUMIDIEventListSorter() {
    AUMIDIEventListSorter::deallocateRealtimeEventListHead();
}

AURenderEvent* AUMIDIEventListSorter::sortEvents(const AURenderEvent* event, AUEventSampleTime offset) {
    deallocateRealtimeEventListHead();
    startCollecting();
    for (; event != nullptr; event = event->head.next) {
        if (!isMIDI(*event)) {
            continue;
        }
        const UInt8 status = event->MIDI.data[0];
        // The range test comes first because the low four bits are a channel only in a channel
        // message: 0x93 is channel 3, while 0xF3 has none.
        if (status < STATUS_NOTEOFF || status >= STATUS_SYSEX || filters(status & 0x0F)) {
            continue;
        }
        AURenderEvent* node = copyNode(event->MIDI);
        if (node == nullptr) {
            continue;
        }
        node->MIDI.eventSampleTime = shifted(node->MIDI.eventSampleTime, offset);
        collectNode(node);
    }
    reportDrops("AUMIDIEventListSorter::sortEvents()");
    lastResult = linkCollected(true);
    return lastResult;
}

void AUMIDIEventListSorter::deallocateRealtimeEventListHead() {
    pool.releaseList(lastResult);
    lastResult = nullptr;
}

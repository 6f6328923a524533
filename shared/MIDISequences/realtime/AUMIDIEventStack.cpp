/*
 * Fills the ring with separate zeroed records at construction, so next() finds each slot already
 * allocated.
 */
#include "shared/MIDISequences/realtime/AUMIDIEventStack.h"

AUMIDIEventStack::AUMIDIEventStack() {
    const std::vector<UInt8> zeros(AUMIDIEventEx::MAXBYTES, 0);
    items.reserve(MAXEVENTS);
    for (std::size_t i = 0; i < MAXEVENTS; ++i) {
        items.push_back(std::make_shared<AUMIDIEventEx>(AURenderEventMIDI, zeros, AUMIDIEventEx::MAXBYTES, 0));
    }
}

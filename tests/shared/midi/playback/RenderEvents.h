#pragma once

#include "shared/MIDISequences/realtime/AUMIDIEventEx.h"

#include <memory>
#include <vector>

namespace recorder_test {

// A MIDI record as the render thread hands it to a recorder.
inline AUMIDIEventExPtr renderEvent(std::vector<UInt8> bytes, AUEventSampleTime time, UInt8 meta = 127) {
    auto record = std::make_shared<AUMIDIEventEx>(AURenderEventMIDI, bytes, UInt32(bytes.size()), time);
    record->meta = meta;
    return record;
}

} // namespace recorder_test

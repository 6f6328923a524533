#pragma once

// What an AudioUnitBase tells its owner. The hosting object comes first in every
// call.

#include "platform/audio/AudioTypes.h"

#include <cstdint>

class AudioUnitBase;

class AudioUnitBaseDelegate {
public:
    virtual ~AudioUnitBaseDelegate() = default;

    // At the end of AudioUnitBase::create(name), on the caller's thread.
    virtual void onAudioUnitCreated(AudioUnitBase& unit) = 0;
    // For each MIDI message the hosted unit sends, synchronously on the thread
    // that sends it (for a rendering unit, its render thread): the arguments are
    // the unit's own, and `data` is valid only during the call.
    virtual void onMIDIOutput(AudioUnitBase& unit, AUEventSampleTime sampleTime, std::uint8_t cable,
                              NSInteger length, const std::uint8_t* data) = 0;
    // For each change of a parameter of the hosted unit, on the main queue.
    virtual void onParameterChanged(AudioUnitBase& unit, AUParameterAddress address, AUValue value) = 0;

protected:
    AudioUnitBaseDelegate() = default;
    AudioUnitBaseDelegate(const AudioUnitBaseDelegate&) = default;
    AudioUnitBaseDelegate& operator=(const AudioUnitBaseDelegate&) = default;
};

#pragma once

#include "platform/audio/AVAudioNode.h"
#include "platform/audio/SamplerUnit.h"

#include <cstdint>

// A node hosting an instrument unit. Messages sent here may come from any
// thread; they travel through the unit's scheduling block and sound from the
// start of the next render call. Without a unit they are dropped.
class AVAudioUnitMIDIInstrument : public AVAudioUnit {
public:
    explicit AVAudioUnitMIDIInstrument(const AudioComponentDescription& description);

    void startNote(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel);
    void stopNote(std::uint8_t note, std::uint8_t channel);
    void sendController(std::uint8_t controller, std::uint8_t value, std::uint8_t channel);
    void sendProgramChange(std::uint8_t program, std::uint8_t channel);
    void sendMIDIEvent(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    void sendMIDIEvent(std::uint8_t status, std::uint8_t data1);

private:
    void send(const std::uint8_t* bytes, NSInteger length);

    AUScheduleMIDIEventBlock schedule_;
};

// The platform's General MIDI sampler (SamplerUnit) as a node.
class AVAudioUnitSampler : public AVAudioUnitMIDIInstrument {
public:
    AVAudioUnitSampler() : AVAudioUnitMIDIInstrument(SamplerUnit::kComponentDescription) {}
};

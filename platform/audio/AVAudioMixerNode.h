#pragma once

#include "platform/audio/AVAudioNode.h"

// The engine's main mixer: sums every input at unity gain into stereo (a mono
// input feeds both sides).
class AVAudioMixerNode : public AVAudioNode {
public:
    static constexpr NSUInteger kInputBusses = 16;

    NSUInteger numberOfInputs() const override { return kInputBusses; }
    NSUInteger numberOfOutputs() const override { return 1; }
    std::shared_ptr<AVAudioFormat> outputFormatForBus(AVAudioNodeBus bus) const override;
};

// The engine's output: 48000 Hz stereo, what the device plays.
class AVAudioOutputNode : public AVAudioNode {
public:
    static constexpr double kSampleRate = 48000.0;
    static constexpr AVAudioChannelCount kChannels = 2;

    NSUInteger numberOfInputs() const override { return 1; }
    NSUInteger numberOfOutputs() const override { return 1; }
    std::shared_ptr<AVAudioFormat> inputFormatForBus(AVAudioNodeBus bus) const override;
    std::shared_ptr<AVAudioFormat> outputFormatForBus(AVAudioNodeBus bus) const override;
};

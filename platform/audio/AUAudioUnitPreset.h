#pragma once

#include "platform/audio/AudioTypes.h"

#include <string>

// A preset of an audio unit: factory presets count from 0, user presets are negative.
struct AUAudioUnitPreset {
    NSInteger number = 0;
    std::string name;

    bool operator==(const AUAudioUnitPreset&) const = default;
    // "<AUAudioUnitPreset: 0 Name>"
    std::string description() const { return "<AUAudioUnitPreset: " + std::to_string(number) + " " + name + ">"; }
};

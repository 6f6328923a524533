#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/foundation/Console.h"

#include <string>

// A preset of an audio unit: factory presets count from 0, user presets are negative.
struct AUAudioUnitPreset {
    NSInteger number = 0;
    std::string name;

    bool operator==(const AUAudioUnitPreset&) const = default;
    // "<AUAudioUnitPreset: 0 'Name'>": a user preset's name is its file's, so quoted.
    std::string description() const {
        return "<AUAudioUnitPreset: " + std::to_string(number) + " " + platform::Console::quoted(name, '\'') + ">";
    }
};

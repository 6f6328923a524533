#pragma once

#include <string>

// A view size a host offers to show an audio unit's editor in.
struct AUAudioUnitViewConfiguration {
    double width = 0.0;
    double height = 0.0;
    bool hostHasController = false;

    bool operator==(const AUAudioUnitViewConfiguration&) const = default;
    std::string description() const {
        return "<AUAudioUnitViewConfiguration: " + std::to_string(width) + " x " + std::to_string(height) +
               (hostHasController ? ", host has controller>" : ">");
    }
};

#pragma once

#include <cstdint>
#include <string>

// Receives the parameters of a preset when the preset is applied
// (KOVPreset::apply), one call per stored parameter.
class KOVPresetDelegate {
public:
    virtual ~KOVPresetDelegate() = default;
    virtual void onFoundParameter(std::int64_t group, const std::string& identifier, std::uint64_t address,
                                  float value) = 0;
};

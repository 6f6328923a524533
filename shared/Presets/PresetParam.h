#pragma once

#include "shared/Presets/PresetReading.h"

#include "platform/foundation/Value.h"

#include <cstdint>
#include <string>

class PresetGroup;

// One stored parameter value of a preset.
class PresetParam {
public:
    // What reading one parameter dictionary gave.
    enum class ReadResult { Read, Skipped, Malformed };

    // Non-owning; set by the group that read the parameter, absent for
    // parameters built from a parameter tree.
    PresetGroup* group = nullptr;
    std::uint64_t address = 0;
    std::string identifier = "parameter";
    float value = 0.0f;

    // "address" (integer), "identifier" (text), "value" (real).
    platform::Value toDictionary() const;

    // Fills the parameter from its dictionary; the identifier is optional. A
    // known key of the wrong kind, or an address that is no whole number from 0
    // to 2^64 - 1 (a fraction, negative, not finite, too large), makes the entry
    // Malformed (`error` says why, naming key and value); a missing address or
    // value, or a value that is not a finite 32-bit float, makes it Skipped,
    // noted in `skips` with `context`.
    ReadResult fromDictionary(const platform::Value& dict, const std::string& context, std::string& error,
                              preset_reading::SkippedEntries& skips);
};

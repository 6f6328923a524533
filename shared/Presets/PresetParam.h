#pragma once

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
    // known key of the wrong kind, or an address with a fraction, makes the
    // entry Malformed (`error` says why);
    // a missing address or value, a number that cannot be an address (negative,
    // not finite, too large) or a value that is not a finite 32-bit float makes
    // it Skipped, with one printed line naming `context`.
    ReadResult fromDictionary(const platform::Value& dict, const std::string& context, std::string& error);
};

#pragma once

#include "shared/Presets/PresetParam.h"

#include "platform/foundation/Value.h"

#include <cstdint>
#include <string>
#include <vector>

// One group of stored parameters. Its parameters point back to it, so a group
// stays where it was made (the patch holds groups through unique_ptr).
class PresetGroup {
public:
    PresetGroup() = default;
    PresetGroup(const PresetGroup&) = delete;
    PresetGroup& operator=(const PresetGroup&) = delete;

    // The group number, derived from `identifier` by findGroupNumber().
    std::int64_t id = 0;
    std::string identifier = "group";
    std::vector<PresetParam> params;

    // "identifier", "count" and one "param <i>" per parameter in ascending
    // address order; the group's own list is left sorted by address.
    platform::Value toDictionary();

    // Replaces the parameters by those of the dictionary (every key that
    // contains "param"), sorted by address. False, with `error` set, when the
    // dictionary is malformed; skipped parameters are left out, noted in `skips`.
    bool fromDictionary(const platform::Value& dict, const std::string& context, std::string& error,
                        preset_reading::SkippedEntries& skips);

    // `id` = the last blank-separated piece of `identifier` when that is a decimal
    // integer within the signed 64-bit range ("group 3" -> 3), otherwise 0.
    void findGroupNumber();

    void sortByAddress();
};

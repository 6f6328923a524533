#pragma once

#include "shared/Presets/KOVPresetDelegate.h"
#include "shared/Presets/PresetPatch.h"

#include "platform/audio/AudioComponent.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <string>

class AUParameterGroup;

// A component description paired with a patch: what the audio unit builds its
// full state from and reads presets and states into.
//
// Reading never touches the unit. The unit reads (makeFrom(state) or load),
// checks (checkDescription) and only then applies (apply), which reports each
// parameter to this preset's delegate; a preset of another component is never
// applied. A read that only answers a query leaves `delegate` unset.
class KOVPreset {
public:
    KOVPreset();
    KOVPreset(const KOVPreset&) = delete;
    KOVPreset& operator=(const KOVPreset&) = delete;

    // Set whole by setDescription(); type, manufacturer and subtype also by
    // reading a dictionary or file that carries them.
    AudioComponentDescription componentDescription{};
    PresetPatch patch;
    // Non-owning; receives the parameters when the preset is applied.
    KOVPresetDelegate* delegate = nullptr;

    // Stores the description and writes its type, manufacturer and subtype,
    // the version and the name into the patch (flags stay here only).
    void setDescription(const AudioComponentDescription& description, std::int64_t version, std::string name);

    // Whether the preset belongs to the component: same manufacturer, type and
    // subtype. Flags, mask and version take no part.
    bool checkDescription(const AudioComponentDescription& description, std::int64_t version = 1) const;

    // Appends one preset group per group below `tree`, depth first, each holding
    // every parameter at or below that group with its current value; parameters
    // directly under `tree` are not taken. Without a tree prints a line.
    void makeFrom(const AUParameterGroup* tree);

    // Reads a full-state dictionary into the patch. Nothing happens without a
    // state; a malformed one prints a line and changes nothing. True when read.
    bool makeFrom(const platform::Value* state);

    platform::Value getDictionary();

    // Writes the preset file atomically, never through a symbolic link at `url`;
    // true when it was written, else `reason` (when given) says why.
    bool save(const platform::URL& url, std::string* reason = nullptr);
    // Reads a preset file into the patch; true when it was read, else `reason`
    // (when given) says why, as the printed line does.
    bool load(const platform::URL& url, std::string* reason = nullptr);

    // Reports every parameter of the patch to the delegate, group by group in
    // list order, when the preset belongs to `description`. A preset of another
    // component reports nothing and gives false.
    bool apply(const AudioComponentDescription& description);
};

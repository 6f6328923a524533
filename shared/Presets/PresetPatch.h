#pragma once

#include "shared/Presets/PresetGroup.h"

#include "platform/audio/AudioTypes.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KOVPreset;

// A preset: a header and an ordered list of groups. Its dictionary is the preset
// file's content and the audio unit's full state:
//
//   version, type, manufacturer, subtype, number (integers; codes as numbers),
//   name (text), data (data), count (number of groups, never read),
//   "group <i>" (group dictionaries, in list order), link (text)
//
// Reading gathers everything first and changes the patch only when the whole
// dictionary is well formed; it reports no parameter (KOVPreset::apply does,
// after the caller has checked the component description).
class PresetPatch {
public:
    explicit PresetPatch(KOVPreset& parent);
    PresetPatch(const PresetPatch&) = delete;
    PresetPatch& operator=(const PresetPatch&) = delete;

    // Non-owning: the preset that owns this patch. Reading sets its component
    // type, manufacturer and subtype from the keys that are present.
    KOVPreset* parent;

    std::int64_t version = 1;
    FourCharCode type = 0;
    FourCharCode manufacturer = fourCC("BRML");
    FourCharCode subtype = 0;
    std::int64_t number = 0;
    std::string name = "Preset";
    platform::Value::Bytes data;
    std::vector<std::unique_ptr<PresetGroup>> groups;
    std::string link;

    // Sorts each group's parameters by address on the way.
    platform::Value toDictionary();

    // Replaces the groups by those of the dictionary (every key that contains
    // "group") and sets each header field whose key is present; absent keys keep
    // their fields. On a malformed dictionary returns false with `error` set and
    // leaves the patch and its parent as they were.
    bool fromDictionary(const platform::Value& dict, std::string& error);

    // Writes the dictionary as an XML property list, replacing the file
    // atomically; the folder must exist. A symbolic link at `url` is refused, not
    // written through. False, with a printed line and `reason` (when given) set, on
    // failure; an existing file then stays as it was.
    bool saveToFile(const platform::URL& url, std::string* reason = nullptr);

    // Reads an XML property-list file. A missing, unreadable, binary or malformed
    // file prints a line, returns false and leaves the patch unchanged; `reason`
    // (when given) is what the line says of why.
    bool loadFromFile(const platform::URL& url, std::string* reason = nullptr);
};

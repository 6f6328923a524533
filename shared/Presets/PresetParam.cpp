#include "shared/Presets/PresetParam.h"

#include "shared/Presets/PresetReading.h"

#include "shared/Common/PrintHelpers.h"

#include <limits>

using namespace preset_reading;

platform::Value PresetParam::toDictionary() const {
    platform::Value dict;
    dict.set("address", address);
    dict.set("identifier", identifier);
    dict.set("value", value);
    return dict;
}

PresetParam::ReadResult PresetParam::fromDictionary(const platform::Value& dict, const std::string& context,
                                                    std::string& error) {
    const platform::Value::Dictionary* entries = dict.dictionary();
    if (entries == nullptr) {
        error = notA(context, "a dictionary");
        return ReadResult::Malformed;
    }
    bool skipped = false;
    for (const auto& [key, entry] : *entries) {
        if (key == "identifier") {
            const std::string* text = entry.string();
            if (text == nullptr) {
                error = notA(context + "/" + key, "a text");
                return ReadResult::Malformed;
            }
            identifier = *text;
        } else if (key == "address") {
            switch (toUnsigned(entry, std::numeric_limits<std::uint64_t>::max(), address)) {
            case NumberCheck::Ok:
                break;
            case NumberCheck::WrongKind:
                error = notA(context + "/" + key, "a number");
                return ReadResult::Malformed;
            case NumberCheck::OutOfRange:
                safeprint("KOVPreset::fromDictionary() : WARNING: The parameter '" + context +
                          "' has the invalid address " + entry.description() + "; it is skipped.");
                skipped = true;
                break;
            }
        } else if (key == "value") {
            switch (toFloat(entry, value)) {
            case NumberCheck::Ok:
                break;
            case NumberCheck::WrongKind:
                error = notA(context + "/" + key, "a number");
                return ReadResult::Malformed;
            case NumberCheck::OutOfRange:
                safeprint("KOVPreset::fromDictionary() : WARNING: The parameter '" + context +
                          "' has the non-finite value " + entry.description() + "; it is skipped.");
                skipped = true;
                break;
            }
        }
    }
    return skipped ? ReadResult::Skipped : ReadResult::Read;
}

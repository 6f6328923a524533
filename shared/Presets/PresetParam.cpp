/*
 * Converts one parameter to a dictionary of three keys and back. Reading makes a single pass over
 * the entries, in whatever order they come, and writes accepted values straight into the members.
 * A malformed entry ends the pass at once with an error, while an unusable value is only
 * remembered, so the remaining entries are still checked. The members may therefore be partly
 * filled when the result is not Read.
 */
#include "shared/Presets/PresetParam.h"
#include "platform/foundation/Console.h"

#include "shared/Presets/PresetReading.h"

#include <cmath>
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
                                                    std::string& error, SkippedEntries& skips) {
    const platform::Value::Dictionary* entries = dict.dictionary();
    if (entries == nullptr) {
        error = notA(context, "a dictionary");
        return ReadResult::Malformed;
    }
    // Remembered rather than returned, so that a malformed key met after an unusable value still
    // makes the whole parameter Malformed.
    bool skipped = false;
    bool hasAddress = false;
    bool hasValue = false;
    // A key that matches none of the branches is ignored, and an absent identifier leaves the
    // member as it was.
    for (const auto& [key, entry] : *entries) {
        if (key == "identifier") {
            const std::string* text = entry.string();
            if (text == nullptr) {
                error = notA(context + "/" + key, "a text");
                return ReadResult::Malformed;
            }
            identifier = *text;
        } else if (key == "address") {
            hasAddress = true;
            switch (toUnsigned(entry, std::numeric_limits<std::uint64_t>::max(), address)) {
            case NumberCheck::Ok:
                break;
            case NumberCheck::WrongKind:
                error = notA(context + "/" + key, "a number");
                return ReadResult::Malformed;
            case NumberCheck::NotWhole:
                error = notWhole(context + "/" + key, entry);
                return ReadResult::Malformed;
            case NumberCheck::OutOfRange:
                error = outOfRange(context + "/" + key, entry, "0",
                                   std::to_string(std::numeric_limits<std::uint64_t>::max()));
                return ReadResult::Malformed;
            }
        } else if (key == "value") {
            hasValue = true;
            switch (toFloat(entry, value)) {
            case NumberCheck::Ok:
                break;
            case NumberCheck::WrongKind:
            case NumberCheck::NotWhole:  // a float takes fractions: never given
                error = notA(context + "/" + key, "a number");
                return ReadResult::Malformed;
            // The number 1e39 is finite but exceeds the largest float, about 3.4e38, and gets the
            // first note; an infinity gets the second. Dereferencing number() relies on OutOfRange
            // being reported for numbers alone.
            case NumberCheck::OutOfRange:
                // Two reasons, counted apart: each line speaks for the values it counts.
                if (std::isfinite(*entry.number()))
                    skips.note("value beyond a float", "The parameter " + platform::Console::quoted(context, '\'') + " has the value " +
                                                           entry.description() +
                                                           ", beyond the range of a 32-bit float");
                else
                    skips.note("non-finite value",
                               "The parameter " + platform::Console::quoted(context, '\'') + " has the non-finite value " + entry.description());
                skipped = true;
                break;
            }
        }
    }
    // Tested before the missing keys, so a parameter with an unusable value and no address is
    // noted once, for its value.
    if (skipped)
        return ReadResult::Skipped;
    // Without both there is nothing to set: no default stands in for a missing one.
    if (!hasAddress || !hasValue) {
        // When both are missing, only the address is named, which keeps it to one note per
        // parameter.
        const char* missing = hasAddress ? "value" : "address";
        skips.note(std::string("no ") + missing, "The parameter " + platform::Console::quoted(context, '\'') + " has no '" + missing + "'");
        return ReadResult::Skipped;
    }
    return ReadResult::Read;
}

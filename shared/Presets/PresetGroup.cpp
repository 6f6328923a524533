/*
 * Converts one group of parameters to and from a dictionary and derives the group's number from
 * its identifier. Both directions sort by address, so the order of entries in a dictionary does
 * not affect the result.
 */
#include "shared/Presets/PresetGroup.h"

#include "shared/Presets/PresetReading.h"

#include <algorithm>
#include <charconv>
#include <string_view>

platform::Value PresetGroup::toDictionary() {
    // Sorting comes first because the position becomes part of the key: the lowest address is
    // written as "param 0".
    sortByAddress();
    platform::Value dict;
    dict.set("identifier", identifier);
    dict.set("count", params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        dict.set("param " + std::to_string(i), params[i].toDictionary());
    }
    return dict;
}

bool PresetGroup::fromDictionary(const platform::Value& dict, const std::string& context, std::string& error,
                                 preset_reading::SkippedEntries& skips) {
    const platform::Value::Dictionary* entries = dict.dictionary();
    if (entries == nullptr) {
        error = preset_reading::notA(context, "a dictionary");
        return false;
    }
    // From here on a failure leaves the group partly read. If the dictionary has no identifier,
    // the earlier identifier and number stay.
    params.clear();
    for (const auto& [key, entry] : *entries) {
        if (key == "identifier") {
            const std::string* text = entry.string();
            if (text == nullptr) {
                error = preset_reading::notA(context + "/" + key, "a text");
                return false;
            }
            identifier = *text;
            findGroupNumber();
        } else if (key.string().find("param") != std::string::npos) {
            PresetParam param;
            // Stores this group's address, so the pointer is valid only while the group stays
            // where it is.
            param.group = this;
            switch (param.fromDictionary(entry, context + "/" + key, error, skips)) {
            case PresetParam::ReadResult::Read:
                params.push_back(std::move(param));
                break;
            // A skipped entry is left out and reading goes on, whereas a malformed one fails the
            // whole group.
            case PresetParam::ReadResult::Skipped:
                break;
            case PresetParam::ReadResult::Malformed:
                return false;
            }
        }
    }
    sortByAddress();
    return true;
}

void PresetGroup::findGroupNumber() {
    const std::string_view text = identifier;
    const std::size_t blank = text.rfind(' ');
    // Takes the text after the last blank: "Bank 12" gives 12, "Bank -3" gives -3, and "Bank"
    // alone gives 0.
    const std::string_view piece = blank == std::string_view::npos ? text : text.substr(blank + 1);
    // One optional sign, then digits only; from_chars takes '-' but not '+'.
    std::string_view digits = piece;
    std::string_view parsed = piece;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        digits.remove_prefix(1);
        if (piece.front() == '+') {
            parsed = digits;
        }
    }
    // Checked separately because from_chars stops at the first other character and still succeeds,
    // so "12a" would pass as 12.
    const bool allDigits = !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                          [](char c) { return c >= '0' && c <= '9'; });
    std::int64_t number = 0;
    // A number too large for 64 bits makes from_chars report an error and also ends as 0.
    if (!allDigits || std::from_chars(parsed.data(), parsed.data() + parsed.size(), number).ec != std::errc{}) {
        number = 0;
    }
    id = number;
}

void PresetGroup::sortByAddress() {
    // The stable sort keeps parameters with equal addresses in their previous order.
    std::stable_sort(params.begin(), params.end(),
                     [](const PresetParam& a, const PresetParam& b) { return a.address < b.address; });
}

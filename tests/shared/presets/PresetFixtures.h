/*
 * Supplies preset tests with a known effect's description, a state tree that matches it, a
 * delegate that records what it is told, and a way to read the console. A test points a preset at
 * a RecordingDelegate, applies it to flanger(), then compares the recorded reports and the drained
 * lines.
 */
#pragma once

#include "shared/Presets/KOVPreset.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace preset_tests {

using platform::Value;
using Dict = Value::Dictionary;

// The effect's own component and one that differs only in its subtype.
inline AudioComponentDescription flanger() {
    // Filled by position: subtype comes before manufacturer, unlike the order of the entries in
    // flangerState().
    return {fourCC("aumf"), fourCC("kQZf"), fourCC("BRML"), 2, 0};
}
inline AudioComponentDescription otherUnit() {
    return {fourCC("aumf"), fourCC("kQZx"), fourCC("BRML"), 2, 0};
}

// group, identifier, address, value
using Report = std::tuple<std::int64_t, std::string, std::uint64_t, float>;

// Appends each callback in the order it arrives and never clears the list, so a delegate used for
// several loads holds the reports of all of them.
class RecordingDelegate : public KOVPresetDelegate {
public:
    void onFoundParameter(std::int64_t group, const std::string& identifier, std::uint64_t address,
                          float value) override {
        reports.emplace_back(group, identifier, address, value);
    }
    std::vector<Report> reports;
};

inline Value param(std::int64_t address, const std::string& identifier, double value) {
    return Dict{{"address", Value(address)}, {"identifier", Value(identifier)}, {"value", Value(value)}};
}

// A well-formed state of the flanger: two groups.
inline Value flangerState() {
    // Stored order and address order differ on purpose of comparison: param 0 has address 1 and
    // param 1 has address 0. Likewise the key "group 1" holds the identifier "group 7", so a
    // mix-up of key and identifier shows.
    return Dict{
        {"version", Value(1)},
        {"type", Value(fourCC("aumf"))},
        {"manufacturer", Value(fourCC("BRML"))},
        {"subtype", Value(fourCC("kQZf"))},
        {"number", Value(4)},
        {"name", Value("KOV QZ Flanger Preset")},
        {"data", Value(Value::Bytes{1, 2, 255})},
        {"count", Value(2)},
        {"group 0", Dict{{"identifier", Value("kGlobal")},
                         {"count", Value(2)},
                         {"param 0", param(1, "bypass", 0.0)},
                         {"param 1", param(0, "mix", 0.5)}}},
        {"group 1", Dict{{"identifier", Value("group 7")}, {"count", Value(1)}, {"param 0", param(16, "dry", 0.25)}}},
        {"link", Value("")},
    };
}

// Console lines printed so far, after the main queue has run.
inline std::vector<std::string> drained(platform::ScopedConsoleCapture& capture) {
    platform::RunLoop::main().drain();
    return capture.lines();
}

} // namespace preset_tests

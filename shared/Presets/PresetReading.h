#pragma once

// Checked conversions of the numbers in a preset dictionary: a number from a
// file is range-checked before it is converted, never converted blindly.

#include "platform/foundation/Value.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace preset_reading {

// NotWhole: a real in range with a fraction, which no integer field takes as
// written; dropping it would set another address or code.
enum class NumberCheck { Ok, WrongKind, OutOfRange, NotWhole };

// An integer, or a real that is a whole number, within 0 ... maximum.
NumberCheck toUnsigned(const platform::Value& value, std::uint64_t maximum, std::uint64_t& out);
// An integer, or a real that is a whole number, within the signed 64-bit range.
NumberCheck toSigned(const platform::Value& value, std::int64_t& out);
// An integer or a real that is a finite 32-bit float.
NumberCheck toFloat(const platform::Value& value, float& out);

// "The entry 'context' is not <what>."
std::string notA(std::string_view context, std::string_view what);
// "The entry 'context' holds <value>, which is not a whole number."
std::string notWhole(std::string_view context, const platform::Value& value);
// "The entry 'context' holds <value>, which is not a whole number from <lowest> to <highest>."
std::string outOfRange(std::string_view context, const platform::Value& value, std::string_view lowest,
                       std::string_view highest);

// The entries of one preset that were passed over, each kind counted with its
// first case: a hostile file of countless such entries gives one line a kind.
class SkippedEntries {
public:
    // `kind` tells the reasons apart; `firstCase` is the line for the first, without
    // its ending.
    void note(std::string_view kind, std::string firstCase);
    // One warning line a kind, in the order first met.
    void print() const;

private:
    struct Kind {
        std::string name;
        std::string first;
        std::size_t count = 0;
    };
    std::vector<Kind> kinds_;
};

} // namespace preset_reading

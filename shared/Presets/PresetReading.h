#pragma once

// Checked conversions of the numbers in a preset dictionary: a number from a
// file is range-checked before it is converted, never converted blindly.

#include "platform/foundation/Value.h"

#include <cstdint>
#include <string>
#include <string_view>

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

} // namespace preset_reading

#pragma once

#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Writes a value as a binary property list ("bplist00") laid out byte for byte
// as plistlib lays it out: each container, text and data the value shares
// written once and referred to wherever it is shared, each equal scalar written
// once (a NaN, equal to none, each time), so that a list costs its distinct
// objects however far it would expand.
// The rules of PropertyList.h hold. A date is kept as plistlib keeps it: taken
// to the microsecond as plistlib reads a list's seconds, and written as plistlib
// writes that microsecond, the double nearest its count over 10^6, for every
// date of the years 1 to 9999 (more than 285 years from 2001 too, where the
// count is no double). An integer beyond the signed 64-bit range takes 16 bytes.
class BinaryPropertyListWriter {
public:
    static std::optional<std::vector<std::uint8_t>> write(const Value& value, std::string* error);

    // As above, with what writes each piece of a text as big-endian UTF-16 in
    // putBigEndianUTF16's place: a test hands in one that refuses a piece.
    using UTF16Conversion = std::uint8_t* (*)(std::string_view utf8, std::uint8_t* out);
    static std::optional<std::vector<std::uint8_t>> write(const Value& value, std::string* error,
                                                          UTF16Conversion convert);
};

} // namespace platform

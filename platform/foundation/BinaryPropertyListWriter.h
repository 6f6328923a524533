#pragma once

#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Writes a value as a binary property list ("bplist00") laid out as plistlib
// lays it out, each equal scalar written once, holding it to the rules of
// PropertyList.h; a date keeps its fraction to the nearest microsecond, an
// integer beyond the signed 64-bit range takes 16 bytes.
class BinaryPropertyListWriter {
public:
    static std::optional<std::vector<std::uint8_t>> write(const Value& value, std::string* error);
};

} // namespace platform

#pragma once

#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Writes a value as a binary property list ("bplist00") laid out byte for byte
// as plistlib lays it out: each container, text and data the value shares
// written once and referred to wherever it is shared, each equal scalar written
// once, so that a list costs its distinct objects however far it would expand.
// The rules of PropertyList.h hold; a date keeps its microseconds as plistlib
// takes them, an integer beyond the signed 64-bit range takes 16 bytes.
class BinaryPropertyListWriter {
public:
    static std::optional<std::vector<std::uint8_t>> write(const Value& value, std::string* error);
};

} // namespace platform

#pragma once

#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Writes a value as a binary property list through libplist, holding it to the
// rules of PropertyList.h; a date keeps its fraction to the nearest microsecond.
class BinaryPropertyListWriter {
public:
    static std::optional<std::vector<std::uint8_t>> write(const Value& value, std::string* error);
};

} // namespace platform

#pragma once

#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

// Reads a binary property list ("bplist00") as the format means it: each object
// of the file once, shared by every reference to it, so that reading costs what
// the file's objects cost and not what its references expand into. The rules of
// PropertyList.h are held to what it delivers as it reads: references in range
// and without cycle, the depth, and the values and bytes of texts and data made
// of it (property_list::ReadCost), each refusal naming the bound. What the
// trailer claims costs a slot of 4
// bytes an object; only the objects the walk reaches cost a record. Memory
// running out refuses the list.
class BinaryPropertyListReader {
public:
    static std::optional<Value> read(std::span<const std::uint8_t> bytes, std::string* error);
};

} // namespace platform

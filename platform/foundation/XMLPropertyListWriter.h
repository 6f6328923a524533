#pragma once

#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Writes a value as an XML property list in one pass, as plistlib writes it
// (its header, tabs, <dict/> for an empty container, base64 in lines, reals as
// Python's repr: -0.0 keeps its sign, integers in decimal, dates in UTC whole
// seconds with four digits of year), but for a carriage return, written as a
// reference so that it reads back as itself. A date lands on the second that
// plistlib gives a binary list's date: its seconds taken to the microsecond
// (half a microsecond to the even one), the rest cut off. The rules of
// PropertyList.h hold, each refusal naming its key. XML cannot share: a value
// that would expand, written out wherever it shares a container, beyond the
// values or bytes a list may hold is refused before any of it is written. The
// list is counted, then written into a buffer of its size.
class XMLPropertyListWriter {
public:
    static std::optional<std::string> write(const Value& value, std::string* error);
    static std::optional<std::vector<std::uint8_t>> bytes(const Value& value, std::string* error);
};

} // namespace platform

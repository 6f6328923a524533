#pragma once

#include "platform/foundation/Value.h"

#include <optional>
#include <string>

namespace platform {

// Writes a value as an XML property list in one pass, as plistlib writes it
// (its header, tabs, <dict/> for an empty container, base64 in lines, reals as
// Python's repr: -0.0 keeps its sign, integers in decimal, dates in UTC whole
// seconds with four digits of year), but for a carriage return, written as a
// reference so that it reads back as itself. A date lands on the second that
// plistlib gives a binary list's date: its seconds taken to the microsecond
// (half a microsecond to the even one), the rest cut off. The rules of
// PropertyList.h hold, each refusal naming its key.
class XMLPropertyListWriter {
public:
    static std::optional<std::string> write(const Value& value, std::string* error);
};

} // namespace platform

#pragma once

#include "platform/foundation/Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Reads an XML property list with expat, the one parser that sees the text, and
// holds what it delivers to the rules of a property list (PropertyList.h says
// which) as it goes. The open containers are a stack, so no depth of the file
// reaches the call stack.
class XMLPropertyListReader {
public:
    static std::optional<Value> read(std::string_view text, std::string* error);
};

} // namespace platform

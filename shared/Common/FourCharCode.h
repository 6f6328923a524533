#pragma once

#include <cstdint>
#include <string>

// A four-character code (an audio component's type, subtype or manufacturer) as
// text: its bytes from the most to the least significant, decoded as Mac OS Roman
// into UTF-8. Always four characters; NUL and control bytes stay as they are.
std::string stringValue(std::uint32_t code);

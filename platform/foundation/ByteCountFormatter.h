#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Byte counts as a file browser shows them: decimal units (1 KB = 1000 bytes),
// whole kilobytes, one decimal for megabytes, two from gigabytes on, trailing
// zeros dropped: "Zero KB", "1 byte", "512 bytes", "4 KB", "1.2 MB", "3.25 GB".
class ByteCountFormatter {
public:
    static std::string fileString(std::int64_t byteCount);
};

} // namespace platform

#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// The refusals of scheduled events that console error lines said, added up:
// each such line ends in its count ("...: 3488 events.").
inline std::uint64_t scheduledRefusalsSaid(const std::vector<std::string>& errorLines) {
    std::uint64_t said = 0;
    for (const auto& line : errorLines) {
        if (line.find("Scheduled events are refused") == std::string::npos)
            continue;
        EXPECT_NE(line.find("Scheduled events are refused: the store is full"), std::string::npos) << line;
        said += std::stoull(line.substr(line.rfind(": ") + 2));
    }
    return said;
}

} // namespace test_support

#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <regex>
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

// What one console line said of scheduled events that landed after their time.
struct LateSaid {
    std::uint64_t events;
    std::uint64_t frames;  // the most any of them was late by
    bool operator==(const LateSaid&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const LateSaid& said) {
        return out << said.events << " events, up to " << said.frames << " frames late";
    }
};

// The lines of console error lines that say scheduled events landed late
// ("...: 7168 events, up to 3136 frames late."), in order.
inline std::vector<LateSaid> scheduledLateSaid(const std::vector<std::string>& errorLines) {
    static const std::regex said(R"(: (\d+) events?, up to (\d+) frames? late\.$)");
    std::vector<LateSaid> lines;
    for (const auto& line : errorLines) {
        if (line.find("Scheduled events landed late") == std::string::npos)
            continue;
        std::smatch match;
        if (!std::regex_search(line, match, said)) {
            ADD_FAILURE() << "no count in: " << line;
            continue;
        }
        lines.push_back({std::stoull(match[1]), std::stoull(match[2])});
    }
    return lines;
}

// The counts of the console error lines that say scheduled changes gave way to
// values due no earlier ("...: 48640 changes."), in order.
inline std::vector<std::uint64_t> scheduledReplacedSaid(const std::vector<std::string>& errorLines) {
    std::vector<std::uint64_t> counts;
    for (const auto& line : errorLines)
        if (line.find("Scheduled changes gave way") != std::string::npos)
            counts.push_back(std::stoull(line.substr(line.rfind(": ") + 2)));
    return counts;
}

} // namespace test_support

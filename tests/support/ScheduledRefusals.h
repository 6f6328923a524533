#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// What console error lines said of refused scheduled events, added up: each
// line names the room that ran out, or the message that was wrong, each with
// its count, and no reason it has none of ("...refused (the store's 32768 places were full: 3; its 512
// buffers for MIDI messages over 3 bytes were full: 88): 91 events.").
struct RefusalsSaid {
    std::uint64_t places = 0;     // the store was full
    std::uint64_t buffers = 0;    // the buffers of messages over three bytes were
    std::uint64_t malformed = 0;  // a MIDI message was empty or too long
    std::uint64_t total = 0;      // the lines' own totals
    std::uint64_t lines = 0;
    bool operator==(const RefusalsSaid&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const RefusalsSaid& said) {
        return out << said.places << " for places, " << said.buffers << " for buffers, " << said.malformed
                   << " malformed, " << said.total << " in all, in " << said.lines << " lines";
    }
};

inline RefusalsSaid scheduledRefusalReasonsSaid(const std::vector<std::string>& errorLines) {
    static const std::regex places(R"(the store's \d+ places were full: (\d+))");
    static const std::regex buffers(R"(its \d+ buffers for MIDI messages over 3 bytes were full: (\d+))");
    static const std::regex malformed(R"(a MIDI message was empty or longer than \d+ bytes: (\d+))");
    static const std::regex total(R"(: (\d+) events?\.$)");
    RefusalsSaid said;
    for (const auto& line : errorLines) {
        if (line.find("Scheduled events are refused") == std::string::npos)
            continue;
        ++said.lines;
        std::uint64_t named = 0;
        for (const auto& [pattern, count] : {std::pair{&places, &said.places}, std::pair{&buffers, &said.buffers},
                                             std::pair{&malformed, &said.malformed}}) {
            std::smatch match;
            if (std::regex_search(line, match, *pattern)) {
                EXPECT_NE(std::stoull(match[1]), 0u) << "a reason named with no refusal: " << line;
                *count += std::stoull(match[1]);
                named += std::stoull(match[1]);
            }
        }
        std::smatch match;
        if (!std::regex_search(line, match, total)) {
            ADD_FAILURE() << "no count in: " << line;
            continue;
        }
        said.total += std::stoull(match[1]);
        EXPECT_EQ(named, std::stoull(match[1])) << "the reasons do not add up to the count: " << line;
    }
    return said;
}

// The refusals of scheduled events that console error lines said, added up.
inline std::uint64_t scheduledRefusalsSaid(const std::vector<std::string>& errorLines) {
    return scheduledRefusalReasonsSaid(errorLines).total;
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

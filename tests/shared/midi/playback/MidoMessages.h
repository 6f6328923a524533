#pragma once

#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace mido_test {

// The messages python3-mido reads from a Standard MIDI File, one line each:
// "<file track> <absolute tick> <kind> <field=value ...>" (file track 0 is the
// tempo track, so sequence track n is file track n + 1). End-of-track markers
// and the header lines are left out.
inline std::vector<std::string> messagesOf(const std::filesystem::path& file) {
    const auto output = test_support::commandOutput("/usr/bin/python3 '" + std::string(KOV_SOURCE_DIR) +
                                                    "/tests/platform/midi/check_with_mido.py' dump '" +
                                                    file.string() + "' 2>&1");
    EXPECT_TRUE(output) << "mido could not read " << file;
    std::vector<std::string> messages;
    std::istringstream lines(output.value_or(""));
    for (std::string line; std::getline(lines, line);) {
        const bool header = line.starts_with("format ") || line.starts_with("ticks ") || line.starts_with("tracks ");
        if (!header && line.find(" end_of_track") == std::string::npos)
            messages.push_back(line);
    }
    return messages;
}

} // namespace mido_test

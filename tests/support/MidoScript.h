#pragma once

// Runs a python3-mido script of the test folders, the independent reader and
// writer of MIDI files that tests judge against. The executable that includes
// this defines KOV_SOURCE_DIR.

#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// The script's output lines; a failed test when it fails. `script` is relative
// to the source folder, `arguments` are quoted by the caller.
inline std::vector<std::string> runMidoScript(const std::string& script, const std::string& arguments) {
    const std::string command = std::string(kSystemPython) + " '" + std::string(KOV_SOURCE_DIR) + "/" + script + "' " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = pipe ? ::pclose(pipe) : -1;
    EXPECT_EQ(status, 0) << output;
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

} // namespace test_support

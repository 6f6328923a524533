#pragma once

#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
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

// Each system-exclusive message (its bytes from F0 to F7) and meta event (its
// data) mido reads from `file`, one line each: "<file track> <absolute tick>
// <kind> length=<bytes> equals <name>", where name is the key of the `expected`
// payload it equals byte for byte, or "nothing". Set-tempo and end-of-track
// events are left out.
inline std::vector<std::string> payloadsOf(const std::filesystem::path& file,
                                           const std::map<std::string, std::vector<std::uint8_t>>& expected) {
    std::string arguments = "payloads '" + file.string() + "'";
    for (const auto& [name, bytes] : expected) {
        const auto path = file.parent_path() / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        arguments += " '" + path.string() + "'";
    }
    const auto output = test_support::commandOutput("/usr/bin/python3 '" + std::string(KOV_SOURCE_DIR) +
                                                    "/tests/platform/midi/check_with_mido.py' " + arguments + " 2>&1");
    EXPECT_TRUE(output) << "mido could not read " << file;
    std::vector<std::string> lines;
    std::istringstream stream(output.value_or(""));
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// A system-exclusive message of `count` bytes, F0 and F7 included, whose data
// bytes run through every value below 0x80.
inline std::vector<std::uint8_t> longSysEx(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = std::uint8_t(i % 0x80);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

// `count` bytes of text, printable ASCII and Latin-1 letters in turn.
inline std::vector<std::uint8_t> longText(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = std::uint8_t(i % 2 ? 0x20 + i % 0x5F : 0xC0 + i % 0x40);
    return bytes;
}

} // namespace mido_test

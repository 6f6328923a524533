#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// Names from outside that a line must quote once, escaped and bounded, whatever
// they hold; what a line shows of each is worked out here byte by byte (the
// names are ASCII), not by the code under test.
struct HostileName {
    const char* what;
    std::string name;
};

// Names a file may have (one path component each).
inline std::vector<HostileName> hostileFileNames() {
    return {
        {"quotes and a parenthesis", "it's \"x\") fine"},
        {"a line feed and control bytes", "a\nforged line\x01\x1B[2J\x7F" "b"},
        {"a backslash escape written out", "not\\x27 a quote"},
    };
}

// A path of about `bytes` bytes below `folder`: folders of 200 bytes each, then a
// last component that makes up the rest. Made on disk with `make`.
inline std::filesystem::path longPath(const std::filesystem::path& folder, std::size_t bytes = 4000,
                                      bool make = false) {
    std::filesystem::path path = folder;
    while (path.string().size() + 201 < bytes) path /= std::string(200, 'd');
    if (make) std::filesystem::create_directories(path);
    const std::size_t rest = bytes > path.string().size() + 1 ? bytes - path.string().size() - 1 : 1;
    return path / std::string(rest, 'p');
}

// Paths below `folder` whose last component is each of the hostile names, and
// one long path of about `longBytes` bytes.
inline std::vector<std::filesystem::path> hostilePaths(const std::filesystem::path& folder,
                                                       std::size_t longBytes = 4000) {
    std::vector<std::filesystem::path> paths;
    for (const auto& hostile : hostileFileNames()) paths.push_back(folder / hostile.name);
    paths.push_back(longPath(folder, longBytes));
    return paths;
}

// A key of a property list of 1 MB.
inline std::string megabyteKey() { return "key " + std::string(1'000'000, 'k'); }

// Names a key or a text of a file may be: each hostile name and a key of 1 MB.
inline std::vector<std::string> hostileKeys() {
    std::vector<std::string> keys;
    for (const auto& hostile : hostileFileNames()) keys.push_back(hostile.name);
    keys.push_back(megabyteKey());
    return keys;
}

// What a line shows of `name` in `quote`s: a control byte, DEL, the backslash
// and either quote as "\xNN"; a name that shows longer than 256 bytes cut
// before the character that would pass them, ending in "…" inside the quotes,
// with its length said after them.
inline std::string shownQuoted(std::string_view name, char quote) {
    constexpr std::size_t most = 256;
    std::string shown;
    std::size_t at = 0;
    for (; at < name.size(); ++at) {
        const auto byte = static_cast<unsigned char>(name[at]);
        std::string character(1, char(byte));
        if (byte < 0x20 || byte == 0x7F || byte == '\\' || byte == '"' || byte == '\'') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(byte));
            character = escaped;
        }
        if (shown.size() + character.size() > most) break;
        shown += character;
    }
    const std::string q(1, quote);
    if (at == name.size()) return q + shown + q;
    return q + shown + "\u2026" + q + " (" + std::to_string(name.size()) + " bytes)";
}

// The line holds `name` quoted once (in either kind of quotes), and nothing of
// it raw: not the name itself where it holds a quote, a backslash or a control
// byte, no escape escaped again, no control byte anywhere and no more than
// `longest` bytes in all.
inline ::testing::AssertionResult quotesOnce(const std::string& line, std::string_view name,
                                             std::size_t longest = 1024) {
    const auto head = [&] { return line.substr(0, 600); };
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return ::testing::AssertionFailure() << "a control byte stands raw in: " << head();
    }
    if (line.size() > longest)
        return ::testing::AssertionFailure() << "a line of " << line.size() << " bytes: " << head();
    const bool plain = name.find_first_of("'\"\\\n\x01") == std::string_view::npos;
    if (!plain && line.find(name) != std::string::npos)
        return ::testing::AssertionFailure() << "the name stands raw in: " << head();
    if (name.find('\\') == std::string_view::npos && line.find("\\x5C") != std::string::npos)
        return ::testing::AssertionFailure() << "an escape is escaped again in: " << head();
    if (line.find(shownQuoted(name, '\'')) == std::string::npos &&
        line.find(shownQuoted(name, '"')) == std::string::npos)
        return ::testing::AssertionFailure() << "the name is not quoted once as " << shownQuoted(name, '\'')
                                             << " in: " << head();
    return ::testing::AssertionSuccess();
}

} // namespace test_support

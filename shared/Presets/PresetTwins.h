#pragma once

// Which preset files of one folder are listed, for the unit's lists and the
// preset browser alike: a file whose name no preset may have is left out, and of
// files whose names are one in Unicode's composed form (which name one preset)
// only the one a load reaches is listed.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace preset_twins {

using LeftOut = std::function<void(const std::filesystem::path& file, const std::string& why)>;

// The files, one for each name in composed form, in the order the names first
// come: the file named in that form (the one a save replaces), else the first.
// `leftOut` hears of every other file and why.
std::vector<std::filesystem::path> onePerName(const std::vector<std::filesystem::path>& files,
                                              const LeftOut& leftOut);

// The files whose names (without the extension) a preset may have
// (preset_name::refusal), one for each name as onePerName chooses. `leftOut`
// hears of every other file once, with the reason.
std::vector<std::filesystem::path> listed(const std::vector<std::filesystem::path>& files, const LeftOut& leftOut);

// A file's name as one line of text shows it: each byte of it that is no part of
// UTF-8 text, and each control character (a line feed would break the line), as
// "\xNN".
std::string shownName(const std::filesystem::path& file);

} // namespace preset_twins

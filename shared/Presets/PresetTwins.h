#pragma once

// Preset files of one folder whose names are one in Unicode's composed form
// name one preset; which of them a load reaches is chosen here, for the unit's
// lists and the preset browser alike.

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

} // namespace preset_twins

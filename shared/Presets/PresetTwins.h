#pragma once

// Which preset files of one folder are listed, for the unit's lists and the
// preset browser alike, by one rule for the file and its name: a file a load
// cannot read or whose name no preset may have is left out, and of files whose
// names are one in Unicode's composed form (which name one preset) only the one
// a load reaches is listed.

#include "platform/foundation/FileManager.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace preset_twins {

using LeftOut = std::function<void(const std::filesystem::path& file, const std::string& why)>;

// Why a load cannot read the file as `kind`, one sentence; nothing when it can: a
// regular file (links followed) of at most the kind's size, not empty, that this
// process may read. Found without opening the file, so a FIFO never blocks.
std::optional<std::string> unloadable(const std::filesystem::path& file,
                                      platform::FileKind kind = platform::FileKind::preset);

// The files, one for each name in composed form, in the order the names first
// come: the file named as a save names it (that form, ".aupreset"), else the
// first named in that form, else the first. `leftOut` hears of every other file
// and why, naming the file listed in its stead.
std::vector<std::filesystem::path> onePerName(const std::vector<std::filesystem::path>& files,
                                              const LeftOut& leftOut);

// The files a load takes, one for each name: of the others, `leftOut` hears once
// with the reason, first whether a load can read it (unloadable), then whether a
// preset may have its name (preset_name::refusal), then whether it is the twin
// onePerName passes over. A folder itself (not a link to one) is no file and is
// passed over without a word.
std::vector<std::filesystem::path> listed(const std::vector<std::filesystem::path>& files, const LeftOut& leftOut);

// "'<name>' is left out of the list: <why>": the name quoted, the reason as it stands.
std::string leftOutLine(const std::filesystem::path& file, const std::string& why);

// A file's name as a line or a reason names it: quoted, escaped and bounded.
std::string quotedName(const std::filesystem::path& file);

} // namespace preset_twins

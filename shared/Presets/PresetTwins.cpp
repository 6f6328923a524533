#include "shared/Presets/PresetTwins.h"

#include "shared/Presets/ConsoleValueText.h"
#include "shared/Presets/PresetName.h"

#include <algorithm>
#include <utility>

namespace preset_twins {

std::optional<std::string> unloadable(const std::filesystem::path& file, platform::FileKind kind) {
    std::string why;
    const auto size = platform::FileManager::defaultManager().readableSize(file, kind, &why);
    if (!size) return why + ".";
    if (*size == 0) return "it is empty.";
    return std::nullopt;
}

std::vector<std::filesystem::path> onePerName(const std::vector<std::filesystem::path>& files,
                                              const LeftOut& leftOut) {
    std::vector<std::filesystem::path> chosen;
    std::vector<std::string> names;  // composed, of `chosen`
    for (const auto& file : files) {
        const std::string name = file.stem().string();
        const std::string composed = preset_name::normalized(name);
        const auto twin = std::find(names.begin(), names.end(), composed);
        if (twin == names.end()) {
            chosen.push_back(file);
            names.push_back(composed);
            continue;
        }
        auto& kept = chosen[std::size_t(twin - names.begin())];
        const bool keptIsComposed = kept.stem().string() == composed;
        const auto other = keptIsComposed || name != composed ? file : std::exchange(kept, file);
        if (leftOut)
            leftOut(other, "its name is the same as that of '" + shownName(kept) +
                               "' in Unicode's composed form.");
    }
    return chosen;
}

std::vector<std::filesystem::path> listed(const std::vector<std::filesystem::path>& files, const LeftOut& leftOut) {
    const auto tell = [&leftOut](const std::filesystem::path& file, const std::string& why) {
        if (leftOut) leftOut(file, why);
    };
    std::vector<std::filesystem::path> named;
    for (const auto& file : files) {
        std::error_code code;
        if (std::filesystem::is_directory(std::filesystem::symlink_status(file, code))) continue;
        if (const auto why = unloadable(file)) {
            tell(file, *why);
        } else if (const auto refusal = preset_name::refusal(file.stem().string())) {
            tell(file, *refusal);
        } else {
            named.push_back(file);
        }
    }
    return onePerName(named, leftOut);
}

std::string leftOutLine(const std::filesystem::path& file, const std::string& why) {
    return "'" + shownName(file) + "' is left out of the list: " + shownText(why);
}

std::string shownName(const std::filesystem::path& file) { return shownText(file.filename().string()); }

} // namespace preset_twins

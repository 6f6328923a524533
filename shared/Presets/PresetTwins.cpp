#include "shared/Presets/PresetTwins.h"

#include "shared/Presets/PresetName.h"

#include <algorithm>
#include <utility>

namespace preset_twins {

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
    std::vector<std::filesystem::path> named;
    for (const auto& file : files) {
        if (const auto refusal = preset_name::refusal(file.stem().string())) {
            if (leftOut)
                leftOut(file, *refusal);
            continue;
        }
        named.push_back(file);
    }
    return onePerName(named, leftOut);
}

std::string shownName(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    std::string shown;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = preset_name::characterLength(std::string_view(name).substr(at));
        const auto lead = static_cast<unsigned char>(name[at]);
        if (length > 0 && lead >= 0x20 && lead != 0x7F) {
            shown += name.substr(at, length);
            at += length;
            continue;
        }
        static constexpr char digits[] = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(name[at++]);
        shown += std::string("\\x") + digits[byte >> 4] + digits[byte & 0x0F];
    }
    return shown;
}

} // namespace preset_twins

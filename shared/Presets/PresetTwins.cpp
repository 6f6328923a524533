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
            leftOut(other, "its name is the same as that of '" + kept.filename().string() +
                               "' in Unicode's composed form.");
    }
    return chosen;
}

} // namespace preset_twins

/*
 * Filters a folder's preset files down to those worth listing and words the reason for each one
 * dropped. listed() first discards what cannot be loaded or has a refused name, then hands the
 * rest to onePerName(), which settles files whose names are equal once composed. Reasons go out
 * through the caller's callback, which may be empty.
 */
#include "shared/Presets/PresetTwins.h"

#include "platform/foundation/Console.h"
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

namespace {

// How well a file stands for its name: written as a save writes it (the name in
// composed form, the extension as a save spells it), then named in composed form.
int standing(const std::filesystem::path& file, const std::string& composed) {
    // The comparison is by bytes, so a decomposed name scores 0 whatever its extension; a composed
    // one ending in ".AUPRESET" scores 1.
    if (file.stem().string() != composed) return 0;
    return file.extension() == ".aupreset" ? 2 : 1;
}

} // namespace

std::vector<std::filesystem::path> onePerName(const std::vector<std::filesystem::path>& files,
                                              const LeftOut& leftOut) {
    std::vector<std::filesystem::path> chosen;
    std::vector<std::string> names;  // composed, of `chosen`
    std::vector<std::size_t> nameOf;  // of each file, its index in `names`
    for (const auto& file : files) {
        const std::string composed = preset_name::normalized(file.stem().string());
        const auto twin = std::find(names.begin(), names.end(), composed);
        // For a new name this is the current size of `names`, the index it gets when added below.
        nameOf.push_back(std::size_t(twin - names.begin()));
        if (twin == names.end()) {
            chosen.push_back(file);
            names.push_back(composed);
        } else if (auto& kept = chosen[nameOf.back()]; standing(file, composed) > standing(kept, composed)) {
            // Replacing in place keeps the position of the name's first file. Only a strictly
            // better standing replaces, so of equals the earlier stays: standings 0, 2, 2 keep the
            // second file.
            kept = file;
        }
    }
    // Each twin named against the file that is listed in the end.
    for (std::size_t index = 0; index < files.size(); ++index) {
        const auto& file = files[index];
        const auto& kept = chosen[nameOf[index]];
        // A path given twice equals the kept one and is not reported.
        if (file == kept || !leftOut) continue;
        // Equal stems mean that only the extensions differ; otherwise the reason mentions the
        // composed form, as the two names may look identical.
        const bool sameName = file.stem() == kept.stem();
        leftOut(file, "its name is the same as that of " + quotedName(kept) +
                          (sameName ? "" : " in Unicode's composed form") + ".");
    }
    return chosen;
}

std::vector<std::filesystem::path> listed(const std::vector<std::filesystem::path>& files, const LeftOut& leftOut) {
    const auto tell = [&leftOut](const std::filesystem::path& file, const std::string& why) {
        // Calling an empty std::function throws, hence the test.
        if (leftOut) leftOut(file, why);
    };
    std::vector<std::filesystem::path> named;
    for (const auto& file : files) {
        std::error_code code;
        // symlink_status does not follow links, so a link to a folder goes on to the checks below.
        // So does a file whose status cannot be had, as the error goes into `code` instead of
        // being thrown.
        if (std::filesystem::is_directory(std::filesystem::symlink_status(file, code))) continue;
        if (const auto why = unloadable(file)) {
            tell(file, *why);
        } else if (const auto refusal = preset_name::refusal(file.stem().string())) {
            tell(file, *refusal);
        } else {
            named.push_back(file);
        }
    }
    // Twins are compared only among files that passed, so an unreadable file cannot displace a
    // readable one of the same name.
    return onePerName(named, leftOut);
}

std::string leftOutLine(const std::filesystem::path& file, const std::string& why) {
    return quotedName(file) + " is left out of the list: " + why;
}

std::string quotedName(const std::filesystem::path& file) {
    return platform::Console::quoted(file.filename().string(), '\'');
}

} // namespace preset_twins

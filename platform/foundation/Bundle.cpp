/*
 * Answers where the program and its resources lie, asking StandardPaths at each call and keeping
 * nothing, so the shared instance carries no state. The resource lookup only tests that something
 * is there and opens nothing. What can't be found comes back as an empty optional, string or list.
 */
#include "platform/foundation/Bundle.h"

#include <unistd.h>

#include "platform/foundation/StandardPaths.h"

#include <algorithm>
#include <system_error>

namespace platform {

const Bundle& Bundle::mainBundle() {
    static const Bundle bundle;
    return bundle;
}

std::optional<URL> Bundle::bundleURL() const {
    auto executable = StandardPaths::executablePath();
    if (!executable) return std::nullopt;
    return executable->parent_path();
}

std::optional<URL> Bundle::resourceURL() const { return StandardPaths::resourcesDirectory(); }

std::optional<URL> Bundle::executableURL() const { return StandardPaths::executablePath(); }

std::optional<URL> Bundle::URLForResource(std::string_view name, std::string_view extension) const {
    const auto folder = resourceURL();
    if (!folder || name.empty() || name.find('/') != std::string_view::npos || extension.find('/') != std::string_view::npos)
        return std::nullopt;
    // The dot comes only with an extension: "icon" and "png" give icon.png, "icon" and "" give
    // icon.
    URL candidate = *folder / (std::string(name) + (extension.empty() ? "" : "." + std::string(extension)));
    // Whatever is at the name is the resource: a folder or a FIFO there is refused
    // for what it is by whoever opens it, never reported as missing.
    std::error_code code;
    // symlink_status doesn't follow a link, so one whose target is gone still counts as present.
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, code)))
        return std::nullopt;
    return candidate;
}

std::string Bundle::processName() {
    const auto executable = StandardPaths::executablePath();
    return executable ? executable->filename().string() : std::string();
}

int Bundle::processIdentifier() { return static_cast<int>(::getpid()); }

std::vector<URL> Bundle::pathsForResources(std::string_view type, const URL& directory) {
    std::vector<URL> paths;
    // path::extension() keeps its dot, so the type needs one to compare equal.
    const std::string extension = "." + std::string(type);
    std::error_code code;
    std::filesystem::directory_iterator entries(directory, code);
    // A folder that can't be opened gives an empty list; an error on the way ends the walk with
    // the paths found so far.
    for (const std::filesystem::directory_iterator end; !code && entries != end; entries.increment(code)) {
        if (entries->path().extension() == extension && entries->is_regular_file(code)) paths.push_back(entries->path());
    }
    // Directory iteration has no specified order; sorting makes the result repeatable.
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace platform

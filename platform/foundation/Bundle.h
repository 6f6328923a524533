#pragma once

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The program's locations as a bundle: the folder of the executable and the
// resources folder (StandardPaths). What a Linux program has no counterpart
// for gives nothing.
class Bundle {
public:
    static const Bundle& mainBundle();

    std::optional<URL> bundleURL() const;
    std::optional<URL> resourceURL() const;  // read afresh on every call
    std::optional<URL> executableURL() const;

    std::optional<std::string> bundleIdentifier() const { return std::nullopt; }
    std::optional<std::string> principalClassName() const { return std::nullopt; }
    std::optional<Value::Dictionary> infoDictionary() const { return std::nullopt; }
    std::optional<URL> privateFrameworksURL() const { return std::nullopt; }
    std::optional<URL> sharedFrameworksURL() const { return std::nullopt; }
    std::optional<URL> builtInPlugInsURL() const { return std::nullopt; }
    std::optional<URL> sharedSupportURL() const { return std::nullopt; }
    std::optional<URL> appStoreReceiptURL() const { return std::nullopt; }

    // `name`.`extension` in the resource folder, if anything is there; whoever opens
    // it finds out whether it is a file.
    std::optional<URL> URLForResource(std::string_view name, std::string_view extension) const;
    // The running process: its executable's file name and its id.
    static std::string processName();
    static int processIdentifier();

    // The files directly in `directory` whose extension is `type` (without the
    // dot, case as given), as full paths, sorted.
    static std::vector<URL> pathsForResources(std::string_view type, const URL& directory);
};

} // namespace platform

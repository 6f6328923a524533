/*
 * Works out folder paths from environment variables, the password database and the running
 * executable's link. A folder's own override, where it has one, is returned as it stands;
 * otherwise the application's folder name is joined to an XDG base, or the resources folder is
 * placed beside the executable. Nothing is cached, and an empty optional means that no base was
 * found or that a group identifier was refused.
 */
#include "platform/foundation/StandardPaths.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace platform {

namespace {

// An empty variable counts as unset, so the caller goes on to its fallback.
std::optional<URL> environmentFolder(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return URL(value);
}

// An XDG base folder: the variable when it holds an absolute path, else the default below home.
std::optional<URL> xdgFolder(const char* name, const char* defaultBelowHome) {
    if (auto folder = environmentFolder(name); folder && folder->is_absolute()) return folder;
    auto home = StandardPaths::homeDirectory();
    if (!home) return std::nullopt;
    return *home / defaultBelowHome;
}

std::optional<URL> applicationFolder(const char* xdgName, const char* defaultBelowHome) {
    auto base = xdgFolder(xdgName, defaultBelowHome);
    if (!base) return std::nullopt;
    return *base / StandardPaths::applicationFolderName;
}

// Keeps a joined name to one level below its parent: "a/b" and ".." are refused, while "a.b"
// passes. A NUL would cut the name short in system calls.
bool isPlainComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

} // namespace

std::optional<URL> StandardPaths::homeDirectory() {
    if (auto home = environmentFolder("HOME")) return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r puts the strings of the entry in this buffer, so the path has to be copied into a
    // URL before returning. An entry too long for the buffer makes the call fail and gives no
    // folder.
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return URL(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<URL> StandardPaths::executablePath() {
    std::error_code code;
    auto path = std::filesystem::read_symlink("/proc/self/exe", code);
    if (code || path.empty()) return std::nullopt;
    return path;
}

std::optional<URL> StandardPaths::documentsDirectory() {
    if (auto folder = environmentFolder("KOV_DOCUMENTS_DIR")) return folder;
    auto application = applicationFolder("XDG_DATA_HOME", ".local/share");
    if (!application) return std::nullopt;
    return *application / "Documents";
}

std::optional<URL> StandardPaths::applicationGroupContainer(std::string_view identifier) {
    // Checked before the override, so a bad identifier gives no folder even when KOV_APP_GROUP_DIR
    // is set.
    if (!isPlainComponent(identifier)) return std::nullopt;
    if (auto folder = environmentFolder("KOV_APP_GROUP_DIR")) return folder;
    auto application = applicationFolder("XDG_DATA_HOME", ".local/share");
    if (!application) return std::nullopt;
    return *application / "AppGroups" / std::string(identifier);
}

std::optional<URL> StandardPaths::preferencesDirectory() {
    if (auto folder = environmentFolder("KOV_PREFERENCES_DIR")) return folder;
    return applicationFolder("XDG_CONFIG_HOME", ".config");
}

std::optional<URL> StandardPaths::resourcesDirectory() {
    if (auto folder = environmentFolder("KOV_RESOURCES_DIR")) return folder;
    auto executable = executablePath();
    if (!executable) return std::nullopt;
    return executable->parent_path() / "resources";
}

std::optional<URL> StandardPaths::cachesDirectory() { return applicationFolder("XDG_CACHE_HOME", ".cache"); }

std::optional<URL> StandardPaths::applicationSupportDirectory() {
    return applicationFolder("XDG_DATA_HOME", ".local/share");
}

} // namespace platform

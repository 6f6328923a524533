#pragma once

#include "platform/foundation/FileManager.h"

#include <optional>
#include <string_view>

namespace platform {

// The standard folders of the system, under the XDG base folders:
//
//   documents       $XDG_DATA_HOME/kov-qz-flanger/Documents               KOV_DOCUMENTS_DIR
//   app group       $XDG_DATA_HOME/kov-qz-flanger/AppGroups/<identifier>  KOV_APP_GROUP_DIR
//   preferences     $XDG_CONFIG_HOME/kov-qz-flanger                       KOV_PREFERENCES_DIR
//   resources       <folder of the executable>/resources                  KOV_RESOURCES_DIR
//   caches          $XDG_CACHE_HOME/kov-qz-flanger
//   app support     $XDG_DATA_HOME/kov-qz-flanger
//
// XDG_DATA_HOME defaults to ~/.local/share, XDG_CONFIG_HOME to ~/.config and
// XDG_CACHE_HOME to ~/.cache
// (relative values are ignored, as the XDG rules say). Each folder can be
// redirected by the environment variable beside it, which tests use to stay in
// temporary folders; the variables are read on every call. The folders are
// named, not created: callers create what they write into.
class StandardPaths {
public:
    static constexpr std::string_view applicationFolderName = "kov-qz-flanger";
    static constexpr std::string_view applicationGroupIdentifier = "group.com.brenmoral.audio";

    static std::optional<URL> documentsDirectory();
    // KOV_APP_GROUP_DIR names the container itself, whatever the identifier.
    // Identifiers that are not a plain file-name component give no folder.
    static std::optional<URL> applicationGroupContainer(std::string_view identifier = applicationGroupIdentifier);
    static std::optional<URL> preferencesDirectory();
    static std::optional<URL> resourcesDirectory();
    static std::optional<URL> cachesDirectory();
    static std::optional<URL> applicationSupportDirectory();

    // $HOME, or the password database's home folder when HOME is unset.
    static std::optional<URL> homeDirectory();
    // The running executable (/proc/self/exe).
    static std::optional<URL> executablePath();
};

} // namespace platform

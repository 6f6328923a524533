#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// File URLs are plain file-system paths throughout the platform layer.
using URL = std::filesystem::path;

// The file manager over std::filesystem. Nothing here throws: a failing call
// returns false or an empty optional and, when `error` is given, stores a
// readable description of what failed and why (the operation, the path and the
// system's reason), as "Could not create the folder \"/a/b\": Not a directory".
class FileManager {
public:
    static const FileManager& defaultManager();

    // True when something exists at the path (symbolic links are followed);
    // `isDirectory` tells whether it is a folder.
    bool fileExists(const URL& path, bool* isDirectory = nullptr) const;

    // With intermediate folders an existing folder is success; without, the
    // parent must exist and the folder must not.
    bool createDirectory(const URL& path, bool withIntermediateDirectories, std::string* error = nullptr) const;

    // The entries of a folder (hidden ones included) as full paths, sorted by name.
    std::optional<std::vector<URL>> contentsOfDirectory(const URL& path, std::string* error = nullptr) const;

    // Removes a file, a symbolic link or a whole folder tree; a missing item is an error.
    bool removeItem(const URL& path, std::string* error = nullptr) const;
    // Moves or renames, across file systems too; the destination must not exist.
    bool moveItem(const URL& from, const URL& to, std::string* error = nullptr) const;
    // Copies a file or a folder tree; the destination must not exist.
    bool copyItem(const URL& from, const URL& to, std::string* error = nullptr) const;

    std::optional<std::vector<std::uint8_t>> readBytes(const URL& path, std::string* error = nullptr) const;

    // Replaces the file atomically: the bytes go to a temporary file in the same
    // folder, which is flushed to disk and renamed over the old one. On failure the
    // old file is untouched and the temporary file removed. A symbolic link at the
    // path is followed, so the link survives; an existing file keeps its permissions.
    bool writeBytes(const URL& path, std::span<const std::uint8_t> bytes, std::string* error = nullptr) const;
};

} // namespace platform

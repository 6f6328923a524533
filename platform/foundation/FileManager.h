#pragma once

#include "platform/foundation/Value.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// File URLs are plain file-system paths throughout the platform layer.
using URL = std::filesystem::path;

class DirectoryEnumerator;
class FileManager;

// The keys of an item's attribute dictionary (attributesOfItem).
inline constexpr const char* NSFileType = "NSFileType";
inline constexpr const char* NSFileSize = "NSFileSize";
inline constexpr const char* NSFileModificationDate = "NSFileModificationDate";
inline constexpr const char* NSFileCreationDate = "NSFileCreationDate";
inline constexpr const char* NSFilePosixPermissions = "NSFilePosixPermissions";
inline constexpr const char* NSFileReferenceCount = "NSFileReferenceCount";
inline constexpr const char* NSFileOwnerAccountID = "NSFileOwnerAccountID";
inline constexpr const char* NSFileGroupOwnerAccountID = "NSFileGroupOwnerAccountID";
inline constexpr const char* NSFileSystemNumber = "NSFileSystemNumber";
inline constexpr const char* NSFileSystemFileNumber = "NSFileSystemFileNumber";

// The kinds of file the program reads for its user, each with the largest size it
// takes: far above any real file of the kind, far below what would exhaust memory.
enum class FileKind { document, preset, fullState, text, midiFile, audioFile, soundFont };

std::uint64_t maximumFileSize(FileKind kind);
const char* fileKindName(FileKind kind);

// Asked by a file manager before it copies, moves, links or removes an item; a
// "no" makes the operation do nothing and report success, as a skipped item.
class FileManagerDelegate {
public:
    virtual ~FileManagerDelegate() = default;
    virtual bool shouldCopyItem(const FileManager&, const URL& from, const URL& to) = 0;
    virtual bool shouldMoveItem(const FileManager&, const URL& from, const URL& to) = 0;
    virtual bool shouldLinkItem(const FileManager&, const URL& from, const URL& to) = 0;
    virtual bool shouldRemoveItem(const FileManager&, const URL& path) = 0;
};

// The folders that urls(for:) knows, with the platform's numbers.
enum class SearchPathDirectory : int {
    applications = 1,
    demoApplications = 2,
    developerApplications = 3,
    adminApplications = 4,
    library = 5,
    developer = 6,
    users = 7,
    documentation = 8,
    documents = 9,
    coreServices = 10,
    autosavedInformation = 11,
    desktop = 12,
    caches = 13,
    applicationSupport = 14,
    downloads = 15,
    inputMethods = 16,
    movies = 17,
    music = 18,
    pictures = 19,
    printerDescriptions = 20,
    sharedPublic = 21,
    preferencePanes = 22,
    itemReplacement = 99,
    allApplications = 100,
    allLibraries = 101,
};

// The file manager over std::filesystem. Nothing here throws: a failing call
// returns false or an empty optional and, when `error` is given, stores a
// readable description of what failed and why (the operation, the path and the
// system's reason), as "Could not create the folder \"/a/b\": Not a directory".
//
// Relative paths are taken from the manager's current directory. That is the
// process's until changeCurrentDirectoryPath() gives the manager one of its own;
// the process's current directory is never changed.
class FileManager {
public:
    static const FileManager& defaultManager();

    FileManager() = default;
    FileManager(const FileManager&) = delete;
    FileManager& operator=(const FileManager&) = delete;

    // Not owned; asked before copy, move, link and remove.
    FileManagerDelegate* delegate = nullptr;

    // True when the path names a folder this process may enter; it then becomes
    // the manager's current directory, with symbolic links resolved.
    bool changeCurrentDirectoryPath(const URL& path);
    URL currentDirectoryPath() const;
    URL temporaryDirectory() const;

    // True when something exists at the path (symbolic links are followed);
    // `isDirectory` tells whether it is a folder.
    bool fileExists(const URL& path, bool* isDirectory = nullptr) const;

    // With intermediate folders an existing folder is success; without, the
    // parent must exist and the folder must not.
    bool createDirectory(const URL& path, bool withIntermediateDirectories, std::string* error = nullptr) const;

    // The entries of a folder (hidden ones included) as full paths, sorted by name.
    std::optional<std::vector<URL>> contentsOfDirectory(const URL& path, std::string* error = nullptr) const;

    // Access for this process (access(2)); links are followed.
    bool isReadableFile(const URL& path) const;
    bool isWritableFile(const URL& path) const;
    bool isExecutableFile(const URL& path) const;
    // The item (a link itself, not its target) may be removed: its folder is
    // writable and searchable and, in a sticky folder, owned by this user.
    bool isDeletableFile(const URL& path) const;

    // The item's attributes (of a link itself): type, size, dates, permissions,
    // owners, link count, file-system and file number. The creation date is the
    // birth time where the file system keeps one, else the modification date.
    std::optional<Value::Dictionary> attributesOfItem(const URL& path, std::string* error = nullptr) const;

    // The names in a folder (one level, hidden ones included), sorted.
    std::optional<std::vector<std::string>> contentsOfDirectoryNames(const URL& path, std::string* error = nullptr) const;
    // The relative paths of everything below a folder, in the deep enumerator's order.
    std::optional<std::vector<std::string>> subpathsOfDirectory(const URL& path, std::string* error = nullptr) const;
    // A deep enumerator for the folder; nullptr when it cannot be read.
    std::unique_ptr<DirectoryEnumerator> enumerator(const URL& path, std::string* error = nullptr) const;

    // The folders of a kind this system has (documents, caches, application
    // support); an empty list for the others.
    std::vector<URL> urls(SearchPathDirectory directory) const;

    // A text file as UTF-8: a byte-order mark decides the encoding, else UTF-8
    // when the bytes are valid UTF-8, else Latin-1. Read as readBytes reads.
    std::optional<std::string> readText(const URL& path, FileKind kind, std::string* error = nullptr) const;
    std::optional<std::string> readText(const URL& path, std::string* error = nullptr) const {
        return readText(path, FileKind::document, error);
    }

    // A hard link at `to` to the item at `from`.
    bool linkItem(const URL& from, const URL& to, std::string* error = nullptr) const;

    // Removes a file, a symbolic link or a whole folder tree; a missing item is an error.
    bool removeItem(const URL& path, std::string* error = nullptr) const;
    // Moves or renames, across file systems too; the destination must not exist.
    bool moveItem(const URL& from, const URL& to, std::string* error = nullptr) const;
    // Copies a file or a folder tree; the destination must not exist.
    bool copyItem(const URL& from, const URL& to, std::string* error = nullptr) const;

    // The one way the program reads a file. Only a regular file of at most the kind's
    // size is read; a FIFO, a device, a folder or a link loop is refused at once,
    // since the file is opened without blocking and checked before a byte is read.
    // Nothing throws: a failure, running out of memory included, gives an empty
    // optional and an error line naming the file and the reason.
    std::optional<std::vector<std::uint8_t>> readBytes(const URL& path, FileKind kind,
                                                       std::string* error = nullptr) const;
    std::optional<std::vector<std::uint8_t>> readBytes(const URL& path, std::string* error = nullptr) const {
        return readBytes(path, FileKind::document, error);
    }
    // The size of a file readBytes would read as `kind`, found without opening it
    // (so a FIFO never blocks): a regular file, links followed, of at most the
    // kind's size, that this process may read. Nothing, with the reason, otherwise.
    std::optional<std::uint64_t> readableSize(const URL& path, FileKind kind, std::string* error = nullptr) const;
    // The same checks for a library that reads the file itself: an open descriptor,
    // blocking again, which the caller closes; -1 on failure.
    int openForReading(const URL& path, FileKind kind, std::string* error = nullptr) const;

    // What writeBytes does with a symbolic link at the path.
    enum class LinkAtPath {
        follow,  // the target is replaced and the link survives
        refuse,  // nothing is written; a link made meanwhile is replaced, never written through
    };
    // Replaces the file atomically: the bytes go to a temporary file in the same
    // folder, which is flushed to disk and renamed over the old one. On failure the
    // old file is untouched and the temporary file removed. An existing file keeps
    // its permissions.
    bool writeBytes(const URL& path, std::span<const std::uint8_t> bytes, std::string* error = nullptr,
                    LinkAtPath link = LinkAtPath::follow) const;
    // How much longer the temporary file's name may be than the file's: ".", then
    // ".tmp-", the process number, "-" and a counter.
    static constexpr std::size_t temporaryNameExtra =
        1 + 5 + (std::numeric_limits<int>::digits10 + 1) + 1 + (std::numeric_limits<unsigned>::digits10 + 1);
    // What a file's name says of it as a temporary file of writeBytes: none; one
    // whose writer still runs (a write under way); or one a writer that died while
    // it wrote left behind for good.
    enum class TemporaryFile { none, beingWritten, leftOver };
    static TemporaryFile temporaryFile(std::string_view name);

    // The path as the manager reads it: relative paths below its current directory.
    URL resolved(const URL& path) const;

private:
    std::optional<URL> currentDirectory_;
};

} // namespace platform

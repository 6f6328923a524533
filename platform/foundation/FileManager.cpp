/*
 * Does file work on paths that may be relative to a current directory the manager keeps for
 * itself. Operations that report a reason build it in fail(), which names the action, the quoted
 * path and the cause. Reading goes from openForReading, which checks the opened file's type and
 * size, to readBytes and on to readText. Writing fills a temporary file beside the target and
 * renames it into place, and temporaryFile recognizes the names this leaves behind. Link, copy,
 * move and remove check the paths first, then ask the delegate, then act.
 */
#include "platform/foundation/FileManager.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/DirectoryEnumerator.h"
#include "platform/foundation/StandardPaths.h"

#include <QByteArray>
#include <QStringConverter>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;

namespace {

// The result is false in every case, so a bool operation can end with "return fail(...)". A null
// error pointer just drops the text.
bool fail(std::string* error, std::string_view what, const URL& path, const std::string& reason) {
    if (error != nullptr) {
        // The path comes from outside: quoted, escaped and bounded once, here, so
        // that every line and alert can carry the reason as it stands.
        *error = std::string(what) + " " + Console::quoted(path.string(), '"') + ": " + reason;
    }
    return false;
}

bool fail(std::string* error, std::string_view what, const URL& path, int errorNumber) {
    return fail(error, what, path, std::generic_category().message(errorNumber));
}

bool fail(std::string* error, std::string_view what, const URL& path, const std::error_code& code) {
    return fail(error, what, path, code.message());
}

// Looks at the entry itself, so a dangling symbolic link counts as present. A path that cannot be
// looked up for lack of permission counts as absent.
bool existsWithoutFollowing(const URL& path) {
    std::error_code code;
    return fs::exists(fs::symlink_status(path, code));
}

// Writes everything, retrying short writes and interruptions.
bool writeAll(int descriptor, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // Each round goes on where the last one stopped: if 4 of 10 bytes were taken, the next
        // call offers the 6 from offset 4. After a failure errno still holds the cause, which
        // writeBytes reports.
        const ssize_t result = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (result < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(result);
    }
    return true;
}

const char* fileType(mode_t mode) {
    if (S_ISDIR(mode)) return "NSFileTypeDirectory";
    if (S_ISREG(mode)) return "NSFileTypeRegular";
    if (S_ISLNK(mode)) return "NSFileTypeSymbolicLink";
    if (S_ISCHR(mode)) return "NSFileTypeCharacterSpecial";
    if (S_ISBLK(mode)) return "NSFileTypeBlockSpecial";
    if (S_ISSOCK(mode)) return "NSFileTypeSocket";
    return "NSFileTypeUnknown";
}

const char* specialFileType(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "an unknown kind of file";
}

// Whole multiples of 1024 MiB are given in GiB: 2048 MiB reads "2 GiB" and 64 MiB stays "64 MiB".
// Anything below a full MiB is dropped, which loses nothing for the limits in maximumFileSize.
std::string byteCount(std::uint64_t bytes) {
    constexpr std::uint64_t mebibyte = 1ull << 20;
    if (bytes % (1024 * mebibyte) == 0) return std::to_string(bytes / (1024 * mebibyte)) + " GiB";
    return std::to_string(bytes / mebibyte) + " MiB";
}

// Gives, for example, "Larger than the 2 GiB an audio file may have" or "Larger than the 64 MiB a
// preset file may have". The article goes by the first letter, so a kind's name must not be empty.
std::string tooLarge(FileKind kind) {
    const std::string_view name = fileKindName(kind);
    const bool vowel = std::string_view("aeiou").find(name.front()) != std::string_view::npos;
    return std::string("Larger than the ") + byteCount(maximumFileSize(kind)) + (vowel ? " an " : " a ") +
           std::string(name) + " may have";
}

// Why a file of this status is not one the program reads as `kind`; empty when it is.
std::string refusalFor(const struct stat& info, FileKind kind) {
    // The type is settled before the size, because st_size is a byte length to compare only for a
    // regular file. A file of exactly the maximum size is accepted.
    if (S_ISDIR(info.st_mode)) return std::generic_category().message(EISDIR);
    if (!S_ISREG(info.st_mode)) return std::string("Not a regular file (") + specialFileType(info.st_mode) + ")";
    if (static_cast<std::uint64_t>(info.st_size) > maximumFileSize(kind)) return tooLarge(kind);
    return {};
}

Date dateOf(const struct statx_timestamp& time) {
    // The sum is a double, which near 1.7 billion seconds moves in steps of about 0.24
    // microseconds, so single nanoseconds do not survive.
    return Date::fromUnixTime(static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9);
}

} // namespace

std::uint64_t maximumFileSize(FileKind kind) {
    constexpr std::uint64_t mebibyte = 1ull << 20;
    // There is no default label, so a compiler can warn when a new kind is not handled. The
    // document kind leaves the switch and gets the general limit after it.
    switch (kind) {
    case FileKind::preset:
    case FileKind::fullState: return 64 * mebibyte;
    case FileKind::text: return 16 * mebibyte;
    case FileKind::midiFile: return 64 * mebibyte;
    case FileKind::audioFile: return 2048 * mebibyte;
    case FileKind::soundFont: return 4096 * mebibyte;
    case FileKind::document: break;
    }
    return 256 * mebibyte;
}

const char* fileKindName(FileKind kind) {
    switch (kind) {
    case FileKind::preset: return "preset file";
    case FileKind::fullState: return "full-state file";
    case FileKind::text: return "text file";
    case FileKind::midiFile: return "MIDI file";
    case FileKind::audioFile: return "audio file";
    case FileKind::soundFont: return "sound font";
    case FileKind::document: break;
    }
    return "file";
}

URL FileManager::resolved(const URL& path) const {
    // Without a directory of its own the manager leaves a relative path as it is, and the system
    // calls then take it from the process's working directory.
    if (path.is_absolute() || !currentDirectory_) return path;
    return *currentDirectory_ / path;
}

// Changes only this manager's directory, not the process's. Search permission is required because
// later paths are looked up through the folder. Links are resolved now, so redirecting one later
// does not move the manager, and any failure keeps the previous directory.
bool FileManager::changeCurrentDirectoryPath(const URL& requested) {
    const URL path = resolved(requested);
    std::error_code code;
    if (path.empty() || !fs::is_directory(path, code) || ::access(path.c_str(), X_OK) != 0) return false;
    URL canonical = fs::canonical(path, code);
    if (code) return false;
    currentDirectory_ = std::move(canonical);
    return true;
}

URL FileManager::currentDirectoryPath() const {
    if (currentDirectory_) return *currentDirectory_;
    std::error_code code;
    URL process = fs::current_path(code);
    return code ? URL() : process;
}

URL FileManager::temporaryDirectory() const {
    std::error_code code;
    URL folder = fs::temp_directory_path(code);
    // When the system names no usable temporary folder, the answer is /tmp without a check that it
    // exists.
    return code ? URL("/tmp") : folder;
}

// access() follows links and judges by the real user and group, so these three tests speak of a
// link's target and not of the link.
bool FileManager::isReadableFile(const URL& path) const { return ::access(resolved(path).c_str(), R_OK) == 0; }

bool FileManager::isWritableFile(const URL& path) const { return ::access(resolved(path).c_str(), W_OK) == 0; }

bool FileManager::isExecutableFile(const URL& path) const { return ::access(resolved(path).c_str(), X_OK) == 0; }

// Removing an entry changes its folder, so the folder's permissions decide and the item's own mode
// plays no part. A path with a trailing slash has no file name and answers false.
bool FileManager::isDeletableFile(const URL& requested) const {
    const URL path = resolved(requested).lexically_normal();
    struct stat item {};
    if (!path.has_filename() || ::lstat(path.c_str(), &item) != 0) return false;
    // A bare name such as "a.txt" has no parent path, so its folder is ".".
    const URL folder = path.has_parent_path() ? path.parent_path() : URL(".");
    struct stat parent {};
    if (::stat(folder.c_str(), &parent) != 0 || ::access(folder.c_str(), W_OK | X_OK) != 0) return false;
    // With the sticky bit, as is usual on /tmp, write permission alone is not enough: the user
    // must also own the item or the folder, or be root.
    if ((parent.st_mode & S_ISVTX) == 0) return true;
    const uid_t user = ::geteuid();
    return user == 0 || user == item.st_uid || user == parent.st_uid;
}

std::optional<Value::Dictionary> FileManager::attributesOfItem(const URL& requested, std::string* error) const {
    const URL path = resolved(requested);
    struct statx info {};
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    // A link is described itself and not its target. statx is used because plain stat has no
    // creation time.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, mask, &info) != 0) {
        fail(error, "Could not read the attributes of", path, errno);
        return std::nullopt;
    }
    // Also stands in for the creation date: a file system that records none leaves STATX_BTIME out
    // of the returned mask.
    const Date modified = dateOf(info.stx_mtime);
    return Value::Dictionary{
        {NSFileType, Value(fileType(info.stx_mode))},
        {NSFileSize, Value(static_cast<std::int64_t>(info.stx_size))},
        {NSFileModificationDate, Value(modified)},
        {NSFileCreationDate, Value((info.stx_mask & STATX_BTIME) != 0 ? dateOf(info.stx_btime) : modified)},
        {NSFilePosixPermissions, Value(static_cast<std::int64_t>(info.stx_mode & 07777))},
        {NSFileReferenceCount, Value(static_cast<std::int64_t>(info.stx_nlink))},
        {NSFileOwnerAccountID, Value(static_cast<std::int64_t>(info.stx_uid))},
        {NSFileGroupOwnerAccountID, Value(static_cast<std::int64_t>(info.stx_gid))},
        {NSFileSystemNumber, Value(static_cast<std::int64_t>(makedev(info.stx_dev_major, info.stx_dev_minor)))},
        {NSFileSystemFileNumber, Value(static_cast<std::int64_t>(info.stx_ino))},
    };
}

// The full paths come sorted and share one folder, so the names come out in order as well.
std::optional<std::vector<std::string>> FileManager::contentsOfDirectoryNames(const URL& path, std::string* error) const {
    auto contents = contentsOfDirectory(path, error);
    if (!contents) return std::nullopt;
    std::vector<std::string> names;
    names.reserve(contents->size());
    for (const auto& item : *contents) names.push_back(item.filename().string());
    return names;
}

// The top folder is read right here, so an unreadable one fails with a reason, whereas the walk
// itself silently passes over folders it cannot read further down.
std::unique_ptr<DirectoryEnumerator> FileManager::enumerator(const URL& requested, std::string* error) const {
    const URL path = resolved(requested);
    auto names = contentsOfDirectoryNames(path, error);
    if (!names) return nullptr;
    auto attributes = attributesOfItem(path, error);
    if (!attributes) return nullptr;
    return std::make_unique<DirectoryEnumerator>(path, std::move(*names), std::move(*attributes));
}

std::optional<std::vector<std::string>> FileManager::subpathsOfDirectory(const URL& path, std::string* error) const {
    auto walk = enumerator(path, error);
    if (!walk) return std::nullopt;
    std::vector<std::string> paths;
    while (auto next = walk->nextObject()) paths.push_back(std::move(*next));
    return paths;
}

std::vector<URL> FileManager::urls(SearchPathDirectory directory) const {
    std::optional<URL> folder;
    switch (directory) {
    case SearchPathDirectory::documents: folder = StandardPaths::documentsDirectory(); break;
    case SearchPathDirectory::caches: folder = StandardPaths::cachesDirectory(); break;
    case SearchPathDirectory::applicationSupport: folder = StandardPaths::applicationSupportDirectory(); break;
    default: break;
    }
    // A folder that StandardPaths does not know and a directory with no case above both give an
    // empty list.
    return folder ? std::vector<URL>{*folder} : std::vector<URL>{};
}

// Tries encodings from the most to the least certain: a byte order mark, then UTF-8, then Latin-1.
std::optional<std::string> FileManager::readText(const URL& path, FileKind kind, std::string* error) const {
    const auto bytes = readBytes(path, kind, error);
    if (!bytes) return std::nullopt;
    const QByteArray data(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
    const auto decode = [&](QStringConverter::Encoding encoding) -> std::optional<std::string> {
        QStringDecoder decoder(encoding);
        const QString text = decoder.decode(data);
        if (decoder.hasError()) return std::nullopt;
        return text.toStdString();
    };
    // A mark settles the encoding. If the content does not decode with it, the read fails instead
    // of going on to a guess that would give garbled text.
    if (const auto marked = QStringConverter::encodingForData(data)) {
        if (auto text = decode(*marked)) return text;
        fail(error, "Could not read the text of", resolved(path), EILSEQ);
        return std::nullopt;
    }
    // Bytes that are not UTF-8 end up as Latin-1, which has a character for each byte: a lone 0xE9
    // becomes "é". Text without a mark is therefore not refused for its encoding.
    if (auto text = decode(QStringConverter::Utf8)) return text;
    return decode(QStringConverter::Latin1);
}

bool FileManager::linkItem(const URL& source, const URL& destination, std::string* error) const {
    const URL from = resolved(source);
    const URL to = resolved(destination);
    if (!existsWithoutFollowing(from)) return fail(error, "Could not link", from, ENOENT);
    if (existsWithoutFollowing(to)) return fail(error, "Could not link to", to, EEXIST);
    // A delegate that declines is not an error: the call returns true although nothing was done,
    // and error is left as it was. Copy, move and remove treat it the same way.
    if (delegate != nullptr && !delegate->shouldLinkItem(*this, from, to)) return true;
    std::error_code code;
    fs::create_hard_link(from, to, code);
    if (code) return fail(error, "Could not link", from, code);
    return true;
}

const FileManager& FileManager::defaultManager() {
    // Created on first use and handed out as const, so callers cannot use
    // changeCurrentDirectoryPath on this shared manager.
    static const FileManager manager;
    return manager;
}

bool FileManager::fileExists(const URL& requested, bool* isDirectory) const {
    const URL path = resolved(requested);
    std::error_code code;
    // Follows links, so a dangling one does not exist here although existsWithoutFollowing finds
    // it. isDirectory, when given, is written in either case and is false for a missing path.
    const auto status = fs::status(path, code);
    const bool exists = !code && fs::exists(status);
    if (isDirectory != nullptr) *isDirectory = exists && fs::is_directory(status);
    return exists;
}

bool FileManager::createDirectory(const URL& requested, bool withIntermediateDirectories, std::string* error) const {
    // An empty request stays empty so that it fails below; joined to the current directory it
    // would name that directory.
    const URL path = requested.empty() ? requested : resolved(requested);
    constexpr std::string_view what = "Could not create the folder";
    if (path.empty()) return fail(error, what, path, ENOENT);
    std::error_code code;
    if (withIntermediateDirectories) {
        // With intermediate folders an existing folder counts as success, without them it is an
        // error. Anything else at the path, even a dangling link, is reported as already existing.
        if (fs::is_directory(path, code)) return true;
        if (existsWithoutFollowing(path)) return fail(error, what, path, EEXIST);
        fs::create_directories(path, code);
        if (code) return fail(error, what, path, code);
        return true;
    }
    // create_directory also answers false, with no error set, when the folder is already there;
    // the code is then 0 and EEXIST takes its place.
    if (!fs::create_directory(path, code)) return fail(error, what, path, code ? code.value() : EEXIST);
    return true;
}

std::optional<std::vector<URL>> FileManager::contentsOfDirectory(const URL& requested, std::string* error) const {
    const URL path = resolved(requested);
    constexpr std::string_view what = "Could not list the folder";
    std::error_code code;
    fs::directory_iterator entries(path, code);
    if (code) {
        fail(error, what, path, code);
        return std::nullopt;
    }
    std::vector<URL> result;
    for (const fs::directory_iterator end; entries != end; entries.increment(code)) {
        if (code) break;
        result.push_back(entries->path());
    }
    // Checked once more after the loop, because an increment that fails ends the iteration;
    // without this a listing that broke off would pass for a complete one.
    if (code) {
        fail(error, what, path, code);
        return std::nullopt;
    }
    // Directory iteration has no defined order, so sorting is what makes the result repeatable.
    std::sort(result.begin(), result.end());
    return result;
}

bool FileManager::removeItem(const URL& requested, std::string* error) const {
    const URL path = resolved(requested);
    constexpr std::string_view what = "Could not remove";
    // Needed because remove_all does not treat a missing path as an error. A symbolic link is
    // removed itself, and its target stays.
    if (!existsWithoutFollowing(path)) return fail(error, what, path, ENOENT);
    if (delegate != nullptr && !delegate->shouldRemoveItem(*this, path)) return true;
    std::error_code code;
    fs::remove_all(path, code);
    if (code) return fail(error, what, path, code);
    return true;
}

bool FileManager::moveItem(const URL& source, const URL& destination, std::string* error) const {
    const URL from = resolved(source);
    const URL to = resolved(destination);
    constexpr std::string_view what = "Could not move";
    if (!existsWithoutFollowing(from)) return fail(error, what, from, ENOENT);
    // rename would silently replace an existing file, so an occupied destination is turned down
    // first.
    if (existsWithoutFollowing(to)) return fail(error, "Could not move to", to, EEXIST);
    if (delegate != nullptr && !delegate->shouldMoveItem(*this, from, to)) return true;
    std::error_code code;
    std::error_code ignored;
    fs::rename(from, to, code);
    // rename cannot cross file systems, so the item is copied and the source removed afterwards.
    // If the copy fails, the partial copy is deleted and the source is still untouched; ignored
    // keeps that cleanup from overwriting the error to report.
    if (code == std::errc::cross_device_link) {
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, code);
        if (code) {
            fs::remove_all(to, ignored);
            return fail(error, what, from, code);
        }
        fs::remove_all(from, code);
        // The copy is complete at this point and stays, so this failure concerns only the source.
        if (code) return fail(error, "Could not remove", from, code);
        return true;
    }
    if (code) return fail(error, what, from, code);
    return true;
}

bool FileManager::copyItem(const URL& source, const URL& destination, std::string* error) const {
    const URL from = resolved(source);
    const URL to = resolved(destination);
    constexpr std::string_view what = "Could not copy";
    if (!existsWithoutFollowing(from)) return fail(error, what, from, ENOENT);
    if (existsWithoutFollowing(to)) return fail(error, "Could not copy to", to, EEXIST);
    if (delegate != nullptr && !delegate->shouldCopyItem(*this, from, to)) return true;
    std::error_code code;
    // Links are copied as links; without copy_symlinks their targets would be copied in their
    // place.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, code);
    if (code) return fail(error, what, from, code);
    return true;
}

// Answers from the path without opening it, so the result holds only for that moment and
// openForReading checks again. The file's kind is judged before permission, so a folder is refused
// as a folder even when it is unreadable.
std::optional<std::uint64_t> FileManager::readableSize(const URL& requested, FileKind kind, std::string* error) const {
    const URL path = resolved(requested);
    constexpr std::string_view what = "Could not read";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        fail(error, what, path, errno);
        return std::nullopt;
    }
    if (const std::string refusal = refusalFor(info, kind); !refusal.empty()) {
        fail(error, what, path, refusal);
        return std::nullopt;
    }
    if (::access(path.c_str(), R_OK) != 0) {
        fail(error, what, path, errno);
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

// On success the caller owns the descriptor and must close it; on refusal it is closed here and
// the result is -1.
int FileManager::openForReading(const URL& requested, FileKind kind, std::string* error) const {
    const URL path = resolved(requested);
    constexpr std::string_view what = "Could not read";
    // Without O_NONBLOCK opening a FIFO waits for a writer for ever.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) {
        fail(error, what, path, errno);
        return -1;
    }
    const auto refuse = [&](const std::string& reason) {
        ::close(descriptor);
        fail(error, what, path, reason);
        return -1;
    };
    struct stat info {};
    // Asks about the opened descriptor and not the path, so the checks apply to the very file that
    // will be read even if the path is replaced meanwhile.
    if (::fstat(descriptor, &info) != 0) return refuse(std::generic_category().message(errno));
    if (const std::string refusal = refusalFor(info, kind); !refusal.empty()) return refuse(refusal);
    // O_NONBLOCK was wanted only for the open. It is cleared so that callers get a descriptor with
    // ordinary blocking reads.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return refuse(std::generic_category().message(errno));
    return descriptor;
}

std::optional<std::vector<std::uint8_t>> FileManager::readBytes(const URL& requested, FileKind kind,
                                                                std::string* error) const {
    const int descriptor = openForReading(requested, kind, error);
    if (descriptor < 0) return std::nullopt;
    const URL path = resolved(requested);
    constexpr std::string_view what = "Could not read";
    const std::uint64_t limit = maximumFileSize(kind);
    const auto refuse = [&](const std::string& reason) -> std::optional<std::vector<std::uint8_t>> {
        ::close(descriptor);
        fail(error, what, path, reason);
        return std::nullopt;
    };
    // Growing the vector can throw when memory runs out; the catch below turns that into an
    // ordinary refusal, which also closes the descriptor.
    try {
        std::vector<std::uint8_t> bytes;
        struct stat info {};
        // The size serves only to reserve memory, so a wrong or failed answer costs at most some
        // reallocation.
        if (::fstat(descriptor, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
        // Read to the end rather than trusting the size, which may grow while it is read.
        std::uint8_t chunk[65536];
        for (;;) {
            const ssize_t result = ::read(descriptor, chunk, sizeof chunk);
            if (result < 0) {
                if (errno == EINTR) continue;
                return refuse(std::generic_category().message(errno));
            }
            if (result == 0) break;
            // The file may have grown since it was opened, so the limit is applied again, before
            // the bytes are stored. For text, 256 full chunks make exactly 16 MiB and pass; one
            // byte more is refused.
            if (bytes.size() + static_cast<std::size_t>(result) > limit) return refuse(tooLarge(kind));
            bytes.insert(bytes.end(), chunk, chunk + result);
        }
        ::close(descriptor);
        return bytes;
    } catch (const std::exception&) {
        return refuse(std::generic_category().message(ENOMEM));
    }
}

FileManager::TemporaryFile FileManager::temporaryFile(std::string_view name) {
    // "." + the file's name + ".tmp-" + the writer's process + "-" + a counter.
    constexpr std::string_view infix = ".tmp-";
    // Searches from the end because the file's own name may contain the infix. In ".a.tmp-4711-3"
    // it is found at 2, the smallest position that leaves a character after the dot.
    const auto at = name.rfind(infix);
    if (!name.starts_with('.') || at == std::string_view::npos || at < 2) return TemporaryFile::none;
    const std::string_view numbers = name.substr(at + infix.size());
    const auto dash = numbers.find('-');
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // Both parts must be plain digits. "12-3-4" is split at its first dash, and the "3-4" left
    // over is turned down.
    if (dash == std::string_view::npos || !digits(numbers.substr(0, dash)) || !digits(numbers.substr(dash + 1)))
        return TemporaryFile::none;
    long long writer = 0;
    const auto [end, code] = std::from_chars(numbers.data(), numbers.data() + dash, writer);
    // The range matters because kill() gives zero and negative numbers a different meaning, that
    // of process groups. A number too long for long long is caught through code.
    if (code != std::errc() || writer <= 0 || writer > std::numeric_limits<pid_t>::max()) return TemporaryFile::none;
    // A process that may not be signalled still runs.
    const bool running = ::kill(pid_t(writer), 0) == 0 || errno == EPERM;
    // Signal 0 delivers nothing and only tests whether the process exists. If the system has since
    // given the number to another process, the file still counts as being written.
    return running ? TemporaryFile::beingWritten : TemporaryFile::leftOver;
}

// Replaces the file in one step: a reader sees either the old content or the whole new one. Until
// the rename, each failure removes the temporary file and leaves the target as it was.
bool FileManager::writeBytes(const URL& requested, std::span<const std::uint8_t> bytes, std::string* error,
                             LinkAtPath link) const {
    constexpr std::string_view what = "Could not write";
    URL path = resolved(requested);
    std::error_code code;
    if (fs::is_symlink(fs::symlink_status(path, code))) {
        if (link == LinkAtPath::refuse) return fail(error, what, requested, "It is a symbolic link, which is not written through");
        // A rename onto the link would replace the link itself, so the path is switched to its
        // target. weakly_canonical also accepts a target that does not exist yet.
        path = fs::weakly_canonical(path, code);
        if (code) return fail(error, what, requested, code);
    }
    if (!path.has_filename()) return fail(error, what, requested, EISDIR);
    // The temporary file goes into the target's own folder, since a rename works only within one
    // file system.
    const URL folder = path.has_parent_path() ? path.parent_path() : URL(".");

    // Shared by all threads of the process, while the process number keeps apart different
    // processes: "a.txt" gives names like ".a.txt.tmp-4711-0".
    static std::atomic<unsigned> counter{0};
    URL temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        temporary = folder / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                              std::to_string(counter.fetch_add(1)));
        // O_EXCL refuses a name that is already taken, even by a link, and the loop then tries the
        // next number. Any other error would come back for each name, so it ends the attempt at
        // once.
        descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST) return fail(error, what, requested, errno);
    }
    if (descriptor < 0) return fail(error, what, requested, EEXIST);

    // Takes the error number by value, so close and unlink cannot change the cause before it is
    // reported.
    const auto abandon = [&](int reason) {
        if (descriptor >= 0) ::close(descriptor);
        ::unlink(temporary.c_str());
        return fail(error, what, requested, reason);
    };

    // Not followed: a link planted since the check above must not lend its
    // target's mode (set-user-ID, execute) to the new file.
    struct stat existing {};
    // A replaced regular file hands its permission bits to the new one; otherwise each save would
    // reset them to the default for new files.
    if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::fchmod(descriptor, existing.st_mode & 07777);
    }
    if (!writeAll(descriptor, bytes)) return abandon(errno);
    // The data must be on disk before the rename; otherwise a crash could leave the final name
    // pointing at incomplete content.
    if (::fsync(descriptor) != 0) return abandon(errno);
    const int closed = ::close(descriptor);
    // Cleared before the result is tested, so abandon does not close the descriptor a second time.
    descriptor = -1;
    if (closed != 0) return abandon(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return abandon(errno);

    // Make the rename itself durable.
    const int folderDescriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new content is already in place, so being unable to open or sync the folder does not
    // make the write a failure.
    if (folderDescriptor >= 0) {
        ::fsync(folderDescriptor);
        ::close(folderDescriptor);
    }
    return true;
}

} // namespace platform

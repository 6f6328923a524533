#include "platform/foundation/FileManager.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;

namespace {

bool fail(std::string* error, std::string_view what, const URL& path, const std::string& reason) {
    if (error != nullptr) {
        *error = std::string(what);
        *error += " \"";
        *error += path.string();
        *error += "\": ";
        *error += reason;
    }
    return false;
}

bool fail(std::string* error, std::string_view what, const URL& path, int errorNumber) {
    return fail(error, what, path, std::generic_category().message(errorNumber));
}

bool fail(std::string* error, std::string_view what, const URL& path, const std::error_code& code) {
    return fail(error, what, path, code.message());
}

bool existsWithoutFollowing(const URL& path) {
    std::error_code code;
    return fs::exists(fs::symlink_status(path, code));
}

// Writes everything, retrying short writes and interruptions.
bool writeAll(int descriptor, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t result = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (result < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(result);
    }
    return true;
}

} // namespace

const FileManager& FileManager::defaultManager() {
    static const FileManager manager;
    return manager;
}

bool FileManager::fileExists(const URL& path, bool* isDirectory) const {
    std::error_code code;
    const auto status = fs::status(path, code);
    const bool exists = !code && fs::exists(status);
    if (isDirectory != nullptr) *isDirectory = exists && fs::is_directory(status);
    return exists;
}

bool FileManager::createDirectory(const URL& path, bool withIntermediateDirectories, std::string* error) const {
    constexpr std::string_view what = "Could not create the folder";
    if (path.empty()) return fail(error, what, path, ENOENT);
    std::error_code code;
    if (withIntermediateDirectories) {
        if (fs::is_directory(path, code)) return true;
        if (existsWithoutFollowing(path)) return fail(error, what, path, EEXIST);
        fs::create_directories(path, code);
        if (code) return fail(error, what, path, code);
        return true;
    }
    if (!fs::create_directory(path, code)) return fail(error, what, path, code ? code.value() : EEXIST);
    return true;
}

std::optional<std::vector<URL>> FileManager::contentsOfDirectory(const URL& path, std::string* error) const {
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
    if (code) {
        fail(error, what, path, code);
        return std::nullopt;
    }
    std::sort(result.begin(), result.end());
    return result;
}

bool FileManager::removeItem(const URL& path, std::string* error) const {
    constexpr std::string_view what = "Could not remove";
    if (!existsWithoutFollowing(path)) return fail(error, what, path, ENOENT);
    std::error_code code;
    fs::remove_all(path, code);
    if (code) return fail(error, what, path, code);
    return true;
}

bool FileManager::moveItem(const URL& from, const URL& to, std::string* error) const {
    constexpr std::string_view what = "Could not move";
    if (!existsWithoutFollowing(from)) return fail(error, what, from, ENOENT);
    if (existsWithoutFollowing(to)) return fail(error, "Could not move to", to, EEXIST);
    std::error_code code;
    fs::rename(from, to, code);
    if (code == std::errc::cross_device_link) {
        if (!copyItem(from, to, error)) return false;
        return removeItem(from, error);
    }
    if (code) return fail(error, what, from, code);
    return true;
}

bool FileManager::copyItem(const URL& from, const URL& to, std::string* error) const {
    constexpr std::string_view what = "Could not copy";
    if (!existsWithoutFollowing(from)) return fail(error, what, from, ENOENT);
    if (existsWithoutFollowing(to)) return fail(error, "Could not copy to", to, EEXIST);
    std::error_code code;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, code);
    if (code) return fail(error, what, from, code);
    return true;
}

std::optional<std::vector<std::uint8_t>> FileManager::readBytes(const URL& path, std::string* error) const {
    constexpr std::string_view what = "Could not read";
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        fail(error, what, path, errno);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    struct stat info {};
    if (::fstat(descriptor, &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            ::close(descriptor);
            fail(error, what, path, EISDIR);
            return std::nullopt;
        }
        if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    }
    // Read to the end rather than trusting the size: the file may be growing or special.
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t result = ::read(descriptor, chunk, sizeof chunk);
        if (result < 0) {
            if (errno == EINTR) continue;
            const int reason = errno;
            ::close(descriptor);
            fail(error, what, path, reason);
            return std::nullopt;
        }
        if (result == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + result);
    }
    ::close(descriptor);
    return bytes;
}

bool FileManager::writeBytes(const URL& requested, std::span<const std::uint8_t> bytes, std::string* error) const {
    constexpr std::string_view what = "Could not write";
    URL path = requested;
    std::error_code code;
    if (fs::is_symlink(fs::symlink_status(path, code))) {
        path = fs::weakly_canonical(path, code);
        if (code) return fail(error, what, requested, code);
    }
    if (!path.has_filename()) return fail(error, what, requested, EISDIR);
    const URL folder = path.has_parent_path() ? path.parent_path() : URL(".");

    static std::atomic<unsigned> counter{0};
    URL temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        temporary = folder / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                              std::to_string(counter.fetch_add(1)));
        descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST) return fail(error, what, requested, errno);
    }
    if (descriptor < 0) return fail(error, what, requested, EEXIST);

    const auto abandon = [&](int reason) {
        if (descriptor >= 0) ::close(descriptor);
        ::unlink(temporary.c_str());
        return fail(error, what, requested, reason);
    };

    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::fchmod(descriptor, existing.st_mode & 07777);
    }
    if (!writeAll(descriptor, bytes)) return abandon(errno);
    if (::fsync(descriptor) != 0) return abandon(errno);
    const int closed = ::close(descriptor);
    descriptor = -1;
    if (closed != 0) return abandon(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return abandon(errno);

    // Make the rename itself durable.
    const int folderDescriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderDescriptor >= 0) {
        ::fsync(folderDescriptor);
        ::close(folderDescriptor);
    }
    return true;
}

} // namespace platform

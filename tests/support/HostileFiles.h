#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace test_support {

// What a user may hand the program where it expects a file, each made at a path:
// a FIFO, a folder, a link that points at itself, a sparse file one byte beyond
// the size the reader takes, and an empty file. `reason` is a part of the error
// line the reader must print for it.
struct HostileFile {
    const char* name;
    const char* reason;
    void (*make)(const std::filesystem::path& path, std::uint64_t limit);
};

inline const std::vector<HostileFile>& hostileFiles() {
    static const std::vector<HostileFile> files = {
        {"FIFO", "Not a regular file (a FIFO)",
         [](const std::filesystem::path& path, std::uint64_t) {
             if (::mkfifo(path.c_str(), 0644) != 0) std::abort();
         }},
        {"folder", "Is a directory",
         [](const std::filesystem::path& path, std::uint64_t) { std::filesystem::create_directory(path); }},
        {"symbolic link loop", "Too many levels of symbolic links",
         [](const std::filesystem::path& path, std::uint64_t) {
             std::filesystem::create_symlink(path.filename(), path);
         }},
        {"sparse file beyond the limit", "Larger than the",
         [](const std::filesystem::path& path, std::uint64_t limit) {
             const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
             if (descriptor < 0 || ::ftruncate(descriptor, static_cast<off_t>(limit + 1)) != 0) std::abort();
             ::close(descriptor);
         }},
        {"empty file", "",
         [](const std::filesystem::path& path, std::uint64_t) { std::ofstream(path, std::ios::binary); }},
    };
    return files;
}

// What may lie in a preset folder named as a preset that no load can read, each
// made at a path: a list must leave it out saying why, and choosing it must end in
// a refusal, never in a wait. `reason` is a part of that line.
struct UnloadablePreset {
    const char* name;
    const char* reason;
    void (*make)(const std::filesystem::path& path);
};

inline const std::vector<UnloadablePreset>& unloadablePresets() {
    static const std::vector<UnloadablePreset> files = {
        {"empty file", "it is empty.", [](const std::filesystem::path& path) { std::ofstream(path, std::ios::binary); }},
        {"FIFO", "Not a regular file (a FIFO)",
         [](const std::filesystem::path& path) {
             if (::mkfifo(path.c_str(), 0644) != 0) std::abort();
         }},
        {"sparse file of 65 MiB", "Larger than the",
         [](const std::filesystem::path& path) {
             const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
             if (descriptor < 0 || ::ftruncate(descriptor, off_t{65} << 20) != 0) std::abort();
             ::close(descriptor);
         }},
        {"dangling link", "No such file or directory",
         [](const std::filesystem::path& path) { std::filesystem::create_symlink("missing.aupreset", path); }},
        {"link to a folder", "Is a directory",
         [](const std::filesystem::path& path) { std::filesystem::create_directory_symlink(".", path); }},
    };
    return files;
}

// Makes a call that must answer at once finish even when it blocks on a FIFO: after
// the grace period the watchdog opens every FIFO it was given for writing and
// closes it again, which ends a reader's wait with end of file. `fired()` then
// tells the test that the call had blocked.
//
// The grace period only has to tell "blocked" from "answered", so it is long: a
// call that answers takes milliseconds, but under the thread sanitizer, with as
// many tests as cores on a loaded two-core machine, a thread can wait seconds for
// the processor. A call that blocks still fails the test, after the grace period.
inline constexpr std::chrono::seconds fifoWatchdogGrace{30};

class FifoWatchdog {
public:
    explicit FifoWatchdog(std::filesystem::path fifo, std::chrono::milliseconds grace = fifoWatchdogGrace)
        : fifo_(std::move(fifo)), thread_([this, grace] { watch(grace); }) {}
    ~FifoWatchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    bool fired() const {
        std::lock_guard lock(mutex_);
        return fired_;
    }

private:
    void watch(std::chrono::milliseconds grace) {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, grace, [this] { return done_; })) return;
        fired_ = true;
        while (!done_) {
            struct stat info {};
            if (::lstat(fifo_.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
                const int writer = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) ::close(writer);
            }
            wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; });
        }
    }

    std::filesystem::path fifo_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;
};

} // namespace test_support

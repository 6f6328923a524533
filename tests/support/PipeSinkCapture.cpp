#include "tests/support/PipeSinkCapture.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace test_support {

PipeSinkCapture::PipeSinkCapture(std::filesystem::path fifo, std::size_t frameBytes, double sampleRate)
    : fifo_(std::move(fifo)), frameBytes_(frameBytes), sampleRate_(sampleRate) {
    if (::mkfifo(fifo_.c_str(), 0600) != 0)
        std::abort();
    // Open for writing too: a FIFO with no writer reads as ended while the server is away.
    fd_ = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (fd_ < 0 || wake_ < 0)
        std::abort();
    // A sink whose pipe is full drops what it renders: as large a pipe as the system
    // allows holds seconds, so that a reader a busy machine keeps waiting loses nothing.
    for (int size = 1 << 20; size > 65536; size /= 2)
        if (::fcntl(fd_, F_SETPIPE_SZ, size) >= 0)
            break;
    reader_ = std::thread([this] { readUntilStopped(); });
}

PipeSinkCapture::~PipeSinkCapture() {
    const std::uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) != sizeof one)
        std::abort();
    reader_.join();
    ::close(wake_);
    ::close(fd_);
}

void PipeSinkCapture::readUntilStopped() {
    // Each read's time says when the sink played what it holds: read at once, ahead of a
    // busy machine's other work, where real-time scheduling is granted.
    const sched_param lowestRealtime{.sched_priority = sched_get_priority_min(SCHED_FIFO)};
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowestRealtime);
    std::vector<std::uint8_t> block(1 << 16);
    for (;;) {
        pollfd watched[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::abort();
        }
        if (watched[1].revents != 0)
            return;
        // Read under the lock, so that an empty FIFO means everything written is in bytes_.
        std::lock_guard lock(mutex_);
        for (ssize_t count; (count = ::read(fd_, block.data(), block.size())) > 0;) {
            reads_.push_back({Clock::now(), bytes_.size() / frameBytes_});
            bytes_.insert(bytes_.end(), block.begin(), block.begin() + count);
        }
        grown_.notify_all();
    }
}

std::size_t PipeSinkCapture::frames() const {
    std::lock_guard lock(mutex_);
    return bytes_.size() / frameBytes_;
}

std::size_t PipeSinkCapture::framesWritten() const {
    std::lock_guard lock(mutex_);
    int waiting = 0;
    if (::ioctl(fd_, FIONREAD, &waiting) != 0)
        waiting = 0;
    return (bytes_.size() + std::size_t(waiting)) / frameBytes_;
}

std::size_t PipeSinkCapture::framesWhenDrained() const {
    std::unique_lock lock(mutex_);
    for (;;) {
        int waiting = 0;
        if (::ioctl(fd_, FIONREAD, &waiting) != 0 || waiting == 0)
            return bytes_.size() / frameBytes_;
        grown_.wait_for(lock, std::chrono::milliseconds(10));
    }
}

std::vector<std::uint8_t> PipeSinkCapture::bytes(std::size_t fromFrame) const {
    std::lock_guard lock(mutex_);
    const std::size_t from = std::min(fromFrame * frameBytes_, bytes_.size() / frameBytes_ * frameBytes_);
    return {bytes_.begin() + std::ptrdiff_t(from), bytes_.begin() + std::ptrdiff_t(bytes_.size() / frameBytes_ * frameBytes_)};
}

bool PipeSinkCapture::waitUntil(const std::function<bool(const std::vector<std::uint8_t>& bytes)>& done,
                                std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    return grown_.wait_for(lock, bound, [&] { return done(bytes_); });
}

bool PipeSinkCapture::waitForFrames(std::size_t frames, std::chrono::milliseconds bound) const {
    return waitUntil([&](const std::vector<std::uint8_t>& bytes) { return bytes.size() / frameBytes_ >= frames; },
                     bound);
}

std::size_t PipeSinkCapture::largestRead(std::size_t from, std::size_t to) const {
    std::lock_guard lock(mutex_);
    std::size_t largest = 0;
    for (std::size_t read = 0; read < reads_.size(); ++read) {
        const std::size_t end = read + 1 < reads_.size() ? reads_[read + 1].framesBefore : bytes_.size() / frameBytes_;
        if (reads_[read].framesBefore >= from && reads_[read].framesBefore < to)
            largest = std::max(largest, end - reads_[read].framesBefore);
    }
    return largest;
}

std::size_t PipeSinkCapture::framePlayingAt(Clock::time_point time) const {
    std::lock_guard lock(mutex_);
    const auto after = std::upper_bound(reads_.begin(), reads_.end(), time,
                                        [](Clock::time_point t, const Read& read) { return t < read.time; });
    const std::size_t readByThen = after == reads_.end() ? bytes_.size() / frameBytes_ : after->framesBefore;
    // Nothing read for a second: the sink stands still (suspended, or its server gone).
    std::size_t playing = 0;
    bool heard = false;
    for (auto read = after; read != reads_.begin();) {
        --read;
        if (time - read->time > std::chrono::seconds(1))
            break;
        const double since = std::chrono::duration<double>(time - read->time).count();
        playing = std::max(playing, read->framesBefore + static_cast<std::size_t>(since * sampleRate_));
        heard = true;
    }
    return heard ? std::min(playing, readByThen) : readByThen;
}

} // namespace test_support

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {

// Everything a sound server's pipe sink writes into a FIFO, read on a thread of its
// own as it comes, so that the sink never waits for its reader. The FIFO stays open
// for reading and writing, so a server that goes away and comes back on it is
// heard on in the same capture.
//
// A pipe sink that keeps time by the system clock writes each block the moment it
// begins to play, so the time a block is read says when its first frame is heard.
class PipeSinkCapture {
public:
    using Clock = std::chrono::steady_clock;

    // Makes the FIFO at `fifo` and reads it until the capture goes.
    PipeSinkCapture(std::filesystem::path fifo, std::size_t frameBytes, double sampleRate);
    ~PipeSinkCapture();
    PipeSinkCapture(const PipeSinkCapture&) = delete;
    PipeSinkCapture& operator=(const PipeSinkCapture&) = delete;

    const std::filesystem::path& fifo() const { return fifo_; }
    std::size_t frameBytes() const { return frameBytes_; }

    // Whole frames read so far.
    std::size_t frames() const;
    // Whole frames read once everything the sink has written so far has been read.
    std::size_t framesWhenDrained() const;
    // Whole frames the sink has written so far, read or not: what it has taken from its
    // streams, whenever the reader gets to it. Never waits.
    std::size_t framesWritten() const;
    // The bytes of the frames from `fromFrame` on.
    std::vector<std::uint8_t> bytes(std::size_t fromFrame = 0) const;
    // Waits, up to `bound`, until `done` holds for the bytes read so far; says whether it did.
    bool waitUntil(const std::function<bool(const std::vector<std::uint8_t>& bytes)>& done,
                   std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
    bool waitForFrames(std::size_t frames, std::chrono::milliseconds bound = std::chrono::seconds(20)) const;

    // The most frames one read brought, among the reads that began from frame `from` up to
    // frame `to`: what the sink writes at once, where the reader keeps up with it.
    std::size_t largestRead(std::size_t from, std::size_t to) const;

    // The frame the sink plays at `time`, by its clock: from the reads of the second
    // before it, the one read soonest after its block was written; never past what was read by then.
    std::size_t framePlayingAt(Clock::time_point time) const;

private:
    struct Read {
        Clock::time_point time;
        std::size_t framesBefore;
    };

    void readUntilStopped();

    const std::filesystem::path fifo_;
    const std::size_t frameBytes_;
    const double sampleRate_;
    int fd_ = -1;
    int wake_ = -1;
    mutable std::mutex mutex_;
    mutable std::condition_variable grown_;
    std::vector<std::uint8_t> bytes_;
    std::vector<Read> reads_;
    std::thread reader_;
};

} // namespace test_support

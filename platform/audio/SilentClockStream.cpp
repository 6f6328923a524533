#include "platform/audio/SilentClockStream.h"

#include <chrono>

SilentClockStream::SilentClockStream(const AudioOutputDevice::StreamRequest& request)
    : request_(request), interleaved_(std::size_t(request.periodFrames) * request.channels) {}

SilentClockStream::~SilentClockStream() {
    ending_.store(true);
    if (thread_.joinable())
        thread_.join();
}

void SilentClockStream::start() { thread_ = std::thread([this] { run(); }); }

void SilentClockStream::run() {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(request_.periodFrames / request_.sampleRate));
    std::uint64_t written = 0;
    auto next = Clock::now();
    while (!ending_.load() && !paused_) {
        request_.client->write(interleaved_.data(), request_.periodFrames);
        written += request_.periodFrames;
        if (positionAsked_.exchange(false))
            request_.client->positionKnown(written, true);
        next += period;
        std::this_thread::sleep_until(next);
    }
}

/*
 * Takes a period of samples from the client, discards it and sleeps until the next is due; pause()
 * ends the loop for good, and the destructor waits for it.
 */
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
    auto next = Clock::now();
    while (!ending_.load() && !paused_.load()) {
        request_.client->write(interleaved_.data(), request_.periodFrames);
        // Counted from the last due time, not from now, so time spent in write() adds no drift.
        next += period;
        std::this_thread::sleep_until(next);
    }
}

#pragma once

#include "platform/audio/AudioOutputDevice.h"

#include <atomic>
#include <thread>
#include <vector>

// Stands in for a device where there is none: a thread of its own asks for a period
// at each period of the monotonic clock, so that the graph runs in real time, and
// plays it nowhere. It holds nothing, so Stop has nothing to fade: it pauses at once.
class SilentClockStream final : public AudioOutputDevice::Stream {
public:
    explicit SilentClockStream(const AudioOutputDevice::StreamRequest& request);
    ~SilentClockStream() override;

    void start() override;
    void askPosition() override {}
    void pause() override { paused_.store(true); }

private:
    void run();

    AudioOutputDevice::StreamRequest request_;
    std::vector<float> interleaved_;
    std::atomic<bool> paused_{false};
    std::atomic<bool> ending_{false};
    std::thread thread_;
};

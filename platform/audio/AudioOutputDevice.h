#pragma once

#include "platform/audio/AVAudioFormat.h"
#include "platform/audio/NSError.h"
#include "platform/foundation/RunLoop.h"

#include <atomic>
#include <memory>
#include <thread>

class RtAudio;

// Plays what a render function produces on the default output device. Without
// a device it says so once per process and keeps pulling the render function
// from a thread paced by the monotonic clock, so the graph runs in real time
// in silence. The render function runs on a render thread.
class AudioOutputDevice {
public:
    using RenderFunction = void (*)(void* context, float* const* channels, AVAudioFrameCount frames) noexcept;

    AudioOutputDevice();
    ~AudioOutputDevice();
    AudioOutputDevice(const AudioOutputDevice&) = delete;
    AudioOutputDevice& operator=(const AudioOutputDevice&) = delete;

    bool start(double sampleRate, AVAudioChannelCount channels, AVAudioFrameCount periodFrames, RenderFunction render,
               void* context, NSError* outError = nullptr);
    void stop();
    bool usesSilentClock() const { return clock_.joinable(); }

    // Tests: pretend there is no device; turning that on forgets that the silent
    // clock was reported, so the next start reports it again.
    static void setDeviceDisabledForTesting(bool disabled);

private:
    struct Callback;
    struct Scratch;
    bool openDevice();
    void runSilentClock();

    double sampleRate_ = 48000.0;
    AVAudioChannelCount channels_ = 2;
    AVAudioFrameCount periodFrames_ = 512;
    RenderFunction render_ = nullptr;
    void* context_ = nullptr;
    // Made with the device, before any stream opens: render calls of every stream
    // it opens share it, and it goes with the device.
    std::unique_ptr<Scratch> scratch_;
    std::unique_ptr<RtAudio> rtAudio_;
    std::thread clock_;
    std::atomic<bool> stopping_{false};
    platform::RunLoop::RenderPolling renderPolling_;
};

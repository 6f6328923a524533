#pragma once

#include "platform/audio/AVAudioFormat.h"
#include "platform/audio/NSError.h"
#include "platform/foundation/RunLoop.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// Plays what a render function produces on the default output device. Without
// a device it says so once per process and keeps pulling the render function
// from a thread paced by the monotonic clock, so the graph runs in real time
// in silence. The render function runs on a render thread.
//
// The stream holds `periods` periods ahead of what is heard, and no more: that is
// all it may pull at once. Stopping never waits for the device: from stop() on the
// render function is not called again, and the stream plays out what it holds and
// closes on a thread of its own, which the next start() or the destructor waits for.
class AudioOutputDevice {
public:
    using RenderFunction = void (*)(void* context, float* const* channels, AVAudioFrameCount frames) noexcept;

    // What carries the rendered periods to the speakers: the default device's stream,
    // or a stand-in in tests. It pulls a period at a time from a thread of its own,
    // through `pull` with the device, into interleaved samples.
    class Stream {
    public:
        using Pull = void (*)(void* device, float* interleaved, AVAudioFrameCount frames) noexcept;
        virtual ~Stream() = default;
        // Ends the stream once what it holds is heard; no pull runs after it returns.
        virtual void drain() = 0;
    };
    struct StreamRequest {
        double sampleRate;
        AVAudioChannelCount channels;
        AVAudioFrameCount periodFrames;
        // How many periods the stream may hold ahead of what is heard; 0 leaves it to the device.
        unsigned periods;
        Stream::Pull pull;
        void* device;
    };
    // Opens and starts a stream; none when it cannot.
    using StreamOpener = std::function<std::unique_ptr<Stream>(const StreamRequest& request)>;

    AudioOutputDevice();
    ~AudioOutputDevice();
    AudioOutputDevice(const AudioOutputDevice&) = delete;
    AudioOutputDevice& operator=(const AudioOutputDevice&) = delete;

    bool start(double sampleRate, AVAudioChannelCount channels, AVAudioFrameCount periodFrames, unsigned periods,
               RenderFunction render, void* context, NSError* outError = nullptr);
    void stop();
    bool usesSilentClock() const { return clock_.joinable(); }
    // Whether the stream stopped last has played out and closed.
    bool hasClosed() const { return closed_.load(); }

    // Tests: pretend there is no device; turning that on forgets that the silent
    // clock was reported, so the next start reports it again.
    static void setDeviceDisabledForTesting(bool disabled);
    // Tests: open streams through `opener` in place of the device; empty restores it.
    static void setStreamOpenerForTesting(StreamOpener opener);

private:
    struct Scratch;
    static void pull(void* device, float* interleaved, AVAudioFrameCount frames) noexcept;
    std::unique_ptr<Stream> openStream();
    void runSilentClock();
    void waitForClosing();

    double sampleRate_ = 48000.0;
    AVAudioChannelCount channels_ = 2;
    AVAudioFrameCount periodFrames_ = 512;
    unsigned periods_ = 4;
    RenderFunction render_ = nullptr;
    void* context_ = nullptr;
    // Made with the device, before any stream opens: render calls of every stream
    // it opens share it, and it goes with the device.
    std::unique_ptr<Scratch> scratch_;
    std::unique_ptr<Stream> stream_;
    std::thread closing_;  // plays out and closes the stream stopped last
    std::atomic<bool> closed_{true};
    std::thread clock_;
    std::atomic<bool> stopping_{false};
    platform::RunLoop::RenderPolling renderPolling_;
};

#pragma once

#include "platform/audio/AVAudioFormat.h"
#include "platform/audio/NSError.h"
#include "platform/audio/UnderrunDetector.h"
#include "platform/foundation/RunLoop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Plays what a render function produces on the default output device. Without
// a device it says so once per process and keeps pulling the render function
// from a thread paced by the monotonic clock, so the graph runs in real time
// in silence. The render function runs on a render thread, which asks for
// real-time scheduling on its first pull (and says once if the system refuses).
//
// The stream holds `periods` periods ahead of what is heard, and no more: that is
// all it may pull at once. When the device runs dry the output widens: a stream
// holding twice as many periods (up to kMostHeldSeconds) takes over without a gap,
// so a busy machine costs latency rather than sound. Stopping never waits for the
// device: from stop() on the render function is not called again, and what the
// stream still holds plays out, or is dropped when it would sound later than stop()
// allows, on a thread of its own that the next start() or the destructor waits for.
class AudioOutputDevice {
public:
    using RenderFunction = void (*)(void* context, float* const* channels, AVAudioFrameCount frames) noexcept;
    using Clock = std::chrono::steady_clock;

    // What carries the rendered periods to the speakers: the default device's stream,
    // or a stand-in in tests. Once started it pulls a period at a time from a thread
    // of its own, through `pull` with the feed, into interleaved samples, saying
    // whether the device ran dry (played silence) since the pull before.
    class Stream {
    public:
        using Pull = void (*)(void* feed, float* interleaved, AVAudioFrameCount frames, bool ranDry) noexcept;
        virtual ~Stream() = default;
        virtual void start() = 0;
        // Ends the stream at once, dropping what it holds; no pull runs after it returns.
        virtual void abort() = 0;
    };
    struct StreamRequest {
        double sampleRate;
        AVAudioChannelCount channels;
        AVAudioFrameCount periodFrames;
        // How many periods the stream may hold ahead of what is heard.
        unsigned periods;
        Stream::Pull pull;
        void* feed;
    };
    // Opens a stream without starting it; none when it cannot.
    using StreamOpener = std::function<std::unique_ptr<Stream>(const StreamRequest& request)>;

    // The widest the output grows to after underruns.
    static constexpr double kMostHeldSeconds = 0.1;

    AudioOutputDevice();
    ~AudioOutputDevice();
    AudioOutputDevice(const AudioOutputDevice&) = delete;
    AudioOutputDevice& operator=(const AudioOutputDevice&) = delete;

    bool start(double sampleRate, AVAudioChannelCount channels, AVAudioFrameCount periodFrames, unsigned periods,
               RenderFunction render, void* context, NSError* outError = nullptr);
    // The stream goes silent at once. What it holds plays out if the device has played
    // it by `heardBy`; otherwise it is dropped at once.
    void stop(Clock::time_point heardBy);
    void stop() { stop(Clock::now()); }
    bool usesSilentClock() const { return clock_.joinable(); }
    // Whether every stream this device stopped or replaced has closed.
    bool hasClosed() const { return closing_.load() == 0; }
    // What the stream now playing may hold ahead of what is heard.
    AVAudioFrameCount heldFrames() const { return heldFrames_.load(); }

    // Tests: pretend there is no device; turning that on forgets that the silent
    // clock was reported, so the next start reports it again.
    static void setDeviceDisabledForTesting(bool disabled);
    // Tests: open streams through `opener` in place of the device; empty restores it.
    static void setStreamOpenerForTesting(StreamOpener opener);

private:
    // What one stream pulls through: only the feed of the stream playing renders.
    struct Feed {
        Feed(AudioOutputDevice* owner, AVAudioFrameCount held, double sampleRate, AVAudioFrameCount periodFrames)
            : device(owner), heldFrames(held), pace(sampleRate, held, periodFrames / 2.0) {}
        AudioOutputDevice* device;
        AVAudioFrameCount heldFrames;
        // Silence to give before the graph: what the stream it took over from still holds.
        AVAudioFrameCount leadingSilence = 0;
        // The render thread's own: whether it asked for real-time scheduling, and what
        // the pace of its pulls tells of the device (give or take half a period, as a
        // server asks for a period at a time).
        bool askedForRealTime = false;
        UnderrunDetector pace;
        // When the device will have played what the stream holds (monotonic seconds).
        std::atomic<double> playedOutAt{0.0};
    };
    struct OpenStream {
        std::unique_ptr<Feed> feed;
        std::unique_ptr<Stream> stream;
    };
    struct Scratch;

    static void pull(void* feed, float* interleaved, AVAudioFrameCount frames, bool ranDry) noexcept;
    void render(Feed& feed, float* interleaved, AVAudioFrameCount frames) noexcept;
    OpenStream openStream(unsigned periods);
    // Makes `next` the stream that renders, once no pull of the one before is inside the graph.
    void makeCurrent(OpenStream next);
    void watchForUnderruns();
    void widen();
    // Aborts the stream at `dropAt` on a thread of its own.
    void retire(OpenStream retired, Clock::time_point dropAt);
    Clock::time_point playedOutAt(AVAudioFrameCount frames) const;
    void runSilentClock();
    void waitForClosing();

    double sampleRate_ = 48000.0;
    AVAudioChannelCount channels_ = 2;
    AVAudioFrameCount periodFrames_ = 512;
    unsigned periods_ = 4;
    unsigned mostPeriods_ = 4;
    RenderFunction render_ = nullptr;
    void* context_ = nullptr;
    // Made with the device, before any stream opens: render calls of every stream
    // it opens share it, and it goes with the device.
    std::unique_ptr<Scratch> scratch_;
    OpenStream playing_;
    std::atomic<Feed*> current_{nullptr};
    std::atomic<int> pullsInside_{0};
    std::atomic<bool> ranDry_{false};
    std::atomic<AVAudioFrameCount> heldFrames_{0};
    // Widens the output after an underrun; ends with the stream.
    std::thread watcher_;
    std::mutex watcherMutex_;
    std::condition_variable watcherWake_;
    // Streams stopped or replaced, each played out and aborted on a thread of its own.
    std::vector<std::thread> closers_;
    std::atomic<int> closing_{0};
    std::thread clock_;
    std::atomic<bool> stopping_{false};
    platform::RunLoop::RenderPolling renderPolling_;
};

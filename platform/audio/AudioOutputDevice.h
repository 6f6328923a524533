#pragma once

#include "platform/audio/AVAudioFormat.h"
#include "platform/audio/NSError.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

// Plays what a render function produces: through the sound server's stream where a
// server runs, else an ALSA sound card's, else a silent real-time clock (said at every
// start, with why), so that the graph always runs in real time. Where the process had
// a device before, none is a device lost: playback fails with the reason.
//
// The width a busy machine taught (see below) is kept for the process: the next
// device starts at it, until ten minutes have passed without a stall.
//
// Nothing the device does holds its caller: start() returns at once, and a thread of
// the device's own opens the stream (a server that does not answer is given up after a
// bounded wait) and then watches it; a stream that cannot be had, or a server that goes
// away, ends the stream or leaves a question unanswered for kAnswerBound, is said in
// one line and handed to the failure handler on the main queue. stop() and the
// destructor end an open under way.
//
// The render function runs on the stream's own thread, inside its requests for sound,
// and nowhere else; that thread makes itself real-time on its first request. The
// server holds a few periods ahead of what is heard; when it runs dry, it is asked to
// hold twice as much, in place, up to kMostHeldSeconds (more, in the proportion it
// granted less than asked at the start), once per stall. Stop never waits for the
// device: from stop() on the render function is not called again, and what the server
// still holds is faded out where the server can still replace it, or dropped when the
// server stalls, so that Stop is heard at once at any width and nothing of the sound
// before it plays after a stall: the server's, or the output's own, where its thread was
// kept from running until the server ran dry (it is sent the fade kept back and nothing
// more, too little to play again, and is found dry).
class AudioOutputDevice {
public:
    // What carries the rendered sound to the speakers: the sound server's stream, an
    // ALSA card's, the silent clock, or a stand-in in tests. Its thread asks the client
    // for sound as the server makes room and tells it what the server says; every call
    // of the client comes from that thread, one at a time. Its members may be called
    // from any thread, and from inside the client's calls.
    class Stream {
    public:
        // Where the server reads, as it answered askPosition().
        struct Position {
            // Frames the sink has taken from the stream and can no longer be replaced,
            // counted from the stream's first frame as write() counts.
            std::uint64_t taken = 0;
            // Frames the sink has likely taken since it answered (the answer's age).
            std::uint64_t takenSinceAnswer = 0;
            // The most the sink takes at once: a sink that takes its next block between
            // the answer and an overwrite's arrival takes that much more.
            AVAudioFrameCount sinkBlock = 0;
            // Whether it plays at all: not stalled, suspended or corked.
            bool playing = false;
        };

        class Client {
        public:
            // Fills `frames` interleaved frames, which the stream appends to what it holds,
            // and returns how many of them it needs to append: after Stop, once the fade
            // kept back is written, the rest is silence, which a stream that reaches what
            // it holds does not send: a server that ran dry then waits, silent, to be filled.
            virtual AVAudioFrameCount write(float* interleaved, AVAudioFrameCount frames) noexcept = 0;
            // The server played all it held and then silence.
            virtual void ranDry() noexcept = 0;
            // Answers hold(), and says at the start what the server granted: it now
            // holds `frames` ahead of what is heard.
            virtual void holds(AVAudioFrameCount frames) noexcept = 0;
            // Answers askPosition().
            virtual void positionKnown(const Position& position) noexcept = 0;
            // Answers drain(): all the stream held has been played.
            virtual void drained() noexcept = 0;
            // The server went away; `why` is a static text.
            virtual void failed(const char* why) noexcept = 0;
            // The server ended the stream and stays (it killed the stream, or its sink
            // went); `why` is a static text.
            virtual void ended(const char* why) noexcept = 0;
            // Every kAnswerCheck while the stream plays, where its server may stop
            // answering: the client asks it something (askForAnAnswer) and gives it up
            // when it does not answer.
            virtual void checkAnswering() noexcept = 0;
            // Answers askForAnAnswer().
            virtual void answered() noexcept = 0;

        protected:
            ~Client() = default;
        };

        // How often a stream whose server may stop answering has its client check it.
        static constexpr std::chrono::milliseconds kAnswerCheck{250};

        // Closes at once, dropping what it holds; never waits for the device.
        virtual ~Stream() = default;
        virtual void start() = 0;
        // Any thread; the answer comes through Client::positionKnown.
        virtual void askPosition() = 0;
        // Asks the server something it answers at once where it answers at all;
        // Client::answered follows.
        virtual void askForAnAnswer() {}
        // Whether overwrite(), flush() and drain() reach what the server holds.
        virtual bool reachesWhatItHolds() const { return false; }
        // Asks the server to hold `frames` ahead of what is heard; it answers through
        // Client::holds with what it granted. False when it cannot be asked.
        virtual bool hold(AVAudioFrameCount frames) {
            (void)frames;
            return false;
        }
        // Replaces what the stream holds from frame `from` on with `frames` frames; past
        // its end, appends them.
        virtual void overwrite(std::uint64_t from, const float* interleaved, AVAudioFrameCount frames) {
            (void)from, (void)interleaved, (void)frames;
        }
        // Drops everything the stream holds.
        virtual void flush() {}
        // Asks for no more sound and plays out what it holds; Client::drained follows.
        virtual void drain() {}
        // Asks for no more sound and plays nothing more (corks).
        virtual void pause() {}
    };

    struct StreamRequest {
        double sampleRate;
        AVAudioChannelCount channels;
        AVAudioFrameCount periodFrames;
        // How much the server may hold ahead of what is heard, at first.
        AVAudioFrameCount heldFrames;
        Stream::Client* client;
    };
    // What came of opening a stream: one, or why there is none.
    struct OpenedStream {
        std::unique_ptr<Stream> stream;
        // Why there is none, in words for a console line.
        std::string why;
        // A server or card was there and did not take the stream: playback fails with
        // `why`. Otherwise there was nothing to open, and the next kind is tried.
        bool deviceFailed = false;
    };
    // Opens a stream without starting it. Returns early, with none, once `cancel` is asked.
    using StreamOpener = std::function<OpenedStream(const StreamRequest& request, std::stop_token cancel)>;
    using RenderFunction = void (*)(void* context, float* const* channels, AVAudioFrameCount frames) noexcept;
    // Why playback ended without a stop; on the main queue, at most once per device.
    using FailureHandler = std::function<void(const NSError& error)>;

    // The widest the output grows to after underruns.
    static constexpr double kMostHeldSeconds = 0.1;
    // A server that leaves a question unanswered this long is gone, as one that does
    // not answer an open within it.
    static constexpr std::chrono::seconds kAnswerBound{2};
    // 5 ms at 48 kHz (1.25 ms at 192 kHz): long enough that neither end of the sound
    // cuts a wave. The device keeps this much back for Stop.
    static constexpr AVAudioFrameCount kFadeFrames = 240;

    // The one shape of every fade, in and out: the gain at `position` frames of the
    // way up from silence, a straight line to 1 at kFadeFrames.
    static constexpr float fadeGain(AVAudioFrameCount position) {
        return float(std::min(position, kFadeFrames)) / kFadeFrames;
    }
    // The gain of frame `frame` of a fade out over kFadeFrames; 0 from its end on.
    static constexpr float fadeOutGain(AVAudioFrameCount frame) {
        return frame < kFadeFrames ? fadeGain(kFadeFrames - 1 - frame) : 0.0f;
    }
    // How far the render function runs ahead of what is heard when the server holds
    // `heldFrames`: that, and the fade kept back.
    static constexpr AVAudioFrameCount latencyFrames(AVAudioFrameCount heldFrames) { return heldFrames + kFadeFrames; }

    AudioOutputDevice();
    ~AudioOutputDevice();
    AudioOutputDevice(const AudioOutputDevice&) = delete;
    AudioOutputDevice& operator=(const AudioOutputDevice&) = delete;

    // Once per device; returns at once, the stream opening on the device's own thread.
    // False only for invalid parameters.
    bool start(double sampleRate, AVAudioChannelCount channels, AVAudioFrameCount periodFrames, unsigned periods,
               RenderFunction render, void* context, NSError* outError = nullptr, FailureHandler onFailure = {});
    // Returns once no render call is under way; ends an open under way. Never waits for the device.
    void stop();
    // After stop() or a failure: the fade has been heard, or what was held was dropped,
    // or nothing was ever opened. The device may go.
    bool hasFinished() const;
    // Once the stream is open.
    bool isOpen() const;
    bool usesSilentClock() const { return silentClock_.load(); }
    // How far the render function runs ahead of what is heard: what the server holds,
    // and the fade that the device keeps back for Stop.
    AVAudioFrameCount latencyFrames() const;

    // Tests: pretend there is no device.
    static void setDeviceDisabledForTesting(bool disabled);
    // Tests: forget what earlier devices of the process taught (the width a busy
    // machine needs, whether a device was ever had).
    static void forgetWhatWasLearnedForTesting();
    // Tests: open streams through `opener` in place of the device; empty restores it.
    static void setStreamOpenerForTesting(StreamOpener opener);
    // Tests: count the output's bounds (a server's answers, stalls, the width's
    // forgetting) on `clock`, which outlives its use; null restores the monotonic clock.
    static void setClockForTesting(const platform::Clock* clock);

private:
    class Feed;

    // The device's thread: opens the stream, then reports a failure until stopped.
    void run(std::stop_token stop, StreamRequest request, FailureHandler onFailure);
    OpenedStream openStream(const StreamRequest& request, std::stop_token cancel);
    // Says `why` playback fails, in one line, and hands it to `onFailure`: the stream
    // could not be had, or was lost while it played.
    void reportFailure(const FailureHandler& onFailure, const std::string& why, bool wasPlaying) const;

    std::unique_ptr<Feed> feed_;
    mutable std::mutex streamMutex_;  // stream_ while the device's thread may set it
    std::unique_ptr<Stream> stream_;
    std::atomic<bool> silentClock_{false};
    const std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
    platform::RunLoop::RenderPolling renderPolling_;
    std::jthread thread_;
};

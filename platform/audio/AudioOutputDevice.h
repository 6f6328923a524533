#pragma once

#include "platform/audio/AVAudioFormat.h"
#include "platform/audio/NSError.h"
#include "platform/foundation/RunLoop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Plays what a render function produces: through the sound server's stream where a
// server runs, else an ALSA device's, else a silent real-time clock (said once per
// process), so that the graph always runs in real time.
//
// The render function runs on the stream's own thread, inside its requests for sound,
// and nowhere else; that thread makes itself real-time on its first request. The
// server holds a few periods ahead of what is heard; when it runs dry, it is asked to
// hold twice as much, in place, up to kMostHeldSeconds. Stop never waits for the
// device: from stop() on the render function is not called again, and what the server
// still holds is faded out soon after what is heard next, or dropped when the server stalls,
// so that Stop is heard at once at any width and nothing of the sound before it plays
// after a stall.
class AudioOutputDevice {
public:
    // What carries the rendered sound to the speakers: the sound server's stream, an
    // ALSA device's, the silent clock, or a stand-in in tests. Its thread asks the
    // client for sound as the server makes room, says when the server ran dry, and
    // answers askPosition(). hold(), overwrite() and flush() are called on that thread
    // only, from inside the client's calls.
    class Stream {
    public:
        class Client {
        public:
            // Fills `frames` interleaved frames, which the stream appends to what it holds.
            virtual void write(float* interleaved, AVAudioFrameCount frames) noexcept = 0;
            // The server played all it held and then silence.
            virtual void ranDry() noexcept = 0;
            // Answers askPosition(): the first frame the server may still replace (what
            // it has not yet handed on to be played), counted from the stream's first
            // frame as write() counts, and whether it plays at all (not stalled or suspended).
            virtual void positionKnown(std::uint64_t nextPlayed, bool playing) noexcept = 0;

        protected:
            ~Client() = default;
        };

        // Closes at once, dropping what it holds; never waits for the device.
        virtual ~Stream() = default;
        virtual void start() = 0;
        // Any thread; the answer comes through Client::positionKnown.
        virtual void askPosition() = 0;
        // Whether overwrite() and flush() reach what the server holds.
        virtual bool reachesWhatItHolds() const { return false; }
        // Lets the server hold `frames` ahead of what is heard; false when it cannot.
        virtual bool hold(AVAudioFrameCount frames) {
            (void)frames;
            return false;
        }
        // Replaces what the stream holds from frame `from` on with `frames` frames.
        virtual void overwrite(std::uint64_t from, const float* interleaved, AVAudioFrameCount frames) {
            (void)from, (void)interleaved, (void)frames;
        }
        // Drops everything the stream holds.
        virtual void flush() {}
        // Asks for no more sound; it plays out what it holds.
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
    // Opens a stream without starting it; none when it cannot.
    using StreamOpener = std::function<std::unique_ptr<Stream>(const StreamRequest& request)>;
    using RenderFunction = void (*)(void* context, float* const* channels, AVAudioFrameCount frames) noexcept;

    // The widest the output grows to after underruns.
    static constexpr double kMostHeldSeconds = 0.1;
    // Stop's fade over what the server holds: 5 ms at 48 kHz.
    static constexpr AVAudioFrameCount kFadeFrames = 240;
    // How far past the frame the server hands on next Stop's fade begins: a sink takes
    // blocks of up to about 10 ms, and the fade must reach the server before the block
    // it begins in has been taken.
    static constexpr double kFadeLeadSeconds = 0.02;

    AudioOutputDevice();
    ~AudioOutputDevice();
    AudioOutputDevice(const AudioOutputDevice&) = delete;
    AudioOutputDevice& operator=(const AudioOutputDevice&) = delete;

    // Once per device.
    bool start(double sampleRate, AVAudioChannelCount channels, AVAudioFrameCount periodFrames, unsigned periods,
               RenderFunction render, void* context, NSError* outError = nullptr);
    // Returns once no render call is under way; never waits for the device.
    void stop();
    // Whether stop() fades what the server holds itself; otherwise the caller fades
    // the sound out before it stops.
    bool fadesWhatItHolds() const { return stream_ && stream_->reachesWhatItHolds(); }
    // After stop(): the fade has been heard, or what was held was dropped. The device may go.
    bool hasFinished() const;
    bool usesSilentClock() const { return silentClock_; }
    // How far the render function runs ahead of what is heard: what the server holds,
    // and a fade's length that the device keeps back for Stop.
    AVAudioFrameCount latencyFrames() const;

    // Tests: pretend there is no device; turning that on forgets that the silent
    // clock was reported, so the next start reports it again.
    static void setDeviceDisabledForTesting(bool disabled);
    // Tests: open streams through `opener` in place of the device; empty restores it.
    static void setStreamOpenerForTesting(StreamOpener opener);

private:
    class Feed;

    std::unique_ptr<Stream> openStream(const StreamRequest& request);

    std::unique_ptr<Feed> feed_;
    std::unique_ptr<Stream> stream_;
    bool silentClock_ = false;
    platform::RunLoop::RenderPolling renderPolling_;
};

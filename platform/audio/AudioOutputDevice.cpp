#include "platform/audio/AudioOutputDevice.h"

#include "platform/audio/AlsaStream.h"
#include "platform/audio/AudioThreadPriority.h"
#include "platform/audio/SilentClockStream.h"
#include "platform/audio/SoundServerStream.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RenderMessageQueue.h"
#include "platform/foundation/RenderThread.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <semaphore>
#include <utility>
#include <vector>

namespace {

std::atomic<bool> deviceDisabled{false};
std::mutex openerMutex;
AudioOutputDevice::StreamOpener testOpener;

// What the process's devices taught those after them: the width a busy machine needs
// (kept until ten minutes have passed without a stall, whether or not the output
// widened at the last), and whether a device was ever had, so that one missing later
// is a device lost, not a machine without one.
constexpr double kQuietStretchSeconds = 600.0;
std::atomic<AVAudioFrameCount> learnedHeldFrames{0};
std::atomic<double> lastStallAt{0.0};
std::atomic<bool> deviceWasHad{false};

// The clock the output's bounds are counted on, in seconds: the monotonic clock, whose
// reading makes no system call, so that the stream's thread may read it, or a test's.
std::atomic<const platform::Clock*> outputTestClock{nullptr};
static_assert(std::atomic<double>::is_always_lock_free);

double outputClockNow() noexcept {
    if (const platform::Clock* clock = outputTestClock.load())
        return clock->now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Widened {
    AVAudioFrameCount frames;
    double sampleRate;
};

// The stream's thread: keeps the new width for the devices after this one.
void learnWidth(AVAudioFrameCount frames) noexcept { learnedHeldFrames.store(frames); }

void reportWidened(void*, const Widened& widened) {
    platform::Console::writeLine("AVAudioEngine: The output ran dry; it now holds " +
                                 std::to_string(static_cast<unsigned>(1000.0 * widened.frames / widened.sampleRate)) +
                                 " ms.");
}

// What a device starts with: `heldFrames`, or what a busy machine taught lately.
AVAudioFrameCount startingHeldFrames(AVAudioFrameCount heldFrames, AVAudioFrameCount mostHeldFrames) {
    if (outputClockNow() - lastStallAt.load() > kQuietStretchSeconds)
        return heldFrames;
    return std::clamp(learnedHeldFrames.load(), heldFrames, std::max(heldFrames, mostHeldFrames));
}

// Checks that every call comes from one thread, the first caller's, in every build:
// a read of the thread's own id and an atomic compare, with no lock, no allocation and
// no system call, so that a render thread may check itself. A call from another thread
// is a fault of the stream's code that would race the device's state: it ends the
// process with a line on standard error rather than go on.
class OneCallingThread {
public:
    void check() noexcept {
        const std::thread::id self = std::this_thread::get_id();
        std::thread::id first;
        if (first_.compare_exchange_strong(first, self) || first == self) [[likely]]
            return;
        std::fputs("AudioOutputDevice: a stream calls its client from its one thread, and this call came from another\n",
                   stderr);
        std::abort();
    }

private:
    static_assert(std::atomic<std::thread::id>::is_always_lock_free);
    std::atomic<std::thread::id> first_{};
};

// How the output widens after underruns: once per stall, by one rule. A stall is the
// underruns that follow each other more closely than the server plays what it holds
// (a server catching up after it stalled runs dry again and again; a device that was
// held hears of several at once). Each asks the server once to hold twice what it
// holds, up to the most, scaled by the share of its first ask that the server granted
// at the start (it sizes its sink's latency from what is asked, and grants less). A
// server that grants no more than it held, or cannot be asked, is not asked again.
// The stream's thread alone uses it.
class Widening {
public:
    Widening(AVAudioFrameCount mostHeldFrames, double sampleRate)
        : mostHeldFrames_(mostHeldFrames), sampleRate_(sampleRate) {}

    // The width to ask the server for after an underrun at `now` while it holds
    // `held`; 0 for none.
    AVAudioFrameCount toAsk(AVAudioFrameCount held, double now) noexcept {
        const bool sameStall = now - lastDryAt_ < held / sampleRate_;
        lastDryAt_ = now;
        if (sameStall || asked_ != 0 || held >= mostHeldFrames_)
            return 0;
        const double wanted = std::min(2.0 * held, double(mostHeldFrames_));
        return static_cast<AVAudioFrameCount>(std::min(wanted / grantedAtStart_, 2.0 * mostHeldFrames_));
    }
    // The server was asked for `frames`, or could not be (`sent` false): then it plays
    // on at `held`.
    void asked(AVAudioFrameCount frames, bool sent, AVAudioFrameCount held) noexcept {
        if (sent)
            asked_ = frames;
        else
            mostHeldFrames_ = held;
    }
    // The server now holds `frames` where it held `before`: whether that answers a
    // widening and widened (neither the width granted at the start nor a refusal).
    bool widened(AVAudioFrameCount before, AVAudioFrameCount frames) noexcept {
        const AVAudioFrameCount asked = std::exchange(asked_, 0);
        if (asked == 0) {
            // The start's answer: what it grants of an ask.
            if (!startAnswered_ && before > 0)
                grantedAtStart_ = std::clamp(double(frames) / before, 0.25, 1.0);
            startAnswered_ = true;
            return false;
        }
        // A server that grants no more than it held will not grant more later.
        if (frames <= before) {
            mostHeldFrames_ = before;
            return false;
        }
        return true;
    }

private:
    AVAudioFrameCount mostHeldFrames_;
    const double sampleRate_;
    AVAudioFrameCount asked_ = 0;  // a hold() awaits its answer
    double grantedAtStart_ = 1.0;  // of what the start asked
    bool startAnswered_ = false;
    double lastDryAt_ = -1e9;  // on the output's clock
};

} // namespace

// What the stream's thread renders through, and what it keeps of what it wrote: the
// server may hold up to kMostHeldSeconds of it, which Stop fades where the server can
// still replace it. The stream's calls all come from its one thread, in order (checked
// in every build), so the members they alone touch need no guard; what other
// threads see is atomic.
class AudioOutputDevice::Feed final : public AudioOutputDevice::Stream::Client {
public:
    // The most the server is asked to hold: kMostHeldSeconds in whole periods.
    static AVAudioFrameCount mostHeldFrames(double sampleRate, AVAudioFrameCount periodFrames, unsigned periods) {
        return std::max(periods, static_cast<unsigned>(kMostHeldSeconds * sampleRate / periodFrames)) * periodFrames;
    }

    Feed(double sampleRate, AVAudioChannelCount channels, AVAudioFrameCount periodFrames, unsigned periods,
         AVAudioFrameCount heldFrames, RenderFunction render, void* context)
        : render_(render), context_(context), sampleRate_(sampleRate), channels_(channels),
          periodFrames_(periodFrames), widening_(mostHeldFrames(sampleRate, periodFrames, periods), sampleRate),
          keptFrames_(std::bit_ceil(2 * static_cast<std::size_t>(mostHeldFrames(sampleRate, periodFrames, periods)))),
          kept_(keptFrames_ * channels),
          fade_(keptFrames_ * channels), ahead_(std::size_t(kFadeFrames) * channels),
          planar_(std::size_t(periodFrames) * channels), pointers_(channels), heldFrames_(heldFrames) {
        for (AVAudioChannelCount channel = 0; channel < channels; ++channel)
            pointers_[channel] = planar_.data() + std::size_t(channel) * periodFrames;
    }

    // Silence needs no real-time scheduling.
    void attach(Stream* stream, bool asksForRealTime) {
        asksForRealTime_ = asksForRealTime;
        stream_.store(stream);
    }
    AVAudioFrameCount latencyFrames() const { return AudioOutputDevice::latencyFrames(heldFrames_.load()); }
    bool hasFinished() const { return finished_.load(); }

    // Control side: from its return on the render function is not called again.
    void stop() {
        stopping_.store(true);
        while (rendersInside_.load() != 0)
            std::this_thread::yield();
        Stream* stream = stream_.load();
        if (stream && stream->reachesWhatItHolds()) {
            stream->askPosition();
            return;
        }
        // What a device holds plays out, the fade kept back at its end.
        if (stream)
            stream->pause();
        finished_.store(true);
    }

    struct Failure {
        enum class Kind { serverGone, streamEnded };
        Kind kind;
        const char* why;
    };
    // The device's thread: waits until the stream failed, or `stop` is asked (none).
    std::optional<Failure> waitForFailure(const std::stop_token& stop) {
        std::stop_callback wakeOnStop(stop, [this] { wake_.release(); });
        while (!stop.stop_requested() && !failure_.load())
            wake_.acquire();
        if (stop.stop_requested())
            return std::nullopt;
        return Failure{failureKind_.load(), failure_.load()};
    }

    // The device's thread: no stream was had, so there is nothing to fade.
    void finishWithoutStream() { finished_.store(true); }

    AVAudioFrameCount write(float* interleaved, AVAudioFrameCount frames) noexcept override {
        streamThread_.check();
        platform::RenderThreadScope scope;
        if (asksForRealTime_)
            priority_.raiseCallingThread();
        // Counted before stopping_ is read, so that stop() sees every render that may begin.
        rendersInside_.fetch_add(1);
        const AVAudioFrameCount rendered = stopping_.load() ? 0 : render(interleaved, frames);
        rendersInside_.fetch_sub(1);
        delayByFade(interleaved, rendered);
        // After Stop, the fade kept back and then silence. A server that ran dry before
        // Stop waits to be filled before it plays again: sent nothing past the fade, it
        // waits until Stop's question finds it dry and drops what it holds, rather than
        // play the stopped sound after the silence.
        const AVAudioFrameCount fadeLeft = kFadeFrames - fadedAhead_;
        writeFadeAhead(interleaved + std::size_t(rendered) * channels_, frames - rendered);
        const AVAudioFrameCount needed = rendered + std::min(frames - rendered, fadeLeft);
        keep(interleaved, needed);
        return needed;
    }

    void ranDry() noexcept override {
        streamThread_.check();
        Stream* stream = stream_.load();
        const AVAudioFrameCount held = heldFrames_.load();
        if (!stream || stopping_.load())
            return;
        const double now = outputClockNow();
        lastStallAt.store(now);
        if (const AVAudioFrameCount frames = widening_.toAsk(held, now))
            widening_.asked(frames, stream->hold(frames), held);
    }

    void holds(AVAudioFrameCount frames) noexcept override {
        streamThread_.check();
        const AVAudioFrameCount before = heldFrames_.exchange(frames);
        if (!widening_.widened(before, frames))
            return;
        learnWidth(frames);
        platform::RenderMessageQueue::shared().tryPost(&reportWidened, nullptr, Widened{frames, sampleRate_});
    }

    void positionKnown(const Stream::Position& position) noexcept override {
        streamThread_.check();
        Stream* stream = stream_.load();
        if (!stream || !stopping_.load() || finished_.load() || fadePlaced_)
            return;
        fadePlaced_ = true;
        // A stalled server would play what it holds whenever it comes back: it goes now.
        if (!position.playing) {
            stream->flush();
            fadedAhead_ = kFadeFrames;
            finish(*stream);
            return;
        }
        fadeWhatIsHeld(*stream, position);
        stream->drain();
    }

    void drained() noexcept override {
        streamThread_.check();
        if (Stream* stream = stream_.load(); stream && fadePlaced_)
            finish(*stream);
    }

    void failed(const char* why) noexcept override {
        streamThread_.check();
        fail(Failure::Kind::serverGone, why);
    }

    void ended(const char* why) noexcept override {
        streamThread_.check();
        fail(Failure::Kind::streamEnded, why);
    }

    static constexpr double kGiveUpSeconds =
        std::chrono::duration<double>(kAnswerBound - Stream::kAnswerCheck / 2).count();

    // One question at a time, counted from when it was asked: a server that answered
    // just before it stalled has as long as one that had not. The server is given up at
    // the check nearest the bound, the checks coming every kAnswerCheck, each a little
    // early or late.
    void checkAnswering() noexcept override {
        streamThread_.check();
        Stream* stream = stream_.load();
        if (!stream || finished_.load())
            return;
        const double now = outputClockNow();
        if (!questionAsked_) {
            questionAsked_ = true;
            askedAt_ = now;
            stream->askForAnAnswer();
        } else if (now - askedAt_ >= kGiveUpSeconds) {
            static_assert(kAnswerBound == std::chrono::seconds(2), "the line gives the bound");
            fail(Failure::Kind::serverGone, "no answer for 2 s");
        }
    }

    void answered() noexcept override {
        streamThread_.check();
        questionAsked_ = false;
    }

private:
    void fail(Failure::Kind kind, const char* why) noexcept {
        // Finished before the failure is told, so that whoever hears of it finds the device done.
        finished_.store(true);
        // The stream's one thread alone fails it: the kind is in place before the reason is.
        if (failure_.load())
            return;
        failureKind_.store(kind);
        failure_.store(why);
        wake_.release();
    }

    // Renders up to `frames`, a period at a time, until Stop: how many it rendered.
    AVAudioFrameCount render(float* interleaved, AVAudioFrameCount frames) noexcept {
        // A server may ask for more than a period at once; the render function takes a period at most.
        AVAudioFrameCount done = 0;
        while (done < frames && !stopping_.load()) {
            const AVAudioFrameCount count = std::min(periodFrames_, frames - done);
            render_(context_, pointers_.data(), count);
            float* to = interleaved + std::size_t(done) * channels_;
            for (AVAudioFrameCount frame = 0; frame < count; ++frame)
                for (AVAudioChannelCount channel = 0; channel < channels_; ++channel)
                    *to++ = pointers_[channel][frame];
            done += count;
        }
        return done;
    }

    // What is written lags what is rendered by a fade's length, so that the sound
    // rendered last before Stop is there to fade out at the end of what the server
    // holds, when none of it can be replaced any more.
    void delayByFade(float* interleaved, AVAudioFrameCount frames) noexcept {
        for (std::size_t sample = 0; sample < std::size_t(frames) * channels_; ++sample) {
            std::swap(interleaved[sample], ahead_[aheadAt_]);
            aheadAt_ = aheadAt_ + 1 == ahead_.size() ? 0 : aheadAt_ + 1;
        }
    }
    // The rest of the fade kept back, then silence.
    void writeFadeAhead(float* interleaved, AVAudioFrameCount frames) noexcept {
        for (AVAudioFrameCount frame = 0; frame < frames; ++frame) {
            const float gain = fadeOutGain(fadedAhead_);
            fadedAhead_ = std::min(fadedAhead_ + 1, kFadeFrames);
            for (AVAudioChannelCount channel = 0; channel < channels_; ++channel) {
                interleaved[std::size_t(frame) * channels_ + channel] = ahead_[aheadAt_] * gain;
                aheadAt_ = aheadAt_ + 1 == ahead_.size() ? 0 : aheadAt_ + 1;
            }
        }
    }

    // Nothing more is heard: the stream stops asking for sound.
    void finish(Stream& stream) noexcept {
        finished_.store(true);
        stream.pause();
    }

    void keep(const float* interleaved, AVAudioFrameCount frames) noexcept {
        for (AVAudioFrameCount frame = 0; frame < frames; ++frame, ++written_) {
            float* to = kept_.data() + (written_ & (keptFrames_ - 1)) * channels_;
            std::copy_n(interleaved + std::size_t(frame) * channels_, channels_, to);
        }
    }

    // Writes the fade over what the server holds from the first frame it can still
    // replace when the fade arrives, then silence up to what was written. When it holds
    // less than that, the rest of the fade kept back goes at its end.
    void fadeWhatIsHeld(Stream& stream, const Stream::Position& position) noexcept {
        const std::uint64_t oldestKept = written_ > keptFrames_ ? written_ - keptFrames_ : 0;
        const std::uint64_t from =
            std::max(position.taken + position.takenSinceAnswer + position.sinkBlock, oldestKept);
        if (from + kFadeFrames > written_) {
            const AVAudioFrameCount rest = kFadeFrames - fadedAhead_;
            writeFadeAhead(fade_.data(), rest);
            stream.overwrite(written_, fade_.data(), rest);
            keep(fade_.data(), rest);
            return;
        }
        const auto frames = static_cast<AVAudioFrameCount>(written_ - from);
        for (AVAudioFrameCount frame = 0; frame < frames; ++frame) {
            const float gain = fadeOutGain(frame);
            const float* source = kept_.data() + ((from + frame) & (keptFrames_ - 1)) * channels_;
            for (AVAudioChannelCount channel = 0; channel < channels_; ++channel)
                fade_[std::size_t(frame) * channels_ + channel] = source[channel] * gain;
        }
        stream.overwrite(from, fade_.data(), frames);
        fadedAhead_ = kFadeFrames;  // the sound kept back is never heard
    }

    const RenderFunction render_;
    void* const context_;
    const double sampleRate_;
    const AVAudioChannelCount channels_;
    const AVAudioFrameCount periodFrames_;
    OneCallingThread streamThread_;
    Widening widening_;
    // What was written, the last keptFrames_ frames (a power of two) of it.
    const std::size_t keptFrames_;
    std::vector<float> kept_;
    std::uint64_t written_ = 0;
    std::vector<float> fade_;
    bool fadePlaced_ = false;  // Stop's fade is written, or what was held dropped
    std::vector<float> ahead_;  // the last kFadeFrames rendered, interleaved, from aheadAt_ on
    std::size_t aheadAt_ = 0;
    AVAudioFrameCount fadedAhead_ = 0;
    std::vector<float> planar_;
    std::vector<float*> pointers_;
    AudioThreadPriority priority_;
    bool asksForRealTime_ = false;
    std::atomic<Stream*> stream_{nullptr};
    std::atomic<AVAudioFrameCount> heldFrames_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> rendersInside_{0};
    std::atomic<bool> finished_{false};
    std::atomic<const char*> failure_{nullptr};
    std::atomic<Failure::Kind> failureKind_{Failure::Kind::serverGone};
    bool questionAsked_ = false;  // and not yet answered
    double askedAt_ = 0.0;
    std::binary_semaphore wake_{0};
};

AudioOutputDevice::AudioOutputDevice() = default;

AudioOutputDevice::~AudioOutputDevice() {
    stop();
    // The device's thread ends first: it may still hand over a stream. The stream goes
    // next: its thread uses the feed until it has closed.
    if (thread_.joinable())
        thread_.join();
    stream_.reset();
}

bool AudioOutputDevice::hasFinished() const { return !feed_ || feed_->hasFinished(); }

bool AudioOutputDevice::isOpen() const {
    std::lock_guard lock(streamMutex_);
    return stream_ != nullptr;
}

AVAudioFrameCount AudioOutputDevice::latencyFrames() const { return feed_ ? feed_->latencyFrames() : 0; }

void AudioOutputDevice::setDeviceDisabledForTesting(bool disabled) { deviceDisabled.store(disabled); }

void AudioOutputDevice::forgetWhatWasLearnedForTesting() {
    learnedHeldFrames.store(0);
    lastStallAt.store(0.0);
    deviceWasHad.store(false);
}

void AudioOutputDevice::setClockForTesting(const platform::Clock* clock) { outputTestClock.store(clock); }

void AudioOutputDevice::setStreamOpenerForTesting(StreamOpener opener) {
    std::lock_guard lock(openerMutex);
    testOpener = std::move(opener);
}

AudioOutputDevice::OpenedStream AudioOutputDevice::openStream(const StreamRequest& request, std::stop_token cancel) {
    std::string noDevice = "turned off for testing";
    if (!deviceDisabled.load()) {
        StreamOpener opener;
        {
            std::lock_guard lock(openerMutex);
            opener = testOpener;
        }
        OpenedStream opened = opener ? opener(request, cancel) : SoundServerStream::open(request, cancel);
        if (opened.stream)
            deviceWasHad.store(true);
        if (opened.stream || opened.deviceFailed || cancel.stop_requested())
            return opened;
        // No sound server at all: a card of its own, where there is one.
        OpenedStream card = AlsaStream::open(request);
        if (card.stream)
            deviceWasHad.store(true);
        if (card.stream || card.deviceFailed)
            return card;
        noDevice = opened.why + " and " + card.why;
    }
    // A device that was there and is no more ends playback, as a lost server does.
    if (deviceWasHad.load())
        return {nullptr, "The audio output device is gone (" + noDevice + ")", true};
    platform::Console::writeLine("AVAudioEngine: No audio output device (" + noDevice +
                                 "), playing on a silent real-time clock.");
    silentClock_.store(true);
    return OpenedStream{std::make_unique<SilentClockStream>(request), {}, false};
}

void AudioOutputDevice::reportFailure(const FailureHandler& onFailure, const std::string& why, bool wasPlaying) const {
    const std::string line = "AVAudioEngine: " + why + (wasPlaying ? "; playback stops." : ".");
    const std::string reason = why + ".";
    // A device stopped before the main queue gets to it failed no one.
    platform::DispatchQueue::main().async([onFailure, line, reason, stopped = stopped_] {
        if (stopped->load())
            return;
        platform::Console::writeLine(line);
        if (onFailure)
            onFailure(NSError::status(-50, reason));
    });
}

void AudioOutputDevice::run(std::stop_token stop, StreamRequest request, FailureHandler onFailure) {
    OpenedStream opened = openStream(request, stop);
    const bool isOpen = opened.stream != nullptr;
    {
        std::lock_guard lock(streamMutex_);
        if (stop.stop_requested())
            return;  // what was opened closes at once
        if (opened.stream) {
            stream_ = std::move(opened.stream);
            feed_->attach(stream_.get(), !silentClock_.load());
            stream_->start();
        }
    }
    if (!isOpen) {
        feed_->finishWithoutStream();
        reportFailure(onFailure, opened.why, false);
        return;
    }
    if (const auto failure = feed_->waitForFailure(stop)) {
        const bool ended = failure->kind == Feed::Failure::Kind::streamEnded;
        reportFailure(onFailure,
                      std::string(ended ? "The sound server ended the stream (" : "The sound server is gone (") +
                          failure->why + ")",
                      true);
    }
}

bool AudioOutputDevice::start(double sampleRate, AVAudioChannelCount channels, AVAudioFrameCount periodFrames,
                              unsigned periods, RenderFunction render, void* context, NSError* outError,
                              FailureHandler onFailure) {
    if (feed_ || !render || channels == 0 || periodFrames == 0 || periods == 0 || !(sampleRate > 0)) {
        if (outError)
            *outError = NSError::status(-50, "Invalid output stream parameters.");
        return false;
    }
    const AVAudioFrameCount heldFrames =
        startingHeldFrames(periods * periodFrames, Feed::mostHeldFrames(sampleRate, periodFrames, periods));
    feed_ = std::make_unique<Feed>(sampleRate, channels, periodFrames, periods, heldFrames, render, context);
    // The main loop picks up what the render thread leaves for it from its first pass on.
    // It polls while the stream runs, even with nothing waiting: the render thread
    // may make no system call, and waking the loop takes one (a write to its wake
    // descriptor), so only a poll sees a message the moment it is left. The poll
    // ends with the stream, in stop().
    renderPolling_ = platform::RunLoop::main().beginRenderPolling();
    const StreamRequest request{sampleRate, channels, periodFrames, heldFrames, feed_.get()};
    thread_ = std::jthread([this, request, onFailure = std::move(onFailure)](std::stop_token stop) {
        run(stop, request, onFailure);
    });
    return true;
}

void AudioOutputDevice::stop() {
    {
        // After this no stream is handed over.
        std::lock_guard lock(streamMutex_);
        thread_.request_stop();
        stopped_->store(true);
    }
    if (feed_)
        feed_->stop();
    renderPolling_ = {};
}

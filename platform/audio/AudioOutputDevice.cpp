#include "platform/audio/AudioOutputDevice.h"

#include "platform/audio/AlsaStream.h"
#include "platform/audio/AudioThreadPriority.h"
#include "platform/audio/SilentClockStream.h"
#include "platform/audio/SoundServerStream.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RenderMessageQueue.h"
#include "platform/foundation/RenderThread.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::atomic<bool> deviceDisabled{false};
std::atomic<bool> silentClockReported{false};
std::mutex openerMutex;
AudioOutputDevice::StreamOpener testOpener;

void reportWidened(void*, const unsigned& milliseconds) {
    platform::Console::writeLine("AVAudioEngine: The output ran dry; it now holds " + std::to_string(milliseconds) +
                                 " ms.");
}

} // namespace

// What the stream's thread renders through, and what it keeps of what it wrote: the
// server may hold up to kMostHeldSeconds of it, which Stop fades where it is heard next.
// Everything but stop() runs on the stream's thread.
class AudioOutputDevice::Feed final : public AudioOutputDevice::Stream::Client {
public:
    Feed(double sampleRate, AVAudioChannelCount channels, AVAudioFrameCount periodFrames, unsigned periods,
         RenderFunction render, void* context)
        : render_(render), context_(context), sampleRate_(sampleRate), channels_(channels),
          periodFrames_(periodFrames),
          mostHeldFrames_(std::max(periods, static_cast<unsigned>(kMostHeldSeconds * sampleRate / periodFrames)) *
                          periodFrames),
          keptFrames_(std::bit_ceil(2 * static_cast<std::size_t>(mostHeldFrames_))), kept_(keptFrames_ * channels),
          fade_(keptFrames_ * channels), ahead_(std::size_t(kFadeFrames) * channels),
          planar_(std::size_t(periodFrames) * channels), pointers_(channels), heldFrames_(periods * periodFrames) {
        for (AVAudioChannelCount channel = 0; channel < channels; ++channel)
            pointers_[channel] = planar_.data() + std::size_t(channel) * periodFrames;
    }

    // Silence needs no real-time scheduling.
    void attach(Stream* stream, bool asksForRealTime) {
        asksForRealTime_ = asksForRealTime;
        stream_.store(stream);
    }
    AVAudioFrameCount latencyFrames() const { return heldFrames_.load() + kFadeFrames; }
    bool hasFinished() const { return finished_.load(); }

    // Control side: from its return on the render function is not called again.
    void stop() {
        stopping_.store(true);
        while (rendersInside_.load() != 0)
            std::this_thread::yield();
        Stream* stream = stream_.load();
        if (stream && stream->reachesWhatItHolds())
            stream->askPosition();
        else
            finished_.store(true);
    }

    void write(float* interleaved, AVAudioFrameCount frames) noexcept override {
        platform::RenderThreadScope scope;
        if (asksForRealTime_)
            priority_.raiseCallingThread();
        // Counted before stopping_ is read, so that stop() sees every render that may begin.
        rendersInside_.fetch_add(1);
        if (stopping_.load()) {
            rendersInside_.fetch_sub(1);
            writeFadeAhead(interleaved, frames);
        } else {
            render(interleaved, frames);
            rendersInside_.fetch_sub(1);
            delayByFade(interleaved, frames);
        }
        keep(interleaved, frames);
        // After Stop's fade, until it has been heard.
        if (fadeEnd_ != 0 && !finished_.load())
            stream_.load()->askPosition();
    }

    void ranDry() noexcept override {
        Stream* stream = stream_.load();
        const AVAudioFrameCount held = heldFrames_.load();
        if (!stream || stopping_.load() || held >= mostHeldFrames_)
            return;
        const AVAudioFrameCount wider = std::min(2 * held, mostHeldFrames_);
        if (!stream->hold(wider)) {
            mostHeldFrames_ = held;  // the server takes no more; it plays on as it is
            return;
        }
        heldFrames_.store(wider);
        platform::RenderMessageQueue::shared().tryPost(&reportWidened, nullptr,
                                                       static_cast<unsigned>(1000.0 * wider / sampleRate_));
    }

    void positionKnown(std::uint64_t nextPlayed, bool playing) noexcept override {
        Stream* stream = stream_.load();
        if (!stream || !stopping_.load() || finished_.load())
            return;
        // A stalled server would play what it holds whenever it comes back: it goes now.
        if (!playing) {
            stream->flush();
            fadedAhead_ = kFadeFrames;
            finish(*stream);
            return;
        }
        if (fadeEnd_ == 0)
            fadeWhatIsHeld(stream, nextPlayed);
        else if (nextPlayed >= fadeEnd_)
            finish(*stream);
    }

private:
    void render(float* interleaved, AVAudioFrameCount frames) noexcept {
        // A server may ask for more than a period at once; the render function takes a period at most.
        for (AVAudioFrameCount done = 0; done < frames;) {
            const AVAudioFrameCount count = std::min(periodFrames_, frames - done);
            render_(context_, pointers_.data(), count);
            float* to = interleaved + std::size_t(done) * channels_;
            for (AVAudioFrameCount frame = 0; frame < count; ++frame)
                for (AVAudioChannelCount channel = 0; channel < channels_; ++channel)
                    *to++ = pointers_[channel][frame];
            done += count;
        }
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
    void writeFadeAhead(float* interleaved, AVAudioFrameCount frames) noexcept {
        if (fadedAhead_ == kFadeFrames) {
            std::fill_n(interleaved, std::size_t(frames) * channels_, 0.0f);
            return;
        }
        for (AVAudioFrameCount frame = 0; frame < frames; ++frame) {
            float gain = 0.0f;
            if (fadedAhead_ < kFadeFrames)
                gain = float(kFadeFrames - 1 - fadedAhead_++) / kFadeFrames;
            for (AVAudioChannelCount channel = 0; channel < channels_; ++channel) {
                interleaved[std::size_t(frame) * channels_ + channel] = ahead_[aheadAt_] * gain;
                aheadAt_ = aheadAt_ + 1 == ahead_.size() ? 0 : aheadAt_ + 1;
            }
        }
    }

    // Nothing more is heard: the stream stops asking for silence.
    void finish(Stream& stream) noexcept {
        finished_.store(true);
        stream.pause();
    }

    std::uint64_t fadeLeadFrames() const noexcept { return static_cast<std::uint64_t>(kFadeLeadSeconds * sampleRate_); }

    void keep(const float* interleaved, AVAudioFrameCount frames) noexcept {
        for (AVAudioFrameCount frame = 0; frame < frames; ++frame, ++written_) {
            float* to = kept_.data() + (written_ & (keptFrames_ - 1)) * channels_;
            std::copy_n(interleaved + std::size_t(frame) * channels_, channels_, to);
        }
    }

    // Writes the fade over what the server holds, kFadeLeadSeconds after the frame it
    // hands on next, then silence up to what was written. When it holds less than
    // that, the fade kept back is written at its end.
    void fadeWhatIsHeld(Stream* stream, std::uint64_t nextPlayed) noexcept {
        const std::uint64_t oldestKept = written_ > keptFrames_ ? written_ - keptFrames_ : 0;
        const std::uint64_t from = std::max(nextPlayed + fadeLeadFrames(), oldestKept);
        if (from + kFadeFrames > written_) {
            // The fade kept back comes at the end of what it holds, which then plays out.
            fadeEnd_ = written_ + (kFadeFrames - fadedAhead_);
            return;
        }
        const auto frames = static_cast<AVAudioFrameCount>(written_ - from);
        for (AVAudioFrameCount frame = 0; frame < frames; ++frame) {
            const float gain = frame < kFadeFrames ? float(kFadeFrames - 1 - frame) / kFadeFrames : 0.0f;
            const float* source = kept_.data() + ((from + frame) & (keptFrames_ - 1)) * channels_;
            for (AVAudioChannelCount channel = 0; channel < channels_; ++channel)
                fade_[std::size_t(frame) * channels_ + channel] = source[channel] * gain;
        }
        stream->overwrite(from, fade_.data(), frames);
        fadeEnd_ = from + kFadeFrames;
        fadedAhead_ = kFadeFrames;  // the sound kept back is never heard
    }

    const RenderFunction render_;
    void* const context_;
    const double sampleRate_;
    const AVAudioChannelCount channels_;
    const AVAudioFrameCount periodFrames_;
    AVAudioFrameCount mostHeldFrames_;
    // What was written, the last keptFrames_ frames (a power of two) of it.
    const std::size_t keptFrames_;
    std::vector<float> kept_;
    std::uint64_t written_ = 0;
    std::vector<float> fade_;
    std::uint64_t fadeEnd_ = 0;  // 0 until Stop's fade is written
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
};

AudioOutputDevice::AudioOutputDevice() = default;

AudioOutputDevice::~AudioOutputDevice() {
    stop();
    // The stream goes first: its thread uses the feed until it has closed.
    stream_.reset();
}

bool AudioOutputDevice::hasFinished() const { return !feed_ || feed_->hasFinished(); }

AVAudioFrameCount AudioOutputDevice::latencyFrames() const { return feed_ ? feed_->latencyFrames() : 0; }

void AudioOutputDevice::setDeviceDisabledForTesting(bool disabled) {
    deviceDisabled.store(disabled);
    if (disabled)
        silentClockReported.store(false);  // each test sees the first miss
}

void AudioOutputDevice::setStreamOpenerForTesting(StreamOpener opener) {
    std::lock_guard lock(openerMutex);
    testOpener = std::move(opener);
}

std::unique_ptr<AudioOutputDevice::Stream> AudioOutputDevice::openStream(const StreamRequest& request) {
    if (!deviceDisabled.load()) {
        {
            std::lock_guard lock(openerMutex);
            if (testOpener)
                return testOpener(request);
        }
        if (auto stream = SoundServerStream::open(request))
            return stream;
        if (auto stream = AlsaStream::open(request))
            return stream;
    }
    if (!silentClockReported.exchange(true))
        platform::Console::writeLine("AVAudioEngine: No audio output device, playing on a silent real-time clock.");
    silentClock_ = true;
    return std::make_unique<SilentClockStream>(request);
}

bool AudioOutputDevice::start(double sampleRate, AVAudioChannelCount channels, AVAudioFrameCount periodFrames,
                              unsigned periods, RenderFunction render, void* context, NSError* outError) {
    if (feed_ || !render || channels == 0 || periodFrames == 0 || periods == 0 || !(sampleRate > 0)) {
        if (outError)
            *outError = NSError::status(-50, "Invalid output stream parameters.");
        return false;
    }
    feed_ = std::make_unique<Feed>(sampleRate, channels, periodFrames, periods, render, context);
    // The main loop picks up what the render thread leaves for it from its first pass on.
    // It polls while the stream runs, even with nothing waiting: the render thread
    // may make no system call, and waking the loop takes one (a write to its wake
    // descriptor), so only a poll sees a message the moment it is left. The poll
    // ends with the stream, in stop().
    renderPolling_ = platform::RunLoop::main().beginRenderPolling();
    stream_ = openStream(StreamRequest{sampleRate, channels, periodFrames, periods * periodFrames, feed_.get()});
    if (!stream_) {
        renderPolling_ = {};
        if (outError)
            *outError = NSError::status(-50, "No output stream.");
        return false;
    }
    feed_->attach(stream_.get(), !silentClock_);
    stream_->start();
    return true;
}

void AudioOutputDevice::stop() {
    if (feed_)
        feed_->stop();
    renderPolling_ = {};
}

#include "platform/audio/AudioOutputDevice.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RenderThread.h"
#include "platform/foundation/RunLoop.h"

#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

namespace {

std::atomic<bool> deviceDisabled{false};
std::atomic<bool> silentClockReported{false};
std::mutex openerMutex;
AudioOutputDevice::StreamOpener testOpener;

void ignoreRtAudioError(RtAudioError::Type, const std::string&) {}

// The default device's stream, through the first API that has a device.
class RtAudioStream : public AudioOutputDevice::Stream {
public:
    static std::unique_ptr<Stream> open(const AudioOutputDevice::StreamRequest& request) {
        std::vector<RtAudio::Api> apis;
        RtAudio::getCompiledApi(apis);
        for (RtAudio::Api api : {RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA}) {
            if (std::find(apis.begin(), apis.end(), api) == apis.end())
                continue;
            try {
                auto stream = std::unique_ptr<RtAudioStream>(new RtAudioStream(request, api));
                if (stream->rtAudio_.getDeviceCount() == 0)
                    continue;
                RtAudio::StreamParameters parameters;
                parameters.deviceId = stream->rtAudio_.getDefaultOutputDevice();
                parameters.nChannels = request.channels;
                unsigned int frames = request.periodFrames;
                // Without a bound a sound server keeps a quarter second: Stop would be
                // heard that late, and the first pull would take all of it at once.
                RtAudio::StreamOptions options;
                options.numberOfBuffers = request.periods;
                stream->rtAudio_.openStream(&parameters, nullptr, RTAUDIO_FLOAT32,
                                            static_cast<unsigned int>(request.sampleRate), &frames, &RtAudioStream::render,
                                            stream.get(), &options, &ignoreRtAudioError);
                stream->rtAudio_.startStream();
                return stream;
            } catch (const RtAudioError&) {
            }
        }
        return nullptr;
    }
    ~RtAudioStream() override { drain(); }

    void drain() override {
        try {
            if (rtAudio_.isStreamRunning())
                rtAudio_.stopStream();
            if (rtAudio_.isStreamOpen())
                rtAudio_.closeStream();
        } catch (const RtAudioError&) {
        }
    }

private:
    RtAudioStream(const AudioOutputDevice::StreamRequest& request, RtAudio::Api api) : request_(request), rtAudio_(api) {
        rtAudio_.showWarnings(false);
    }
    static int render(void* output, void*, unsigned int frames, double, RtAudioStreamStatus, void* userData) {
        const auto* self = static_cast<RtAudioStream*>(userData);
        self->request_.pull(self->request_.device, static_cast<float*>(output), frames);
        return 0;
    }

    AudioOutputDevice::StreamRequest request_;
    RtAudio rtAudio_;
};

} // namespace

// The render function fills planar channels, the stream takes them interleaved.
struct AudioOutputDevice::Scratch {
    static constexpr std::size_t kMaximumFrames = 8192;
    static constexpr std::size_t kMaximumChannels = 8;
    std::vector<float> samples = std::vector<float>(kMaximumFrames * kMaximumChannels);
    float* pointers[kMaximumChannels]{};
};

void AudioOutputDevice::pull(void* device, float* interleaved, AVAudioFrameCount frames) noexcept {
    auto* self = static_cast<AudioOutputDevice*>(device);
    Scratch* scratch = self->scratch_.get();
    platform::RenderThreadScope scope;
    if (self->stopping_.load() || self->channels_ > Scratch::kMaximumChannels) {
        std::fill_n(interleaved, static_cast<std::size_t>(frames) * self->channels_, 0.0f);
        return;
    }
    for (std::size_t channel = 0; channel < self->channels_; ++channel)
        scratch->pointers[channel] = scratch->samples.data() + channel * Scratch::kMaximumFrames;
    // A device may ask for more than a period at once; the render function takes a period at most.
    const AVAudioFrameCount most = std::min<AVAudioFrameCount>(self->periodFrames_, Scratch::kMaximumFrames);
    for (AVAudioFrameCount done = 0; done < frames;) {
        const AVAudioFrameCount count = std::min(most, frames - done);
        self->render_(self->context_, scratch->pointers, count);
        float* to = interleaved + static_cast<std::size_t>(done) * self->channels_;
        for (AVAudioFrameCount frame = 0; frame < count; ++frame)
            for (std::size_t channel = 0; channel < self->channels_; ++channel)
                to[frame * self->channels_ + channel] = scratch->pointers[channel][frame];
        done += count;
    }
}

AudioOutputDevice::AudioOutputDevice() : scratch_(std::make_unique<Scratch>()) {}

AudioOutputDevice::~AudioOutputDevice() {
    stop();
    waitForClosing();
}

void AudioOutputDevice::waitForClosing() {
    if (closing_.joinable())
        closing_.join();
}

void AudioOutputDevice::setDeviceDisabledForTesting(bool disabled) {
    deviceDisabled.store(disabled);
    if (disabled)
        silentClockReported.store(false);  // each test sees the first miss
}

void AudioOutputDevice::setStreamOpenerForTesting(StreamOpener opener) {
    std::lock_guard lock(openerMutex);
    testOpener = std::move(opener);
}

std::unique_ptr<AudioOutputDevice::Stream> AudioOutputDevice::openStream() {
    if (deviceDisabled.load())
        return nullptr;
    const StreamRequest request{sampleRate_, channels_, periodFrames_, periods_, &AudioOutputDevice::pull, this};
    {
        std::lock_guard lock(openerMutex);
        if (testOpener)
            return testOpener(request);
    }
    return RtAudioStream::open(request);
}

bool AudioOutputDevice::start(double sampleRate, AVAudioChannelCount channels, AVAudioFrameCount periodFrames,
                              unsigned periods, RenderFunction render, void* context, NSError* outError) {
    if (!render || channels == 0 || periodFrames == 0 || periods == 0 || sampleRate <= 0) {
        if (outError)
            *outError = NSError::status(-50, "Invalid output stream parameters.");
        return false;
    }
    stop();
    // The stream before still pulls the fields below until it has closed.
    waitForClosing();
    sampleRate_ = sampleRate;
    channels_ = channels;
    periodFrames_ = periodFrames;
    periods_ = periods;
    render_ = render;
    context_ = context;
    stopping_.store(false);
    // The main loop picks up what the render thread leaves for it from its first pass on.
    // It polls while the stream runs, even with nothing waiting: the render thread
    // may make no system call, and waking the loop takes one (a write to its wake
    // descriptor), so only a poll sees a message the moment it is left. The poll
    // ends with the stream, in stop().
    renderPolling_ = platform::RunLoop::main().beginRenderPolling();
    stream_ = openStream();
    if (stream_)
        return true;
    if (!silentClockReported.exchange(true))
        platform::Console::writeLine("AVAudioEngine: No audio output device, playing on a silent real-time clock.");
    clock_ = std::thread([this] { runSilentClock(); });
    return true;
}

void AudioOutputDevice::runSilentClock() {
    // The clock plays into a buffer as a device's stream would.
    std::vector<float> interleaved(static_cast<std::size_t>(periodFrames_) * channels_);
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(periodFrames_ / sampleRate_));
    auto next = std::chrono::steady_clock::now();
    platform::RenderThreadScope scope;
    while (!stopping_.load()) {
        pull(this, interleaved.data(), periodFrames_);
        next += period;
        std::this_thread::sleep_until(next);
    }
}

void AudioOutputDevice::stop() {
    stopping_.store(true);
    if (clock_.joinable())
        clock_.join();
    if (stream_) {
        waitForClosing();
        closed_.store(false);
        closing_ = std::thread([this, stream = std::move(stream_)] {
            stream->drain();
            closed_.store(true);
        });
    }
    renderPolling_ = {};
}

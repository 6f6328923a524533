#include "platform/audio/AudioOutputDevice.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RenderThread.h"
#include "platform/foundation/RunLoop.h"

#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace {

std::atomic<bool> deviceDisabled{false};
std::atomic<bool> silentClockReported{false};

void ignoreRtAudioError(RtAudioError::Type, const std::string&) {}

} // namespace

// The render function fills planar channels, the stream takes them interleaved.
struct AudioOutputDevice::Scratch {
    static constexpr std::size_t kMaximumFrames = 8192;
    static constexpr std::size_t kMaximumChannels = 8;
    std::vector<float> samples = std::vector<float>(kMaximumFrames * kMaximumChannels);
    float* pointers[kMaximumChannels]{};
};

struct AudioOutputDevice::Callback {
    static int render(void* output, void*, unsigned int frames, double, RtAudioStreamStatus, void* userData) {
        auto* self = static_cast<AudioOutputDevice*>(userData);
        Scratch* scratch = self->scratch_.get();
        platform::RenderThreadScope scope;
        auto* interleaved = static_cast<float*>(output);
        if (frames > Scratch::kMaximumFrames || self->channels_ > Scratch::kMaximumChannels) {
            std::fill_n(interleaved, static_cast<std::size_t>(frames) * self->channels_, 0.0f);
            return 0;
        }
        for (std::size_t channel = 0; channel < self->channels_; ++channel)
            scratch->pointers[channel] = scratch->samples.data() + channel * Scratch::kMaximumFrames;
        self->render_(self->context_, scratch->pointers, frames);
        for (unsigned int frame = 0; frame < frames; ++frame)
            for (std::size_t channel = 0; channel < self->channels_; ++channel)
                interleaved[frame * self->channels_ + channel] = scratch->pointers[channel][frame];
        return 0;
    }
};

AudioOutputDevice::AudioOutputDevice() : scratch_(std::make_unique<Scratch>()) {}

AudioOutputDevice::~AudioOutputDevice() { stop(); }

void AudioOutputDevice::setDeviceDisabledForTesting(bool disabled) {
    deviceDisabled.store(disabled);
    if (disabled)
        silentClockReported.store(false);  // each test sees the first miss
}

bool AudioOutputDevice::openDevice() {
    if (deviceDisabled.load())
        return false;
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    for (RtAudio::Api api : {RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA}) {
        if (std::find(apis.begin(), apis.end(), api) == apis.end())
            continue;
        try {
            auto rtAudio = std::make_unique<RtAudio>(api);
            rtAudio->showWarnings(false);
            if (rtAudio->getDeviceCount() == 0)
                continue;
            RtAudio::StreamParameters parameters;
            parameters.deviceId = rtAudio->getDefaultOutputDevice();
            parameters.nChannels = channels_;
            unsigned int frames = periodFrames_;
            rtAudio->openStream(&parameters, nullptr, RTAUDIO_FLOAT32, static_cast<unsigned int>(sampleRate_), &frames,
                                &Callback::render, this, nullptr, &ignoreRtAudioError);
            rtAudio->startStream();
            rtAudio_ = std::move(rtAudio);
            return true;
        } catch (const RtAudioError&) {
        }
    }
    return false;
}

bool AudioOutputDevice::start(double sampleRate, AVAudioChannelCount channels, AVAudioFrameCount periodFrames,
                              RenderFunction render, void* context, NSError* outError) {
    if (!render || channels == 0 || periodFrames == 0 || sampleRate <= 0) {
        if (outError)
            *outError = NSError::status(-50, "Invalid output stream parameters.");
        return false;
    }
    sampleRate_ = sampleRate;
    channels_ = channels;
    periodFrames_ = periodFrames;
    render_ = render;
    context_ = context;
    stopping_.store(false);
    // The main loop picks up what the render thread leaves for it from its first pass on.
    // It polls while the stream runs, even with nothing waiting: the render thread
    // may make no system call, and waking the loop takes one (a write to its wake
    // descriptor), so only a poll sees a message the moment it is left. The poll
    // ends with the stream, in stop().
    renderPolling_ = platform::RunLoop::main().beginRenderPolling();
    if (openDevice())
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
        Callback::render(interleaved.data(), nullptr, periodFrames_, 0.0, 0, this);
        next += period;
        std::this_thread::sleep_until(next);
    }
}

void AudioOutputDevice::stop() {
    stopping_.store(true);
    if (clock_.joinable())
        clock_.join();
    if (rtAudio_) {
        try {
            if (rtAudio_->isStreamRunning())
                rtAudio_->stopStream();
            if (rtAudio_->isStreamOpen())
                rtAudio_->closeStream();
        } catch (const RtAudioError&) {
        }
        rtAudio_.reset();
    }
    renderPolling_ = {};
}

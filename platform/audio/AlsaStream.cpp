#include "platform/audio/AlsaStream.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

void ignoreRtAudioError(RtAudioError::Type, const std::string&) {}

} // namespace

AlsaStream::AlsaStream(const AudioOutputDevice::StreamRequest& request)
    : request_(request), rtAudio_(RtAudio::LINUX_ALSA) {
    rtAudio_.showWarnings(false);
}

std::unique_ptr<AudioOutputDevice::Stream> AlsaStream::open(const AudioOutputDevice::StreamRequest& request) {
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    if (std::find(apis.begin(), apis.end(), RtAudio::LINUX_ALSA) == apis.end())
        return nullptr;
    try {
        auto stream = std::unique_ptr<AlsaStream>(new AlsaStream(request));
        if (stream->rtAudio_.getDeviceCount() == 0)
            return nullptr;
        RtAudio::StreamParameters parameters;
        parameters.deviceId = stream->rtAudio_.getDefaultOutputDevice();
        parameters.nChannels = request.channels;
        unsigned int frames = request.periodFrames;
        RtAudio::StreamOptions options;
        options.numberOfBuffers = request.heldFrames / request.periodFrames;
        stream->rtAudio_.openStream(&parameters, nullptr, RTAUDIO_FLOAT32,
                                    static_cast<unsigned int>(request.sampleRate), &frames, &AlsaStream::render,
                                    stream.get(), &options, &ignoreRtAudioError);
        return stream;
    } catch (const RtAudioError&) {
        return nullptr;
    }
}

AlsaStream::~AlsaStream() {
    try {
        if (rtAudio_.isStreamRunning())
            rtAudio_.abortStream();
        if (rtAudio_.isStreamOpen())
            rtAudio_.closeStream();
    } catch (const RtAudioError&) {
    }
}

void AlsaStream::start() {
    try {
        rtAudio_.startStream();
    } catch (const RtAudioError&) {
    }
}

int AlsaStream::render(void* output, void*, unsigned int frames, double, RtAudioStreamStatus status, void* stream) {
    const auto& request = static_cast<AlsaStream*>(stream)->request_;
    if ((status & RTAUDIO_OUTPUT_UNDERFLOW) != 0)
        request.client->ranDry();
    request.client->write(static_cast<float*>(output), frames);
    return 0;
}

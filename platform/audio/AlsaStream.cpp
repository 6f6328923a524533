/*
 * Plays a client's audio on a sound card through RtAudio. Opening looks for a card, takes the
 * first hardware device with enough output channels and sets it up for 32-bit float samples. Once
 * started, RtAudio's callback thread runs render, which has the client fill each buffer. That
 * callback holds a raw pointer to the stream object, so the destructor ends the callback before
 * the members go.
 */
#include "platform/audio/AlsaStream.h"

#include "platform/foundation/Console.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

void ignoreRtAudioError(RtAudioError::Type, const std::string&) {}

// ALSA's library writes its own errors to standard error; the device says in one line
// what came of them.
void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

bool hasSoundCard() {
    snd_lib_error_set_handler(&ignoreAlsaError);
    // -1 asks snd_card_next for the first card, and it leaves -1 when there is none, so a
    // successful return alone does not prove a card.
    int card = -1;
    return snd_card_next(&card) == 0 && card >= 0;
}

} // namespace

AlsaStream::AlsaStream(const AudioOutputDevice::StreamRequest& request)
    : request_(request), rtAudio_(RtAudio::LINUX_ALSA) {
    rtAudio_.showWarnings(false);
}

AudioOutputDevice::OpenedStream AlsaStream::open(const AudioOutputDevice::StreamRequest& request) {
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    if (std::find(apis.begin(), apis.end(), RtAudio::LINUX_ALSA) == apis.end() || !hasSoundCard())
        return {nullptr, "no sound card", false};
    try {
        // The object needs its final heap address before openStream hands it to the callback. The
        // constructor is private, so std::make_unique cannot call it.
        auto stream = std::unique_ptr<AlsaStream>(new AlsaStream(request));
        const unsigned int devices = stream->rtAudio_.getDeviceCount();
        // The device count stands for "none found"; it also keeps the loop going, so the first
        // match wins.
        unsigned int card = devices;
        for (unsigned int device = 0; device < devices && card == devices; ++device) {
            const RtAudio::DeviceInfo info = stream->rtAudio_.getDeviceInfo(device);
            if (info.probed && info.outputChannels >= request.channels && info.name.find("hw:") != std::string::npos)
                card = device;
        }
        if (card == devices)
            return {nullptr, "no sound card plays " + std::to_string(request.channels) + " channels", false};
        RtAudio::StreamParameters parameters;
        parameters.deviceId = card;
        parameters.nChannels = request.channels;
        // RtAudio may change this to a size the device accepts, which is why render goes by the
        // frame count it is given.
        unsigned int frames = request.periodFrames;
        RtAudio::StreamOptions options;
        // Whole periods only: 2048 held frames in periods of 512 ask for 4 buffers. The period
        // must not be 0.
        options.numberOfBuffers = request.heldFrames / request.periodFrames;
        stream->rtAudio_.openStream(&parameters, nullptr, RTAUDIO_FLOAT32,
                                    static_cast<unsigned int>(request.sampleRate), &frames, &AlsaStream::render,
                                    stream.get(), &options, &ignoreRtAudioError);
        return {std::move(stream), {}, false};
    } catch (const RtAudioError& error) {
        // RtAudio's words name devices from the system's configuration: quoted and bounded.
        const std::string reason = platform::Console::quoted(error.getMessage(), '\'');
        // Only a thrown RtAudio error sets the last field to true; a missing or unsuitable card
        // returns false.
        return {nullptr, "The sound card refused the stream (" + reason + ")", true};
    }
}

AlsaStream::~AlsaStream() {
    // Aborting drops what is still queued, where stopping would play it out first. An exception
    // must not leave a destructor, so errors end here.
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
    // The client hears of the gap before it is asked for the samples that follow it, both on the
    // callback thread.
    if ((status & RTAUDIO_OUTPUT_UNDERFLOW) != 0)
        request.client->ranDry();
    request.client->write(static_cast<float*>(output), frames);
    // 0 tells RtAudio to keep the stream running.
    return 0;
}

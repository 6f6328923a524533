#pragma once

#include "platform/audio/AudioOutputDevice.h"

#include <rtaudio/RtAudio.h>

#include <memory>

// The default ALSA device's stream, for machines where no sound server runs. RtAudio's
// callback thread asks for a period at a time and says when the device ran dry. What
// the device holds cannot be reached: the caller fades out before it stops.
class AlsaStream final : public AudioOutputDevice::Stream {
public:
    // None when there is no ALSA device.
    static std::unique_ptr<AudioOutputDevice::Stream> open(const AudioOutputDevice::StreamRequest& request);
    ~AlsaStream() override;

    void start() override;
    // Nothing of the device's position is asked for: it holds what it holds.
    void askPosition() override {}

private:
    explicit AlsaStream(const AudioOutputDevice::StreamRequest& request);
    static int render(void* output, void* input, unsigned int frames, double streamTime, RtAudioStreamStatus status,
                      void* stream);

    AudioOutputDevice::StreamRequest request_;
    RtAudio rtAudio_;
};

#pragma once

#include "platform/audio/AudioOutputDevice.h"

#include <rtaudio/RtAudio.h>

#include <memory>

// A sound card's own ALSA device, for machines where no sound server runs. RtAudio's
// callback thread asks for a period at a time and says when the device ran dry. What
// the device holds cannot be reached: Stop's fade kept back plays at its end.
class AlsaStream final : public AudioOutputDevice::Stream {
public:
    // None when there is no card. Only a card's own device is opened, never ALSA's
    // default, which may route to a sound server that does not answer.
    static AudioOutputDevice::OpenedStream open(const AudioOutputDevice::StreamRequest& request);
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

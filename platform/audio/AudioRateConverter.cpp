/*
 * Output demand drives the flow: convert() reads from libsamplerate, which calls supply() when it
 * runs out of input, and supply() pulls one planar block and interleaves it into input_. Input
 * left over from a read stays with the library for the next one. Each convert() overwrites
 * output_, so a returned pointer holds good only until the following call.
 */
#include "platform/audio/AudioRateConverter.h"

#include <samplerate.h>

AudioRateConverter::AudioRateConverter(double inputRate, double outputRate, AVAudioChannelCount channels,
                                       AVAudioFrameCount maximumFrames, Pull pull, void* context)
    : ratio_(outputRate / inputRate), channels_(channels), maximumFrames_(maximumFrames), pull_(pull),
      context_(context), input_(static_cast<std::size_t>(channels) * maximumFrames),
      output_(static_cast<std::size_t>(channels) * maximumFrames) {
    // Written as !(rate > 0.0) so that a NaN rate is refused too; state_ then stays null.
    if (!(inputRate > 0.0) || !(outputRate > 0.0) || channels == 0 || maximumFrames == 0 || !pull ||
        src_is_valid_ratio(ratio_) == 0)
        return;
    int error = 0;
    // Medium quality keeps the band to within a few percent of the lower Nyquist
    // frequency and the noise near 100 dB down at a fraction of the best's cost.
    state_ = src_callback_new(&AudioRateConverter::supply, SRC_SINC_MEDIUM_QUALITY, static_cast<int>(channels), &error,
                              this);
}

AudioRateConverter::~AudioRateConverter() {
    if (state_)
        src_delete(state_);
}

long AudioRateConverter::supply(void* converter, float** data) {
    auto* self = static_cast<AudioRateConverter*>(converter);
    float* const* planar = self->pull_(self->context_, self->maximumFrames_);
    float* interleaved = self->input_.data();
    for (AVAudioFrameCount frame = 0; frame < self->maximumFrames_; ++frame)
        for (AVAudioChannelCount channel = 0; channel < self->channels_; ++channel)
            *interleaved++ = planar[channel][frame];
    *data = self->input_.data();
    return static_cast<long>(self->maximumFrames_);
}

const float* AudioRateConverter::convert(AVAudioFrameCount frames) noexcept {
    if (!state_ || frames > maximumFrames_)
        return nullptr;
    long done = 0;
    while (done < static_cast<long>(frames)) {
        // One read may give fewer frames than asked. The offset counts samples: with 2 channels
        // and 100 frames done, writing resumes at float 200.
        const long read = src_callback_read(state_, ratio_, static_cast<long>(frames) - done,
                                            output_.data() + static_cast<std::size_t>(done) * channels_);
        // Zero frames would otherwise keep the loop going forever.
        if (read <= 0)
            return nullptr;
        done += read;
    }
    return output_.data();
}

#pragma once

#include "platform/audio/AVAudioFormat.h"

#include <vector>

struct SRC_STATE_tag;

// Converts a stream from one sample rate to another on the render thread, with
// libsamplerate's band-limited sinc interpolation. The converter pulls its input
// in blocks through a function it is made with; everything it needs is allocated
// when it is made, so convert() neither allocates nor locks.
class AudioRateConverter {
public:
    // Render thread: fills `channels` (planar) with the next `frames` input frames
    // and returns them; `frames` is at most the block size the converter was made with.
    using Pull = float* const* (*)(void* context, AVAudioFrameCount frames) noexcept;

    AudioRateConverter(double inputRate, double outputRate, AVAudioChannelCount channels,
                       AVAudioFrameCount maximumFrames, Pull pull, void* context);
    ~AudioRateConverter();
    AudioRateConverter(const AudioRateConverter&) = delete;
    AudioRateConverter& operator=(const AudioRateConverter&) = delete;

    bool isValid() const { return state_ != nullptr; }
    AVAudioChannelCount channelCount() const { return channels_; }

    // Render thread: the next `frames` output frames (at most the maximum), interleaved;
    // null when the converter failed.
    const float* convert(AVAudioFrameCount frames) noexcept;

private:
    static long supply(void* converter, float** data);

    double ratio_;
    AVAudioChannelCount channels_;
    AVAudioFrameCount maximumFrames_;
    Pull pull_;
    void* context_;
    std::vector<float> input_;
    std::vector<float> output_;
    SRC_STATE_tag* state_ = nullptr;
};

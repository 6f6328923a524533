#pragma once

#include "platform/audio/AVAudioFormat.h"

#include <memory>

// Samples for up to `frameCapacity` frames in a format, with the buffer list that
// describes them. Everything is allocated at creation (main thread); reading and
// writing samples and changing the frame length allocate nothing.
// De-interleaved formats have one buffer per channel, interleaved ones a single
// buffer. The lists' byte sizes follow `frameLength`.
class AVAudioPCMBuffer {
public:
    // nullptr for a missing format, a capacity of 0 or a buffer memory cannot hold.
    static std::shared_ptr<AVAudioPCMBuffer> create(std::shared_ptr<AVAudioFormat> format,
                                                    AVAudioFrameCount frameCapacity);

    const std::shared_ptr<AVAudioFormat>& format() const { return format_; }
    AVAudioFrameCount frameCapacity() const { return frameCapacity_; }
    AVAudioFrameCount frameLength() const { return frameLength_; }
    // Clamped to the capacity.
    void setFrameLength(AVAudioFrameCount frames);
    // Samples between one frame and the next within a channel's data.
    UInt32 stride() const;

    // One pointer per channel for 32-bit float formats, nullptr otherwise.
    float* const* floatChannelData() const;
    const AudioBufferList* audioBufferList() const { return original_.list(); }
    // The list to hand to whoever fills the buffer; it may be repointed, and
    // resetting it from audioBufferList() is the caller's business.
    AudioBufferList* mutableAudioBufferList() { return mutable_.list(); }

    AVAudioPCMBuffer(std::shared_ptr<AVAudioFormat> format, AVAudioFrameCount frameCapacity);

private:
    std::shared_ptr<AVAudioFormat> format_;
    AVAudioFrameCount frameCapacity_;
    AVAudioFrameCount frameLength_ = 0;
    std::unique_ptr<std::byte[]> samples_;
    std::unique_ptr<float*[]> channels_;
    AudioBufferListOwner original_;
    AudioBufferListOwner mutable_;
};

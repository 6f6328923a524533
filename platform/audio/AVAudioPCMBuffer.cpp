/*
 * Allocates one zeroed block of samples and lays two buffer lists and a table of channel pointers
 * over it. create() checks its arguments and turns a failed allocation into nullptr; the
 * constructor sets up the pointers. After that setFrameLength() changes only the byte sizes, in
 * both lists alike.
 */
#include "platform/audio/AVAudioPCMBuffer.h"

#include <algorithm>
#include <new>

namespace {

UInt32 bufferCountOf(const AVAudioFormat& format) { return format.isInterleaved() ? 1 : format.channelCount(); }

} // namespace

std::shared_ptr<AVAudioPCMBuffer> AVAudioPCMBuffer::create(std::shared_ptr<AVAudioFormat> format,
                                                           AVAudioFrameCount frameCapacity) {
    if (!format || frameCapacity == 0)
        return nullptr;
    try {
        return std::make_shared<AVAudioPCMBuffer>(std::move(format), frameCapacity);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Needs a non-null format, which create() has checked. The parameter is moved from first, so the
// other initialisers read format_, which is declared before them.
AVAudioPCMBuffer::AVAudioPCMBuffer(std::shared_ptr<AVAudioFormat> format, AVAudioFrameCount frameCapacity)
    : format_(std::move(format)),
      frameCapacity_(frameCapacity),
      original_(bufferCountOf(*format_), format_->isInterleaved() ? format_->channelCount() : 1),
      mutable_(bufferCountOf(*format_), format_->isInterleaved() ? format_->channelCount() : 1) {
    const std::size_t channels = format_->channelCount();
    const std::size_t bytesPerChannel = std::size_t(frameCapacity_) * format_->bytesPerSample();
    samples_.reset(new std::byte[bytesPerChannel * channels]());
    channels_.reset(new float*[channels]);
    const bool isFloat = format_->commonFormat() == AVAudioPCMFormatFloat32;
    for (std::size_t c = 0; c < channels; ++c) {
        // Interleaved channels start one sample apart, the others a whole channel apart: in stereo
        // Float32 with a capacity of 480 frames, channel 1 starts at byte 4 or at byte 1920.
        std::byte* start = format_->isInterleaved() ? samples_.get() + c * format_->bytesPerSample()
                                                    : samples_.get() + c * bytesPerChannel;
        channels_[c] = isFloat ? reinterpret_cast<float*>(start) : nullptr;
    }
    const UInt32 buffers = bufferCountOf(*format_);
    // The division gives the channels in each buffer: all of them when interleaved, otherwise one.
    const std::size_t bytesPerBuffer = bytesPerChannel * (channels / buffers);
    for (UInt32 b = 0; b < buffers; ++b) {
        void* data = samples_.get() + b * bytesPerBuffer;
        original_->mBuffers[b].mData = data;
        mutable_->mBuffers[b].mData = data;
    }
    setFrameLength(0);
}

// For 100 frames of stereo Float32 each list gets one size of 800 bytes when interleaved, or two
// of 400. mData is not touched, so a repointed list stays repointed.
void AVAudioPCMBuffer::setFrameLength(AVAudioFrameCount frames) {
    frameLength_ = std::min(frames, frameCapacity_);
    const UInt32 bytes = frameLength_ * format_->bytesPerSample() * (format_->isInterleaved() ? format_->channelCount() : 1);
    for (UInt32 b = 0; b < original_->mNumberBuffers; ++b) {
        original_->mBuffers[b].mDataByteSize = bytes;
        mutable_->mBuffers[b].mDataByteSize = bytes;
    }
}

UInt32 AVAudioPCMBuffer::stride() const { return format_->isInterleaved() ? format_->channelCount() : 1; }

float* const* AVAudioPCMBuffer::floatChannelData() const {
    return format_->commonFormat() == AVAudioPCMFormatFloat32 ? channels_.get() : nullptr;
}

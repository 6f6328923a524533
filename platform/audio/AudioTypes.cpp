/*
 * Lays out a variable-length buffer list in one zeroed, suitably aligned allocation.
 */
#include "platform/audio/AudioTypes.h"

// Rounds up to whole units: 2 buffers take 40 bytes, so two 32-byte units.
AudioBufferListOwner::AudioBufferListOwner(UInt32 bufferCount, UInt32 channelsPerBuffer)
    : storage_(new std::max_align_t[(audioBufferListSize(bufferCount) + sizeof(std::max_align_t) - 1) /
                                    sizeof(std::max_align_t)]()),
      list_(reinterpret_cast<AudioBufferList*>(storage_.get())),
      capacity_(bufferCount) {
    list_->mNumberBuffers = bufferCount;
    for (UInt32 i = 0; i < bufferCount; ++i)
        list_->mBuffers[i] = AudioBuffer{channelsPerBuffer, 0, nullptr};
}

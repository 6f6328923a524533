#pragma once

// A platform bus with a sample buffer of its own, sized when render resources are
// allocated. `init`, `adoptBuffer` and `deallocateRenderResources` run on
// the main thread while nothing renders; the render thread only reads the buffer.

#include "platform/audio/AUAudioUnitBus.h"
#include "platform/audio/AVAudioPCMBuffer.h"
#include "platform/audio/AudioBlocks.h"

#include <memory>

struct BufferedAudioBus {
    std::shared_ptr<AUAudioUnitBus> bus;
    // Capacity of the buffer in frames; 0 while no buffer is allocated.
    AUAudioFrameCount maxFrames = 0;
    std::shared_ptr<AVAudioPCMBuffer> pcmBuffer;
    // The buffer's own list, as allocated.
    const AudioBufferList* originalAudioBufferList = nullptr;
    // The list handed to whoever fills the buffer; it may be repointed.
    AudioBufferList* mutableAudioBufferList = nullptr;

    void init(std::shared_ptr<AVAudioFormat> format, AUAudioChannelCount maxChannels);
    // Takes a buffer (made for the bus's format) as the bus's own, in place of any
    // before; false, and no buffer, for none.
    bool adoptBuffer(std::shared_ptr<AVAudioPCMBuffer> buffer);
    void deallocateRenderResources();

    bool isAllocated() const noexcept { return pcmBuffer != nullptr && mutableAudioBufferList != nullptr; }
};

// The input bus: pulls the host's input into its buffer.
struct BufferedInputBus : BufferedAudioBus {
    // Without a pull block (or with an empty one): kAudioUnitErr_NoConnection, nothing
    // touched. Otherwise the block's status. Render thread; no allocation.
    AUAudioUnitStatus pullInput(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                                AUAudioFrameCount frameCount, NSInteger inputBusNumber,
                                const AURenderPullInputBlock* pullInputBlock);
    // Restores the mutable list from the buffer's own list (a host may have repointed it)
    // with the full capacity as byte size.
    void prepareInputBufferList();
};

/*
 * Keeps a bus together with one sample buffer and two views of its buffer list. A buffer is
 * adopted after init; each input pull then resets the mutable list from the original before
 * handing it to the host's block.
 */
#include "extension/kernel/BufferedAudioBus.h"

void BufferedAudioBus::init(std::shared_ptr<AVAudioFormat> format, AUAudioChannelCount maxChannels)
{
    // Initialising again also drops the buffer, so a new one must be adopted before input can be
    // pulled.
    maxFrames = 0;
    pcmBuffer.reset();
    originalAudioBufferList = nullptr;
    mutableAudioBufferList = nullptr;
    bus = AUAudioUnitBus::create(std::move(format));
    if (bus)
        bus->setMaximumChannelCount(maxChannels);
}

bool BufferedAudioBus::adoptBuffer(std::shared_ptr<AVAudioPCMBuffer> buffer)
{
    // Releasing first means that a null buffer leaves the bus unallocated instead of keeping the
    // old one.
    deallocateRenderResources();
    if (!buffer)
        return false;
    pcmBuffer = std::move(buffer);
    maxFrames = pcmBuffer->frameCapacity();
    // Both list pointers belong to pcmBuffer and are cleared whenever it is released.
    originalAudioBufferList = pcmBuffer->audioBufferList();
    mutableAudioBufferList = pcmBuffer->mutableAudioBufferList();
    return true;
}

void BufferedAudioBus::deallocateRenderResources()
{
    maxFrames = 0;
    originalAudioBufferList = nullptr;
    mutableAudioBufferList = nullptr;
    pcmBuffer.reset();
}

AUAudioUnitStatus BufferedInputBus::pullInput(AudioUnitRenderActionFlags* actionFlags,
                                              const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
                                              NSInteger inputBusNumber, const AURenderPullInputBlock* pullInputBlock)
{
    if (!pullInputBlock || !*pullInputBlock)
        return kAudioUnitErr_NoConnection;
    if (!isAllocated())
        return kAudioUnitErr_Uninitialized;
    prepareInputBufferList();
    return (*pullInputBlock)(actionFlags, timestamp, frameCount, inputBusNumber, mutableAudioBufferList);
}

void BufferedInputBus::prepareInputBufferList()
{
    if (!isAllocated())
        return;
    const UInt32 bytesPerSample = pcmBuffer->format()->bytesPerSample();
    const UInt32 buffers = originalAudioBufferList->mNumberBuffers;
    mutableAudioBufferList->mNumberBuffers = buffers;
    for (UInt32 i = 0; i < buffers; ++i) {
        const AudioBuffer& own = originalAudioBufferList->mBuffers[i];
        AudioBuffer& handed = mutableAudioBufferList->mBuffers[i];
        handed.mNumberChannels = own.mNumberChannels;
        handed.mData = own.mData;
        // Capacity counts here, not the frames requested: 512 frames of 4-byte samples give 2048
        // bytes for one channel, 4096 for two interleaved.
        handed.mDataByteSize = maxFrames * bytesPerSample * own.mNumberChannels;
    }
}

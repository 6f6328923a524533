/*
 * Carries the host's render calls to the kernel, with checks, the input pull and resets in
 * between. Both render() and the block from internalRenderBlock() end in renderWith, which checks
 * the call, pulls input into the bus's buffer, fills in missing output pointers and only then lets
 * the kernel run. Render resources must be allocated first; until then rendering returns an error.
 * Parameter values go to the kernel by address, while a reset is an atomic flag that the render
 * thread takes once input has been pulled.
 */
#include "extension/kernel/KOV_QZ_Flanger_ExtensionDSPKernelAdapter.h"

#include "audio/DenormalGuard.h"

#include "platform/foundation/RenderThread.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr double kDefaultSampleRate = 48000.0;
constexpr AUAudioChannelCount kChannels = 2;

} // namespace

KOV_QZ_Flanger_ExtensionDSPKernelAdapter::KOV_QZ_Flanger_ExtensionDSPKernelAdapter()
{
    const std::shared_ptr<AVAudioFormat> format = AVAudioFormat::standardFormat(kDefaultSampleRate, kChannels);
    _kernel.init(int(format->channelCount()), format->sampleRate());
    _inputBus.init(format, kChannels);
    _outputBus = AUAudioUnitBus::create(format);
    _outputBus->setMaximumChannelCount(kChannels);
}

std::shared_ptr<KOV_QZ_Flanger_ExtensionDSPKernelAdapter> KOV_QZ_Flanger_ExtensionDSPKernelAdapter::create()
{
    return std::make_shared<KOV_QZ_Flanger_ExtensionDSPKernelAdapter>();
}

void KOV_QZ_Flanger_ExtensionDSPKernelAdapter::setParameter(const AUParameter& parameter, AUValue value)
{
    _kernel.setParameter(parameter.address(), value);
}

AUValue KOV_QZ_Flanger_ExtensionDSPKernelAdapter::valueForParameter(const AUParameter& parameter) const
{
    return _kernel.getParameter(parameter.address());
}

void KOV_QZ_Flanger_ExtensionDSPKernelAdapter::setParameterEx(SInt32 address, AUValue value)
{
    // The test comes before the cast because the address type is unsigned: -1 would turn into a
    // huge address instead of being refused here.
    if (address >= 0)
        _kernel.setParameter(AUParameterAddress(address), value);
}

AUValue KOV_QZ_Flanger_ExtensionDSPKernelAdapter::getParameterEx(SInt32 address) const
{
    return address >= 0 ? _kernel.getParameter(AUParameterAddress(address)) : 0.f;
}

bool KOV_QZ_Flanger_ExtensionDSPKernelAdapter::allocateRenderResources()
{
    _inputBus.deallocateRenderResources();  // before the new one is made: the two never live together
    // The maximum is read now, so raising it later does not enlarge this buffer until the
    // resources are allocated again.
    return allocateRenderResources(
        AVAudioPCMBuffer::create(_inputBus.bus ? _inputBus.bus->format() : nullptr, maximumFramesToRender()));
}

bool KOV_QZ_Flanger_ExtensionDSPKernelAdapter::allocateRenderResources(std::shared_ptr<AVAudioPCMBuffer> inputBuffer)
{
    const bool allocated = _inputBus.adoptBuffer(std::move(inputBuffer));
    const std::shared_ptr<AVAudioFormat>& format = _outputBus->format();
    _kernel.init(int(format->channelCount()), format->sampleRate());
    _resetRequested.store(false, std::memory_order_release);  // init() has just reset
    return allocated;
}

void KOV_QZ_Flanger_ExtensionDSPKernelAdapter::deallocateRenderResources()
{
    _inputBus.deallocateRenderResources();
    // The kernel must not keep pointers to the input buffer just given up or to the host's list
    // from the last call.
    _kernel.setBuffers(nullptr, nullptr, 0);
}

AUAudioUnitStatus KOV_QZ_Flanger_ExtensionDSPKernelAdapter::render(
    AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
    NSInteger outputBusNumber, AudioBufferList* outputData, const AURenderEvent* realtimeEventListHead,
    const AURenderPullInputBlock* pullInputBlock)
{
    platform::RenderThreadScope renderThread;
    // The MIDI-output block is used in place: a copy could end up releasing what
    // the block holds here, on the render thread.
    return _outputEventBlock.read([&](const AUMIDIOutputEventBlock& midiOut) {
        return renderWith(actionFlags, timestamp, frameCount, outputBusNumber, outputData, realtimeEventListHead,
                          pullInputBlock, midiOut);
    });
}

AUInternalRenderBlock KOV_QZ_Flanger_ExtensionDSPKernelAdapter::internalRenderBlock()
{
    struct State {
        KOV_QZ_Flanger_ExtensionDSPKernelAdapter* adapter;
        std::shared_ptr<KOV_QZ_Flanger_ExtensionDSPKernelAdapter> keepAlive;
        AUMIDIOutputEventBlock midiOut;
    };
    // Copies of the returned block share this one State, so copying it does not copy the MIDI
    // block inside. That block is a snapshot: one set later reaches render() but not a block made
    // earlier. lock() yields null for an adapter without a shared owner, where shared_from_this()
    // would throw.
    auto state = std::make_shared<const State>(State{this, weak_from_this().lock(), _outputEventBlock.load()});
    return [state](AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                   AUAudioFrameCount frameCount, NSInteger, AudioBufferList* outputData,
                   const AURenderEvent* realtimeEventListHead, const AURenderPullInputBlock* pullInputBlock) {
        platform::RenderThreadScope renderThread;
        return state->adapter->renderWith(actionFlags, timestamp, frameCount, 0, outputData, realtimeEventListHead,
                                          pullInputBlock, state->midiOut);
    };
}

AUAudioUnitStatus KOV_QZ_Flanger_ExtensionDSPKernelAdapter::render2(AUAudioFrameCount frameCount,
                                                                    AudioBufferList* outputData)
{
    if (!_inputBus.isAllocated())
        return kAudioUnitErr_Uninitialized;
    platform::RenderThreadScope renderThread;
    _kernel.setBuffers(_inputBus.mutableAudioBufferList, outputData, 0);
    _kernel.process2(frameCount, 0);
    return noErr;
}

AUAudioUnitStatus KOV_QZ_Flanger_ExtensionDSPKernelAdapter::renderWith(
    AudioUnitRenderActionFlags*, const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
    NSInteger outputBusNumber, AudioBufferList* outputData, const AURenderEvent* realtimeEventListHead,
    const AURenderPullInputBlock* pullInputBlock, const AUMIDIOutputEventBlock& midiOut)
{
    DenormalGuard denormals;

    if (!_inputBus.isAllocated())
        return kAudioUnitErr_Uninitialized;
    // Both limits count because the maximum can change after allocation. With a buffer made for
    // 512 frames and the maximum since raised to 1024, a call for 800 passes the first test and is
    // stopped by the second.
    if (frameCount > maximumFramesToRender() || frameCount > _inputBus.maxFrames)
        return kAudioUnitErr_TooManyFramesToProcess;
    if (!outputData)
        return kAudio_ParamError;

    AudioBufferList* inputData = _inputBus.mutableAudioBufferList;
    // Each output buffer without data is rendered in place, into the input buffer
    // of its index; one without an input buffer of its index would stay without
    // data. A buffer with data must hold the frames.
    for (UInt32 i = 0; i < outputData->mNumberBuffers; ++i) {
        const AudioBuffer& out = outputData->mBuffers[i];
        // Samples are 32-bit floats, so 512 frames of two interleaved channels need 512 * 4 * 2 =
        // 4096 bytes. A buffer that states no channels is counted as having one.
        const std::uint64_t bytes = std::uint64_t(frameCount) * sizeof(float) * std::max<UInt32>(out.mNumberChannels, 1);
        if (out.mData ? out.mDataByteSize < bytes : i >= inputData->mNumberBuffers)
            return kAudio_ParamError;
    }

    // The host's flags belong to our own render call; the pull gets a word of its own.
    AudioUnitRenderActionFlags pullFlags = 0;
    // A failed pull returns before the output list is touched and before the reset flag is taken,
    // so a requested reset stays pending for the next call.
    const AUAudioUnitStatus pulled = _inputBus.pullInput(&pullFlags, timestamp, frameCount, 0, pullInputBlock);
    if (pulled != noErr)
        return pulled;
    for (UInt32 i = 0; i < outputData->mNumberBuffers; ++i) {
        AudioBuffer& out = outputData->mBuffers[i];
        if (!out.mData) {
            const AudioBuffer& in = inputData->mBuffers[i];
            out.mData = in.mData;
            out.mDataByteSize = frameCount * UInt32(sizeof(float)) * in.mNumberChannels;
        }
    }

    // The kernel's state belongs to this thread while it renders: a reset asked for
    // elsewhere happens here, before the slice that follows it.
    if (_resetRequested.exchange(false, std::memory_order_acq_rel))
        _kernel.reset();
    // The buffers are set on each call, before processing, since the host may pass another list
    // every time. Input and output can be the same memory here.
    _kernel.setBuffers(inputData, outputData, outputBusNumber);
    // With an event 100 frames into a 512-frame call, the kernel processes 100 frames at offset 0,
    // applies the event, then processes 412 frames at offset 100.
    _kernel.processWithEvents(timestamp, frameCount, realtimeEventListHead, midiOut);
    return noErr;
}

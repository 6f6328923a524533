#pragma once

// The one door between the audio unit and the signal processing: buses and formats,
// maximum frames, render resources, bypass, parameters by address, the host's blocks
// and the render call.
//
// Threads: render() and the block from internalRenderBlock() run on the host's render
// thread and never allocate, lock or print directly. Parameters, bypass, maximum frames
// and the host blocks may be set from any thread while rendering goes on, and so may a
// reset, which the render thread carries out at the start of its next call. Buses,
// formats, sample rate and render resources belong to the main thread and are changed
// only while nothing renders.

#include "extension/kernel/BufferedAudioBus.h"
#include "extension/kernel/dsp/KOV_QZ_Flanger_Extension_DSPKernel.h"

#include "platform/audio/AUParameterTree.h"
#include "platform/audio/AudioBlocks.h"

#include <atomic>
#include <memory>

class KOV_QZ_Flanger_ExtensionDSPKernelAdapter
    : public std::enable_shared_from_this<KOV_QZ_Flanger_ExtensionDSPKernelAdapter> {
public:
    // 48000 Hz stereo on both buses, kernel set up for it, no render resources yet.
    KOV_QZ_Flanger_ExtensionDSPKernelAdapter();
    static std::shared_ptr<KOV_QZ_Flanger_ExtensionDSPKernelAdapter> create();

    KOV_QZ_Flanger_ExtensionDSPKernelAdapter(const KOV_QZ_Flanger_ExtensionDSPKernelAdapter&) = delete;
    KOV_QZ_Flanger_ExtensionDSPKernelAdapter& operator=(const KOV_QZ_Flanger_ExtensionDSPKernelAdapter&) = delete;

    std::shared_ptr<AUAudioUnitBus> inputBus() const { return _inputBus.bus; }
    std::shared_ptr<AUAudioUnitBus> outputBus() const { return _outputBus; }

    // Stores the value at the parameter's address (see the kernel for what is refused).
    void setParameter(const AUParameter& parameter, AUValue value);
    AUValue valueForParameter(const AUParameter& parameter) const;
    // The address is widened with its sign: a negative one is ignored and reads as 0.
    void setParameterEx(SInt32 address, AUValue value);
    AUValue getParameterEx(SInt32 address) const;

    AUAudioFrameCount maximumFramesToRender() const { return _kernel.getMaximumFramesToRender(); }
    void setMaximumFramesToRender(AUAudioFrameCount frames) { _kernel.setMaximumFramesToRender(frames); }

    bool shouldBypassEffect() const { return _kernel.getBypassed(); }
    void setShouldBypassEffect(bool bypass) { _kernel.setBypassed(bypass); }
    void setBypass(bool bypass) { _kernel.setBypassed(bypass); }

    // Allocates the input buffer for the current maximum frames in the input bus's format
    // and sets the kernel up from the output bus's format; a host's new formats take effect
    // here. False when the buffer could not be made, for no frames or no memory (rendering
    // then reports -10867).
    bool allocateRenderResources();
    // The same with an input buffer made beforehand in the input bus's format (null: none
    // could be made): a unit makes it before it stops rendering, so that memory running
    // out can leave it rendering.
    bool allocateRenderResources(std::shared_ptr<AVAudioPCMBuffer> inputBuffer);
    void deallocateRenderResources();
    bool renderResourcesAllocated() const { return _inputBus.isAllocated(); }
    // Asks for the kernel's filter, delay and analyser state to be cleared (the split
    // points applied again) at the start of the next render call. Any thread.
    void reset() { _resetRequested.store(true, std::memory_order_release); }
    bool resetPending() const { return _resetRequested.load(std::memory_order_acquire); }

    // Each keeps its own copy in place of the previous one; an empty block clears.
    void setAUMIDIOutputEventBlock(AUMIDIOutputEventBlock block) { _outputEventBlock.store(std::move(block)); }
    void setAUHostMusicalContextBlock(AUHostMusicalContextBlock block) { _musicalContext.store(std::move(block)); }
    void setAUScheduleMIDIEventBlock(AUScheduleMIDIEventBlock block) { _scheduleMIDIEventBlock.store(std::move(block)); }
    void setAUHostTransportStateBlock(AUHostTransportStateBlock block) { _transportStateBlock.store(std::move(block)); }
    // Copies of the blocks held (empty when none).
    AUMIDIOutputEventBlock outputEventBlock() const { return _outputEventBlock.load(); }
    AUHostMusicalContextBlock musicalContextBlock() const { return _musicalContext.load(); }
    AUScheduleMIDIEventBlock scheduleMIDIEventBlock() const { return _scheduleMIDIEventBlock.load(); }
    AUHostTransportStateBlock transportStateBlock() const { return _transportStateBlock.load(); }

    float getSamplerate() const { return _kernel.getSamplerate(); }
    void setSamplerate(float rate) { _kernel.setSamplerate(rate); }

    // Renders one buffer. Status: noErr; kAudioUnitErr_Uninitialized before render
    // resources exist; kAudioUnitErr_TooManyFramesToProcess for more frames than the
    // maximum or the allocated buffer; kAudioUnitErr_NoConnection without a pull block;
    // a failing pull's own status. On any error nothing is written. Output buffers
    // without data are pointed at the input buffers (processing in place).
    AUAudioUnitStatus render(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                             AUAudioFrameCount frameCount, NSInteger outputBusNumber, AudioBufferList* outputData,
                             const AURenderEvent* realtimeEventListHead,
                             const AURenderPullInputBlock* pullInputBlock);

    // The render call as a block, for output bus 0, that keeps the MIDI-output block held
    // at the moment it is made. It keeps the adapter alive when the adapter is owned by a
    // shared_ptr; otherwise the caller must.
    AUInternalRenderBlock internalRenderBlock();

    // Points the kernel at the input buffer and `outputData` and runs its second process
    // stage, which does nothing in this kernel.
    AUAudioUnitStatus render2(AUAudioFrameCount frameCount, AudioBufferList* outputData);

    KOV_QZ_Flanger_Extension_DSPKernel& kernel() { return _kernel; }
    const KOV_QZ_Flanger_Extension_DSPKernel& kernel() const { return _kernel; }

private:
    AUAudioUnitStatus renderWith(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                                 AUAudioFrameCount frameCount, NSInteger outputBusNumber,
                                 AudioBufferList* outputData, const AURenderEvent* realtimeEventListHead,
                                 const AURenderPullInputBlock* pullInputBlock,
                                 const AUMIDIOutputEventBlock& midiOut);

    KOV_QZ_Flanger_Extension_DSPKernel _kernel;
    std::atomic<bool> _resetRequested{false};
    BufferedInputBus _inputBus;
    platform::AtomicBlock<AUHostMusicalContextBlock> _musicalContext;
    platform::AtomicBlock<AUMIDIOutputEventBlock> _outputEventBlock;
    platform::AtomicBlock<AUHostTransportStateBlock> _transportStateBlock;
    platform::AtomicBlock<AUScheduleMIDIEventBlock> _scheduleMIDIEventBlock;
    std::shared_ptr<AUAudioUnitBus> _outputBus;
};

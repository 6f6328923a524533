#pragma once

// Base of a render kernel. One render call with its host event list becomes a row of
// `process` calls over the stretches between event times; each event is applied at its
// sample time: parameter events through `setParameterAutomated`, MIDI and system-exclusive
// events through `handleMIDIEvent`. Render thread only; no allocation, no locks.

#include "platform/audio/AudioBlocks.h"
#include "platform/audio/AudioTypes.h"

class DSPKernel {
public:
    DSPKernel() = default;
    virtual ~DSPKernel() = default;
    DSPKernel(const DSPKernel&) = delete;
    DSPKernel& operator=(const DSPKernel&) = delete;

    virtual void process2(AUAudioFrameCount frameCount, AUAudioFrameCount bufferOffset);
    // Renders `frameCount` frames from `bufferOffset` on in the current buffers.
    virtual void process(AUAudioFrameCount frameCount, AUAudioFrameCount bufferOffset);
    virtual void setParameterAutomated(AUParameterAddress address, AUValue value, AUEventSampleTime eventSampleTime);
    virtual void handleMIDIEvent(const AUMIDIEvent& midiEvent);

    // Renders one buffer. Events come from the host in time order; one lying before the
    // buffer is applied at its start, one at or past its end after the last frame (so it
    // holds from the next call on). With a frame count of 0 nothing is rendered or applied.
    // `midiOut` is lent to the kernel for this call only.
    void processWithEvents(const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
                           const AURenderEvent* events, const AUMIDIOutputEventBlock& midiOut);

    void handleOneEvent(const AURenderEvent* event);
    // Applies the event at `event` and every following one due by `now`; leaves `event` at
    // the first event still ahead, or null.
    void performAllSimultaneousEvents(AUEventSampleTime now, const AURenderEvent*& event);

    // The sample time of a time stamp, truncated toward zero; NaN gives 0 and values
    // beyond the 64-bit range are held at its edge.
    static AUEventSampleTime sampleTimeOf(const AudioTimeStamp* timestamp) noexcept;

    // The MIDI-output block of the render call under way (empty outside one).
    const AUMIDIOutputEventBlock& midiOutputBlock() const noexcept { return midiOut ? *midiOut : noMIDIOutput; }

protected:
    static inline const AUMIDIOutputEventBlock noMIDIOutput{};
    const AUMIDIOutputEventBlock* midiOut = nullptr;
};

#include "extension/kernel/dsp/DSPKernel.h"

#include <cmath>
#include <limits>

void DSPKernel::process2(AUAudioFrameCount, AUAudioFrameCount) {}
void DSPKernel::process(AUAudioFrameCount, AUAudioFrameCount) {}
void DSPKernel::setParameterAutomated(AUParameterAddress, AUValue, AUEventSampleTime) {}
void DSPKernel::handleMIDIEvent(const AUMIDIEvent&) {}

AUEventSampleTime DSPKernel::sampleTimeOf(const AudioTimeStamp* timestamp) noexcept
{
    // 2^63 is exact as a double; every double below it converts without overflow.
    constexpr double limit = 9223372036854775808.0;
    const double t = timestamp ? timestamp->mSampleTime : 0.0;
    if (std::isnan(t))
        return 0;
    if (t >= limit)
        return std::numeric_limits<AUEventSampleTime>::max();
    if (t <= -limit)
        return std::numeric_limits<AUEventSampleTime>::min();
    return AUEventSampleTime(t);
}

void DSPKernel::processWithEvents(const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
                                  const AURenderEvent* events, const AUMIDIOutputEventBlock& midiOutBlock)
{
    // Lent for this call only: the kernel never keeps (or drops) the host's block.
    struct Lend {
        const AUMIDIOutputEventBlock*& slot;
        ~Lend() { slot = nullptr; }
    } lend{midiOut = &midiOutBlock};

    AUEventSampleTime now = sampleTimeOf(timestamp);
    AUAudioFrameCount remaining = frameCount;
    const AURenderEvent* event = events;

    while (remaining > 0) {
        if (!event) {
            process(remaining, frameCount - remaining);
            return;
        }
        // Distance to the event in double precision: no 64-bit overflow, and the
        // conversion to a frame count only happens inside 0 .. remaining.
        const double ahead = double(event->head.eventSampleTime) - double(now);
        AUAudioFrameCount segment = 0;
        if (ahead >= double(remaining))
            segment = remaining;
        else if (ahead > 0.0)
            segment = AUAudioFrameCount(ahead);
        if (segment > 0) {
            process(segment, frameCount - remaining);
            remaining -= segment;
            constexpr AUEventSampleTime latest = std::numeric_limits<AUEventSampleTime>::max();
            now = now > latest - AUEventSampleTime(segment) ? latest : now + AUEventSampleTime(segment);
        }
        performAllSimultaneousEvents(now, event);
    }
    // Events beyond the buffer's end take effect at its end rather than being lost.
    for (; event && frameCount > 0; event = event->head.next)
        handleOneEvent(event);
}

void DSPKernel::performAllSimultaneousEvents(AUEventSampleTime now, const AURenderEvent*& event)
{
    do {
        handleOneEvent(event);
        event = event->head.next;
    } while (event && event->head.eventSampleTime <= now);
}

void DSPKernel::handleOneEvent(const AURenderEvent* event)
{
    switch (event->head.eventType) {
    case AURenderEventParameter:
    case AURenderEventParameterRamp:
        // A ramp lands on its value at once: the kernel has no per-sample ramps.
        setParameterAutomated(event->parameter.parameterAddress, event->parameter.value,
                              event->head.eventSampleTime);
        break;
    case AURenderEventMIDI:
    case AURenderEventMIDISysEx:
        handleMIDIEvent(event->MIDI);
        break;
    default:
        break;
    }
}

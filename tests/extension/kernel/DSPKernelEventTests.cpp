/*
 * Checks how DSPKernel cuts a render call into slices at the times of its events. A recording
 * subclass turns each call from the base into a short text, makeEvents builds the linked list the
 * host would pass, and the table compares the resulting sequence. Further tests cover the
 * conversion of the time stamp and how long the MIDI output block stays reachable.
 */
#include "extension/kernel/dsp/DSPKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Writes down every call the base makes, as short text.
class RecordingKernel : public DSPKernel {
public:
    std::vector<std::string> calls;

    void process(AUAudioFrameCount frames, AUAudioFrameCount offset) override
    {
        calls.push_back("P" + std::to_string(frames) + "@" + std::to_string(offset));
        // The slicing cases pass an empty block, hence the check. The frame count goes out as the
        // length, which is how the lending test sees that the call arrived.
        if (midiOutputBlock())
            midiOutputBlock()(0, 0, NSInteger(frames), nullptr);
    }
    void setParameterAutomated(AUParameterAddress address, AUValue value, AUEventSampleTime) override
    {
        // Hundredths, rounded, because values such as 0.1f are not exact: 0.1f is written as 10.
        calls.push_back("E" + std::to_string(address) + "=" + std::to_string(int(std::lround(value * 100))));
    }
    void handleMIDIEvent(const AUMIDIEvent& event) override
    {
        calls.push_back("M" + std::to_string(event.data[0]));
    }
};

struct EventSpec {
    AUEventSampleTime time;
    AURenderEventType type;
    AUParameterAddress address;  // parameter events; first data byte of MIDI events
    AUValue value;
};

// Builds a linked event list in the order given.
std::vector<AURenderEvent> makeEvents(const std::vector<EventSpec>& specs)
{
    // Sized once, since the links below point at the elements and a reallocation would leave them
    // dangling. Returning the vector keeps its storage, but a copy would still point into the
    // original.
    std::vector<AURenderEvent> events(specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        AURenderEvent& e = events[i];
        // Clears the link too, so the last event ends the list with a null next.
        e = AURenderEvent{};
        const EventSpec& s = specs[i];
        if (s.type == AURenderEventMIDI || s.type == AURenderEventMIDISysEx) {
            e.MIDI.eventSampleTime = s.time;
            e.MIDI.eventType = s.type;
            e.MIDI.length = 3;
            e.MIDI.data[0] = std::uint8_t(s.address);
        } else {
            e.parameter.eventSampleTime = s.time;
            e.parameter.eventType = s.type;
            // A ramp length is given although the value is expected at once: the ramp case wants
            // E3=75 in full at frame 20.
            e.parameter.rampDurationSampleFrames = 480;
            e.parameter.parameterAddress = s.address;
            e.parameter.value = s.value;
        }
    }
    // Written as i + 1 < size because size - 1 would wrap round for an empty list.
    for (std::size_t i = 0; i + 1 < events.size(); ++i)
        events[i].head.next = &events[i + 1];
    return events;
}

struct SliceCase {
    const char* name;
    AUAudioFrameCount frames;
    std::vector<EventSpec> events;
    std::vector<std::string> expected;
};

// Event times are absolute, so 1010 means frame 10 of the call.
constexpr AUEventSampleTime kStart = 1000;
constexpr auto P = AURenderEventParameter;
constexpr auto R = AURenderEventParameterRamp;

} // namespace

TEST(DSPKernelEvents, SlicesAtEventTimes)
{
    // Two events at 1010 cut 64 frames once: 10 frames at 0, both events in list order, then 54 at
    // 10. Events before the start apply ahead of the first slice, those past the end after the
    // last, and no slice of length 0 is rendered. With frame count 0 nothing is called, not even
    // for the event. The extreme times would overflow if the start were simply subtracted from
    // them.
    const std::vector<SliceCase> cases = {
        {"empty list", 64, {}, {"P64@0"}},
        {"event at the first sample", 64, {{kStart, P, 7, 0.5f}}, {"E7=50", "P64@0"}},
        {"simultaneous events", 64, {{1010, P, 7, 0.1f}, {1010, P, 8, 0.2f}}, {"P10@0", "E7=10", "E8=20", "P54@10"}},
        {"event before the start", 64, {{990, P, 9, 0.3f}}, {"E9=30", "P64@0"}},
        {"frame count 0", 0, {{kStart, P, 7, 0.5f}}, {}},
        {"event at the end", 64, {{1064, P, 16, 1.f}}, {"P64@0", "E16=100"}},
        {"ramp applied at once", 64, {{1020, R, 3, 0.75f}}, {"P20@0", "E3=75", "P44@20"}},
        {"MIDI and SysEx to the handler", 64,
         {{1005, AURenderEventMIDI, 0x90, 0}, {1005, AURenderEventMIDISysEx, 0xF0, 0}},
         {"P5@0", "M144", "M240", "P59@5"}},
        {"MIDI event list skipped", 64, {{1030, AURenderEventMIDIEventList, 0, 0}}, {"P30@0", "P34@30"}},
        {"unknown type skipped", 64, {{1030, AURenderEventType(42), 0, 0}}, {"P30@0", "P34@30"}},
        {"event beyond the end clamped", 64, {{5000, P, 7, 0.5f}}, {"P64@0", "E7=50"}},
        {"all events beyond the end applied", 64,
         {{1032, P, 7, 0.1f}, {2000, P, 8, 0.2f}, {3000, P, 9, 0.3f}},
         {"P32@0", "E7=10", "P32@32", "E8=20", "E9=30"}},
        {"events far in the past and future", 64,
         {{INT64_MIN, P, 1, 0.f}, {INT64_MAX, P, 2, 1.f}},
         {"E1=0", "P64@0", "E2=100"}},
    };
    for (const SliceCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingKernel kernel;
        std::vector<AURenderEvent> events = makeEvents(c.events);
        AudioTimeStamp stamp{};
        stamp.mSampleTime = double(kStart);
        // An empty list is passed as a null head, as a host without events would do.
        kernel.processWithEvents(&stamp, c.frames, events.empty() ? nullptr : events.data(), {});
        EXPECT_EQ(kernel.calls, c.expected);
    }
}

TEST(DSPKernelEvents, SampleTimeOfGuardsTheConversion)
{
    struct Case {
        double time;
        AUEventSampleTime expected;
    };
    // The fraction is cut towards zero, so -2.5 gives -2. NaN becomes 0 and times outside 64 bits
    // stop at the limits, because converting such a double directly is undefined in C++.
    const Case cases[] = {
        {1234.9, 1234},
        {-2.5, -2},
        {std::nan(""), 0},
        {1e300, INT64_MAX},
        {-1e300, INT64_MIN},
        {HUGE_VAL, INT64_MAX},
    };
    for (const Case& c : cases) {
        AudioTimeStamp stamp{};
        stamp.mSampleTime = c.time;
        EXPECT_EQ(DSPKernel::sampleTimeOf(&stamp), c.expected) << c.time;
    }
    // A missing time stamp counts as time 0.
    EXPECT_EQ(DSPKernel::sampleTimeOf(nullptr), 0);
}

TEST(DSPKernelEvents, LendsTheMIDIOutputBlockForTheCallOnly)
{
    RecordingKernel kernel;
    EXPECT_FALSE(kernel.midiOutputBlock());
    int calledWith = 0;
    AUMIDIOutputEventBlock block = [&calledWith](AUEventSampleTime, std::uint8_t, NSInteger length,
                                                 const std::uint8_t*) {
        calledWith = int(length);
        return noErr;
    };
    AudioTimeStamp stamp{};
    kernel.processWithEvents(&stamp, 16, nullptr, block);
    EXPECT_EQ(calledWith, 16);  // the kernel reached the block while rendering
    // Empty again once the call returns, so the kernel holds no block between renders.
    EXPECT_FALSE(kernel.midiOutputBlock());

    // Cleared so that the second call, which brings no block, would show up if it still reached
    // the first one.
    calledWith = 0;
    kernel.processWithEvents(&stamp, 16, nullptr, {});
    EXPECT_EQ(calledWith, 0);
}

/*
 * Calls the unit's internal render block directly and checks what it returns, writes, sends,
 * prints and hands to the main thread. The fixture supplies the input, records outgoing MIDI in a
 * list and allocates the resources before it takes the block. MIDI goes out during the call, while
 * mapped controllers, parameter echoes and monitor records show up once the main run loop is
 * drained, so tests drain or settle before they read those. The MIDI output block is picked up
 * when the render block is fetched, so a test that swaps it fetches the render block again.
 */
#include "tests/extension/unit/UnitTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include "platform/foundation/RenderMessageQueue.h"

#include <cstring>

#include <cmath>
#include <limits>

using namespace unit_test;

namespace {

// Holds its own copy of the bytes, because the pointer handed to the output block is only borrowed
// for the call. The defaulted comparison lets a test compare whole lists of messages at once.
struct SentMIDI {
    AUEventSampleTime time;
    UInt8 cable;
    std::vector<UInt8> bytes;
    bool operator==(const SentMIDI&) const = default;
};

struct RenderBlock : UnitFixture {
    static constexpr AUAudioFrameCount kFrames = 512;
    // Larger than kFrames because one test raises the unit's maximum and renders 8192 frames in a
    // single call.
    StereoBuffers buffers{8192};
    std::vector<SentMIDI> sent;
    // What the recording output block returns; a test sets an error here to make the send fail
    // after the message has been recorded.
    OSStatus sendStatus = noErr;
    AUInternalRenderBlock block;
    AudioTimeStamp time{};

    void SetUp() override {
        UnitFixture::SetUp();
        for (std::size_t i = 0; i < buffers.inLeft.size(); ++i) {
            buffers.inLeft[i] = 0.5f * float(std::sin(0.01 * double(i)));
            buffers.inRight[i] = 0.5f * float(std::cos(0.013 * double(i)));
        }
        // Must come before internalRenderBlock() below: a render block keeps using the output
        // block that was set when it was fetched.
        unit->setMIDIOutputEventBlock(
            [this](AUEventSampleTime t, std::uint8_t cable, NSInteger length, const std::uint8_t* bytes) {
                sent.push_back({t, cable, std::vector<UInt8>(bytes, bytes + length)});
                return sendStatus;
            });
        ASSERT_TRUE(unit->allocateRenderResources());
        block = unit->internalRenderBlock();
        settle();
    }
    void TearDown() override {
        // Lets go of the render block before the resources it renders with are released.
        block = nullptr;
        unit->deallocateRenderResources();
        UnitFixture::TearDown();
    }
    // Leaves the sample time alone, so repeated calls render the same time range, and event times
    // count from 0 unless a test sets mSampleTime itself.
    OSStatus render(const EventList& events, AUAudioFrameCount frames = kFrames, NSInteger bus = 0) {
        AudioUnitRenderActionFlags flags = 0;
        return block(&flags, &time, frames, bus, buffers.out(frames), events.head(), &buffers.pull);
    }
    void limiter(float value) { unit->setParameter(kFinalLimiter, value); }
};

} // namespace

// The frame limit is inclusive: 4096 frames render and 4097 are refused. Each refused call has to
// return its own status, print exactly one line that starts with the unit's name, and leave the
// output untouched.
TEST_F(RenderBlock, StatusesWithTheLimiterOnAndOff) {
    const struct {
        const char* name;
        AUAudioFrameCount frames;
        NSInteger bus;
        OSStatus pull;
        bool allocated;
        OSStatus expected;
        const char* line;  // printed for the call, if any
    } cases[] = {
        {"plain", kFrames, 0, noErr, true, noErr, nullptr},
        {"at the maximum", 4096, 0, noErr, true, noErr, nullptr},
        {"above the maximum", 4097, 0, noErr, true, kAudioUnitErr_TooManyFramesToProcess,
         "::internalRenderBlock : ERROR: We have a problem with the kernel! -10874"},
        {"failing pull", kFrames, 0, kAudio_ParamError, true, kAudio_ParamError,
         "::internalRenderBlock : ERROR: We have a problem with the kernel! -50"},
        {"not allocated", kFrames, 0, noErr, false, kAudioUnitErr_Uninitialized,
         "::internalRenderBlock : ERROR: We have a problem with the kernel! -10867"},
        {"bus 1", kFrames, 1, noErr, true, kAudioUnitErr_InvalidElement,
         "::internalRenderBlock : WARNING: We have a got a bus number != 0 : 1"},
    };
    for (float limiterValue : {0.0f, 1.0f}) {
        limiter(limiterValue);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (limiterValue > 0 ? ", limiter on" : ", limiter off"));
            // The render block fetched in SetUp stays in use without resources, and must answer
            // with a status instead of rendering.
            if (!c.allocated)
                unit->deallocateRenderResources();
            settle();
            buffers.pullStatus = c.pull;
            // 7.0 is a marker the input cannot produce, since its peak is 0.5; finding it
            // afterwards shows that the call wrote nothing there.
            std::fill(buffers.outLeft.begin(), buffers.outLeft.end(), 7.0f);
            EXPECT_EQ(render(EventList(), c.frames, c.bus), c.expected);
            const auto lines = startingWith(drainedLines(), kUnitName);
            EXPECT_EQ(lines, c.line ? std::vector<std::string>{kUnitName + c.line} : std::vector<std::string>{});
            if (c.expected != noErr || c.bus != 0) {
                EXPECT_EQ(buffers.outLeft[0], 7.0f) << "nothing is written";
            }
            // Put back for the cases that follow, as the buffers are shared by the whole loop.
            buffers.pullStatus = noErr;
            if (!c.allocated) {
                // The same render block goes on working after this; the next case and the second
                // limiter pass use it without fetching a new one.
                ASSERT_TRUE(unit->allocateRenderResources());
            }
        }
    }
}

// The comparison is exact, sample for sample, so even with the limiter on a bypassed unit may not
// alter its input at all.
TEST_F(RenderBlock, BypassedUnitPassesItsInputThroughWithTheLimiterOnOrOff) {
    for (float limiterValue : {0.0f, 1.0f}) {
        limiter(limiterValue);
        unit->setShouldBypassEffect(true);
        ASSERT_EQ(render(EventList()), noErr);
        EXPECT_TRUE(std::equal(buffers.inLeft.begin(), buffers.inLeft.begin() + kFrames, buffers.outLeft.begin()));
        EXPECT_TRUE(std::equal(buffers.inRight.begin(), buffers.inRight.begin() + kFrames, buffers.outRight.begin()));
    }
}

TEST_F(RenderBlock, TheLimiterRunsFromHalfUpAndKeepsLoudOutputAtFullScale) {
    // Raises the sine's peak from 0.5 to 4.0. The peak falls near sample 157, where 0.01 * i is
    // about pi / 2, so every block of 512 frames contains it.
    for (float& sample : buffers.inLeft)
        sample *= 8.0f;
    unit->setParameter(kChorusDryWet, 0.0f);  // dry: the kernel passes the loud input on
    // The switch point lies at 0.5 itself: 0.49 must still leave the limiter off.
    const struct {
        float value;
        bool limited;
    } cases[] = {{0.0f, false}, {0.49f, false}, {0.5f, true}, {1.0f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        limiter(c.value);
        // Clears what the previous case left in the unit, so that each value is judged from the
        // same start.
        unit->reset();
        float loudest = 0.0f;
        // Four calls are rendered but only the last is measured, which keeps the start after the
        // reset out of the result.
        for (int call = 0; call < 4; ++call) {
            ASSERT_EQ(render(EventList()), noErr);
            if (call == 3)
                for (AUAudioFrameCount i = 0; i < kFrames; ++i)
                    loudest = std::max(loudest, std::fabs(buffers.outLeft[i]));
        }
        // Checks both directions: with the limiter on the peak may not pass 1.0, and with it off
        // the peak has to pass 1.0, or the test would prove nothing.
        EXPECT_EQ(loudest <= 1.0f, c.limited) << loudest;
    }
}

// A host that sets a switch between 0 and 1 sees its value, and a text that says
// what the effect does with it.
TEST_F(RenderBlock, ASwitchsTextSaysWhatTheEffectDoes) {
    for (float& sample : buffers.inLeft)
        sample *= 8.0f;
    auto tree = unit->parameterTree();
    const float values[] = {0.0f, 0.3f, 0.49f, 0.5f, 0.7f, 1.0f};
    for (const AUParameterAddress address : {AUParameterAddress(kBypass), AUParameterAddress(kFinalLimiter)}) {
        auto parameter = tree->parameterWithAddress(address);
        // Both switches go back to 0 first, so that a value left by the other switch cannot decide
        // what is heard.
        unit->setParameter(kBypass, 0.0f);
        unit->setParameter(kFinalLimiter, 0.0f);
        for (const float value : values) {
            SCOPED_TRACE(parameter->identifier() + " at " + std::to_string(value));
            // Goes in through the C parameter call, as a host would do it, and not through the
            // unit's own setter.
            ASSERT_EQ(AudioUnitSetParameter(unit.get(), AudioUnitParameterID(address), kAudioUnitScope_Global, 0,
                                            value, 0),
                      noErr);
            unit->reset();
            for (int call = 0; call < 4; ++call)
                ASSERT_EQ(render(EventList()), noErr);
            bool on;
            if (address == kBypass) {
                // Bypass shows as output identical to the input; at the default mix the working
                // effect changes the samples.
                on = std::equal(buffers.inLeft.begin(), buffers.inLeft.begin() + kFrames, buffers.outLeft.begin());
            } else {
                float loudest = 0.0f;
                for (AUAudioFrameCount i = 0; i < kFrames; ++i)
                    loudest = std::max(loudest, std::fabs(buffers.outLeft[i]));
                on = loudest <= 1.0f;
            }
            // The value reads back as it was set, so 0.3 stays 0.3 and is not rounded to 0,
            // although its text is "0".
            EXPECT_EQ(parameter->value(), value);
            EXPECT_EQ(parameter->stringFromValue(), on ? "1" : "0");
            // The text has to be the same whether it is asked for the current value or for one
            // passed in.
            EXPECT_EQ(parameter->stringFromValue(&value), on ? "1" : "0");
        }
    }
}

// The unit renders stereo: an output list of another number of buffers is refused
// and left as it was, whether it brings its own memory or asks for the unit's.
TEST_F(RenderBlock, AnOutputListThatIsNotStereoIsRefused) {
    // Memory for the third buffer, which the stereo fixture does not have.
    std::vector<float> spare(kFrames, 7.0f);
    for (const bool ownMemory : {true, false}) {
        for (const UInt32 count : {1u, 3u}) {
            SCOPED_TRACE(std::to_string(count) + (ownMemory ? " buffers" : " buffers without memory"));
            for (float limiterValue : {0.0f, 1.0f}) {
                limiter(limiterValue);
                std::fill(buffers.outLeft.begin(), buffers.outLeft.end(), 7.0f);
                AudioBufferListOwner list(count);
                float* memory[] = {buffers.outLeft.data(), buffers.outRight.data(), spare.data()};
                // With a null mData a host asks the unit to supply the memory. The refusal must
                // come before that, so the pointer has to be null still after the call.
                for (UInt32 b = 0; b < count; ++b)
                    list->mBuffers[b] = {1, UInt32(kFrames * sizeof(float)), ownMemory ? memory[b] : nullptr};
                AudioUnitRenderActionFlags flags = 0;
                // Called directly and not through render(), which would pass the fixture's stereo
                // list.
                const OSStatus status = block(&flags, &time, kFrames, 0, list.list(), nullptr, &buffers.pull);
                EXPECT_EQ(status, kAudio_ParamError);
                EXPECT_EQ(buffers.outLeft[0], 7.0f) << "nothing is written";
                EXPECT_EQ(list->mBuffers[0].mData, ownMemory ? memory[0] : nullptr);
                EXPECT_EQ(startingWith(drainedLines(), kUnitName),
                          std::vector<std::string>{kUnitName + "::internalRenderBlock : ERROR: The output holds " +
                                                   std::to_string(count) + " buffers; the unit renders two."});
                settle();
            }
        }
    }
    // A stereo list renders again.
    EXPECT_EQ(render(EventList()), noErr);
    // The marker from the last refused call is gone, so this call really wrote to the output.
    EXPECT_NE(buffers.outLeft[0], 7.0f);
}

// Controller changes in bursts: whatever the main thread could not keep up with,
// each controller's last value is the one that stays.
TEST_F(RenderBlock, EachControllersLastValueArrivesWhateverTheBurst) {
    // Values that wander; the last of each controller is set apart.
    const auto wandering = [](int i) { return UInt8((i * 37) % 128); };
    {
        SCOPED_TRACE("4000 changes in one call");
        EventList events;
        for (int i = 0; i < 3999; ++i)
            events.midi(i % 64, {0xB0, 24, wandering(i)});
        // The wandering value just before this one is 86 (3998 * 37 modulo 128), so only the true
        // last change can give a mix of 1.0.
        events.midi(63, {0xB0, 24, 127});
        ASSERT_EQ(render(events, 64), noErr);
        settle();
        EXPECT_EQ(unit->getParameter(kChorusDryWet), 1.0f);
    }
    {
        SCOPED_TRACE("4 changes a call while the main thread is busy for 5 s of buffers");
        // 48000 * 5 / 64 makes 3750 calls. Nothing is drained between them, so whatever they post
        // for the main thread piles up.
        constexpr int kCalls = 48000 * 5 / 64;
        for (int call = 0; call < kCalls; ++call) {
            const bool last = call + 1 == kCalls;
            EventList events;
            // The two controllers come in on different channels, 0xB0 and 0xB1, so each one's last
            // value has to survive separately.
            events.midi(0, {0xB0, 24, wandering(call)}).midi(0, {0xB1, 13, wandering(call + 5)});
            // Each controller changes a second time within the call, and in the final call it is
            // this later change that carries the value expected below.
            events.midi(9, {0xB0, 24, last ? UInt8(127) : wandering(call + 1)});
            events.midi(9, {0xB1, 13, last ? UInt8(0) : wandering(call + 2)});
            ASSERT_EQ(render(events, 64), noErr);
        }
        settle();
        EXPECT_EQ(unit->getParameter(kChorusDryWet), 1.0f);
        EXPECT_EQ(unit->getParameter(kFrequencySplitLP), 0.0f);
    }
}

// A queue already full when the change arrives: the value waits, and the next
// render call tells the main thread of it.
TEST_F(RenderBlock, AControllerValueWaitsForRoomInTheQueue) {
    // The queue is shared by the process, so the test can fill it from outside the unit.
    auto& queue = platform::RenderMessageQueue::shared();
    struct Filler {
        std::uint8_t unused;
    };
    // Static because a lambda that becomes a plain function pointer cannot capture a local. It is
    // set to 0 again below, since a static keeps its value if the test is repeated.
    static int ran = 0;
    ran = 0;
    void (*count)(void*, const Filler&) = [](void*, const Filler&) { ++ran; };
    // Posts until the queue refuses, which leaves no room for the controller change that follows.
    while (queue.tryPost(count, nullptr, Filler{})) {
    }
    // The call still succeeds with the queue full; only the news for the main thread is held back.
    ASSERT_EQ(render(EventList().midi(0, {0xB0, 24, 127}), 64), noErr);
    settle();
    EXPECT_GT(ran, 0);
    EXPECT_EQ(unit->getParameter(kChorusDryWet), 0.5f) << "not told yet";
    // Carries no events at all: the render call itself has to hand on the waiting value.
    ASSERT_EQ(render(EventList(), 64), noErr);
    settle();
    EXPECT_EQ(unit->getParameter(kChorusDryWet), 1.0f);
}

TEST_F(RenderBlock, MIDIGoesOutWithItsOffsetAndEverythingReachesTheMainThreadInOrder) {
    // The third member is the monitor's size at the moment the observer runs, which ties the
    // notifications to the logging of events. It is still 0 when the mix is heard.
    std::vector<std::tuple<AUParameterAddress, AUValue, std::int64_t>> heard;
    const auto token = unit->parameterTree()->tokenByAddingParameterObserver(
        [&](AUParameterAddress address, AUValue value) { heard.emplace_back(address, value, unit->monitor->getSize()); });
    // With the buffer starting at 64, host times become offsets into it: 74 goes out as 10, 100 as
    // 36 and 110 as 46, each added to AUEventSampleTimeImmediate.
    time.mSampleTime = 64.0;
    EventList events;
    events.midi(74, {0xB3, 24, 127})                 // the mix's controller
        .parameter(90, kChorusDepth, 0.9f)
        .midi(100, {0x90, 60, 100}, 1)
        .sysex(110, {0xF0, 0x7E, 0xF7});
    ASSERT_EQ(render(events), noErr);

    EXPECT_EQ(sent, (std::vector<SentMIDI>{{AUEventSampleTimeImmediate + 10, 0, {0xB3, 24, 127}},
                                           {AUEventSampleTimeImmediate + 36, 1, {0x90, 60, 100}},
                                           {AUEventSampleTimeImmediate + 46, 0, {0xF0, 0x7E, 0xF7}}}));
    // The kernel applied the parameter event during the call; the tree hears of it afterwards.
    EXPECT_EQ(unit->kernelAdapter()->getParameterEx(kChorusDepth), 0.9f);
    // Observers must not run inside the render call; they hear of both changes when the queue is
    // drained below.
    EXPECT_TRUE(heard.empty());

    const auto lines = drainedLines();
    EXPECT_EQ(heard, (std::vector<std::tuple<AUParameterAddress, AUValue, std::int64_t>>{
                         {kChorusDryWet, 1.0f, 0}, {kChorusDepth, 0.9f, 2}}));
    EXPECT_EQ(kernelWrites(kChorusDepth), 1u) << "the echo does not write the kernel again";
    EXPECT_EQ(unit->getParameter(kChorusDryWet), 1.0f);
    // Events come out oldest first and keep the host's own time, 74, not the offset sent to the
    // output. The system-exclusive message is sent and traced but is not among them.
    auto first = unit->getMonitorEvents();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->array(), (std::vector<UInt8>{0xB3, 24, 127}));
    EXPECT_EQ(first->pEvent()->eventSampleTime, 74);
    EXPECT_EQ(unit->getMonitorEvents()->array(), (std::vector<UInt8>{0x90, 60, 100}));
    EXPECT_EQ(unit->getMonitorEvents(), nullptr);
    // The status byte is split into kind and channel: 0xB3 is printed as s:176 c:3. For the
    // system-exclusive message d1 and d2 are simply its second and third bytes, 126 and 247.
    EXPECT_EQ(startingWith(lines, "traceEvent() : "),
              (std::vector<std::string>{
                  "traceEvent() : 0? 0 - time:74 cable:0 MIDI = s:176 c:3 d1:24 d2:127 length: 3",
                  "traceEvent() : 0? 0 - time:100 cable:1 MIDI = s:144 c:0 d1:60 d2:100 length: 3",
                  "traceEvent() : 0? 0 - time:110 cable:0 MIDI = s:240 c:0 d1:126 d2:247 length: 3"}));
    // The observer refers to the local list, so it has to go before the list does.
    unit->parameterTree()->removeParameterObserver(token);
}

TEST_F(RenderBlock, TheEchoOfAHostEventShowsTheValueInForceWhenItRuns) {
    std::vector<std::pair<AUParameterAddress, AUValue>> heard;
    const auto token = unit->parameterTree()->tokenByAddingParameterObserver(
        [&](AUParameterAddress address, AUValue value) { heard.emplace_back(address, value); });
    // Queues an echo of 0.9 that has not run yet when the next line sets 0.2. If the echo carried
    // its old value along, it would overwrite the newer one in the tree.
    ASSERT_EQ(render(EventList().parameter(10, kChorusDepth, 0.9f)), noErr);
    unit->setParameter(kChorusDepth, 0.2f);  // the editor, before the main loop drains the echo
    drainedLines();
    EXPECT_EQ(unit->kernelAdapter()->getParameterEx(kChorusDepth), 0.2f);
    EXPECT_EQ(unit->parameterTree()->parameterWithAddress(kChorusDepth)->value(), 0.2f);
    ASSERT_FALSE(heard.empty());
    // Only the last notification is checked; earlier ones are left open.
    EXPECT_EQ(heard.back(), (std::pair<AUParameterAddress, AUValue>{kChorusDepth, 0.2f}));
    unit->parameterTree()->removeParameterObserver(token);
}

TEST_F(RenderBlock, WithoutAMIDIOutputBlockEventsAreStillMappedAndMonitored) {
    unit->setMIDIOutputEventBlock(nullptr);
    // Needed for the change to count, as the block from SetUp still sends to the recording output.
    block = unit->internalRenderBlock();
    ASSERT_EQ(render(EventList().midi(0, {0xB0, 13, 0})), noErr);
    platform::RunLoop::main().drain();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(unit->getParameter(kFrequencySplitLP), 0.0f);
    EXPECT_NE(unit->getMonitorEvents(), nullptr);
}

TEST_F(RenderBlock, AFailedSendIsReportedAndTheEventStillMonitored) {
    sendStatus = kAudio_ParamError;
    ASSERT_EQ(render(EventList().midi(0, {0x90, 60, 1})), noErr);
    // The failure does not show in the status of the render call, which stays noErr; it is printed
    // later from the main thread.
    EXPECT_EQ(count(drainedLines(), "SENDING MIDI OUT failed!"), 1u);
    EXPECT_NE(unit->getMonitorEvents(), nullptr);
}

TEST_F(RenderBlock, OverlongMIDIIsNeitherSentNorMonitoredAndShortControlChangesAreNotMapped) {
    EventList events;
    events.midi(0, {0x90, 60, 1});
    // Claims more data than a pooled record holds; nothing past the header may be read.
    auto* overlong = const_cast<AURenderEvent*>(events.head());
    // Only the stated length changes; the event still has three bytes of data behind it.
    overlong->MIDI.length = 300;
    // A controller number without a value byte. It follows the overlong event, so it also shows
    // that the rest of the list is still handled.
    events.midi(1, {0xB0, 24});
    ASSERT_EQ(render(events), noErr);
    platform::RunLoop::main().drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, (std::vector<UInt8>{0xB0, 24}));
    EXPECT_EQ(unit->getParameter(kChorusDryWet), 0.5f) << "no value byte, no mapping";
    EXPECT_EQ(unit->getMonitorEvents()->array(), (std::vector<UInt8>{0xB0, 24}));
    EXPECT_EQ(unit->getMonitorEvents(), nullptr);
}

TEST_F(RenderBlock, AMIDIOutputBlockSetLaterReachesOnlyANewRenderBlock) {
    std::vector<SentMIDI> later;
    unit->setMIDIOutputEventBlock([&later](AUEventSampleTime t, std::uint8_t cable, NSInteger length,
                                           const std::uint8_t* bytes) {
        later.push_back({t, cable, std::vector<UInt8>(bytes, bytes + length)});
        return noErr;
    });
    // The old render block is used on purpose: the message has to reach the first output, not the
    // one just set.
    ASSERT_EQ(render(EventList().midi(0, {0x80, 60, 0})), noErr);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(later.empty());
    block = unit->internalRenderBlock();
    ASSERT_EQ(render(EventList().midi(0, {0x80, 60, 0})), noErr);
    EXPECT_EQ(later.size(), 1u);
}

TEST_F(RenderBlock, ANewMaximumTakesEffectAtTheNextAllocation) {
    limiter(1.0f);
    unit->setMaximumFramesToRender(8192);
    // The earlier maximum of 4096 stays in force while the resources are allocated, so 8192 frames
    // are still refused.
    EXPECT_EQ(render(EventList(), 8192), kAudioUnitErr_TooManyFramesToProcess);
    unit->deallocateRenderResources();
    ASSERT_TRUE(unit->allocateRenderResources());
    block = unit->internalRenderBlock();
    EXPECT_EQ(render(EventList(), 8192), noErr);
    // Goes through all 8192 frames, since a buffer still sized for 4096 would show up in the
    // second half.
    for (std::size_t i = 0; i < 8192; ++i)
        ASSERT_TRUE(std::isfinite(buffers.outLeft[i]) && std::fabs(buffers.outLeft[i]) <= 1.0f) << i;
}

TEST_F(RenderBlock, MIDIOutputTimesOfExtremeHostTimesStayWithinTheSampleTimeRange) {
    constexpr AUEventSampleTime kMin = std::numeric_limits<AUEventSampleTime>::min();
    constexpr AUEventSampleTime kMax = std::numeric_limits<AUEventSampleTime>::max();
    // Minus 2 to the power 32, the value of AUEventSampleTimeImmediate, to which offsets into the
    // buffer are added.
    constexpr AUEventSampleTime kImmediate = -4294967296LL;
    // Two steps can leave the 64-bit range: event minus start, and adding kImmediate. Both must
    // stop at the limits. With event kMax and start -64 the offset stops at kMax and the sum is
    // kMax + kImmediate; with event kMin and start 0 the sum stops at kMin.
    const struct {
        double bufferStart;
        AUEventSampleTime event;
        AUEventSampleTime expected;
    } cases[] = {
        {64.0, 100, kImmediate + 36},
        {std::numeric_limits<double>::quiet_NaN(), 10, kImmediate + 10},  // no start: 0
        {1e300, 5, kMin},                                                 // far behind the buffer
        {-1e300, 0, kMax + kImmediate},                                   // far ahead of it
        {0.0, kMax, kMax + kImmediate},
        {0.0, kMin, kMin},
        {-64.0, kMax, kMax + kImmediate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bufferStart << " " << c.event);
        // Each case looks at sent[0], so the previous message has to be gone.
        sent.clear();
        time.mSampleTime = c.bufferStart;
        ASSERT_EQ(render(EventList().midi(c.event, {0x90, 60, 1})), noErr);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].time, c.expected);
    }
    drainedLines();
}

TEST_F(RenderBlock, AMIDIEventAsLongAsARecordHoldsReachesTheMonitorWholeWithoutAllocating) {
    // A host's event whose data run on past the header, as long as a pooled record holds.
    constexpr std::size_t kLength = AUMIDIEventEx::MAXBYTES;
    // Room for the header and the data after it, aligned so that the bytes can be used as an
    // AURenderEvent. Zeroing the storage also leaves the event's next pointer null, which ends the
    // list.
    struct alignas(AURenderEvent) LongEvent {
        unsigned char bytes[sizeof(AURenderEvent) + kLength];
    } storage{};
    auto* event = reinterpret_cast<AURenderEvent*>(storage.bytes);
    event->MIDI.eventSampleTime = 5;
    event->MIDI.eventType = AURenderEventMIDI;
    event->MIDI.length = UInt16(kLength);
    std::vector<UInt8> data(kLength);
    // A status byte first, then values below 128, so no later byte looks like a new status. The
    // rising pattern shows up bytes that are lost or moved.
    for (std::size_t i = 0; i < kLength; ++i)
        data[i] = UInt8(i == 0 ? 0xB0 : i % 128);
    // Copied by offset into the raw storage because the data run past the short array that the
    // event type declares.
    std::memcpy(storage.bytes + offsetof(AUMIDIEvent, data), data.data(), kLength);

    std::vector<UInt8> out;
    // Without the reserve, assign() would allocate inside the render call and be counted against
    // the unit. The fixture's own recorder is replaced for the same reason, as it builds a new
    // vector for each message.
    out.reserve(kLength);  // what this test's MIDI output keeps, without allocating there
    unit->setMIDIOutputEventBlock([&out](AUEventSampleTime, std::uint8_t, NSInteger length, const std::uint8_t* bytes) {
        out.assign(bytes, bytes + length);
        return noErr;
    });
    block = unit->internalRenderBlock();
    ASSERT_EQ(render(EventList()), noErr);  // first call: lazily built state of the libraries
    std::size_t allocations = 0;
    {
        test_support::AllocationCounter counter;
        AudioUnitRenderActionFlags flags = 0;
        ASSERT_EQ(block(&flags, &time, kFrames, 0, buffers.out(kFrames), event, &buffers.pull), noErr);
        // Taken before the queue is drained, so work on the main thread does not count.
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    drainedLines();
    const auto logged = unit->getMonitorEvents();
    ASSERT_NE(logged, nullptr);
    // The monitor's copy and the sent message are both compared with the separate source vector,
    // so a cut at either end would be seen.
    EXPECT_EQ(logged->array(), data);
    EXPECT_EQ(out, data);
}

/*
 * Tests the kernel adapter the way a host uses it: set a frame maximum, allocate, then render
 * through a pull block into a buffer list. The fixture makes an adapter with the tree's default
 * parameters and keeps a running sample time, which its render helper puts on each call. Input
 * comes from repeatable signals, and the pull block counts its calls, so a test can tell whether
 * audio was fetched. For exact output, two tests render a second adapter with the same settings
 * and compare. Console text from rendering waits in a shared queue until drained.
 */
#include "tests/extension/kernel/KernelTestSupport.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RenderMessageQueue.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

using namespace kernel_test;

namespace {

// Lies far outside the test signal, whose samples stay within 0.375 of zero (0.25 * 0.5 of noise
// plus 0.25 of tone), so an output sample that still holds it was not written.
constexpr float kUntouched = 7.f;

bool allEqual(const std::vector<float>& samples, float value)
{
    return std::all_of(samples.begin(), samples.end(), [value](float s) { return s == value; });
}

// Needed next to exact comparison: two outputs that both ran to infinity would still compare
// equal.
bool allFinite(const std::vector<float>& samples)
{
    return std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); });
}

class KernelAdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::ScopedConsoleCapture quiet;
        adapter = KOV_QZ_Flanger_ExtensionDSPKernelAdapter::create();
        setTreeDefaults(adapter->kernel());
    }
    void TearDown() override
    {
        platform::ScopedConsoleCapture quiet;
        // The queue is shared by the whole process, so messages left by a render here would
        // otherwise be printed during a later test.
        platform::RenderMessageQueue::shared().drain();
    }

    // Renders the next stretch of one continuous timeline. `sampleTime` is the start of the coming
    // call, and it moves on by `frames` even when the render is refused; a test that schedules
    // events adds its offsets to it.
    AUAudioUnitStatus render(AUAudioFrameCount frames, StereoBuffers& out, const AURenderPullInputBlock* pull,
                             const AURenderEvent* events = nullptr)
    {
        AudioUnitRenderActionFlags flags = 0;
        AudioTimeStamp stamp{};
        stamp.mSampleTime = sampleTime;
        sampleTime += frames;
        return adapter->render(&flags, &stamp, frames, 0, out.list.list(), events, pull);
    }

    std::shared_ptr<KOV_QZ_Flanger_ExtensionDSPKernelAdapter> adapter;
    double sampleTime = 0;
};

} // namespace

// Each row gets its own adapter, allocated for 512 frames or not at all, and checks three things
// together: the status, whether the output was touched, and whether the host was asked for input.
TEST_F(KernelAdapterTest, RenderStatus)
{
    enum class Pull { Delivers, Fails, Missing };
    struct Case {
        const char* name;
        bool allocate;
        AUAudioFrameCount maximumAfterAllocation;
        AUAudioFrameCount frames;
        Pull pull;
        AUAudioUnitStatus expected;
    };
    // In the last row 600 frames fit the new maximum of 1024 but not the 512 frames that were
    // allocated: raising the maximum without allocating again does not admit longer calls.
    const Case cases[] = {
        {"frame count equal to the maximum", true, 512, 512, Pull::Delivers, noErr},
        {"one frame above the maximum", true, 512, 513, Pull::Delivers, kAudioUnitErr_TooManyFramesToProcess},
        {"failing pull passed on", true, 512, 256, Pull::Fails, -1234},
        {"no pull block", true, 512, 256, Pull::Missing, kAudioUnitErr_NoConnection},
        {"before allocation", false, 512, 256, Pull::Delivers, kAudioUnitErr_Uninitialized},
        {"maximum raised above the allocated buffer", true, 1024, 600, Pull::Delivers,
         kAudioUnitErr_TooManyFramesToProcess},
    };
    const std::vector<float> signal = testSignal(1024, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a new adapter a row would inherit the resources allocated by the row before it,
        // and the row "before allocation" could not be refused.
        SetUp();
        adapter->setMaximumFramesToRender(512);
        if (c.allocate) {
            ASSERT_TRUE(adapter->allocateRenderResources());
        }
        adapter->setMaximumFramesToRender(c.maximumAfterAllocation);

        InputSource source{signal.data(), signal.data()};
        source.status = c.pull == Pull::Fails ? -1234 : noErr;
        const AURenderPullInputBlock pull = pullBlockFor(&source);
        StereoBuffers out(c.frames, kUntouched);
        const AUAudioUnitStatus status = render(c.frames, out, c.pull == Pull::Missing ? nullptr : &pull);

        EXPECT_EQ(status, c.expected);
        // A refused or failed call must leave every sample at the fill value; a successful one has
        // to change at least one sample in each channel.
        const bool written = c.expected == noErr;
        EXPECT_EQ(!allEqual(out.left, kUntouched), written);
        EXPECT_EQ(!allEqual(out.right, kUntouched), written);
        // Calls refused for length, for a missing allocation or for a missing block do not reach
        // the host. The failing pull does count: its block adds to `pulls` before it returns
        // -1234, so that row expects one pull and an untouched output.
        const bool pulled = c.allocate && c.expected != kAudioUnitErr_TooManyFramesToProcess && c.pull != Pull::Missing;
        EXPECT_EQ(source.pulls, pulled ? 1 : 0);
    }
}

TEST_F(KernelAdapterTest, NullOutputPointersAreProcessedInPlace)
{
    const std::vector<float> signal = testSignal(512, 5);
    auto reference = KOV_QZ_Flanger_ExtensionDSPKernelAdapter::create();
    {
        platform::ScopedConsoleCapture quiet;
        setTreeDefaults(reference->kernel());
    }
    for (auto* a : {adapter.get(), reference.get()}) {
        a->setMaximumFramesToRender(512);
        ASSERT_TRUE(a->allocateRenderResources());
    }

    InputSource source{signal.data(), signal.data()};
    const AURenderPullInputBlock pull = pullBlockFor(&source);
    StereoBuffers inPlace(512);
    inPlace.clearPointers();
    ASSERT_EQ(render(512, inPlace, &pull), noErr);

    InputSource referenceSource{signal.data(), signal.data()};
    const AURenderPullInputBlock referencePull = pullBlockFor(&referenceSource);
    StereoBuffers expected(512);
    // Called directly, since the fixture's helper renders only `adapter`. The zeroed stamp matches
    // the start time the helper used for its first call.
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp stamp{};
    ASSERT_EQ(reference->render(&flags, &stamp, 512, 0, expected.list.list(), nullptr, &referencePull), noErr);

    for (int c = 0; c < 2; ++c) {
        const float* data = static_cast<const float*>(inPlace.list->mBuffers[c].mData);
        ASSERT_NE(data, nullptr);
        // The adapter must have put a pointer to other memory in the list, not one to the vectors
        // whose pointers were cleared.
        EXPECT_NE(data, c == 0 ? inPlace.left.data() : inPlace.right.data());
        EXPECT_EQ(inPlace.list->mBuffers[c].mDataByteSize, 512 * sizeof(float));
        const std::vector<float>& want = c == 0 ? expected.left : expected.right;
        EXPECT_TRUE(std::equal(want.begin(), want.end(), data)) << "channel " << c;
    }
}

// The render block keeps the MIDI-output block it was made with; rendering only
// borrows blocks, so the last reference to what a block holds is never dropped
// by a render call.
TEST_F(KernelAdapterTest, RenderBlockKeepsTheMIDIOutputBlockItWasMadeWith)
{
    adapter->setMaximumFramesToRender(256);
    ASSERT_TRUE(adapter->allocateRenderResources());
    // The block captures the pointer by value, so `use_count` shows how many holders of the
    // captured state are alive beside the test's own pointer.
    auto blockHolding = [](const std::shared_ptr<int>& state) -> AUMIDIOutputEventBlock {
        return [state](AUEventSampleTime, std::uint8_t, NSInteger, const std::uint8_t*) { return noErr; };
    };
    const auto stateA = std::make_shared<int>(1);
    const auto stateB = std::make_shared<int>(2);
    adapter->setAUMIDIOutputEventBlock(blockHolding(stateA));
    // Taken before the second setter call, so it holds block A while the adapter goes on to block
    // B.
    AUInternalRenderBlock block = adapter->internalRenderBlock();
    adapter->setAUMIDIOutputEventBlock(blockHolding(stateB));
    EXPECT_EQ(stateA.use_count(), 2);  // the test and the render block
    EXPECT_EQ(stateB.use_count(), 2);  // the test and the adapter

    const std::vector<float> signal = testSignal(256, 7);
    InputSource source{signal.data(), signal.data()};
    const AURenderPullInputBlock pull = pullBlockFor(&source);
    StereoBuffers out(256);
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp stamp{};
    ASSERT_EQ(block(&flags, &stamp, 256, 0, out.list.list(), nullptr, &pull), noErr);
    // The first render moved the source on by 256 frames, the whole length of the signal; without
    // the rewind the next pull would copy from beyond its end.
    source.position = 0;
    ASSERT_EQ(render(256, out, &pull), noErr);
    EXPECT_EQ(stateA.use_count(), 2);
    EXPECT_EQ(stateB.use_count(), 2);
    EXPECT_FALSE(adapter->kernel().midiOutputBlock());  // lent for the call only

    // The block form pulls always: without a pull block there is no input.
    EXPECT_EQ(block(&flags, &stamp, 256, 0, out.list.list(), nullptr, nullptr), kAudioUnitErr_NoConnection);
    block = {};
    EXPECT_EQ(stateA.use_count(), 1);
}

TEST_F(KernelAdapterTest, NewHostFormatTakesEffectAtTheNextAllocation)
{
    ASSERT_TRUE(adapter->inputBus()->setFormat(AVAudioFormat::standardFormat(44100, 1)));
    ASSERT_TRUE(adapter->outputBus()->setFormat(AVAudioFormat::standardFormat(44100, 1)));
    // The buses already say 44100 Hz mono here; the kernel goes on with 48000 Hz and two channels
    // until resources are allocated.
    EXPECT_EQ(adapter->getSamplerate(), 48000.f);
    EXPECT_EQ(adapter->kernel().getNumChannels(), 2);

    adapter->setMaximumFramesToRender(128);
    ASSERT_TRUE(adapter->allocateRenderResources());
    EXPECT_EQ(adapter->getSamplerate(), 44100.f);
    EXPECT_EQ(adapter->kernel().getNumChannels(), 1);

    // A mono buffer passes unchanged; a stereo output list gets only what the input has.
    const std::vector<float> signal = testSignal(128, 11);
    InputSource source{signal.data(), signal.data()};
    const AURenderPullInputBlock pull = pullBlockFor(&source);
    StereoBuffers out(128, kUntouched);
    ASSERT_EQ(render(128, out, &pull), noErr);
    EXPECT_EQ(out.left, signal);
    EXPECT_TRUE(allEqual(out.right, kUntouched));
}

// In place, each output buffer takes the input buffer of its index; an output
// buffer with no input buffer to take would be left without data, so the call
// fails instead of reporting success over a null pointer.
TEST_F(KernelAdapterTest, InPlaceOutputWithMoreBuffersThanTheInputIsRefused)
{
    ASSERT_TRUE(adapter->inputBus()->setFormat(AVAudioFormat::standardFormat(44100, 1)));
    ASSERT_TRUE(adapter->outputBus()->setFormat(AVAudioFormat::standardFormat(44100, 2)));
    adapter->setMaximumFramesToRender(128);
    ASSERT_TRUE(adapter->allocateRenderResources());
    const std::vector<float> signal = testSignal(128, 13);
    InputSource source{signal.data(), signal.data()};
    const AURenderPullInputBlock pull = pullBlockFor(&source);
    StereoBuffers out(128);
    out.clearPointers();
    EXPECT_EQ(render(128, out, &pull), kAudio_ParamError);
    EXPECT_EQ(out.list->mBuffers[1].mData, nullptr);
}

TEST_F(KernelAdapterTest, ParameterAccessByPlainAddress)
{
    platform::ScopedConsoleCapture quiet;
    adapter->setParameterEx(16, 0.75f);
    EXPECT_EQ(adapter->getParameterEx(16), 0.75f);
    // Valid addresses run from 0 to 28, so -1 and 29 are the nearest ones outside. Such a write is
    // dropped and such a read gives 0.
    adapter->setParameterEx(-1, 0.9f);
    adapter->setParameterEx(29, 0.9f);
    EXPECT_EQ(adapter->getParameterEx(-1), 0.f);
    EXPECT_EQ(adapter->getParameterEx(29), 0.f);
    // No parameter holds 0.9 beforehand, so finding it at an address would mean that a write
    // outside the range had landed there.
    for (SInt32 a = 0; a < 29; ++a)
        EXPECT_NE(adapter->getParameterEx(a), 0.9f) << a;

    auto parameter = AUParameterTree::createParameter("kChorusDryWet", "Chorus Mix", 16, 0, 1,
                                                      kAudioUnitParameterUnit_Generic, std::nullopt, 0);
    adapter->setParameter(*parameter, 0.25f);
    EXPECT_EQ(adapter->valueForParameter(*parameter), 0.25f);
}

TEST_F(KernelAdapterTest, LongBufferIsRenderedInSlices)
{
    // 8192 frames in one call sound exactly as two calls of 4096.
    const std::vector<float> left = testSignal(8192, 13), right = testSignal(8192, 17);
    auto sliced = KOV_QZ_Flanger_ExtensionDSPKernelAdapter::create();
    {
        platform::ScopedConsoleCapture quiet;
        setTreeDefaults(sliced->kernel());
    }
    for (auto* a : {adapter.get(), sliced.get()}) {
        a->setMaximumFramesToRender(8192);
        ASSERT_TRUE(a->allocateRenderResources());
    }
    InputSource source{left.data(), right.data()};
    const AURenderPullInputBlock pull = pullBlockFor(&source);
    StereoBuffers whole(8192);
    ASSERT_EQ(render(8192, whole, &pull), noErr);

    InputSource slicedSource{left.data(), right.data()};
    const AURenderPullInputBlock slicedPull = pullBlockFor(&slicedSource);
    StereoBuffers halves(8192);
    // The source is shared by both halves, so its position carries on: the first call reads from
    // frame 0, the second from 4096, and the time stamps say the same.
    for (int half = 0; half < 2; ++half) {
        StereoBuffers part(4096);
        AudioUnitRenderActionFlags flags = 0;
        AudioTimeStamp stamp{};
        stamp.mSampleTime = 4096.0 * half;
        ASSERT_EQ(sliced->render(&flags, &stamp, 4096, 0, part.list.list(), nullptr, &slicedPull), noErr);
        std::copy(part.left.begin(), part.left.end(), halves.left.begin() + 4096 * half);
        std::copy(part.right.begin(), part.right.end(), halves.right.begin() + 4096 * half);
    }
    EXPECT_TRUE(allFinite(whole.left) && allFinite(whole.right));
    EXPECT_EQ(whole.left, halves.left);
    EXPECT_EQ(whole.right, halves.right);
    EXPECT_NE(whole.left, left);  // the effect did run
}

TEST_F(KernelAdapterTest, RenderAllocatesNothingAndPrintsThroughTheRenderQueue)
{
    adapter->setMaximumFramesToRender(512);
    ASSERT_TRUE(adapter->allocateRenderResources());
    const std::vector<float> signal = testSignal(4096, 19);
    InputSource source{signal.data(), signal.data()};
    const AURenderPullInputBlock pull = pullBlockFor(&source);
    adapter->setAUMIDIOutputEventBlock(
        [](AUEventSampleTime, std::uint8_t, NSInteger, const std::uint8_t*) { return noErr; });
    StereoBuffers out(512);

    // Zero-filled, so `next` of the last event stays null and ends the list that the lambda links
    // up.
    AURenderEvent events[3]{};
    auto parameterEvent = [&events](int i, AUEventSampleTime time, AUParameterAddress address, AUValue value) {
        events[i].parameter.eventSampleTime = time;
        events[i].parameter.eventType = AURenderEventParameter;
        events[i].parameter.parameterAddress = address;
        events[i].parameter.value = value;
        if (i > 0)
            events[i - 1].head.next = &events[i];
    };
    platform::ScopedConsoleCapture console;
    ASSERT_EQ(render(512, out, &pull), noErr);  // warm-up: first use of the shared queue
    platform::RenderMessageQueue::shared().drain();
    console.sink().clear();

    // The warm-up moved `sampleTime` to 512, so the events fall at 612, 712 and 812, inside the
    // call that covers 512 to 1023.
    parameterEvent(0, AUEventSampleTime(sampleTime) + 100, kChorusDryWet, 0.75f);
    parameterEvent(1, AUEventSampleTime(sampleTime) + 200, kFrequencySplitLP, 0.2f);
    parameterEvent(2, AUEventSampleTime(sampleTime) + 300, kChorusLFOType, 0.5f);
    // Made once the events are ready and read right after the render, so that the test's own setup
    // stays out of the count.
    test_support::AllocationCounter allocations;
    const AUAudioUnitStatus status = render(512, out, &pull, events);
    EXPECT_EQ(allocations.count(), 0u);
    ASSERT_EQ(status, noErr);
    EXPECT_EQ(adapter->getParameterEx(kChorusDryWet), 0.75f);

    // Nothing reached the console from the render thread; the main loop writes it later.
    EXPECT_TRUE(console.lines().empty());
    platform::RenderMessageQueue::shared().drain();
    const std::vector<std::string> expected = {
        "unit received parameter : address:16, value:0.750000",
        "unit received parameter : address:5, value:0.200000",
        "unit received parameter : address:14, value:0.500000",
    };
    EXPECT_EQ(console.lines(), expected);
}

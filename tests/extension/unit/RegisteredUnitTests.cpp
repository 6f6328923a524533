#include "tests/extension/unit/UnitTestSupport.h"

#include "tests/support/AllocationCounter.h"

#include <array>
#include <cmath>
#include <cstring>

using namespace unit_test;

namespace {

// One message the unit sent to the host's MIDI output, kept in fixed storage so
// that the output block allocates nothing on the render thread.
struct OutgoingMessage {
    AUEventSampleTime time = 0;
    UInt8 cable = 0;
    std::size_t length = 0;
    std::array<UInt8, 256> bytes{};

    std::vector<UInt8> data() const { return {bytes.begin(), bytes.begin() + std::ptrdiff_t(length)}; }
};

struct MIDIOutputLog {
    std::array<OutgoingMessage, 64> messages{};
    std::size_t count = 0;
};

// The flanger as a host has it: made by the component registry, known only as a
// platform audio unit, driven through its parameter tree, rendered through
// renderBlock() with MIDI and parameter changes scheduled through its blocks.
struct RegisteredUnit : ::testing::Test {
    static constexpr AUAudioFrameCount kFrames = 512;

    test_support::StandardFoldersInTemporaryFolder folders;
    platform::ScopedConsoleCapture console;
    std::shared_ptr<AUAudioUnit> host;
    std::shared_ptr<MIDIOutputLog> sent = std::make_shared<MIDIOutputLog>();
    StereoBuffers buffers{kFrames};
    AURenderBlock block;
    AudioTimeStamp time{};

    void SetUp() override {
        NSError error;
        host = AUAudioUnit::instantiate(Unit::kComponentDescription, 0, &error);
        ASSERT_NE(std::dynamic_pointer_cast<Unit>(host), nullptr) << error.description();
        host->setMIDIOutputEventBlock(
            [log = sent](AUEventSampleTime when, std::uint8_t cable, NSInteger length, const std::uint8_t* bytes) {
                if (log->count < log->messages.size() && length >= 0 && std::size_t(length) <= 256) {
                    OutgoingMessage& message = log->messages[log->count++];
                    message.time = when;
                    message.cable = cable;
                    message.length = std::size_t(length);
                    std::memcpy(message.bytes.data(), bytes, message.length);
                }
                return noErr;
            });
        ASSERT_TRUE(host->allocateRenderResources());
        block = host->renderBlock();
        for (std::size_t i = 0; i < kFrames; ++i) {
            buffers.inLeft[i] = 0.5f * std::sin(0.05f * float(i));
            buffers.inRight[i] = 0.5f * std::cos(0.031f * float(i));
        }
        drain();
    }
    void TearDown() override {
        block = nullptr;
        if (host)
            host->deallocateRenderResources();
        drain();
    }

    // Runs what waits for the main thread and forgets the console so far.
    void drain() {
        platform::RunLoop::main().drain();
        console.sink().clear();
    }
    void set(AUParameterAddress address, AUValue value) {
        host->parameterTree()->parameterWithAddress(address)->setValue(value);
    }
    AUValue value(AUParameterAddress address) { return host->parameterTree()->parameterWithAddress(address)->value(); }
    AUEventSampleTime now() const { return AUEventSampleTime(time.mSampleTime); }

    void render() {
        AudioUnitRenderActionFlags flags = 0;
        ASSERT_EQ(block(&flags, &time, kFrames, 0, buffers.out(kFrames), &buffers.pull), noErr);
        time.mSampleTime += kFrames;
    }
    // Both channels of `calls` render calls, one after the other.
    std::vector<float> record(int calls) {
        std::vector<float> sound;
        for (int call = 0; call < calls; ++call) {
            render();
            sound.insert(sound.end(), buffers.outLeft.begin(), buffers.outLeft.end());
            sound.insert(sound.end(), buffers.outRight.begin(), buffers.outRight.end());
        }
        return sound;
    }
    std::vector<std::vector<UInt8>> sentBytes() const {
        std::vector<std::vector<UInt8>> bytes;
        for (std::size_t i = 0; i < sent->count; ++i)
            bytes.push_back(sent->messages[i].data());
        return bytes;
    }
};

std::size_t samplesThatDiffer(const std::vector<float>& a, const std::vector<float>& b) {
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        differ += a[i] != b[i];
    return differ;
}

// A system-exclusive message of `length` bytes, F0 ... F7.
std::vector<UInt8> systemExclusive(std::size_t length, UInt8 fill) {
    std::vector<UInt8> bytes(length, fill);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

} // namespace

// The LFO's random drift starts afresh at a reset, as the delay lines and filters do:
// the same settings and input then give the same samples.
TEST_F(RegisteredUnit, AfterAResetTheSameSettingsRenderTheSameSound) {
    for (const float randomness : {0.2f, 0.5f, 0.8f, 1.0f}) {
        SCOPED_TRACE(randomness);
        set(kChorusLFORandom, randomness);
        set(kChorusLFOFrequency, 0.7f);
        host->reset();
        const std::vector<float> first = record(40);
        record(7);  // the drift moves on
        host->reset();
        const std::vector<float> second = record(40);
        EXPECT_EQ(samplesThatDiffer(first, second), 0u);
    }
    drain();
}

TEST_F(RegisteredUnit, ARestoredFullStateRendersTheSameSoundAfterAReset) {
    set(kChorusLFORandom, 0.9f);
    set(kChorusLFOType, 0.4f);
    set(kChorusDepth, 0.6f);
    const auto saved = host->fullState();
    host->reset();
    const std::vector<float> first = record(40);

    set(kChorusLFORandom, 0.5f);
    set(kChorusDepth, 0.1f);
    record(13);
    host->setFullState(saved);
    host->reset();
    EXPECT_EQ(samplesThatDiffer(first, record(40)), 0u);
    drain();
}

// A reset drops what a host scheduled and that has not been rendered yet: none of
// it is sent on, mapped or applied afterwards.
TEST_F(RegisteredUnit, AResetDropsTheScheduledEventsThatWait) {
    auto midi = host->scheduleMIDIEventBlock();
    auto parameter = host->scheduleParameterBlock();
    ASSERT_TRUE(midi && parameter);
    const float depth = value(kChorusDepth);
    const float splitLP = value(kFrequencySplitLP);
    const std::uint8_t note[] = {0x90, 60, 100};
    const std::uint8_t control[] = {0xB0, 13, 127};  // the lower split point's controller
    midi(now() + 10, 0, 3, note);
    midi(now() + kFrames + 20, 0, 3, control);
    midi(AUEventSampleTimeImmediate, 0, 3, note);
    parameter(now() + 30, 0, kChorusDepth, 0.9f);
    host->reset();
    for (int call = 0; call < 4; ++call)
        render();
    drain();
    EXPECT_EQ(sent->count, 0u);
    EXPECT_EQ(value(kChorusDepth), depth);
    EXPECT_EQ(value(kFrequencySplitLP), splitLP);

    // What is scheduled after the reset arrives.
    midi(now() + 5, 0, 3, note);
    parameter(now() + 5, 0, kChorusDepth, 0.9f);
    render();
    drain();
    EXPECT_EQ(sentBytes(), (std::vector<std::vector<UInt8>>{{0x90, 60, 100}}));
    EXPECT_EQ(value(kChorusDepth), 0.9f);
}

// Every message the unit receives goes on to its MIDI output, system exclusive
// included, whole and in order, without allocating on the render thread.
TEST_F(RegisteredUnit, SystemExclusiveMessagesArePassedOnWholeToTheMIDIOutput) {
    auto midi = host->scheduleMIDIEventBlock();
    const std::vector<UInt8> identity = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    const std::vector<UInt8> longest = systemExclusive(256, 0x33);
    const std::uint8_t note[] = {0x90, 64, 90};
    render();  // first call: lazily built state of the libraries
    std::size_t allocations = 0;
    {
        test_support::AllocationCounter counter;
        midi(now() + 3, 0, NSInteger(identity.size()), identity.data());
        midi(now() + 7, 0, 3, note);
        midi(now() + 9, 0, NSInteger(longest.size()), longest.data());
        render();
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(sentBytes(), (std::vector<std::vector<UInt8>>{identity, {0x90, 64, 90}, longest}));
    ASSERT_EQ(sent->count, 3u);
    EXPECT_EQ(sent->messages[0].time, AUEventSampleTimeImmediate + 3);
    EXPECT_EQ(sent->messages[2].time, AUEventSampleTimeImmediate + 9);
    drain();
}

// A controller's value is mapped once: a later controller change does not set the
// earlier controller's parameter again over what the editor set since.
TEST_F(RegisteredUnit, AControllersValueIsMappedOnce) {
    auto midi = host->scheduleMIDIEventBlock();
    const std::uint8_t lowerSplit[] = {0xB0, 13, 0};  // drives the lower split point
    midi(now(), 0, 3, lowerSplit);
    render();
    drain();
    ASSERT_EQ(value(kFrequencySplitLP), 0.0f);

    set(kFrequencySplitLP, 0.25f);  // the editor
    const std::uint8_t mix[] = {0xB0, 24, 127};  // drives the mix
    midi(now(), 0, 3, mix);
    render();
    drain();
    EXPECT_EQ(value(kChorusDryWet), 1.0f);
    EXPECT_EQ(value(kFrequencySplitLP), 0.25f);
}

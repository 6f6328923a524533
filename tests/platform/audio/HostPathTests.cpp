// The plug-in as a new host meets it: found by its description among the
// libraries of the extension folder, opened by the registry and driven through
// the public audio-unit interface alone (this executable does not link it).

#include "platform/audio/AUAudioUnit.h"
#include "platform/audio/AVAudioFormat.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

constexpr AudioComponentDescription kFlanger{kAudioUnitType_MusicEffect, fourCC("kQZf"), fourCC("BRML"), 0, 0};
constexpr AUAudioFrameCount kBufferFrames = 512;

// Returns null when no parameter has the identifier, so the caller checks before it uses the
// result.
std::shared_ptr<AUParameter> parameterNamed(AUAudioUnit& unit, const std::string& identifier) {
    for (const auto& parameter : unit.parameterTree()->allParameters())
        if (parameter->identifier() == identifier)
            return parameter;
    return nullptr;
}

struct MIDIOut {
    AUEventSampleTime time;
    std::array<std::uint8_t, 3> bytes;
};

} // namespace

TEST(HostPath, LoadsSchedulesAndRendersThroughThePublicInterfaceOnly) {
    test_support::StandardFoldersInTemporaryFolder folders;
    platform::ScopedConsoleCapture console;
    NSError error;
    auto unit = AUAudioUnit::instantiate(kFlanger, 0, &error);
    ASSERT_TRUE(unit) << error.description();
    ASSERT_TRUE(unit->component());
    EXPECT_EQ(unit->audioUnitName(), "KOV QZ Flanger Extension");

    const auto format = AVAudioFormat::standardFormat(44100.0, 2);
    ASSERT_TRUE(unit->inputBusses()->objectAtIndexedSubscript(0)->setFormat(format, &error)) << error.description();
    ASSERT_TRUE(unit->outputBusses()->objectAtIndexedSubscript(0)->setFormat(format, &error)) << error.description();
    // The block shares ownership of the vector, which therefore lives as long as either needs it.
    // Room for 16 events is reserved up front so that the few sent here do not allocate during a
    // render.
    auto sent = std::make_shared<std::vector<MIDIOut>>();
    sent->reserve(16);
    unit->setMIDIOutputEventBlock(
        [sent](AUEventSampleTime time, std::uint8_t, NSInteger length, const std::uint8_t* bytes) -> OSStatus {
            if (length == 3)
                sent->push_back({time, {bytes[0], bytes[1], bytes[2]}});
            return noErr;
        });
    // The formats are set before this, because a bus refuses a change while render resources are
    // allocated.
    ASSERT_TRUE(unit->allocateRenderResources(&error)) << error.description();

    auto split = parameterNamed(*unit, "kFrequencySplitLP");
    auto feedback = parameterNamed(*unit, "kChorusFeedback");
    ASSERT_TRUE(split && feedback);
    const AUValue splitBefore = split->value();
    const AUValue feedbackBefore = feedback->value();

    auto scheduleMIDI = unit->scheduleMIDIEventBlock();
    auto scheduleParameter = unit->scheduleParameterBlock();
    ASSERT_TRUE(scheduleMIDI && scheduleParameter);
    const std::uint8_t control[] = {0xB0, 13, 127};  // controller 13 drives the lower split by default
    const std::uint8_t note[] = {0x90, 60, 100};
    scheduleMIDI(100, 0, 3, control);
    scheduleMIDI(300, 0, 3, note);
    // The ramp starts at sample 512 + 50 = 562 and lasts 64 frames, to 626. The second buffer
    // covers 512 to 1023, so the whole ramp falls inside it.
    scheduleParameter(kBufferFrames + 50, 64, feedback->address(), 0.6f);  // a ramp in the second buffer

    std::vector<float> left(kBufferFrames, 0.25f), right(kBufferFrames, -0.25f);
    AudioBufferListOwner output(2);
    // Hands the unit pointers to the test's own samples instead of copying them, so left and right
    // must outlive each render call.
    const AURenderPullInputBlock pull = [&](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                            AUAudioFrameCount frames, NSInteger, AudioBufferList* input) {
        float* sources[] = {left.data(), right.data()};
        for (UInt32 b = 0; b < input->mNumberBuffers && b < 2; ++b) {
            input->mBuffers[b].mData = sources[b];
            input->mBuffers[b].mDataByteSize = frames * sizeof(float);
        }
        return noErr;
    };
    AURenderBlock render = unit->renderBlock();
    AudioTimeStamp time{};
    auto renderOnce = [&] {
        // Null data pointers leave the output memory to the unit, by the audio-unit convention.
        // They are set again each time because a render may have put its own pointers there.
        for (UInt32 b = 0; b < 2; ++b)
            output->mBuffers[b] = {1, 0, nullptr};
        AudioUnitRenderActionFlags flags = 0;
        const OSStatus status = render(&flags, &time, kBufferFrames, 0, output.list(), &pull);
        // Moves the clock on one buffer, so the second render starts at sample 512 and reaches the
        // scheduled ramp.
        time.mSampleTime += kBufferFrames;
        return status;
    };

    ASSERT_EQ(renderOnce(), noErr);
    ASSERT_EQ(sent->size(), 2u);
    // Scheduled at plain sample 100, the event comes out as an offset added to
    // AUEventSampleTimeImmediate, and the note at 300 follows in the same way.
    EXPECT_EQ((*sent)[0].time, AUEventSampleTimeImmediate + 100);
    EXPECT_EQ((*sent)[0].bytes, (std::array<std::uint8_t, 3>{0xB0, 13, 127}));
    EXPECT_EQ((*sent)[1].time, AUEventSampleTimeImmediate + 300);
    EXPECT_EQ((*sent)[1].bytes, (std::array<std::uint8_t, 3>{0x90, 60, 100}));
    EXPECT_EQ(feedback->value(), feedbackBefore) << "the ramp belongs to the next buffer";

    platform::RunLoop::main().drain();  // the controller mapping runs on the main thread
    // 127 is the highest value a controller can send, so the split lands on its maximum. The next
    // check rules out that it was there from the start.
    EXPECT_FLOAT_EQ(split->value(), split->maxValue());
    EXPECT_NE(split->value(), splitBefore);

    ASSERT_EQ(renderOnce(), noErr);
    EXPECT_FLOAT_EQ(feedback->value(), 0.6f);
    // Still two: the second render neither repeats the earlier events nor sends MIDI for the
    // parameter ramp.
    EXPECT_EQ(sent->size(), 2u);

    unit->deallocateRenderResources();
    // Runs what is still queued for the main thread while the unit and the temporary folders
    // exist.
    platform::RunLoop::main().drain();
}

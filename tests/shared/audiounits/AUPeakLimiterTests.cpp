/*
 * Tests the peak limiter stage from two sides. The first group checks its settings, console
 * output, node handling and component lookup, reading parameters back from the audio unit itself.
 * The sound group builds a Prepared stage, which sets the parameters and then allocates render
 * resources, and passes synthetic stereo signals to render(). That function calls the unit's
 * render block directly, without an engine, and the tests judge gain and timing from the returned
 * samples.
 */
#include "shared/AudioUnits/AppleUnits/Effects/AUPeakLimiter.h"

#include "platform/audio/AudioComponent.h"
#include "platform/audio/PeakLimiterUnit.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/ConsoleTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Turns seconds into frames: the step response test compares counted frames with times multiplied
// by this rate, so the unit has to render at the same rate.
constexpr double kRate = 48000.0;

float parameterOf(AUPeakLimiter& limiter, AudioUnitParameterID id) {
    // The starting value lies outside the ranges used here, so a read that leaves it untouched
    // cannot pass for a real setting. Asking the unit, not the stage, shows that a setter sent its
    // value on.
    AudioUnitParameterValue value = -999.0f;
    EXPECT_EQ(AudioUnitGetParameter(limiter.auAudioUnit().get(), id, kAudioUnitScope_Global, 0, &value), noErr);
    return value;
}

// Both channels must have the same length, because render() takes the length from the left one.
struct Stereo {
    std::vector<float> left, right;
};

// Runs a stereo signal through the limiter's render block in blocks of 512 frames.
Stereo render(AUAudioUnit& unit, const Stereo& signal) {
    struct Source {
        const Stereo* signal;
        std::size_t position;
    } source{&signal, 0};
    // Supplies the next stretch of the signal whenever the unit asks for input and moves the
    // position on. The copy has no bounds check, so it relies on the unit pulling once per block
    // with the block's own frame count.
    const AURenderPullInputBlock pull = [&source](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                                  AUAudioFrameCount frames, NSInteger, AudioBufferList* input) {
        const std::vector<float>* channels[] = {&source.signal->left, &source.signal->right};
        for (UInt32 b = 0; b < input->mNumberBuffers && b < 2; ++b)
            std::copy_n(channels[b]->data() + source.position, frames, static_cast<float*>(input->mBuffers[b].mData));
        source.position += frames;
        return noErr;
    };
    const AUInternalRenderBlock block = unit.internalRenderBlock();
    const std::size_t length = signal.left.size();
    Stereo out{std::vector<float>(length), std::vector<float>(length)};
    AudioBufferListOwner output(2);
    AudioTimeStamp time{};
    for (std::size_t start = 0; start < length; start += 512) {
        // The last block may be shorter: 19200 frames make 37 blocks of 512 and one of 256.
        const auto frames = AUAudioFrameCount(std::min<std::size_t>(512, length - start));
        // One channel per buffer, with the size in bytes: 512 floats are 2048. The pointers lead
        // into the result vectors, so the samples need no copy afterwards.
        output->mBuffers[0] = {1, frames * 4, out.left.data() + start};
        output->mBuffers[1] = {1, frames * 4, out.right.data() + start};
        AudioUnitRenderActionFlags flags = 0;
        // Advances with the frames already rendered, so the unit sees one continuous timeline.
        time.mSampleTime = double(start);
        EXPECT_EQ(block(&flags, &time, frames, 0, output.list(), nullptr, &pull), noErr);
    }
    return out;
}

struct Prepared {
    // Declared before the limiter, so it is already capturing when the limiter's constructor
    // prints and is destroyed after the limiter.
    platform::ScopedConsoleCapture quiet;
    AUPeakLimiter limiter;
    Prepared(double attack, double decay, double preGain) {
        limiter.setAttackTime(attack);
        limiter.setDecayTime(decay);
        limiter.setPreGain(preGain);
        NSError error;
        // GoogleTest's fatal ASSERT macros cannot be used in a constructor, so a failed allocation
        // is recorded and the test goes on.
        EXPECT_TRUE(limiter.auAudioUnit()->allocateRenderResources(&error)) << error.description();
    }
};

} // namespace

TEST(AUPeakLimiter, ConstructionSendsItsDefaultsAndSaysSoOnce) {
    platform::ScopedConsoleCapture capture;
    AUPeakLimiter limiter;
    ASSERT_NE(limiter.auAudioUnit(), nullptr);
    EXPECT_EQ(limiter.auAudioUnit()->componentDescription(), AUPeakLimiter::kPeakLimiterDescription);
    EXPECT_FLOAT_EQ(parameterOf(limiter, PeakLimiterUnit::kAttackTime), 0.012f);
    EXPECT_FLOAT_EQ(parameterOf(limiter, PeakLimiterUnit::kDecayTime), 0.024f);
    EXPECT_FLOAT_EQ(parameterOf(limiter, PeakLimiterUnit::kPreGain), 0.0f);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"System Peak Limiter AudioUnit created and initialized."});
    EXPECT_EQ(limiter.engine(), nullptr);
}

TEST(AUPeakLimiter, SettersClampStoreAndSend) {
    struct Case {
        const char* name;
        void (AUPeakLimiter::*set)(double);
        double (AUPeakLimiter::*get)() const;
        AudioUnitParameterID parameter;
        double given, expected;
    };
    const Case cases[] = {
        {"attack above", &AUPeakLimiter::setAttackTime, &AUPeakLimiter::attackTime, 0, 0.1, 0.03},
        {"attack zero", &AUPeakLimiter::setAttackTime, &AUPeakLimiter::attackTime, 0, 0.0, 0.001},
        {"attack inside", &AUPeakLimiter::setAttackTime, &AUPeakLimiter::attackTime, 0, 0.02, 0.02},
        {"decay above", &AUPeakLimiter::setDecayTime, &AUPeakLimiter::decayTime, 1, 0.1, 0.06},
        {"decay below", &AUPeakLimiter::setDecayTime, &AUPeakLimiter::decayTime, 1, -1.0, 0.001},
        {"pre-gain small", &AUPeakLimiter::setPreGain, &AUPeakLimiter::preGain, 2, -0.01, -0.01},
        {"pre-gain above", &AUPeakLimiter::setPreGain, &AUPeakLimiter::preGain, 2, 100.0, 40.0},
        {"pre-gain at minimum", &AUPeakLimiter::setPreGain, &AUPeakLimiter::preGain, 2, -40.0, -40.0},
    };
    platform::ScopedConsoleCapture quiet;
    AUPeakLimiter limiter;
    // One limiter serves the cases in turn, so each must overwrite what the previous one left. The
    // stored value is compared as a double, the unit's copy as a float.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (limiter.*c.set)(c.given);
        EXPECT_DOUBLE_EQ((limiter.*c.get)(), c.expected);
        EXPECT_FLOAT_EQ(parameterOf(limiter, c.parameter), float(c.expected));
        // A non-finite value changes nothing.
        (limiter.*c.set)(NAN);
        EXPECT_DOUBLE_EQ((limiter.*c.get)(), c.expected);
        EXPECT_FLOAT_EQ(parameterOf(limiter, c.parameter), float(c.expected));
    }
    // The single line is the message from construction.
    EXPECT_TRUE(quiet.lines().size() == 1) << "setters print nothing";
}

TEST(AUPeakLimiter, RunPrintsItsStepsThenTheDumpAndLeavesTheNodeDetached) {
    test_support::ConsoleTexts texts;
    AUPeakLimiter limiter;
    texts.clear();
    limiter.run(nullptr);
    // Taken before the run loop drains, which shows that run() prints these three lines directly
    // and leaves the dump to a later turn of the main loop.
    const auto direct = texts.texts();
    EXPECT_EQ(direct, (std::vector<std::string>{"CREATING AVAUDIO ENGINE ..", "ATTACHING EFFECT ..",
                                                 "DETACHING EFFECT .."}));
    platform::RunLoop::main().drain();
    const auto all = texts.texts();
    // Has to stop the test on a mismatch, because the next lines index into the list. The 84
    // further lines begin and end with the same separator.
    ASSERT_EQ(all.size(), 3u + 84u);
    EXPECT_EQ(all[3], "\nAUPeakLimiter::nodeDiagnostics(): ---------------------------------------------\n");
    EXPECT_EQ(all.back(), all[3]);
    ASSERT_NE(limiter.engine(), nullptr);
    EXPECT_EQ(limiter.internalEffect->engine(), nullptr);
    EXPECT_TRUE(limiter.engine()->attachedNodes().empty());

    // The bus plays no part: a real bus gives the same dump.
    texts.clear();
    limiter.run(AUAudioUnitBus::create(AVAudioFormat::standardFormat(44100.0, 2)));
    platform::RunLoop::main().drain();
    // Full equality also means that the dump may hold nothing that differs from one run to the
    // next.
    EXPECT_EQ(texts.texts(), all);
}

TEST(AUPeakLimiter, WithoutAUnitItSaysSoAndDoesNothing) {
    platform::ScopedConsoleCapture capture;
    // This description matches no component, so the stage is built without a unit.
    AUPeakLimiter limiter(AudioComponentDescription{kAudioUnitType_Effect, fourCC("none"), fourCC("test"), 0, 0});
    EXPECT_EQ(limiter.auAudioUnit(), nullptr);
    limiter.setAttackTime(0.5);
    // The setter still clamps and stores without a unit: 0.5 becomes the upper limit 0.03.
    EXPECT_DOUBLE_EQ(limiter.attackTime(), 0.03);
    limiter.run(nullptr);
    // Drained before the check, so a dump left for the main loop would show up among the captured
    // lines.
    platform::RunLoop::main().drain();
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"ERROR: Unit (peak limiter) not initialized.",
                                                          "ERROR: Unit (peak limiter) not initialized."}));
    EXPECT_EQ(limiter.engine(), nullptr);
}

TEST(AUPeakLimiter, RegistryFindsTheLimiterAndNothingForOtherDescriptions) {
    struct Case {
        const char* name;
        AudioComponentDescription description;
        bool found;
    };
    // A subtype of 0 in the search matches any subtype, whereas a manufacturer that differs rules
    // the limiter out.
    const Case cases[] = {
        {"exact", AUPeakLimiter::kPeakLimiterDescription, true},
        {"any subtype", {kAudioUnitType_Effect, 0, kAudioUnitManufacturer_System, 0, 0}, true},
        {"other manufacturer", {kAudioUnitType_Effect, kAudioUnitSubType_PeakLimiter, fourCC("BRML"), 0, 0}, false},
        {"all zero", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioComponent component = AudioComponentFindNext(nullptr, &c.description);
        EXPECT_EQ(component != nullptr, c.found);
        if (component) {
            NSError error;
            auto unit = AudioComponentRegistry::shared().instantiate(component, 0, &error);
            ASSERT_NE(unit, nullptr) << error.description();
            EXPECT_EQ(unit->inputBusses()->count(), 1u);
            EXPECT_EQ(unit->outputBusses()->count(), 1u);
        }
    }
}

// The limiter's sound, through the stage's own unit.

TEST(AUPeakLimiterSound, BelowFullScaleWithoutPreGainPassesUnchanged) {
    Prepared stage(0.01, 0.05, 0.0);
    // The peaks, 0.9 and 0.5, stay below 1, where the limiter's gain is exactly 1.
    Stereo signal{std::vector<float>(4096), std::vector<float>(4096)};
    for (std::size_t i = 0; i < 4096; ++i) {
        signal.left[i] = 0.9f * float(std::sin(2.0 * M_PI * 997.0 * double(i) / kRate));
        signal.right[i] = -0.5f * float(std::sin(2.0 * M_PI * 211.0 * double(i) / kRate));
    }
    const auto out = render(*stage.limiter.auAudioUnit(), signal);
    // Sample-for-sample equality also rules out any delay between input and output.
    EXPECT_EQ(out.left, signal.left);
    EXPECT_EQ(out.right, signal.right);
}

TEST(AUPeakLimiterSound, TwelveDecibelsOverFullScaleComeOutAtOrBelowFullScaleAfterTheAttack) {
    const double attack = 0.005;
    Prepared stage(attack, 0.05, 0.0);
    // A square wave at +12 dBFS: its magnitude is constant, so the envelope settles on it.
    Stereo signal{std::vector<float>(16384), std::vector<float>(16384)};
    for (std::size_t i = 0; i < 16384; ++i) {
        // The sine peaks at 10^(12/20), about 3.98107, which is 12 dB above full scale.
        signal.left[i] = 3.98107f * float(std::sin(2.0 * M_PI * 440.0 * double(i) / kRate));
        signal.right[i] = signal.left[i];
    }
    const auto out = render(*stage.limiter.auAudioUnit(), signal);
    // Skips 20 attack times, 20 · 0.005 · 48000 = 4800 frames, so the overshoot while the envelope
    // is still rising is not judged.
    const std::size_t settled = std::size_t(20.0 * attack * kRate);
    float loudest = 0.0f;
    for (std::size_t i = settled; i < out.left.size(); ++i)
        loudest = std::max({loudest, std::fabs(out.left[i]), std::fabs(out.right[i])});
    EXPECT_LE(loudest, 1.0f + 1e-6f);
    EXPECT_GT(loudest, 0.99f) << "the limiter does not pump the level down further";
}

TEST(AUPeakLimiterSound, AttackAndDecayTimesMatchTheStepResponse) {
    // A one-pole follower covers 1 - 1/e of a step in one time constant. The
    // channels share one gain, 1 / envelope above full scale: a quiet probe on
    // the right channel shows it unclipped while the left channel steps.
    const double attack = 0.01, decay = 0.05;
    Prepared stage(attack, decay, 0.0);
    // High is large enough to keep both measuring points above full scale, about 2.53 on the way
    // up and 1.47 on the way down. Below 1 the gain stays at 1 and the probe would no longer show
    // the envelope.
    const float high = 4.0f, low = 0.001f, probe = 0.01f;
    // The high part lasts 20 attack times of 480 frames, enough to settle; the low part lasts 4
    // decay times of 2400 frames.
    const std::size_t stepDown = 9600;
    Stereo signal{std::vector<float>(stepDown + 9600, low), std::vector<float>(stepDown + 9600, probe)};
    std::fill_n(signal.left.begin(), stepDown, high);
    const auto out = render(*stage.limiter.auAudioUnit(), signal);

    // Divides the known probe by what came out, which undoes the shared gain: an output of 0.0025
    // means an envelope of 4. While the gain is 1, this reads 1 whatever the real envelope is.
    auto envelope = [&](std::size_t i) { return double(probe) / double(out.right[i]); };
    std::size_t attackFrames = 0;
    // Counts up to 4 · (1 - 1/e), about 2.53, expected after 480 frames within 2 percent.
    while (envelope(attackFrames) < high * (1.0 - std::exp(-1.0)))
        ++attackFrames;
    EXPECT_NEAR(double(attackFrames), attack * kRate, 0.02 * attack * kRate);
    EXPECT_NEAR(envelope(stepDown - 1), high, 1e-3);

    // The envelope may hold the peak for a moment before it decays.
    std::size_t released = stepDown;
    while (envelope(released) > high * (1.0 - 1e-4))
        ++released;
    // Counted from the moment the envelope starts to fall, so a hold does not lengthen the
    // measured decay. The target is 0.001 + 3.999 / e, about 1.47, expected after 2400 frames
    // within 48.
    std::size_t decayFrames = 0;
    while (envelope(released + decayFrames) > low + (high - low) * std::exp(-1.0))
        ++decayFrames;
    EXPECT_NEAR(double(decayFrames), decay * kRate, 0.02 * decay * kRate);
}

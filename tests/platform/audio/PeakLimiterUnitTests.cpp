#include "platform/audio/AVAudioPCMBuffer.h"
#include "platform/audio/PeakLimiterStereoLoop.h"
#include "platform/audio/PeakLimiterUnit.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/RefusedAllocation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr double kRate = 48000.0;

// A limiter with allocated resources, fed from `input` through its pull block.
struct LimiterRig {
    struct Source {
        std::vector<float> left, right;
        std::size_t position = 0;
        OSStatus status = noErr;
    };

    std::shared_ptr<PeakLimiterUnit> unit = PeakLimiterUnit::create(PeakLimiterUnit::kComponentDescription, 0);
    Source source;
    AUInternalRenderBlock render;
    AURenderPullInputBlock pull = [s = &source](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                                AUAudioFrameCount frames, NSInteger, AudioBufferList* list) {
        if (s->status != noErr)
            return s->status;
        std::copy_n(s->left.data() + s->position, frames, static_cast<float*>(list->mBuffers[0].mData));
        std::copy_n(s->right.data() + s->position, frames, static_cast<float*>(list->mBuffers[1].mData));
        s->position += frames;
        return noErr;
    };

    explicit LimiterRig(AUAudioFrameCount maximumFrames = 512,
                        peak_limiter::StereoLoop loop = peak_limiter::StereoLoop::widest) {
        peak_limiter::setStereoLoop(*unit, loop);
        unit->setMaximumFramesToRender(maximumFrames);
        EXPECT_TRUE(unit->allocateRenderResources());
        render = unit->internalRenderBlock();
    }

    void set(AUParameterAddress address, float value) {
        ASSERT_EQ(AudioUnitSetParameter(unit.get(), AudioUnitParameterID(address), kAudioUnitScope_Global, 0, value, 0),
                  noErr);
    }

    // Runs the whole source through in blocks of `block` frames; returns both channels.
    std::vector<std::vector<float>> process(AUAudioFrameCount block = 512) {
        const std::size_t total = source.left.size();
        std::vector<std::vector<float>> out(2, std::vector<float>(total));
        AudioBufferListOwner list(2);
        const AudioTimeStamp time{};
        for (std::size_t start = 0; start < total; start += block) {
            const auto frames = AUAudioFrameCount(std::min<std::size_t>(block, total - start));
            for (int c = 0; c < 2; ++c)
                list->mBuffers[c] = AudioBuffer{1, frames * 4, out[std::size_t(c)].data() + start};
            EXPECT_EQ(render(nullptr, &time, frames, 0, list.list(), nullptr, &pull), noErr);
        }
        return out;
    }
};

std::vector<float> constant(std::size_t frames, float value) { return std::vector<float>(frames, value); }

// The tests of what comes out of a stereo block run on each stereo loop: the widest
// this processor has and the portable one that other processors run.
class PeakLimiterStereoLoop : public testing::TestWithParam<peak_limiter::StereoLoop> {};

INSTANTIATE_TEST_SUITE_P(EachLoop, PeakLimiterStereoLoop,
                         testing::Values(peak_limiter::StereoLoop::widest, peak_limiter::StereoLoop::portable),
                         [](const testing::TestParamInfo<peak_limiter::StereoLoop>& info) {
                             return info.param == peak_limiter::StereoLoop::widest ? "widest" : "portable";
                         });

} // namespace

TEST(PeakLimiterUnit, ParametersAndCapabilities) {
    LimiterRig rig;
    auto tree = rig.unit->parameterTree();
    struct Row {
        AUParameterAddress address;
        float min, max, initial;
        AudioUnitParameterUnit unit;
    };
    const Row rows[] = {{0, 0.001f, 0.03f, 0.012f, kAudioUnitParameterUnit_Seconds},
                        {1, 0.001f, 0.06f, 0.024f, kAudioUnitParameterUnit_Seconds},
                        {2, -40.0f, 40.0f, 0.0f, kAudioUnitParameterUnit_Decibels}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        auto p = tree->parameterWithAddress(row.address);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->minValue(), row.min);
        EXPECT_EQ(p->maxValue(), row.max);
        EXPECT_EQ(p->value(), row.initial);
        EXPECT_EQ(p->unit(), row.unit);
    }
    EXPECT_EQ(rig.unit->latency(), 0.0);
    EXPECT_EQ(rig.unit->inputBusses()->count(), 1u);
    EXPECT_EQ(rig.unit->outputBusses()->count(), 1u);

    struct SetCase {
        AudioUnitParameterID id;
        AudioUnitScope scope;
        AudioUnitElement element;
        float value;
        OSStatus status;
        float after;
    };
    const SetCase sets[] = {
        {2, kAudioUnitScope_Global, 0, -0.01f, noErr, -0.01f},
        {2, kAudioUnitScope_Global, 0, 100.0f, noErr, 40.0f},
        {2, kAudioUnitScope_Global, 0, NAN, kAudioUnitErr_InvalidParameterValue, 40.0f},
        {2, kAudioUnitScope_Input, 0, 1.0f, kAudioUnitErr_InvalidScope, 40.0f},
        {2, kAudioUnitScope_Global, 1, 1.0f, kAudioUnitErr_InvalidElement, 40.0f},
        {3, kAudioUnitScope_Global, 0, 1.0f, kAudioUnitErr_InvalidParameter, 40.0f},
    };
    for (const auto& c : sets) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(AudioUnitSetParameter(rig.unit.get(), c.id, c.scope, c.element, c.value, 0), c.status);
        AudioUnitParameterValue read = 0;
        EXPECT_EQ(AudioUnitGetParameter(rig.unit.get(), 2, kAudioUnitScope_Global, 0, &read), noErr);
        EXPECT_EQ(read, c.after);
    }
}

TEST_P(PeakLimiterStereoLoop, SignalBelowFullScalePassesUnchanged) {
    LimiterRig rig(512, GetParam());
    std::mt19937 random(7);
    std::uniform_real_distribution<float> amplitude(-0.999f, 0.999f);
    for (int i = 0; i < 4800; ++i) {
        rig.source.left.push_back(amplitude(random));
        rig.source.right.push_back(amplitude(random));
    }
    const auto out = rig.process(480);
    EXPECT_EQ(out[0], rig.source.left);
    EXPECT_EQ(out[1], rig.source.right);
}

TEST_P(PeakLimiterStereoLoop, LoudToneStaysAtFullScaleAfterTheAttack) {
    for (double frequency : {40.0, 997.0, 5000.0}) {
        SCOPED_TRACE(frequency);
        LimiterRig rig(512, GetParam());
        const float gain = std::pow(10.0f, 12.0f / 20.0f);  // +12 dB
        const std::size_t frames = std::size_t(kRate);
        for (std::size_t i = 0; i < frames; ++i) {
            rig.source.left.push_back(gain * float(std::sin(2.0 * M_PI * frequency * double(i) / kRate)));
            rig.source.right.push_back(0.5f * rig.source.left.back());
        }
        const auto out = rig.process();
        const std::size_t settled = std::size_t(10 * 0.012 * kRate);
        float loudest = 0.0f;
        for (std::size_t i = settled; i < frames; ++i)
            loudest = std::max({loudest, std::fabs(out[0][i]), std::fabs(out[1][i])});
        EXPECT_LE(loudest, 1.0f);
        EXPECT_GT(loudest, 0.98f);  // limited, not muted
        // One gain for both channels keeps the image; a crest clipped on the left
        // would break it. Crests are turned down, not clipped (beyond 1e-4).
        for (std::size_t i = settled; i < frames; ++i)
            ASSERT_NEAR(out[1][i], 0.5f * out[0][i], 1e-4f) << i;
    }
}

// A step from silence to +12 dB and back to -6 dB on the left; the right carries
// a quiet probe whose output shows the shared gain 1 / max(1, e). The envelope so
// read rises and falls with the set time constants (63 % points), the decay
// starting after the hold.
TEST_P(PeakLimiterStereoLoop, StepResponseFollowsAttackAndDecayTimes) {
    for (auto [attack, decay] : {std::pair{0.03f, 0.06f}, {0.005f, 0.01f}}) {
        SCOPED_TRACE(attack);
        LimiterRig rig(512, GetParam());
        rig.set(PeakLimiterUnit::kAttackTime, attack);
        rig.set(PeakLimiterUnit::kDecayTime, decay);
        const float high = 4.0f, low = 0.5f, probe = 0.01f;
        const std::size_t riseFrames = std::size_t(0.5 * kRate), fallFrames = std::size_t(0.5 * kRate);
        rig.source.left = constant(riseFrames, high);
        auto tail = constant(fallFrames, low);
        rig.source.left.insert(rig.source.left.end(), tail.begin(), tail.end());
        rig.source.right = constant(riseFrames + fallFrames, probe);
        const auto out = rig.process();

        auto envelope = [&](std::size_t i) { return probe / out[1][i]; };
        EXPECT_EQ(out[0][0], 1.0f);  // the first crest meets no envelope yet: held at full scale
        const double riseTarget = high * (1.0 - std::exp(-1.0));
        std::size_t i = 0;
        while (i < riseFrames && envelope(i) < riseTarget)
            ++i;
        EXPECT_NEAR(double(i + 1) / kRate, attack, attack * 0.02);
        EXPECT_EQ(out[0][riseFrames - 1], 1.0f);
        EXPECT_FLOAT_EQ(out[1][riseFrames - 1], probe / high);

        const double fallTarget = low + (high - low) * std::exp(-1.0);
        const std::size_t hold = std::size_t(std::lround(PeakLimiterUnit::kHoldTime * kRate));
        std::size_t j = riseFrames;
        while (j < riseFrames + fallFrames && envelope(j) > fallTarget)
            ++j;
        EXPECT_NEAR(double(j - riseFrames - hold) / kRate, decay, decay * 0.02);
        EXPECT_EQ(out[1].back(), probe);  // fully recovered below full scale
    }
}

TEST_P(PeakLimiterStereoLoop, PreGainScalesBeforeLimiting) {
    LimiterRig rig(512, GetParam());
    rig.set(PeakLimiterUnit::kPreGain, -6.0f);
    rig.source.left = constant(256, 0.8f);
    rig.source.right = constant(256, -0.4f);
    const auto out = rig.process();
    const float factor = float(std::pow(10.0, -6.0 / 20.0));
    EXPECT_FLOAT_EQ(out[0][100], 0.8f * factor);
    EXPECT_FLOAT_EQ(out[1][100], -0.4f * factor);
}

TEST(PeakLimiterUnit, RenderStatuses) {
    LimiterRig rig(256);
    rig.source.left = constant(1024, 0.25f);
    rig.source.right = constant(1024, 0.25f);
    std::vector<float> left(512), right(512);
    AudioBufferListOwner list(2);
    list->mBuffers[0] = AudioBuffer{1, 512 * 4, left.data()};
    list->mBuffers[1] = AudioBuffer{1, 512 * 4, right.data()};
    const AudioTimeStamp time{};

    EXPECT_EQ(rig.render(nullptr, &time, 256, 0, list.list(), nullptr, &rig.pull), noErr);
    EXPECT_EQ(rig.render(nullptr, &time, 257, 0, list.list(), nullptr, &rig.pull), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(rig.render(nullptr, &time, 16, 0, list.list(), nullptr, nullptr), kAudioUnitErr_NoConnection);
    AURenderPullInputBlock empty;
    EXPECT_EQ(rig.render(nullptr, &time, 16, 0, list.list(), nullptr, &empty), kAudioUnitErr_NoConnection);
    EXPECT_EQ(rig.render(nullptr, &time, 16, 1, list.list(), nullptr, &rig.pull), kAudioUnitErr_InvalidElement);
    rig.source.status = -1234;
    EXPECT_EQ(rig.render(nullptr, &time, 16, 0, list.list(), nullptr, &rig.pull), -1234);
    rig.source.status = noErr;

    // Null output pointers: the result lands in the limiter's own input buffer.
    AudioBufferListOwner inPlace(2);
    EXPECT_EQ(rig.render(nullptr, &time, 64, 0, inPlace.list(), nullptr, &rig.pull), noErr);
    ASSERT_NE(inPlace->mBuffers[0].mData, nullptr);
    EXPECT_EQ(static_cast<float*>(inPlace->mBuffers[1].mData)[63], 0.25f);
    EXPECT_EQ(inPlace->mBuffers[0].mDataByteSize, 64u * 4);

    rig.unit->deallocateRenderResources();
    EXPECT_EQ(rig.render(nullptr, &time, 16, 0, list.list(), nullptr, &rig.pull), kAudioUnitErr_Uninitialized);
}

TEST_P(PeakLimiterStereoLoop, RenderAllocatesNothing) {
    LimiterRig rig(4096, GetParam());
    rig.source.left = constant(4096, 3.0f);
    rig.source.right = constant(4096, -3.0f);
    std::vector<float> left(4096), right(4096);
    AudioBufferListOwner list(2);
    list->mBuffers[0] = AudioBuffer{1, 4096 * 4, left.data()};
    list->mBuffers[1] = AudioBuffer{1, 4096 * 4, right.data()};
    const AudioTimeStamp time{};
    test_support::AllocationCounter counter;
    EXPECT_EQ(rig.render(nullptr, &time, 4096, 0, list.list(), nullptr, &rig.pull), noErr);
    EXPECT_EQ(counter.count(), 0u);
}

TEST(PeakLimiterUnit, AllocationRefusals) {
    struct Case {
        const char* what;
        unsigned inputChannels;
        double outputRate;
        AUAudioFrameCount frames;
        OSStatus code;
    };
    const Case cases[] = {
        {"channel counts differ", 1, 48000.0, 512, kAudioUnitErr_FormatNotSupported},
        {"rates differ", 2, 44100.0, 512, kAudioUnitErr_FormatNotSupported},
        {"no frames", 2, 48000.0, 0, kAudioUnitErr_FailedInitialization},
        {"too many frames", 2, 48000.0, PeakLimiterUnit::kMaximumFramesLimit + 1, kAudioUnitErr_TooManyFramesToProcess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto unit = PeakLimiterUnit::create(PeakLimiterUnit::kComponentDescription, 0);
        ASSERT_TRUE(unit->inputBusses()->objectAtIndexedSubscript(0)->setFormat(
            AVAudioFormat::standardFormat(48000.0, c.inputChannels)));
        ASSERT_TRUE(unit->outputBusses()->objectAtIndexedSubscript(0)->setFormat(
            AVAudioFormat::standardFormat(c.outputRate, 2)));
        unit->setMaximumFramesToRender(c.frames);
        NSError error;
        EXPECT_FALSE(unit->allocateRenderResources(&error));
        EXPECT_EQ(error.code(), c.code);
        EXPECT_FALSE(error.localizedDescription().empty());
        EXPECT_FALSE(unit->renderResourcesAllocated());
    }
}

TEST_P(PeakLimiterStereoLoop, ResetClearsTheEnvelope) {
    LimiterRig rig(512, GetParam());
    rig.source.left = constant(4800, 4.0f);
    rig.source.right = constant(4800, 4.0f);
    rig.process();
    rig.unit->reset();
    LimiterRig fresh(512, GetParam());
    rig.source.position = 0;
    fresh.source = rig.source;
    EXPECT_EQ(rig.process(), fresh.process());
}

// Non-finite input is no level: after it the limiter still turns a loud tone down,
// and nothing non-finite or above full scale comes out.
TEST_P(PeakLimiterStereoLoop, NonFiniteSamplesDoNotDisableLimiting) {
    LimiterRig rig(512, GetParam());
    const std::size_t frames = 9600;
    const float gain = std::pow(10.0f, 12.0f / 20.0f);
    for (std::size_t i = 0; i < frames; ++i) {
        rig.source.left.push_back(gain * float(std::sin(2.0 * M_PI * 997.0 * double(i) / kRate)));
        rig.source.right.push_back(0.5f * rig.source.left.back());
    }
    rig.source.left[10] = std::numeric_limits<float>::infinity();
    rig.source.right[11] = std::numeric_limits<float>::quiet_NaN();
    rig.source.left[12] = -std::numeric_limits<float>::infinity();
    const auto out = rig.process();
    for (const auto& channel : out)
        for (float sample : channel)
            ASSERT_TRUE(std::isfinite(sample) && std::fabs(sample) <= 1.0f);
    EXPECT_EQ(out[1][11], 0.0f);
    // Settled: the tone is turned down with one gain for both channels, not clipped.
    for (std::size_t i = frames / 2; i < frames; ++i)
        ASSERT_NEAR(out[1][i], 0.5f * out[0][i], 1e-4f) << i;
}

namespace {

// The limiter as its header states it, one frame at a time, over any number of
// channels: the reference the block loop is held to, sample for sample.
class ReferenceLimiter {
public:
    ReferenceLimiter(double attack, double decay, float preGain, double rate = kRate)
        : attack_(std::exp(-1.0 / (attack * rate))), decay_(std::exp(-1.0 / (decay * rate))),
          gain_(float(std::pow(10.0, double(preGain) / 20.0))),
          holdFrames_(std::size_t(std::lround(PeakLimiterUnit::kHoldTime * rate))) {}

    std::vector<std::vector<float>> process(const std::vector<std::vector<float>>& input) {
        std::vector<std::vector<float>> output(input.size(), std::vector<float>(input[0].size()));
        for (std::size_t i = 0; i < input[0].size(); ++i) {
            double peak = 0.0;
            for (const auto& channel : input)
                if (const float v = std::fabs(channel[i] * gain_); std::isfinite(v))
                    peak = std::max(peak, double(v));
            held_ = std::max(held_, peak);
            window_ = std::max(window_, peak);
            if (holdLeft_ > 0) {
                --holdLeft_;
            } else {
                held_ = window_;
                window_ = 0.0;
                holdLeft_ = holdFrames_ - 1;
            }
            const double step = (held_ > envelope_ ? attack_ : decay_) * (envelope_ - held_);
            // A step within 1e-9 of the target lands on it.
            envelope_ = std::fabs(step) <= 1e-9 * held_ + 1e-30 ? held_ : held_ + step;
            for (std::size_t c = 0; c < input.size(); ++c) {
                const double v = double(input[c][i] * gain_);
                const double limited = envelope_ > 1.0 ? v / envelope_ : v;
                output[c][i] = std::isnan(v) ? 0.0f : float(std::clamp(limited, -1.0, 1.0));
            }
        }
        return output;
    }

private:
    double attack_, decay_;
    float gain_;
    std::size_t holdFrames_;
    double envelope_ = 0.0, held_ = 0.0, window_ = 0.0;
    std::size_t holdLeft_ = 0;
};

// Noise with loud bursts, single-sample peaks and a few non-finite samples.
std::vector<std::vector<float>> burstyNoise(std::size_t channels, std::size_t frames, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::uniform_real_distribution<float> level(0.05f, 6.0f);
    std::vector<std::vector<float>> signal(channels, std::vector<float>(frames));
    float gain = 0.3f;
    for (std::size_t i = 0; i < frames; ++i) {
        if (i % 2400 == 0)
            gain = level(random);
        for (auto& channel : signal)
            channel[i] = gain * noise(random);
        if (random() % 997 == 0)
            signal[random() % channels][i] = 8.0f * noise(random);
    }
    signal[0][frames / 3] = std::numeric_limits<float>::infinity();
    signal[channels - 1][frames / 2] = std::numeric_limits<float>::quiet_NaN();
    return signal;
}

// Runs `input` through a limiter set to `channels` channels in blocks of `block`
// frames, pulled into the output buffers or, with `ownOutput` false, into the
// limiter's own (null output pointers).
std::vector<std::vector<float>> runLimiter(const std::vector<std::vector<float>>& input, float attack, float decay,
                                           float preGain, AUAudioFrameCount block, bool ownOutput,
                                           peak_limiter::StereoLoop loop, double rate = kRate) {
    const auto channels = AUAudioChannelCount(input.size());
    auto unit = PeakLimiterUnit::create(PeakLimiterUnit::kComponentDescription, 0);
    peak_limiter::setStereoLoop(*unit, loop);
    for (auto busses : {unit->inputBusses(), unit->outputBusses()})
        EXPECT_TRUE(busses->objectAtIndexedSubscript(0)->setFormat(AVAudioFormat::standardFormat(rate, channels)));
    unit->setMaximumFramesToRender(block);
    EXPECT_TRUE(unit->allocateRenderResources());
    for (auto [address, value] : {std::pair{PeakLimiterUnit::kAttackTime, attack}, {PeakLimiterUnit::kDecayTime, decay},
                                  {PeakLimiterUnit::kPreGain, preGain}})
        unit->parameterTree()->parameterWithAddress(address)->setValue(value);
    AUInternalRenderBlock render = unit->internalRenderBlock();

    const std::size_t total = input[0].size();
    std::vector<std::vector<float>> output(channels, std::vector<float>(total));
    std::size_t position = 0;
    AURenderPullInputBlock pull = [&](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount frames,
                                      NSInteger, AudioBufferList* list) {
        for (std::size_t c = 0; c < channels; ++c)
            std::copy_n(input[c].data() + position, frames, static_cast<float*>(list->mBuffers[c].mData));
        return noErr;
    };
    AudioBufferListOwner list(channels);
    const AudioTimeStamp time{};
    for (; position < total; position += block) {
        const auto frames = AUAudioFrameCount(std::min<std::size_t>(block, total - position));
        for (std::size_t c = 0; c < channels; ++c)
            list->mBuffers[c] = ownOutput ? AudioBuffer{1, frames * 4, output[c].data() + position}
                                          : AudioBuffer{1, 0, nullptr};
        EXPECT_EQ(render(nullptr, &time, frames, 0, list.list(), nullptr, &pull), noErr);
        if (!ownOutput)
            for (std::size_t c = 0; c < channels; ++c)
                std::copy_n(static_cast<const float*>(list->mBuffers[c].mData), frames, output[c].data() + position);
    }
    return output;
}

} // namespace

// Every channel count and block size, pre-gain and time constant gives the samples
// of the frame-by-frame definition, within float rounding: the envelope may be
// reached along another rounding, never by more than one step of the float grid.
TEST_P(PeakLimiterStereoLoop, BlocksGiveTheSamplesOfTheFrameByFrameDefinition) {
    struct Case {
        std::size_t channels;
        float attack, decay, preGain;
        AUAudioFrameCount block;
        bool ownOutput;
        double rate = kRate;
    };
    const Case cases[] = {
        {2, 0.012f, 0.024f, 0.0f, 512, true},  {2, 0.001f, 0.06f, 6.0f, 37, true},
        {2, 0.03f, 0.001f, -12.0f, 4096, true}, {2, 0.012f, 0.024f, 0.0f, 256, false},
        {1, 0.012f, 0.024f, 3.0f, 512, true},  {3, 0.005f, 0.01f, 0.0f, 100, true},
        // At 44.1 kHz a hold period (1103 frames) ends anywhere inside a run.
        {2, 0.03f, 0.001f, 0.0f, 441, true, 44100.0}, {2, 0.005f, 0.001f, 3.0f, 13, true, 44100.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, block " << c.block << ", pre-gain " << c.preGain
                                        << ", " << c.rate << " Hz");
        const auto input = burstyNoise(c.channels, 24000, unsigned(c.block));
        const auto expected = ReferenceLimiter(c.attack, c.decay, c.preGain, c.rate).process(input);
        const auto output = runLimiter(input, c.attack, c.decay, c.preGain, c.block, c.ownOutput, GetParam(), c.rate);
        std::size_t rounded = 0;
        for (std::size_t channel = 0; channel < c.channels; ++channel)
            for (std::size_t i = 0; i < expected[channel].size(); ++i) {
                const float want = expected[channel][i], got = output[channel][i];
                rounded += got != want;
                ASSERT_TRUE(got == want || got == std::nextafter(want, 2.0f) || got == std::nextafter(want, -2.0f))
                    << "channel " << channel << ", frame " << i << ": " << got << " for " << want;
            }
        EXPECT_LT(rounded, expected[0].size() / 100);
    }
}

// A peak just loud enough that the slow attack carries the envelope a little over full
// scale in the last frames of its hold period; when the period ends the short decay
// takes it back under at once. Frames 2204 and 2205 at 44.1 kHz are the only ones
// turned down, inside a run of eight whose ends lie under full scale, wherever the
// blocks cut the runs.
TEST_P(PeakLimiterStereoLoop, AGainStepInsideARunIsKeptWhereTheHoldEnds) {
    constexpr double rate = 44100.0;
    const float peak = 1.2328f, level = 0.5f;
    std::vector<float> signal(1103, peak);
    signal.resize(2400, level);
    const std::vector<std::vector<float>> input{signal, signal};
    const auto expected = ReferenceLimiter(0.03, 0.001, 0.0f, rate).process(input);
    ASSERT_LT(expected[0][2205], level * 0.9999f);  // the fixture reaches over full scale
    for (AUAudioFrameCount block : {4096u, 441u, 1001u, 2205u, 7u}) {
        SCOPED_TRACE(block);
        const auto output = runLimiter(input, 0.03f, 0.001f, 0.0f, block, true, GetParam(), rate);
        for (std::size_t i = 2190; i < 2220; ++i)
            ASSERT_NEAR(output[0][i], expected[0][i], 2e-7f) << i;
    }
}

// A host should not release the limiter while it renders; if it does, the render
// calls of that moment are refused, never run on freed or half-built buffers.
TEST(PeakLimiterUnit, ReleasingAndAllocatingWhileRenderingRefusesTheCallsInBetween) {
    LimiterRig rig(512);
    std::vector<float> left(512), right(512);
    std::atomic<bool> done{false};
    std::atomic<int> rendered{0}, refused{0}, other{0};
    std::thread renderer([&] {
        std::vector<float> inLeft(512, 2.0f), inRight(512, -2.0f);
        const AURenderPullInputBlock pull = [&](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                                AUAudioFrameCount frames, NSInteger, AudioBufferList* list) {
            std::copy_n(inLeft.data(), frames, static_cast<float*>(list->mBuffers[0].mData));
            std::copy_n(inRight.data(), frames, static_cast<float*>(list->mBuffers[1].mData));
            return noErr;
        };
        AudioBufferListOwner list(2);
        const AudioTimeStamp time{};
        while (!done.load()) {
            list->mBuffers[0] = AudioBuffer{1, 512 * 4, nullptr};  // rendered into the limiter's own buffer
            list->mBuffers[1] = AudioBuffer{1, 512 * 4, nullptr};
            const OSStatus status = rig.render(nullptr, &time, 512, 0, list.list(), nullptr, &pull);
            (status == noErr ? rendered : status == kAudioUnitErr_Uninitialized ? refused : other)++;
        }
    });
    for (int cycle = 0; cycle < 300; ++cycle) {
        rig.unit->deallocateRenderResources();
        rig.unit->setMaximumFramesToRender(cycle % 2 ? 512 : 4096);  // a new input buffer each time
        ASSERT_TRUE(rig.unit->allocateRenderResources());
    }
    const int before = rendered.load();
    while (rendered.load() < before + 2)
        std::this_thread::yield();
    done = true;
    renderer.join();
    EXPECT_EQ(other.load(), 0);
}

namespace {

// `seconds` of a sine of `amplitude` at 1 kHz: 48 frames a period, one of them on each crest.
std::vector<float> crestedSine(double seconds, float amplitude) {
    std::vector<float> sine(std::size_t(seconds * kRate));
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = amplitude * float(std::sin(2.0 * M_PI * 1000.0 * double(i) / kRate));
    return sine;
}

// Plays `signal` on both channels through the rig from its start; the left output.
std::vector<float> play(LimiterRig& rig, const std::vector<float>& signal) {
    rig.source.left = rig.source.right = signal;
    rig.source.position = 0;
    return rig.process()[0];
}

} // namespace

// Back from its bypass the limiter starts fresh, as after a reset: a quiet tone that
// follows a loud one comes through at its own level from the first millisecond
// (each millisecond holds a whole period, so its peak is the tone's amplitude).
TEST_P(PeakLimiterStereoLoop, BackFromBypassTheLimiterStartsFresh) {
    LimiterRig rig(512, GetParam());
    play(rig, crestedSine(0.5, 4.0f));
    rig.unit->setShouldBypassEffect(true);
    const std::vector<float> passed = play(rig, crestedSine(2.0, 0.5f));
    EXPECT_EQ(passed, crestedSine(2.0, 0.5f));
    rig.unit->setShouldBypassEffect(false);
    const std::vector<float> back = play(rig, crestedSine(0.1, 0.5f));
    const std::size_t millisecond = std::size_t(kRate / 1000);
    for (std::size_t ms = 0; ms < 10; ++ms) {
        SCOPED_TRACE(ms);
        const auto from = back.begin() + std::ptrdiff_t(ms * millisecond);
        float peak = 0.0f;
        for (auto it = from; it != from + std::ptrdiff_t(millisecond); ++it)
            peak = std::max(peak, std::fabs(*it));
        EXPECT_NEAR(peak, 0.5f, 0.005f);
    }
}

// Memory that runs out while the limiter allocates is refused with a memory error and
// leaves the limiter as it was: one that rendered renders on, its envelope running as
// if nothing had been asked, and one that did not stays unallocated.
TEST(PeakLimiterUnit, MemoryRunningOutLeavesTheLimiterAsItWas) {
    // The largest input buffer: 2^20 frames of two channels, 8 MB.
    constexpr std::size_t kLarge = 4u << 20;
    LimiterRig rig(512), twin(512);
    const std::vector<float> loud = crestedSine(0.05, 4.0f), quiet = crestedSine(0.05, 0.5f);
    EXPECT_EQ(play(rig, loud), play(twin, loud));

    rig.unit->setMaximumFramesToRender(PeakLimiterUnit::kMaximumFramesLimit);
    NSError error;
    {
        test_support::FailingLargeAllocations failing(kLarge);
        EXPECT_FALSE(rig.unit->allocateRenderResources(&error));
        EXPECT_EQ(failing.failed(), 1u);
    }
    EXPECT_EQ(error.code(), kAudio_MemFullError);
    EXPECT_FALSE(error.localizedDescription().empty());
    EXPECT_TRUE(rig.unit->renderResourcesAllocated());
    EXPECT_EQ(play(rig, quiet), play(twin, quiet)) << "the envelope runs on from the loud tone";

    auto idle = PeakLimiterUnit::create(PeakLimiterUnit::kComponentDescription, 0);
    idle->setMaximumFramesToRender(PeakLimiterUnit::kMaximumFramesLimit);
    {
        test_support::FailingLargeAllocations failing(kLarge);
        EXPECT_FALSE(idle->allocateRenderResources(&error));
    }
    EXPECT_EQ(error.code(), kAudio_MemFullError);
    EXPECT_FALSE(idle->renderResourcesAllocated());
    EXPECT_TRUE(idle->allocateRenderResources()) << "with memory to spare";
}

// Memory may run out at any heap allocation of the limiter's allocation, and stay out
// for the rest of the call: the call refuses with a memory error, nothing escapes, a
// limiter that rendered renders on bit for bit as its twin that was not asked, and
// one that did not stays unallocated.
TEST(PeakLimiterUnit, MemoryRunningOutAtAnyAllocationLeavesTheLimiterAsItWas) {
    using Then = test_support::FailingAllocation::Then;
    const std::vector<float> loud = crestedSine(0.05, 4.0f), quiet = crestedSine(0.01, 0.5f);
    for (const Then then : {Then::succeed, Then::failToo}) {
        SCOPED_TRACE(then == Then::failToo ? "and every allocation after it" : "that allocation alone");
        LimiterRig rig(512), twin(512);
        ASSERT_EQ(play(rig, loud), play(twin, loud));
        auto idle = PeakLimiterUnit::create(PeakLimiterUnit::kComponentDescription, 0);
        for (PeakLimiterUnit* unit : {rig.unit.get(), idle.get()}) {
            const bool rendering = unit == rig.unit.get();
            const auto table = test_support::tabulateAllocationFailures(
                [&](std::size_t nth) { return test_support::allocateRunningOutAt(*unit, nth, then); },
                [&](std::string& wrong) {
                    if (unit->renderResourcesAllocated() != rendering)
                        test_support::alsoWrong(wrong, rendering ? "says it is not allocated" : "says it is allocated");
                    if (rendering && play(rig, quiet) != play(twin, quiet))
                        test_support::alsoWrong(wrong, "sounds other than its twin");
                });
            EXPECT_TRUE(table.succeedsWithMemoryToSpare);
            EXPECT_GT(table.allocations, 2u);
            EXPECT_EQ(table.rows, "") << (rendering ? "rendering, " : "idle, ") << "of " << table.allocations
                                      << " allocations";
        }
    }
}

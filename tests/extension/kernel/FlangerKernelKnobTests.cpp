// What each knob does over its travel, measured on the sound and the sweep, and that
// setting changes do not click.
#include "tests/extension/kernel/KernelTestSupport.h"

#include "audio/BandSplitFilter3.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/DelaySwing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace kernel_test;

namespace {

constexpr double kRate = 48000.0;

// Delay positions of the left line, in samples, one per block of silence rendered.
struct Sweep {
    std::vector<double> positions;
    double blockSeconds;

    double lowest() const { return *std::min_element(positions.begin(), positions.end()); }
    double highest() const { return *std::max_element(positions.begin(), positions.end()); }
    double width() const { return highest() - lowest(); }

    // Seconds between the first and the last upward crossing of the sweep's middle.
    double period() const
    {
        const double middle = 0.5 * (lowest() + highest());
        std::vector<std::size_t> crossings;
        for (std::size_t i = 1; i < positions.size(); ++i)
            if (positions[i - 1] < middle && positions[i] >= middle)
                crossings.push_back(i);
        if (crossings.size() < 2)
            return 0.0;
        return double(crossings.back() - crossings.front()) * blockSeconds / double(crossings.size() - 1);
    }
};

// Settles the kernel (the lines glide to their first position), then records `seconds`.
Sweep sweep(Kernel& kernel, double seconds, AUAudioFrameCount block, double rate = kRate)
{
    const std::vector<float> settle(4096, 0.f);
    run(kernel, settle, settle, block);
    Sweep result{{}, double(block) / rate};
    const std::vector<float> silence(std::size_t(seconds * rate), 0.f);
    run(kernel, silence, silence, block, [&](Kernel& k) {
        result.positions.push_back(double(k.flangerModule().left.get_last_actual_delay_pos()) / 65536.0);
    });
    return result;
}

using Settings = std::vector<std::pair<AUParameterAddress, AUValue>>;

std::unique_ptr<Kernel> kernelWith(const Settings& settings,
                                   double rate = kRate)
{
    auto kernel = makeKernel(2, rate);
    for (auto [address, value] : settings)
        setQuietly(*kernel, address, value);
    return kernel;
}

float largestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0.f;
    for (std::size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::fabs(a[i] - b[i]));
    return largest;
}

// Samples from the first one on after which the signal stays below `floor`.
std::size_t ringLength(const std::vector<float>& signal, float floor)
{
    for (std::size_t i = signal.size(); i > 0; --i)
        if (std::fabs(signal[i - 1]) >= floor)
            return i;
    return 0;
}

std::vector<float> scaled(const std::vector<float>& signal, float gain)
{
    std::vector<float> out(signal);
    for (float& s : out)
        s *= gain;
    return out;
}

class FlangerKnobTest : public ::testing::Test {
protected:
    std::vector<float> left = testSignal(9600, 3);
    std::vector<float> right = testSignal(9600, 4);
};

} // namespace

TEST_F(FlangerKnobTest, DepthAndDelaySpanTheSweepOfTheMappingTable)
{
    // LFO at full speed (10 Hz): two cycles in 0.2 s.
    struct Case {
        AUParameterAddress address;
        AUValue knob;
        double delayMs, depthMs;
    };
    const Case cases[] = {
        {kChorusDepth, 0.f, 0.2, 0.1},  {kChorusDepth, 0.33f, 0.2, 2.0}, {kChorusDepth, 1.f, 0.2, 10.0},
        {kChorusDelay, 0.f, 0.1, 2.0},  {kChorusDelay, 0.25f, 0.2, 2.0}, {kChorusDelay, 1.f, 10.0, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "address " << c.address << " at " << c.knob);
        auto kernel = kernelWith({{kChorusLFOFrequency, 1.f}, {c.address, c.knob}});
        const Sweep s = sweep(*kernel, 0.2, 16);
        const double samplesPerMs = kRate / 1000.0;
        EXPECT_NEAR(s.width(), c.depthMs * samplesPerMs, 0.01 * c.depthMs * samplesPerMs + 0.05);
        // The lines read two samples past the minimum delay.
        EXPECT_NEAR(s.lowest(), c.delayMs * samplesPerMs + 2.0, 0.05);
    }
}

TEST_F(FlangerKnobTest, LFOFrequencyRunsFromAHundredSecondsToATenthOfASecond)
{
    // The fast end from the sweep itself; the slow ones, whose cycles last seconds, from
    // how far the LFO turns in two seconds of rendering.
    auto fast = kernelWith({{kChorusLFOFrequency, 1.f}});
    EXPECT_NEAR(sweep(*fast, 0.22, 16).period(), 0.1, 0.001);

    for (auto [knob, periodSeconds] : {std::pair{0.25f, 10.0}, std::pair{0.f, 100.0}}) {
        SCOPED_TRACE(knob);
        auto kernel = kernelWith({{kChorusLFOFrequency, knob}});
        const std::vector<float> silence(std::size_t(2.0 * kRate), 0.f);
        const std::uint32_t before = kernel->flangerModule().left.get_phase().get();
        run(*kernel, silence, silence, 4096);
        const std::uint32_t turned = kernel->flangerModule().left.get_phase().get() - before;
        const double cyclesPerSecond = double(turned) / 4294967296.0 / 2.0;
        EXPECT_NEAR(1.0 / cyclesPerSecond, periodSeconds, 0.01 * periodSeconds);
    }
}

TEST_F(FlangerKnobTest, SweepTakesTheSameTimeAtEverySampleRate)
{
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        auto kernel = kernelWith({{kChorusLFOFrequency, 1.f}}, rate);
        const Sweep s = sweep(*kernel, 0.35, 16, rate);
        EXPECT_NEAR(s.period(), 0.1, 0.001);
        // Depth and delay are times too: the default 2 ms sweep from 0.2 ms.
        EXPECT_NEAR(s.width(), 0.002 * rate, 0.02 * 0.002 * rate);
        EXPECT_NEAR(s.lowest(), 0.0002 * rate + 2.0, 0.05);
    }
}

// Read from the sound: a 500 Hz sine's phase through the sweep, with delay and depth at
// their tops (10 + 10 ms), at every rate a host may run.
TEST_F(FlangerKnobTest, LongestDelayAndDepthHoldTheirTimesAtEveryRate)
{
    constexpr double kProbe = 500;
    for (double rate : {8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0}) {
        SCOPED_TRACE(rate);
        // LFO near 2 Hz, no feedback, the whole signal in the middle band, all of it wet.
        auto kernel = kernelWith({{kChorusDelay, 1.f}, {kChorusDepth, 1.f}, {kChorusFeedback, 0.f},
                                  {kChorusLFOFrequency, 0.74f}, {kFrequencySplitLP, 0.f}, {kFrequencySplitHP, 1.f},
                                  {kChorusDryWet, 1.f}},
                                 rate);
        std::vector<float> sine(std::size_t(0.75 * rate));
        for (std::size_t i = 0; i < sine.size(); ++i)
            sine[i] = 0.5f * float(std::sin(2 * std::numbers::pi * kProbe * double(i) / rate));
        const KernelOutput out = run(*kernel, sine, sine, 512);
        const std::vector<float> settled(out.left.begin() + std::ptrdiff_t(0.1 * rate), out.left.end());
        EXPECT_NEAR(delay_swing::seconds(settled, rate, kProbe), 0.010, 0.0002);
    }
}

TEST_F(FlangerKnobTest, StereoPhaseRunsFromTogetherToOpposite)
{
    for (AUValue knob : {0.f, 1.f}) {
        SCOPED_TRACE(knob);
        auto kernel = kernelWith({{kChorusLFOFrequency, 1.f}, {kChorusLFOStereo, knob}});
        const std::vector<float> silence(4096, 0.f);
        run(*kernel, silence, silence, 64);
        const auto& line = kernel->flangerModule().left;
        const double centre = double(line.get_min_delay_samples() + line.get_mod_depth_samples() * 1024) / 65536.0 + 2.0;
        double largestGap = 0.0;
        run(*kernel, silence, silence, 64, [&](Kernel& k) {
            const double l = k.flangerModule().left.get_last_actual_delay_pos() / 65536.0;
            const double r = k.flangerModule().right.get_last_actual_delay_pos() / 65536.0;
            // Together: equal. Opposite: mirrored about the middle of the sweep.
            largestGap = std::max(largestGap, knob == 0.f ? std::fabs(l - r) : std::fabs((l - centre) + (r - centre)));
        });
        EXPECT_LT(largestGap, 0.05);
    }
}

TEST_F(FlangerKnobTest, MoreFeedbackRingsLonger)
{
    // An impulse through the fully wet effect, the LFO nearly still. What the feedback
    // adds is the output less that without feedback: the echoes, without the band filters'
    // own ring.
    std::vector<float> impulse(48000, 0.f);
    impulse[100] = 1.f;
    auto response = [&](AUValue knob) {
        auto kernel = kernelWith({{kChorusDryWet, 1.f}, {kChorusLFOFrequency, 0.f}, {kChorusFeedback, knob}});
        return run(*kernel, impulse, impulse, 512).left;
    };
    const std::vector<float> dry = response(0.f);
    auto echoLength = [&](AUValue knob) {
        std::vector<float> echoes = response(knob);
        for (std::size_t i = 0; i < echoes.size(); ++i)
            echoes[i] -= dry[i];
        return double(ringLength(echoes, 1e-5f));
    };
    const double atDefault = echoLength(0.33f), atFull = echoLength(1.f);
    EXPECT_GT(atDefault, 500.0);
    // Echoes fall by the feedback each round trip: 0.95 (knob at 1) rings about
    // log(0.8) / log(0.95), 4.4 times as long as 0.8 (the default), give or take the
    // first echo's level; 0.99 would ring 22 times as long.
    EXPECT_GT(atFull, 2.5 * atDefault);
    EXPECT_LT(atFull, 8.0 * atDefault);
}

TEST_F(FlangerKnobTest, PanningAndCrossSteerTheMiddleBand)
{
    // The dry bands from a splitter of our own: low + high is the signal without its middle.
    auto bands = std::make_unique<BandSplitFilter3>();
    bands->setCutoff2(std::sqrt(0.66f));
    bands->setCutoff1(std::sqrt(0.33f));
    std::vector<float> outerLeft(left.size()), outerRight(right.size());
    for (std::size_t at = 0; at < left.size(); at += 512) {
        const int frames = int(std::min<std::size_t>(512, left.size() - at));
        bands->split(left.data() + at, right.data() + at, frames);
        for (int i = 0; i < frames; ++i) {
            outerLeft[at + i] = bands->getLPLeft()[i] + bands->getHPLeft()[i];
            outerRight[at + i] = bands->getLPRight()[i] + bands->getHPRight()[i];
        }
    }
    const KernelOutput centred = run(*kernelWith({{kChorusDryWet, 1.f}}), left, right, 512);

    const KernelOutput leftOnly = run(*kernelWith({{kChorusDryWet, 1.f}, {kChorusPanning, 0.f}}), left, right, 512);
    EXPECT_LT(largestDifference(leftOnly.right, outerRight), 1e-5f);
    EXPECT_LT(largestDifference(leftOnly.left, centred.left), 1e-6f);
    const KernelOutput rightOnly = run(*kernelWith({{kChorusDryWet, 1.f}, {kChorusPanning, 1.f}}), left, right, 512);
    EXPECT_LT(largestDifference(rightOnly.left, outerLeft), 1e-5f);
    EXPECT_LT(largestDifference(rightOnly.right, centred.right), 1e-6f);

    // The same signal on both sides and lines in step: cross at 0 (L - R) cancels the
    // middle band, at 1 (L + R, mono) leaves it as it is.
    const auto monoKernel = [](AUValue cross) {
        return kernelWith({{kChorusDryWet, 1.f}, {kChorusLFOStereo, 0.f}, {kChorusCross, cross}});
    };
    std::vector<float> outerMono(left.size());
    bands->reset();
    for (std::size_t at = 0; at < left.size(); at += 512) {
        const int frames = int(std::min<std::size_t>(512, left.size() - at));
        bands->split(left.data() + at, left.data() + at, frames);
        for (int i = 0; i < frames; ++i)
            outerMono[at + i] = bands->getLPLeft()[i] + bands->getHPLeft()[i];
    }
    EXPECT_LT(largestDifference(run(*monoKernel(0.f), left, left, 512).left, outerMono), 1e-5f);
    const KernelOutput uncrossed = run(*monoKernel(0.5f), left, left, 512);
    EXPECT_LT(largestDifference(run(*monoKernel(1.f), left, left, 512).left, uncrossed.left), 1e-6f);
    EXPECT_GT(largestDifference(uncrossed.left, outerMono), 0.01f);
}

TEST_F(FlangerKnobTest, InputGainScalesWhatEntersAndOutputGainWhatLeaves)
{
    const KernelOutput standard = run(*makeKernel(), left, right, 512);
    struct Case {
        const char* name;
        Settings settings;
        std::vector<float> expectedLeft;
        float tolerance;
    };
    const Case cases[] = {
        {"input gain, dry only", {{kChorusDryWet, 0.f}, {kVolumeIn, 1.5f}}, scaled(left, 1.5f), 1e-7f},
        {"input gain 0", {{kVolumeIn, 0.f}}, scaled(left, 0.f), 0.f},
        {"output gain, dry only", {{kChorusDryWet, 0.f}, {kVolumeOut, 2.f}}, scaled(left, 2.f), 0.f},
        {"output gain scales the mix", {{kVolumeOut, 0.5f}}, scaled(standard.left, 0.5f), 1e-6f},
        // The effect is linear: scaling what enters scales all that leaves.
        {"input gain scales the mix", {{kVolumeIn, 2.f}}, scaled(standard.left, 2.f), 1e-5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KernelOutput out = run(*kernelWith(c.settings), left, right, 512);
        EXPECT_LE(largestDifference(out.left, c.expectedLeft), c.tolerance);
    }
}

TEST_F(FlangerKnobTest, RandomnessAndShapeAreStillAtTheirLowerEndsAndTheDefault)
{
    const KernelOutput standard = run(*makeKernel(), left, right, 512);
    for (auto [address, knob, changes] : {std::tuple{kChorusLFORandom, 0.f, false},
                                          std::tuple{kChorusLFORandom, 0.33f, false},
                                          std::tuple{kChorusLFORandom, 1.f, true},
                                          std::tuple{kChorusLFOType, 0.f, false},
                                          std::tuple{kChorusLFOType, 1.f, true}}) {
        SCOPED_TRACE(testing::Message() << "address " << address << " at " << knob);
        const KernelOutput out = run(*kernelWith({{address, knob}}), left, right, 512);
        const float difference = largestDifference(out.left, standard.left);
        if (changes) {
            EXPECT_GT(difference, 1e-3f);
        } else {
            EXPECT_EQ(difference, 0.f);
        }
    }
}

// A 300 Hz tone; a setting jumps mid-stream. A click shows as a spike of the second
// difference, against the same tone rendered with the setting left alone.
TEST(FlangerClickTest, SettingChangesDoNotClick)
{
    constexpr std::size_t kHalf = 9600;
    std::vector<float> tone(2 * kHalf);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * float(std::sin(2.0 * std::numbers::pi * 300.0 * double(i) / kRate));
    const std::vector<float> first(tone.begin(), tone.begin() + kHalf), second(tone.begin() + kHalf, tone.end());
    auto largestSecondDifference = [](const std::vector<float>& s) {
        float largest = 0.f;
        for (std::size_t i = 2; i < s.size(); ++i)
            largest = std::max(largest, std::fabs(s[i] - 2.f * s[i - 1] + s[i - 2]));
        return largest;
    };

    struct Case {
        const char* name;
        AUParameterAddress address;
        AUValue from, to;
        bool hostBypass = false;
    };
    const Case cases[] = {
        {"bypass on", kBypass, 0.f, 1.f},
        {"bypass off", kBypass, 1.f, 0.f},
        {"host bypass on", kDisplayContrast, 0.15f, 0.15f, true},
        {"lower split up", kFrequencySplitLP, 0.f, 0.66f},
        {"lower split down", kFrequencySplitLP, 0.66f, 0.f},
        {"upper split up", kFrequencySplitHP, 0.66f, 0.95f},
        {"upper split across", kFrequencySplitHP, 1.f, 0.33f},
        {"feedback up", kChorusFeedback, 0.f, 1.f},
        {"feedback down", kChorusFeedback, 1.f, 0.f},
        {"mix", kChorusDryWet, 0.f, 1.f},
        {"input gain", kVolumeIn, 1.f, 2.f},
        {"output gain", kVolumeOut, 1.f, 0.f},
    };
    // Renders in place in blocks of 480 frames (kHalf is a multiple), counting the render
    // path's allocations.
    auto render = [](Kernel& kernel, std::vector<float> samples, std::size_t& allocations) {
        platform::ScopedConsoleCapture quiet;
        std::vector<float> right = samples;
        AudioBufferListOwner list(2);
        AudioTimeStamp stamp{};
        test_support::AllocationCounter counter;
        for (std::size_t at = 0; at < samples.size(); at += 480) {
            list->mBuffers[0] = AudioBuffer{1, 480 * 4, samples.data() + at};
            list->mBuffers[1] = AudioBuffer{1, 480 * 4, right.data() + at};
            kernel.setBuffers(list.list(), list.list(), 0);
            kernel.processWithEvents(&stamp, 480, nullptr, {});
            stamp.mSampleTime += 480;
        }
        allocations = counter.count();
        return samples;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = kernelWith({{c.address, c.from}});
        auto steady = kernelWith({{c.address, c.from}});
        std::size_t allocations = 0;
        std::vector<float> across = render(*changed, first, allocations);
        render(*steady, first, allocations);
        setQuietly(*changed, c.address, c.to);
        changed->setBypassed(c.hostBypass);
        const std::vector<float> after = render(*changed, second, allocations);
        EXPECT_EQ(allocations, 0u);
        // The spike across the change, against the tone with the setting left alone and
        // against where the new setting settles.
        across.insert(across.end(), after.begin(), after.end());
        const std::vector<float> unchanged = render(*steady, second, allocations);
        const std::vector<float> settled(after.end() - 4800, after.end());
        const float quiet = std::max(largestSecondDifference(unchanged), largestSecondDifference(settled));
        const std::vector<float> change(across.end() - 2 * kHalf + kHalf - 2, across.end());
        EXPECT_LT(largestSecondDifference(change), 2.f * quiet);
    }
}

TEST(FlangerBypassTest, LeavingBypassStartsFromSilenceNotFromOldTails)
{
    auto kernel = kernelWith({{kChorusFeedback, 1.f}, {kChorusDryWet, 1.f}});
    const std::vector<float> loud = testSignal(9600, 5);
    run(*kernel, loud, loud, 512);
    setQuietly(*kernel, kBypass, 1.f);
    run(*kernel, loud, loud, 512);  // crosses over, then stays bypassed
    setQuietly(*kernel, kBypass, 0.f);
    const std::vector<float> silence(4096, 0.f);
    const KernelOutput out = run(*kernel, silence, silence, 512);
    EXPECT_EQ(out.left, silence);
    EXPECT_EQ(out.right, silence);
}

/*
 * Renders test signals through the flanger kernel and checks the sound, the stored parameter
 * values and the reset behaviour. A typical test takes the fixture's two input channels, sets
 * parameters on a new kernel, renders in blocks and compares the result with the input, with
 * another kernel or with a reference. One reference rebuilds the chain from the band splitter and
 * the flanger module, so it shares their arithmetic. The other writes the same path out in double
 * precision and shares no code with the kernel, so it also catches changes inside those parts.
 * State carries over between renders of one kernel, hence a new kernel for each case.
 */
#include "tests/extension/kernel/KernelTestSupport.h"

#include "audio/BandSplitFilter3.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RenderMessageQueue.h"
#include "audio/vesk/src/flanger_audio_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

using namespace kernel_test;
using Module = effects::flanger_audio_module;

namespace {

constexpr std::size_t kFrames = 24000;
// 24000 frames divide into exactly 48 blocks of 500, so the full-length renders have no short last
// block.
constexpr AUAudioFrameCount kBlock = 500;

// The band split, the flanger module at its own defaults and the band sum, built here
// from the parts, as the reference for the kernel.
KernelOutput independentBandSum(const std::vector<float>& left, const std::vector<float>& right)
{
    auto bands = std::make_unique<BandSplitFilter3>();
    bands->setSamplerate(48000.f);
    bands->reset();
    bands->setCutoff2(std::sqrt(0.66f));
    bands->setCutoff1(std::sqrt(0.33f));
    // Apart from the sample rate nothing is set on the module, so its own defaults shape the
    // result. A change to those defaults moves this reference too.
    auto flanger = std::make_unique<Module>();
    flanger->set_sample_rate(48000);
    KernelOutput sum{std::vector<float>(left.size()), std::vector<float>(left.size())};
    for (std::size_t at = 0; at < left.size(); at += kBlock) {
        const int frames = int(std::min<std::size_t>(kBlock, left.size() - at));
        // The order split, process, mix matters: the flanger is handed the splitter's own
        // middle-band buffers, and mix takes only output pointers, so the flanged band reaches the
        // sum through those buffers.
        bands->split(left.data() + at, right.data() + at, frames);
        flanger->process(bands->getBPLeft(), bands->getBPRight(), std::uint32_t(frames));
        bands->mix(sum.left.data() + at, sum.right.data() + at, frames);
    }
    return sum;
}

// Gives the largest distance between samples at the same index. The loop runs over the length of
// a, so b must be at least as long; empty input gives 0.
float maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0.f;
    for (std::size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::fabs(a[i] - b[i]));
    return largest;
}

// Complements maxDifference: std::max(largest, NaN) keeps largest, so a NaN sample would not raise
// the difference. It has to be looked for separately.
bool allFinite(const KernelOutput& out)
{
    auto finite = [](float s) { return std::isfinite(s); };
    return std::all_of(out.left.begin(), out.left.end(), finite) &&
           std::all_of(out.right.begin(), out.right.end(), finite);
}

// GoogleTest builds a new fixture object for each test, so a test may alter these vectors without
// affecting the next one.
class FlangerKernelTest : public ::testing::Test {
protected:
    std::vector<float> left = testSignal(kFrames, 1);
    std::vector<float> right = testSignal(kFrames, 2);
};

} // namespace

// Compares with exact equality, because a bypassed signal must come through bit for bit and not
// merely sound alike. A path that split and summed the bands again could fail here through
// rounding alone.
TEST_F(FlangerKernelTest, PassesInputUnchangedWhenNotProcessing)
{
    struct Case {
        const char* name;
        int channels;
        bool hostBypass;
        AUParameterAddress address;
        AUValue value;
    };
    // The host bypass and mono rows are set up by hostBypass and channels; the other rows rely on
    // the parameter write.
    const Case cases[] = {
        {"host bypass", 2, true, kDisplayContrast, 0.15f},
        {"bypass parameter at 0.5", 2, false, kBypass, 0.5f},
        {"mix 0", 2, false, kChorusDryWet, 0.f},
        {"mix below 0, clamped", 2, false, kChorusDryWet, -3.f},
        {"mono buffer", 1, false, kDisplayContrast, 0.15f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto kernel = makeKernel(c.channels);
        kernel->setBypassed(c.hostBypass);
        {
            // The capture lives only in this inner scope, so console output is back to normal
            // before rendering and before the expectations report.
            platform::ScopedConsoleCapture quiet;
            kernel->setParameter(c.address, c.value);
        }
        const KernelOutput out = run(*kernel, left, right, kBlock);
        EXPECT_EQ(out.left, left);
        // With one channel the kernel has no right output to compare, so only the left side is
        // checked.
        if (c.channels == 2) {
            EXPECT_EQ(out.right, right);
        }
    }
}

// At mix 1 no dry signal is left, so the output must equal the band sum exactly. This also
// requires the kernel's remaining defaults to add no change of their own, not even rounding.
TEST_F(FlangerKernelTest, FullMixIsTheFlangedBandSum)
{
    auto kernel = makeKernel();
    {
        platform::ScopedConsoleCapture quiet;
        kernel->setParameter(kChorusDryWet, 1.f);
    }
    const KernelOutput out = run(*kernel, left, right, kBlock);
    const KernelOutput expected = independentBandSum(left, right);
    EXPECT_EQ(out.left, expected.left);
    EXPECT_EQ(out.right, expected.right);
    // Without this check the test would still pass if the kernel and the reference both left the
    // signal unflanged.
    EXPECT_GT(maxDifference(out.left, left), 0.05f);  // the flanger is heard
}

TEST_F(FlangerKernelTest, DefaultsSoundAsTheModulesOwnDefaults)
{
    auto kernel = makeKernel();
    const KernelOutput out = run(*kernel, left, right, kBlock);
    const KernelOutput sum = independentBandSum(left, right);
    std::vector<float> expectedLeft(kFrames), expectedRight(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        // The default mix of 0.5 gives equal parts: a band sum of 0.4 and an input of 0.2 make 0.2
        // + 0.1 = 0.3. The order of operations may differ from the kernel's, hence a small
        // tolerance below instead of equality.
        expectedLeft[i] = 0.5f * sum.left[i] + 0.5f * left[i];
        expectedRight[i] = 0.5f * sum.right[i] + 0.5f * right[i];
    }
    EXPECT_LE(maxDifference(out.left, expectedLeft), 1e-6f);
    EXPECT_LE(maxDifference(out.right, expectedRight), 1e-6f);

    // An untouched module supplies the expected slots. They are read after the render, so values
    // the kernel writes to the module while processing are covered as well.
    const Module fresh;
    for (int slot : {Module::par_delay, Module::par_depth, Module::par_rate, Module::par_fb, Module::par_stereo,
                     Module::par_amount, Module::par_dryamount, Module::param_level_in, Module::param_level_out})
        EXPECT_EQ(kernel->flangerModule().par[slot], fresh.par[slot]) << "slot " << slot;
}

// Each case moves one parameter away from its default and compares with a render at the defaults.
// A case value equal to the default would fail, so these values must be kept apart from the
// defaults when either changes.
TEST_F(FlangerKernelTest, EveryKnobChangesTheSound)
{
    const KernelOutput reference = run(*makeKernel(), left, right, kBlock);
    struct Case {
        AUParameterAddress address;
        AUValue value;
    };
    const Case cases[] = {
        {kVolumeIn, 1.5f},      {kVolumeOut, 0.5f},        {kChorusDepth, 0.8f},    {kChorusDelay, 0.6f},
        {kChorusFeedback, 0.f}, {kChorusCross, 1.f},       {kChorusPanning, 0.f},   {kChorusLFOFrequency, 0.7f},
        {kChorusLFORandom, 1.f}, {kChorusLFOType, 1.f},    {kChorusLFOStereo, 1.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto kernel = makeKernel();
        {
            platform::ScopedConsoleCapture quiet;
            kernel->setParameter(c.address, c.value);
        }
        const KernelOutput out = run(*kernel, left, right, kBlock);
        // The larger of the two channel differences counts, so a knob that alters only one side
        // still passes.
        EXPECT_GT(std::max(maxDifference(out.left, reference.left), maxDifference(out.right, reference.right)), 1e-3f);
        EXPECT_TRUE(allFinite(out));
    }
}

// Extreme values go to a whole run of parameters at once, so combinations such as the longest
// delay with the greatest depth are reached. The loop steps through addresses by number and relies
// on kVolumeIn to kChorusDryWet being in ascending order.
TEST_F(FlangerKernelTest, KnobsStayWithinTheModulesParameterTable)
{
    const int slots[] = {Module::par_delay, Module::par_depth, Module::par_rate, Module::par_fb, Module::par_stereo};
    for (AUValue value : {-1e30f, 0.f, 1.f, 1e30f}) {
        // The module's times are in milliseconds, so a higher rate needs more delay line: 2.2 ms
        // is about 97 samples at 44100 Hz but about 422 at 192000 Hz.
        for (float rate : {44100.f, 192000.f}) {
            SCOPED_TRACE(testing::Message() << value << " at " << rate << " Hz");
            auto kernel = makeKernel();
            {
                platform::ScopedConsoleCapture quiet;
                kernel->setSamplerate(rate);
                for (AUParameterAddress a = kVolumeIn; a <= kChorusDryWet; ++a)
                    kernel->setParameter(a, value);
            }
            const KernelOutput out = run(*kernel, left, right, kBlock);
            EXPECT_TRUE(allFinite(out));
            const Module& m = kernel->flangerModule();
            for (int slot : slots) {
                EXPECT_GE(m.par[slot], Module::param_props[slot].min) << "slot " << slot;
                EXPECT_LE(m.par[slot], Module::param_props[slot].max) << "slot " << slot;
            }
            // The sweep, 2 samples past delay plus depth and one more to interpolate, fits the lines.
            EXPECT_LE((m.par[Module::par_delay] + m.par[Module::par_depth]) * rate / 1000.f + 3.f,
                      float(Module::line_t::line_samples));
        }
    }
}

// A refused write must return false and also leave the stored value at its default. Checking after
// each bad value shows which one got through.
TEST_F(FlangerKernelTest, NonFiniteValuesAreRefused)
{
    auto kernel = makeKernel();
    platform::ScopedConsoleCapture console;
    for (AUParameterAddress a = 0; a < kKOVParameterCount; ++a) {
        for (AUValue bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
            EXPECT_FALSE(kernel->setParameter(a, bad));
            EXPECT_EQ(kernel->getParameter(a), kTreeDefaults[a]) << a;
        }
    }
    // An address outside the table is refused too, even with a finite value, and reads back as 0.
    EXPECT_FALSE(kernel->setParameter(29, 0.5f));
    EXPECT_EQ(kernel->getParameter(29), 0.f);
    EXPECT_EQ(console.lines().size(), 3u * kKOVParameterCount);  // one error line each, none for 29

    // NaN arriving as a parameter event leaves the sound finite.
    AURenderEvent event{};
    // The event was value-initialised, so its next pointer is null and the list ends after this
    // one event.
    event.parameter.eventType = AURenderEventParameter;
    event.parameter.parameterAddress = kChorusDryWet;
    event.parameter.value = std::numeric_limits<float>::quiet_NaN();
    // The output starts as a copy of the input and the same buffer list is passed for both
    // directions, so the kernel renders in place. The 4000 bytes are 1000 float frames, which is
    // why only the first 1000 samples are checked.
    KernelOutput out{left, right};
    StereoBuffers buffers(0);
    buffers.list->mBuffers[0] = AudioBuffer{1, 4000, out.left.data()};
    buffers.list->mBuffers[1] = AudioBuffer{1, 4000, out.right.data()};
    kernel->setBuffers(buffers.list.list(), buffers.list.list(), 0);
    AudioTimeStamp stamp{};
    kernel->processWithEvents(&stamp, 1000, &event, {});
    EXPECT_TRUE(std::all_of(out.left.begin(), out.left.begin() + 1000, [](float s) { return std::isfinite(s); }));
    // Events give no return value, so the refusal shows only in the parameter still holding its
    // default of 0.5.
    EXPECT_EQ(kernel->getParameter(kChorusDryWet), 0.5f);
}

// Out-of-range finite values are clamped rather than refused: 5 is stored as 1 and -0.5 as 0. The
// 0.7 row shows that a value inside its range is stored unchanged.
TEST_F(FlangerKernelTest, HostParameterEventsAreHeldToTheParameterRanges)
{
    const struct {
        AUParameterAddress address;
        AUValue value;
        AUValue stored;
    } cases[] = {
        {kChorusDryWet, 5.f, 1.f},        {kChorusDryWet, -0.5f, 0.f},
        {kVolumeIn, 3.f, 2.f},            {kVolumeOut, -1.f, 0.f},
        {kFinalLimiter, 1e9f, 1.f},       {kChorusDepth, 0.7f, 0.7f},
        {kChorusDryWetController, 500.f, 127.f}, {kChorusDepthController, -7.f, -1.f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.address << " " << c.value);
        auto kernel = makeKernel();
        platform::ScopedConsoleCapture quiet;
        AURenderEvent event{};
        event.parameter.eventType = AURenderEventParameter;
        // The event falls inside the 64-frame render, which starts at time 0, so it is applied
        // part way through and not at the block start.
        event.parameter.eventSampleTime = 10;
        event.parameter.parameterAddress = c.address;
        event.parameter.value = c.value;
        // These local buffers hide the fixture's signals of the same name. They hold silence,
        // since only the stored value matters here; 256 bytes are 64 float frames.
        std::vector<float> left(64), right(64);
        StereoBuffers buffers(0);
        buffers.list->mBuffers[0] = AudioBuffer{1, 256, left.data()};
        buffers.list->mBuffers[1] = AudioBuffer{1, 256, right.data()};
        kernel->setBuffers(buffers.list.list(), buffers.list.list(), 0);
        AudioTimeStamp stamp{};
        kernel->processWithEvents(&stamp, 64, &event, {});
        EXPECT_EQ(kernel->getParameter(c.address), c.stored);
        // The queue is shared by the whole process, so it is emptied before the next case to keep
        // messages from carrying over.
        platform::RenderMessageQueue::shared().drain();
    }
}

// kFrequencySplitLP sets the lower split and kFrequencySplitHP the upper. Each filter gets the
// square root of its value held to 0..1, and the lower split never exceeds the upper. The limit
// applies to the filters and not to the stored value: with the upper at 0 a lower of 0.5 acts as
// 0, yet once the upper rises to 0.8 the lower acts as sqrt(0.5).
TEST_F(FlangerKernelTest, SplitPointsFollowTheStoredValues)
{
    struct Case {
        const char* name;
        std::vector<std::pair<AUParameterAddress, AUValue>> writes;
        float lower, upper;  // expected on the filters' scale
    };
    const Case cases[] = {
        {"defaults", {}, std::sqrt(0.33f), std::sqrt(0.66f)},
        {"lower set while the upper is 0", {{kFrequencySplitHP, 0.f}, {kFrequencySplitLP, 0.5f}}, 0.f, 0.f},
        {"upper raised after the lower", {{kFrequencySplitHP, 0.f}, {kFrequencySplitLP, 0.5f}, {kFrequencySplitHP, 0.8f}},
         std::sqrt(0.5f), std::sqrt(0.8f)},
        {"negative lower", {{kFrequencySplitLP, -0.2f}}, 0.f, std::sqrt(0.66f)},
        {"upper above 1", {{kFrequencySplitHP, 1.5f}}, std::sqrt(0.33f), 1.f},
        {"lower above the upper", {{kFrequencySplitLP, 0.9f}}, std::sqrt(0.66f), std::sqrt(0.66f)},
        {"both moved below the old lower", {{kFrequencySplitHP, 0.04f}, {kFrequencySplitLP, 0.01f}}, 0.1f, 0.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto kernel = makeKernel();
        {
            platform::ScopedConsoleCapture quiet;
            for (auto [address, value] : c.writes)
                kernel->setParameter(address, value);
        }
        run(*kernel, std::vector<float>(64), std::vector<float>(64), kBlock);  // applied at the next slice
        const BandSplitFilter3& bands = kernel->bandSplitter();
        EXPECT_FLOAT_EQ(bands.lowPass(0).getCutoff(), c.lower);
        EXPECT_FLOAT_EQ(bands.lowPass(1).getCutoff(), c.lower);
        EXPECT_FLOAT_EQ(bands.highPass(0).getCutoff(), c.upper);
        EXPECT_FLOAT_EQ(bands.highPass(1).getCutoff(), c.upper);

        kernel->reset();  // keeps the split points
        EXPECT_FLOAT_EQ(kernel->bandSplitter().lowPass(0).getCutoff(), c.lower);
        EXPECT_FLOAT_EQ(kernel->bandSplitter().highPass(1).getCutoff(), c.upper);
    }
}

// Full feedback makes the tail last and full wet removes the dry path, so anything left in the
// filters or delay lines would be heard. The silence must be exact, not just very quiet.
TEST_F(FlangerKernelTest, ResetClearsEveryTail)
{
    auto kernel = makeKernel();
    {
        platform::ScopedConsoleCapture quiet;
        kernel->setParameter(kChorusFeedback, 1.f);
        kernel->setParameter(kChorusDryWet, 1.f);
    }
    run(*kernel, left, right, kBlock);
    kernel->reset();
    const std::vector<float> silence(4800, 0.f);
    const KernelOutput out = run(*kernel, silence, silence, kBlock);
    EXPECT_EQ(out.left, silence);
    EXPECT_EQ(out.right, silence);
}

// The random drift and the shaped sweep included: a reset kernel renders what a fresh one does.
TEST_F(FlangerKernelTest, AResetKernelSoundsAsAFreshOne)
{
    // The pairs cover some drift, strong drift, and full drift together with a shaped sweep,
    // because the random and sweep states must return to their starting points as well as the
    // audio buffers.
    const struct {
        float randomness, shape;
    } cases[] = {{0.33f, 0.f}, {0.7f, 0.f}, {1.f, 0.6f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "randomness " << c.randomness << ", shape " << c.shape);
        auto configure = [&](Kernel& kernel) {
            setQuietly(kernel, kChorusLFORandom, c.randomness);
            setQuietly(kernel, kChorusLFOType, c.shape);
            setQuietly(kernel, kChorusLFOFrequency, 0.8f);
        };
        auto fresh = makeKernel();
        configure(*fresh);
        const KernelOutput expected = run(*fresh, left, right, kBlock);

        auto used = makeKernel();
        configure(*used);
        // Swapped channels and a block size of 96 leave this kernel in a state unlike the fresh
        // one. The settings are not written again after the reset, so the match also requires
        // reset to keep them.
        run(*used, right, left, 96);
        used->reset();
        const KernelOutput out = run(*used, left, right, kBlock);
        EXPECT_EQ(out.left, expected.left);
        EXPECT_EQ(out.right, expected.right);
    }
}

TEST_F(FlangerKernelTest, KnobChangesGlideWithoutSteps)
{
    // A jump of the output gain from 1 to 0 reaches 0 over a short glide, not at once.
    auto kernel = makeKernel();
    // A constant input means that any step between output samples comes from the kernel and not
    // from the signal. The first render lets the start-up settle before the gain is changed.
    const std::vector<float> ones(2048, 0.5f);
    run(*kernel, ones, ones, kBlock);
    {
        platform::ScopedConsoleCapture quiet;
        kernel->setParameter(kVolumeOut, 0.f);
        kernel->setParameter(kChorusDryWet, 1.f);
    }
    const KernelOutput out = run(*kernel, ones, ones, kBlock);
    float largestStep = 0.f;
    for (std::size_t i = 1; i < out.left.size(); ++i)
        largestStep = std::max(largestStep, std::fabs(out.left[i] - out.left[i - 1]));
    EXPECT_LT(largestStep, 0.05f);
    // Exactly 0 at the end shows that the glide reaches its target within the 2048 frames instead
    // of only approaching it.
    EXPECT_EQ(out.left.back(), 0.f);
}

namespace {

// The signal path at the parameter tree's defaults written out from its per-sample
// formulas in double precision, sharing no code with the kernel: the two band-split
// sections, then the swept delay line with feedback on the middle band, then the mix.
struct SectionReference {
    double cf, cq, booster = 1.65, band = 0, low = 0;
    explicit SectionReference(float knob)
    {
        // The filters' cutoff scale: the knob's square root on a ten-octave curve.
        const double t = std::trunc(double(std::sqrt(knob) * 4096.f)) / 4096.0;
        // Worked example for knob 0.66: the root 0.8124 is cut to 3327/4096 = 0.8123, and 0.8123 *
        // 2^-1.877 gives cf of about 0.221. The floor matters at knob 0, where cf would be 0 and
        // band and low would never move.
        cf = std::max(t * std::exp2(10.0 * t - 10.0), 0.0012);
        cq = 0.8 / (2.0 - cf);
    }
    // Returns the high-pass output; `lowOut` receives the low-pass one.
    double step(double x, double& lowOut)
    {
        // The order is part of the filter: low uses the old band, high uses the new low and the
        // old band, and band then takes the new high. For a constant x the state settles at band 0
        // and low 0.5x, so the low output is 0.5 * 1.65 = 0.825x and the high output 0.
        const double l = low + cf * band;
        const double h = 0.5 * x - l - cq * band;
        band = cf * h + band;
        low = l;
        lowOut = l * booster;
        return h * booster;
    }
};

struct SweptDelayReference {
    // Module defaults: 0.2 ms minimum delay, 2 ms depth, 0.1 Hz, feedback 0.8, wet 0.5, dry 1.
    std::vector<double> line = std::vector<double>(2048, 0.0);
    int write = 0;
    std::uint64_t phase;  // a cycle is 2^64: the LFO runs at its exact rate
    // At 0.1 Hz a cycle lasts 480000 samples, so the 24000 frames cover a twentieth of it.
    // Unsigned overflow wraps the phase at the end of a cycle.
    std::uint64_t increment = std::uint64_t(double(0.1f) / 48000.0 * 18446744073709551616.0);
    std::int64_t depth = std::int64_t(double(0.002f) * 32 * 48000);
    // Positions are samples times 65536. Here base is 9.6 samples of delay, 48 for the depth and 2
    // extra, about 59.6 in all; the sine swings it by 48 either way, so the sweep runs from about
    // 11.6 to 107.6 samples.
    std::int64_t base = std::int64_t(double(float(0.2 / 1000.0)) * 65536 * 48000) + depth * 1024 + 131072;
    std::int64_t rampFrom = 0;
    int ramp = 0;  // the first 1024 samples glide from position 0 to the sweep
    int table[4097];

    // A quarter turn becomes 2^30, then 2^62 after the shift, which is table index 1024, the peak
    // of the sine. The 32-bit conversion requires turns to be at least 0 and below 1.
    explicit SweptDelayReference(double turns) : phase(std::uint64_t(std::uint32_t(turns * 4096.0 * 1048576.0)) << 32)
    {
        // Entry 4096 repeats the start of the cycle, so that position() can read table[i + 1] when
        // i is 4095.
        for (int i = 0; i <= 4096; ++i)
            table[i] = int(65536 * std::sin(2 * std::numbers::pi * i / 4096));
    }
    std::int64_t position() const
    {
        const auto turn = std::uint32_t(phase >> 32);
        // The top 12 bits of the turn pick the table entry. The lower 20 are reduced to 14 bits of
        // fraction, matching the shift by 14 in the interpolation.
        const std::uint32_t i = turn >> 20;
        const std::int64_t fraction = (turn & 0xFFFFF) >> 6;
        const std::int64_t s = table[i] + (((table[i + 1] - table[i]) * fraction) >> 14);
        return base + ((depth * s) >> 6);
    }
    double step(double x)
    {
        std::int64_t p = position();
        if (ramp < 1024) {
            // At ramp 0 the position is 0, at 512 it is half the sweep position, and from 1024 on
            // the sweep is used as it is.
            p = (rampFrom * (1024 - ramp) + p * ramp) >> 10;
            ++ramp;
        }
        const int whole = int(p >> 16);
        const double fraction = double(p & 0xFFFF) / 65536.0;
        // Reading comes before writing, so a whole delay of 1 finds the previous sample. Adding
        // 2048 keeps the index from going negative when write is smaller than the delay.
        const double newer = line[std::size_t((write - whole + 2048) % 2048)];
        const double older = line[std::size_t((write - whole - 1 + 2048) % 2048)];
        const double w = newer + (older - newer) * fraction;
        // The line stores the input plus 0.8 of the delayed sample, while the output takes 0.5 of
        // it, so feedback strength and wet level stay independent.
        line[std::size_t(write)] = x + 0.8 * w;
        write = (write + 1) % 2048;
        phase += increment;
        return x + 0.5 * w;
    }
};

} // namespace

TEST_F(FlangerKernelTest, DefaultsMatchTheSignalPathWrittenOut)
{
    auto kernel = makeKernel();
    const KernelOutput out = run(*kernel, left, right, kBlock);

    const std::vector<float>* inputs[2] = {&left, &right};
    const std::vector<float>* outputs[2] = {&out.left, &out.right};
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c == 0 ? "left" : "right");
        // Filters and delay are built anew for each channel, so the reference has no crosstalk
        // between left and right.
        SectionReference high(0.66f), low(0.33f);
        SweptDelayReference middle(c == 0 ? 0.0 : 0.25);  // the right sweep a quarter turn ahead
        double worst = 0, flanged = 0;
        for (std::size_t i = 0; i < kFrames; ++i) {
            const double x = (*inputs[c])[i];
            double ignored, lowBand;
            const double highBand = high.step(x, ignored);
            // The low section is fed what the high band left over, and the middle band is the
            // remainder after both. The three bands therefore add up to x, and any difference in
            // wet comes from the delay alone.
            low.step(x - highBand, lowBand);
            const double middleBand = x - highBand - lowBand;
            const double wet = lowBand + middle.step(middleBand) + highBand;
            const double expected = 0.5 * wet + 0.5 * x;
            worst = std::max(worst, std::fabs((*outputs[c])[i] - expected));
            flanged = std::max(flanged, std::fabs(expected - x));
        }
        // The kernel's output is float and the reference is double, so the match is held to a
        // tolerance rather than to equality.
        EXPECT_LT(worst, 1e-5);
        EXPECT_GT(flanged, 0.05);  // the effect is heard
    }
}

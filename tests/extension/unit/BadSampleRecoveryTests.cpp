#include "tests/extension/unit/UnitTestSupport.h"

#include "tests/support/AllocationCounter.h"

#include <cmath>
#include <limits>
#include <numbers>

using namespace unit_test;

namespace {

constexpr double kRate = 48000.0;
constexpr AUAudioFrameCount kBlock = 512;
// The sine runs this long before the burst, so every glide has settled.
constexpr std::size_t kBurstStart = 24 * kBlock + 100;
constexpr std::size_t kLongestBurst = 10;
constexpr std::size_t kRecovery = std::size_t(0.050 * kRate);
constexpr std::size_t kWindow = std::size_t(0.020 * kRate);
constexpr std::size_t kTotal = kBurstStart + kLongestBurst + kRecovery + kWindow + 2 * kBlock;

struct BadSample {
    const char* name;
    float value;
    std::size_t length;  // samples in a row
};

// Samples a host may pass now and then. The largest float and 1e30 are finite, yet
// no real signal comes near them: in the filters and the feedback they would stay
// for long, and for the limiter they are a peak that turns the sound down for as
// long as its decay takes.
const BadSample kBadSamples[] = {
    {"NaN", std::numeric_limits<float>::quiet_NaN(), kLongestBurst},
    {"positive infinity", std::numeric_limits<float>::infinity(), kLongestBurst},
    {"negative infinity", -std::numeric_limits<float>::infinity(), kLongestBurst},
    {"one largest float", std::numeric_limits<float>::max(), 1},
    {"ten largest floats", std::numeric_limits<float>::max(), kLongestBurst},
    {"one most negative float", -std::numeric_limits<float>::max(), 1},
    {"ten of 1e30", 1e30f, kLongestBurst},
    {"one 1e30", 1e30f, 1},
};

// The unit rendered in host-sized blocks over a whole input signal.
struct BadSampleRecovery : UnitFixture {
    std::size_t allocations = 0;  // by the render calls

    std::vector<float> renderThrough(const std::vector<float>& input, bool limiter) {
        unit->setParameter(kFinalLimiter, limiter ? 1.0f : 0.0f);
        EXPECT_TRUE(unit->allocateRenderResources());
        AURenderBlock block = unit->renderBlock();
        StereoBuffers buffers(kBlock);
        AudioTimeStamp time{};
        std::vector<float> output;
        for (std::size_t start = 0; start + kBlock <= input.size(); start += kBlock) {
            std::copy_n(input.begin() + std::ptrdiff_t(start), kBlock, buffers.inLeft.begin());
            std::copy_n(input.begin() + std::ptrdiff_t(start), kBlock, buffers.inRight.begin());
            AudioUnitRenderActionFlags flags = 0;
            {
                test_support::AllocationCounter counter;
                EXPECT_EQ(block(&flags, &time, kBlock, 0, buffers.out(kBlock), &buffers.pull), noErr);
                allocations += counter.count();
            }
            time.mSampleTime += kBlock;
            output.insert(output.end(), buffers.outLeft.begin(), buffers.outLeft.end());
        }
        block = nullptr;
        unit->deallocateRenderResources();
        settle();
        return output;
    }
};

double rms(const std::vector<float>& samples, std::size_t from, std::size_t count) {
    double sum = 0.0;
    for (std::size_t i = from; i < from + count; ++i)
        sum += double(samples[i]) * double(samples[i]);
    return std::sqrt(sum / double(count));
}

} // namespace

// A short burst of bad samples costs the sound for a moment, never for good: 50 ms
// after the last one the output is finite and back at the level it has without the
// burst, with the output limiter on and off, without a reset, and the render calls
// allocate nothing.
TEST_F(BadSampleRecovery, TheOutputRecoversWithinFiftyMillisecondsOfABurstOfBadSamples) {
    std::vector<float> input(kTotal);
    for (std::size_t i = 0; i < kTotal; ++i)
        input[i] = 0.5f * float(std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / kRate));
    const std::vector<float> clean[] = {renderThrough(input, false), renderThrough(input, true)};
    for (const BadSample& bad : kBadSamples) {
        std::vector<float> burst = input;
        std::fill_n(burst.begin() + std::ptrdiff_t(kBurstStart), bad.length, bad.value);
        for (const bool limiter : {true, false}) {
            SCOPED_TRACE(std::string(bad.name) + (limiter ? ", limiter on" : ", limiter off"));
            const std::vector<float> output = renderThrough(burst, limiter);
            const std::size_t recovered = kBurstStart + bad.length + kRecovery;
            std::size_t nonFinite = 0;
            for (std::size_t i = recovered; i < output.size(); ++i)
                nonFinite += std::isfinite(output[i]) ? 0 : 1;
            EXPECT_EQ(nonFinite, 0u) << "samples not finite from 50 ms after the burst on";
            const double expected = rms(clean[limiter], recovered, kWindow);
            const double after = rms(output, recovered, kWindow);
            ASSERT_GT(expected, 0.1);
            EXPECT_NEAR(after / expected, 1.0, 0.03) << "level without the burst " << expected << ", 50 ms after it "
                                                     << after;
            EXPECT_EQ(allocations, 0u);
        }
    }
}

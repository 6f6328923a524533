/*
 * Runs one test over five frame-based processors: each is built small, streamed, enlarged, then
 * streamed again while heap allocations are counted. The helpers working and stream hide the
 * differences in setup and in the process call, so the test body is the same for all five.
 */
#include "audio/analysis/ChromaticFilter.h"
#include "audio/analysis/ChromaticPitch.h"
#include "audio/analysis/CrossModulator.h"
#include "audio/analysis/PitchShifter.h"
#include "audio/analysis/WaveletBands.h"

#include "tests/audio/analysis/AnalysisSignals.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <type_traits>
#include <vector>

using namespace analysis_signals;

namespace {

// Each processor in a state that does real work per frame.
template <typename Processor>
std::unique_ptr<Processor> working(int size)
{
    auto p = std::make_unique<Processor>(size, 2, 48000.0f);
    // Resolved at compile time, so processors without setMode or setShift still compile here.
    if constexpr (std::is_same_v<Processor, SPECTRO::ChromaticPitch>)
        p->setMode(0);
    if constexpr (std::is_same_v<Processor, SPECTRO::PitchShifter>)
        p->setShift(1.5f);
    return p;
}

// In place; the cross modulator takes the block as both signals.
template <typename Processor>
void stream(Processor& p, float* samples, int count)
{
    if constexpr (std::is_same_v<Processor, SPECTRO::CrossModulator>)
        p.process(samples, samples, count);
    else
        p.process(samples, count);
}

template <typename Processor>
class SpectralStreaming : public ::testing::Test {};

using Processors = ::testing::Types<SPECTRO::ChromaticFilter, SPECTRO::ChromaticPitch,
                                    SPECTRO::PitchShifter, SPECTRO::CrossModulator,
                                    SPECTRO::SuperSpectro>;
TYPED_TEST_SUITE(SpectralStreaming, Processors);

} // namespace

// Growing the frame after construction resizes every array the frames use
// (asan watches the overruns); streaming then allocates nothing.
TYPED_TEST(SpectralStreaming, GrowsWithTheFrameAndStreamsWithoutAllocating)
{
    // Streaming at the small size first means the resize meets a processor already in use, not a
    // fresh one.
    auto p = working<TypeParam>(256);
    std::vector<float> warmup = sine(4096, 700.0, 0.5);
    stream(*p, warmup.data(), static_cast<int>(warmup.size()));

    ASSERT_TRUE(p->setSize(2048));
    ASSERT_TRUE(p->setOverlap(4));
    std::vector<float> samples = sine(16384, 700.0, 0.5) + sine(16384, 3000.0, 0.25);
    // Counting starts after the resize and the signal's own allocations, so just the streaming
    // loop is measured.
    test_support::AllocationCounter allocations;
    // 512 samples are one hop of the new frame, 2048 / 4.
    for (std::size_t at = 0; at < samples.size(); at += 512)
        stream(*p, samples.data() + at, 512);
    EXPECT_EQ(allocations.count(), 0u);
    double energy = 0.0;
    for (const float s : samples) {
        ASSERT_TRUE(std::isfinite(s));
        energy += static_cast<double>(s) * s;
    }
    // Silence would pass both the finite check and the allocation count.
    EXPECT_GT(energy, 0.0);
}

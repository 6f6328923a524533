#include "audio/analysis/PitchShifter.h"

#include "tests/audio/analysis/AnalysisSignals.h"

#include <gtest/gtest.h>

#include <vector>

using namespace analysis_signals;

namespace {

// Keeps the factor each analysed frame used.
class GlideProbe : public SPECTRO::PitchShifter {
public:
    using PitchShifter::PitchShifter;
    void shiftPitch() override
    {
        PitchShifter::shiftPitch();
        used.push_back(glide.getCurrent());
    }
    std::vector<float> used;
};

} // namespace

TEST(PitchShifter, AtFactor1TheSamplesPassUntouchedWithoutDelay)
{
    SPECTRO::PitchShifter shifter(1024, 4, 48000.0f);
    EXPECT_EQ(shifter.getShift(), 1.0f);
    EXPECT_EQ(shifter.getMaxFreq(), 24000.0f);
    const std::vector<float> input = sine(8192, 440.0, 0.7);
    std::vector<float> output = input;
    shifter.process(output.data(), static_cast<int>(output.size()));
    EXPECT_EQ(output, input);
}

TEST(PitchShifter, TheGlideReachesTheFactorOnThe12thAnalysedFrame)
{
    GlideProbe shifter(256, 4, 48000.0f);
    shifter.setShift(2.0f);
    std::vector<float> samples = sine(256 + 20 * 64, 1000.0, 0.5);
    shifter.process(samples.data(), static_cast<int>(samples.size()));
    ASSERT_GE(shifter.used.size(), 14u);
    for (int k = 1; k <= 12; ++k)
        EXPECT_NEAR(shifter.used[k - 1], 1.0f + static_cast<float>(k) / 12.0f, 1e-5f) << k;
    EXPECT_EQ(shifter.used[12], 2.0f);
}

TEST(PitchShifter, Factor2DoublesASinesFrequency)
{
    const int size = 2048;
    SPECTRO::PitchShifter shifter(size, 4, 48000.0f);
    shifter.setShift(2.0f);
    std::vector<float> output = sine(24 * size, 1000.0, 0.5);
    shifter.process(output.data(), static_cast<int>(output.size()));
    const std::size_t from = 8 * size, span = 12 * size; // the glide has long ended
    EXPECT_NEAR(peakFrequency(output, from, span, 4000.0), 2000.0, 10.0);
    EXPECT_GT(amplitudeAt(output, from, span, 2000.0), 0.25);
}

TEST(PitchShifter, PartialsAboveMaxFreqAreSilent)
{
    const int size = 2048;
    SPECTRO::PitchShifter shifter(size, 4, 48000.0f);
    shifter.setShift(2.0f);
    std::vector<float> output = sine(24 * size, 15000.0, 0.5); // 30 kHz once doubled
    shifter.process(output.data(), static_cast<int>(output.size()));
    EXPECT_LT(rms(output, 8 * size, 12 * size), 1e-4);
}

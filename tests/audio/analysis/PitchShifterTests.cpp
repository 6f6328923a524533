#include "audio/analysis/PitchShifter.h"

#include "tests/audio/analysis/AnalysisSignals.h"
#include "tests/audio/analysis/MovedSine.h"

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

namespace {

// A shifter whose glide starts at the factor, so that every frame is moved by it.
class ShifterAtFactor : public SPECTRO::PitchShifter {
public:
    ShifterAtFactor(int size, float factor, float rate)
        : PitchShifter(size, 4, rate)
    {
        setShift(factor);
        glide.setInitialValue(factor);
    }
};

} // namespace

TEST(PitchShifter, AFactorFromTheFirstFrameMovesASineToItsPitch)
{
    for (const float rate : {48000.0f, 96000.0f}) {
        for (const float factor : {0.5f, 1.5f, 2.0f}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, factor " << factor);
            ShifterAtFactor shifter(rate > 48000.0f ? 4096 : 2048, factor, rate);
            std::vector<float> x = analysis_signals::sine(12 * 4096, 440.0, 0.5, 0.0, rate);
            shifter.process(x.data(), static_cast<int>(x.size()));
            const std::size_t from = 4 * 4096, span = x.size() - from;
            const double measured = analysis_signals::interpolatedPeakFrequency(x, from, span, 100.0, 2000.0, rate);
            EXPECT_NEAR(analysis_signals::cents(measured, 440.0 * factor), 0.0, 3.0) << measured << " Hz";
        }
    }
}

// A moved sine comes out as one sine, without sidebands rate / hop apart from
// bins that each run a phase of their own, and at its level.
TEST(PitchShifter, AMovedSineComesOutAsOneSine)
{
    for (const moved_sine::Case& c : moved_sine::cases()) {
        SCOPED_TRACE(moved_sine::describe(c));
        SPECTRO::PitchShifter shifter(c.size, c.overlap, c.rate);
        shifter.setShift(static_cast<float>(c.factor));
        std::vector<float> x = moved_sine::input(c);
        shifter.process(x.data(), static_cast<int>(x.size()));
        moved_sine::expectOneSine(x, c);
    }
}

// A sine moved by a whole number of bins and a fraction keeps its level: the frames of
// a partial moved by less than its frequency change add up weaker by the analysis
// window's transform at that fraction (1.4 dB at half a bin), which the move makes up.
TEST(PitchShifter, AMoveByAFractionOfABinKeepsTheSinesLevel)
{
    const int size = 2048;
    const float rate = 48000.0f;
    const double binHz = rate / size, from = 20 * binHz;  // a sine in the middle of a bin
    for (const double bins : {10.5, 10.25, 9.6, -6.5}) {
        SCOPED_TRACE(testing::Message() << "moved by " << bins << " bins");
        const double to = from + bins * binHz;
        ShifterAtFactor shifter(size, static_cast<float>(to / from), rate);
        std::vector<float> x = analysis_signals::sine(24 * size, from, 0.5, 0.0, rate);
        shifter.process(x.data(), static_cast<int>(x.size()));
        const std::size_t start = 4 * size, span = x.size() - start;
        const double level = 20.0 * std::log10(analysis_signals::amplitudeAt(x, start, span, to, rate) / 0.5);
        EXPECT_NEAR(level, 0.0, 0.2);
    }
}

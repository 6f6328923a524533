#include "audio/analysis/CrossModulator.h"

#include "tests/audio/analysis/AnalysisSignals.h"

#include <gtest/gtest.h>

#include <vector>

using namespace analysis_signals;

namespace {

// Keeps the frames on which the note sums were refreshed.
class RefreshProbe : public SPECTRO::CrossModulator {
public:
    using CrossModulator::CrossModulator;
    void onBufferReady() override
    {
        CrossModulator::onBufferReady();
        ++frames;
    }
    void createChromaticBands() override
    {
        CrossModulator::createChromaticBands();
        refreshed.push_back(frames);
    }
    int frames = 0;
    std::vector<int> refreshed;
};

} // namespace

TEST(CrossModulator, StartsAtAmount1OverEveryNote)
{
    SPECTRO::CrossModulator modulator(1024, 2, 48000.0f);
    EXPECT_EQ(modulator.getAmount(), 1.0f);
    EXPECT_EQ(modulator.getRangeLow(), 0);
    EXPECT_EQ(modulator.getRangeHigh(), 128);
}

TEST(CrossModulator, OneSignalIsLeftUntouched)
{
    SPECTRO::CrossModulator modulator(256, 2, 48000.0f);
    const std::vector<float> input = sine(4096, 440.0, 0.5);
    std::vector<float> samples = input;
    modulator.process(samples.data(), static_cast<int>(samples.size()));
    EXPECT_EQ(samples, input);
}

TEST(CrossModulator, ASilentFirstSignalSilencesTheSecond)
{
    SPECTRO::CrossModulator modulator(1024, 2, 48000.0f);
    std::vector<float> first(16384, 0.0f);
    std::vector<float> second = sine(first.size(), 1000.0, 0.8);
    modulator.process(first.data(), second.data(), static_cast<int>(second.size()));
    for (const float s : second)
        ASSERT_EQ(s, 0.0f);
}

TEST(CrossModulator, ABinCentredFirstSineImposesTheAmountOnTheSecondWhateverItsPhase)
{
    const int size = 1024;
    const double hz = 20.0 * 48000.0 / size; // bin 20: a multiple of the overlap
    const float amount = 0.8f;
    for (const double phase : {0.0, 1.0, 2.5}) {
        SPECTRO::CrossModulator modulator(size, 2, 48000.0f);
        modulator.setAmount(amount);
        std::vector<float> first = sine(24 * size, hz, 1.0, phase);
        std::vector<float> second = sine(first.size(), hz, 0.5, 0.3);
        modulator.process(first.data(), second.data(), static_cast<int>(second.size()));
        // Steady once the first full frame has been summed (frame 8): every
        // stretch of a frame holds the same sine.
        for (std::size_t from = 10 * size; from + size <= second.size(); from += size) {
            ASSERT_NEAR(decibels(amplitudeAt(second, from, size, hz) / (0.5 * amount)), 0.0, 1.0)
                << "phase " << phase << " at " << from;
            ASSERT_NEAR(decibels(rms(second, from, size) * std::sqrt(2.0) / (0.5 * amount)), 0.0, 1.0)
                << "phase " << phase << " at " << from;
        }
    }
}

TEST(CrossModulator, TonesOutsideTheRangeWeighNothing)
{
    const int size = 1024;
    const double hz = 20.0 * 48000.0 / size; // 937.5 Hz: note 82
    SPECTRO::CrossModulator modulator(size, 2, 48000.0f);
    modulator.setRange(0, 80);
    std::vector<float> first = sine(16 * size, hz, 1.0);
    std::vector<float> second = sine(first.size(), hz, 0.5);
    modulator.process(first.data(), second.data(), static_cast<int>(second.size()));
    EXPECT_LT(rms(second, 4 * size, 12 * size), 1e-6);
}

TEST(CrossModulator, NoteSumsAreRefreshedEvery8thFrame)
{
    RefreshProbe modulator(256, 2, 48000.0f);
    std::vector<float> first = sine(20 * 128, 1000.0, 0.5);
    std::vector<float> second = first;
    modulator.process(first.data(), second.data(), static_cast<int>(second.size()));
    EXPECT_EQ(modulator.frames, 20);
    EXPECT_EQ(modulator.refreshed, (std::vector<int>{0, 8, 16}));
}

// The first signal's spectrum, weighted by its note energy, shapes the second: a
// 440 Hz sine cross-modulated with a 440 Hz sine stays a 440 Hz sine, at the
// second's level times the first's, while a tone the first does not hold is shut.
// (A product of the two frames' bins, as complex numbers or part by part, puts a
// partial's neighbouring bins in phase: the tone splits into sidebands rate / hop
// apart and nothing is left at 440 Hz.)
TEST(CrossModulator, ASineShapedByItselfKeepsItsPitchAndLevel)
{
    for (const int size : {1024, 2048}) {
        for (const int overlap : {2, 4}) {
            SCOPED_TRACE(testing::Message() << "N " << size << ", overlap " << overlap);
            SPECTRO::CrossModulator modulator(size, overlap, 48000.0f);
            std::vector<float> first = sine(48000, 440.0, 0.5);
            std::vector<float> second = sine(first.size(), 440.0, 0.5, 1.0) + sine(first.size(), 1318.5, 0.5);
            modulator.process(first.data(), second.data(), static_cast<int>(second.size()));
            const std::size_t from = 12000, span = second.size() - from;
            EXPECT_NEAR(cents(interpolatedPeakFrequency(second, from, span, 50.0, 4000.0), 440.0), 0.0, 1.0);
            EXPECT_NEAR(decibels(amplitudeAt(second, from, span, 440.0) / (0.5 * 0.5)), 0.0, 1.0);
            EXPECT_LT(decibels(amplitudeAt(second, from, span, 1318.5) / 0.5), -20.0);
        }
    }
}

/*
 * Checks a bank of Gaussian bands laid over the spectrum: its scales and bin ranges, the shape of
 * one band, the overlap-add output, and the level of sines streamed through it. A scale s puts a
 * band's centre at bin size / s, so small scales are high frequencies. The expected level comes
 * from bankWeight, which rebuilds the bank from its definition instead of asking the class.
 */
#include "audio/analysis/WaveletBands.h"

#include "tests/audio/analysis/AnalysisSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace analysis_signals;

namespace {

// Opens the accumulator to the test, so that doOutput can be checked on known contents without
// running a frame.
class Exposed : public SPECTRO::SuperSpectro {
public:
    using SuperSpectro::SuperSpectro;
    float* accumulatorBuffer() { return accumulator.getBuffer(); }
};

// The bank's summed weight at (fractional) bin k, from the definition: scales
// from rate / 880 (at least 2) to rate / 110 in count - 1 geometric steps, each
// a Gaussian around bin size / s over bins 0.9 size / s to 1.1 size / s.
double bankWeight(double k, double rate, int size)
{
    const double sMax = rate / 110.0;
    const double sMin = std::max(rate / 880.0, 2.0);
    const int count = static_cast<int>(sMax - sMin) + 1;
    const double ratio = std::pow(sMax / sMin, 1.0 / (sMax - sMin));
    // The range test works on whole bins, while the Gaussian below is taken at the fractional k.
    // For 440 Hz at size 4096, k is 37.55 and the bin tested is 38.
    const double bin = std::round(k);
    double sum = 0.0;
    double s = sMin;
    for (int b = 0; b < count && s <= sMax; ++b, s *= ratio) {
        // The upper end is exclusive: the smallest scale, 54.55 at 48 kHz and size 4096, covers
        // floor(67.58) = 67 up to but not including floor(82.6) = 82.
        if (bin < std::floor(0.9 * size / s) || bin >= std::floor(1.1 * size / s))
            continue;
        const double sx = 10.0 * s / size;
        // Zero where k = size / s, the band's centre.
        const double a = 2.0 * std::numbers::pi * (k * sx - 10.0);
        sum += std::sqrt(sx) * std::pow(4.0 * std::numbers::pi, 0.25) * std::exp(-0.5 * a * a);
    }
    return sum;
}

} // namespace

TEST(SuperSpectro, BankOfBands)
{
    SPECTRO::SuperSpectro bank(4096, 4, 48000.0f);
    const auto scales = bank.getBank();
    EXPECT_NEAR(scales.sMin, 48000.0 / 880.0, 1e-4);
    EXPECT_NEAR(scales.sMax, 48000.0 / 110.0, 1e-3);
    EXPECT_EQ(scales.count, 382);
    EXPECT_NEAR(scales.ratio, 1.00546, 1e-5);
    EXPECT_EQ(bank.getBandCount(), 382);
    const auto first = SPECTRO::SuperSpectro::binsOf(scales.sMin, 4096);
    EXPECT_EQ(first.low, 67);
    EXPECT_EQ(first.high, 82); // bins 67 to 81

    // Below 1760 Hz the smallest scale is held at 2.
    SPECTRO::SuperSpectro slow(4096, 4, 1000.0f);
    // 1000 / 880 is 1.14, which would put the first band's centre above the Nyquist bin size / 2.
    EXPECT_EQ(slow.getBank().sMin, 2.0f);
    EXPECT_EQ(slow.getBandCount(), slow.getBank().count);
}

TEST(SuperSpectro, WaveletPeaksAtTheBandCentreAndHalvesAtItsWidth)
{
    SPECTRO::SuperSpectro bank(4096, 4, 48000.0f);
    const float x = 1.0f / 50.0f;
    const double peak = std::sqrt(10.0 * x) * std::pow(4.0 * std::numbers::pi, 0.25);
    EXPECT_NEAR(bank.wavelet(50.0f, x, 10.0f), peak, peak * 1e-5);
    EXPECT_LT(bank.wavelet(49.0f, x, 10.0f), bank.wavelet(50.0f, x, 10.0f));
    EXPECT_LT(bank.wavelet(51.0f, x, 10.0f), bank.wavelet(50.0f, x, 10.0f));
    // Half height where a^2 = 2 ln 2, a = 2 pi k 10 x - 2 pi 10.
    const double a = std::sqrt(2.0 * std::numbers::ln2);
    // The half-height points lie 1.1774 / (2 pi * 0.2) = 0.94 bins either side of bin 50.
    for (const double side : {-1.0, 1.0}) {
        const double k = (side * a + 2.0 * std::numbers::pi * 10.0) / (2.0 * std::numbers::pi * 10.0 * x);
        EXPECT_NEAR(bank.wavelet(static_cast<float>(k), x, 10.0f), peak / 2.0, peak * 1e-4) << side;
    }
}

TEST(SuperSpectro, DoOutputAdds)
{
    Exposed bank(64, 4, 48000.0f);
    std::fill(bank.accumulatorBuffer(), bank.accumulatorBuffer() + 64, 2.0f);
    std::vector<float> destination(16, 1.0f); // one hop
    bank.doOutput(destination.data());
    // 1 + 2: overwriting the destination would leave 2.
    EXPECT_EQ(destination, std::vector<float>(16, 3.0f));
}

TEST(SuperSpectro, PassesASineInTheBankWeightedAndDropsOneOutside)
{
    const int size = 4096;
    const double fpb = 48000.0 / size;
    const std::size_t length = 12 * size, from = 3 * size, span = size;

    SPECTRO::SuperSpectro bank(size, 4, 48000.0f);
    std::vector<float> output = sine(length, 440.0, 0.25);
    bank.process(output.data(), static_cast<int>(output.size()));
    const double expected = 0.25 * bankWeight(440.0 / fpb, 48000.0, size);
    // Neighbouring bands overlap, so their weights add up to about 7 at 440 Hz. The check also
    // keeps the ratio below from dividing by almost nothing.
    ASSERT_GT(expected, 0.25);
    // Steady: every stretch holds the same level.
    for (std::size_t at = from; at + span <= length; at += span)
        EXPECT_NEAR(decibels(amplitudeAt(output, at, span, 440.0) / expected), 0.0, 1.0) << at;

    // The highest band ends at bin 81, about 949 Hz, so 5000 Hz lies far outside the bank.
    SPECTRO::SuperSpectro other(size, 4, 48000.0f);
    output = sine(length, 5000.0, 0.25);
    other.process(output.data(), static_cast<int>(output.size()));
    // The factor sqrt(2) turns the rms into a sine's amplitude before it is compared with the
    // input's 0.25.
    EXPECT_LT(decibels(rms(output, from, length - from) * std::sqrt(2.0) / 0.25), -60.0);
}

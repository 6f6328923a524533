/*
 * Feeds the crossover a unit impulse, takes the frequency response of the recorded bands and
 * compares it with a double-precision filter model or a known property of the sum. The helpers
 * configure a crossover, record its bands and evaluate one frequency, in that order. The last test
 * turns to split limits, redraw counting and curve output, where later checks rely on state left
 * by earlier ones.
 */
#include "audio/vesk/src/crossover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

namespace dsp_crossover_tests {

constexpr double kPi = std::numbers::pi;
constexpr double kRate = 44100;
using cd = std::complex<double>;

// Cookbook low-pass or high-pass section evaluated at f, in double.
cd section(bool high, double f0, double q, double f)
{
    const double w0 = 2 * kPi * f0 / kRate, alpha = std::sin(w0) / (2 * q), c = std::cos(w0);
    // z is one sample of delay, e^(-jw). The coefficients are not divided by 1 + alpha, because
    // that factor cancels in the quotient.
    const cd z = std::exp(cd(0, -2 * kPi * f / kRate));
    const double k = high ? (1 + c) / 2 : (1 - c) / 2;
    const cd num = high ? k * (1.0 - 2.0 * z + z * z) : k * (1.0 + 2.0 * z + z * z);
    return num / ((1 + alpha) - 2 * c * z + (1 - alpha) * z * z);
}

// Impulse responses of every band of channel 0 (and their sum).
std::vector<std::vector<double>> band_responses(dsp::crossover& x, int n)
{
    // The extra last row holds the sum, read as h.back(). The crossover must come in with silent
    // filters, and n must outlast their ringing, since the tail is cut off.
    std::vector<std::vector<double>> h(x.get_bands() + 1, std::vector<double>(n));
    float in[dsp::crossover::max_channels] = {};
    for (int i = 0; i < n; ++i) {
        in[0] = i == 0 ? 1.f : 0.f;
        x.process(in);
        for (int b = 0; b < x.get_bands(); ++b) {
            h[b][i] = x.get_value(0, b);
            h.back()[i] += x.get_value(0, b);
        }
    }
    return h;
}

cd dft(const std::vector<double>& h, double f)
{
    cd acc = 0, z = 1;
    // Rotating z by a fixed step lets f be any frequency, not just a multiple of kRate / n.
    const cd step = std::exp(cd(0, -2 * kPi * f / kRate));
    for (double v : h) {
        acc += v * z;
        z *= step;
    }
    return acc;
}

std::unique_ptr<dsp::crossover> make(int bands, int mode, std::initializer_list<float> splits_top_down)
{
    auto x = std::make_unique<dsp::crossover>();
    x->init(2, bands, unsigned(kRate));
    // Splits go in from the highest down, since set_filter holds a split to 0.9 x the one above
    // it. With 4 bands s runs 2, 1, 0; a list longer than bands - 1 would make it negative.
    int s = bands - 2;
    for (float f : splits_top_down)
        x->set_filter(s--, f);
    x->set_mode(mode);
    return x;
}

TEST(DspCrossover, TwoLr4BandsSumFlat)
{
    auto x = make(2, 1, {1000.f});
    const auto h = band_responses(*x, 65536);
    for (double f = 20; f <= 20000; f *= 1.25)
        EXPECT_NEAR(20 * std::log10(std::abs(dft(h.back(), f))), 0.0, 0.001) << f;
}

TEST(DspCrossover, Lr2SumHasANotchAtTheSplit)
{
    auto x = make(2, 0, {2000.f});
    const auto h = band_responses(*x, 32768);
    // At the split, a Q of 0.5 gives -0.5j from the low-pass and +0.5j from the high-pass, which
    // cancel.
    EXPECT_LT(std::abs(dft(h.back(), 2000)), 1e-3);
    EXPECT_NEAR(std::abs(dft(h.back(), 50)), 1.0, 1e-2);
}

TEST(DspCrossover, EveryBandMatchesItsSections)
{
    struct Case {
        int bands, mode;
        std::vector<float> splits;  // bottom up
        std::vector<double> qs;     // per section
    } cases[] = {
        {3, 1, {300.f, 3000.f}, {0.7071068, 0.7071068}},
        {4, 2, {200.f, 1000.f, 5000.f}, {0.54, 1.34, 0.54, 1.34}},
        {4, 0, {150.f, 900.f, 6000.f}, {0.5}},
    };
    for (const auto& c : cases) {
        auto x = std::make_unique<dsp::crossover>();
        x->init(3, c.bands, unsigned(kRate));
        for (int s = c.bands - 2; s >= 0; --s)
            x->set_filter(s, c.splits[s]);
        x->set_mode(c.mode);
        x->set_level(1, 0.5f);
        ASSERT_EQ(x->get_filter_count(), int(c.qs.size()));
        const auto h = band_responses(*x, 32768);
        for (int b = 0; b < c.bands; ++b) {
            for (double f : {40.0, 250.0, 1200.0, 4000.0, 12000.0}) {
                // Only band 1 had its level halved. The lowest band has no high-pass and the
                // highest no low-pass.
                cd expected = b == 1 ? 0.5 : 1.0;
                for (double q : c.qs) {
                    if (b + 1 < c.bands)
                        expected *= section(false, c.splits[b], q, f);
                    if (b >= 1)
                        expected *= section(true, c.splits[b - 1], q, f);
                }
                // The absolute 1e-6 matters deep in a stop band, where the relative part shrinks
                // towards zero.
                EXPECT_NEAR(std::abs(dft(h[b], f) - expected), 0.0, 1e-4 * std::abs(expected) + 1e-6)
                    << "mode " << c.mode << " band " << b << " at " << f;
            }
        }
        // The other channels copy channel 0.
        for (int k = 0; k < x->get_filter_count(); ++k)
            EXPECT_EQ(x->get_lp(2, 0, k).b1, x->get_lp(0, 0, k).b1);
    }
}

TEST(DspCrossover, SplitLimitsAndRedraws)
{
    dsp::crossover x;
    x.init(12, 10, 44100);
    EXPECT_EQ(x.get_channels(), 8);
    EXPECT_EQ(x.get_bands(), 8);

    x.init(2, 4, 44100);
    x.set_mode(1);
    x.set_filter(2, 10000.f);
    x.set_filter(1, 1000.f);
    x.set_filter(0, 100.f);
    EXPECT_FLOAT_EQ(x.set_filter(1, 50.f), 110.f);   // above 1.1 x the split below
    EXPECT_FLOAT_EQ(x.set_filter(0, 5.f), 10.f);     // floor
    // The split above was just raised to 110, so the ceiling is 0.9 x 110 = 99.
    EXPECT_FLOAT_EQ(x.set_filter(0, 500.f), 99.f);   // 0.9 x the split above
    EXPECT_FLOAT_EQ(x.set_filter(2, 90000.f), 20000.f);
    EXPECT_FLOAT_EQ(x.set_filter(2, NAN), 20000.f);

    float data[4];
    // The loop ends only because each refused call lowers the pending count; the extra call after
    // it checks that the count stops at 0.
    while (x.get_redraw_graph() > 0)
        EXPECT_FALSE(x.get_graph(4, 0, data, 4, nullptr, nullptr));
    EXPECT_FALSE(x.get_graph(4, 0, data, 4, nullptr, nullptr));
    EXPECT_EQ(x.get_redraw_graph(), 0);
    x.set_filter(2, 20000.f);  // unchanged: no redraw
    x.set_active(3, true);
    x.set_level(3, 1.f);
    EXPECT_EQ(x.get_redraw_graph(), 0);
    unsigned layers = 0;
    EXPECT_FALSE(x.get_layers(0, 3, layers));
    EXPECT_EQ(layers, 0u);
    EXPECT_TRUE(x.get_layers(0, 0, layers));
    EXPECT_EQ(layers, 5u);
    x.set_active(3, false);
    EXPECT_TRUE(x.get_layers(0, 3, layers));
    EXPECT_EQ(layers, 4u);

    // Drawing without a context still fills the curve: level 1 in the pass band is 0.4.
    ASSERT_TRUE(x.get_graph(0, 0, data, 4, nullptr, nullptr));
    EXPECT_NEAR(data[0], 0.4f, 1e-3);
    // A factor of 256 in level spans one unit of the grid, so 1/256 lies 1 below the 0.4 of level
    // 1.
    EXPECT_FLOAT_EQ(effects::dB_grid(1.f / 256), -0.6f);
}

} // namespace dsp_crossover_tests

/*
 * Tests two lo-fi effects: a bit reducer that rounds samples to a few levels, and a sample-rate
 * reducer that holds a sample over several calls. The bit reducer is checked against hand-computed
 * levels in linear and logarithmic mode, then through its display methods, where changed settings
 * leave a redraw pending until the curves have been fetched. For the sample reducer the inputs are
 * simply the call numbers, so an output shows which call it was taken from.
 */
#include "audio/vesk/src/bitreduction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Counts the calls and draws nothing, so a test can tell whether a curve set its own colour and
// line width.
struct RecordingContext : effects::cairo_iface {
    int colours = 0, widths = 0;
    void set_source_rgba(float, float, float, float) override { ++colours; }
    void set_line_width(float) override { ++widths; }
};

TEST(DspBitreduction, QuantiserTable)
{
    // Linear mode has 2^bits - 1 steps up to full scale, 15 for 4 bits: 0.3 x 15 = 4.5 rounds to 5
    // and leaves as 5/15. morph blends the clean input with that result, and dc scales the two
    // signs in opposite directions before rounding and back afterwards.
    struct Case {
        float bits, morph, dc, aa;
        unsigned mode;
        float in, expected;
    } cases[] = {
        {4, 1, 1, 0, 0, 0.3f, 5.f / 15},     // v = 4.5 rounds away from zero
        {4, 1, 1, 0, 0, -0.3f, -5.f / 15},
        {4, 1, 1, 0, 0, 0.31f, 5.f / 15},
        {1, 1, 1, 0, 0, 0.4f, 0.f},          // one level: 0 or +-1
        {1, 1, 1, 0, 0, 0.6f, 1.f},
        {0, 1, 1, 0, 0, 0.6f, 1.f},          // bits below 1 count as 1
        {40, 0, 1, 0, 0, 0.123f, 0.123f},    // morph 0: clean
        {4, 0.5f, 1, 0, 0, 0.3f, 0.5f * (0.3f + 5.f / 15)},
        {4, 1, 2, 0, 0, 0.1f, 0.5f * 3.f / 15},    // 0.2 -> 3/15, halved again
        {4, 1, 2, 0, 0, -0.4f, 2.f * -3.f / 15},   // -0.2 -> -3/15, doubled again
        {4, 1, 1, 0, 1, 0.f, 0.f},           // logarithmic maps 0 to 0
        {4, 1, 1, 1, 0, 0.3f, 4.5f / 15},    // at the midpoint the transition is half way
        {4, 1, 1, 1, 0, 4.f / 15, 4.f / 15}, // on a level it stays
    };
    for (const auto& c : cases) {
        dsp::bitreduction b;
        b.set_params(c.bits, c.morph, false, c.mode, c.dc, c.aa);
        EXPECT_NEAR(b.process(c.in), c.expected, 1e-6) << c.bits << " " << c.in << " dc " << c.dc << " aa " << c.aa;
    }
}

TEST(DspBitreduction, SmoothTransitionAndLogarithmicLevels)
{
    // Linear, aa 1: between levels 4 and 5 (of 15) the weight is a raised sine.
    dsp::bitreduction lin;
    lin.set_params(4, 1, false, 0, 1, 1);
    // At 4.3 the distance t is 0.3 and the weight w about 0.206, so the output is about 4.206/15
    // instead of the plain 4/15.
    for (double v : {4.1, 4.3, 4.45}) {
        const double t = std::fabs(v - 4.0);  // aa_half is 0
        const double w = 0.5 * (std::sin(t * M_PI - M_PI / 2) + 1);
        EXPECT_NEAR(lin.process(float(v / 15)), (4 + w) / 15, 1e-6) << v;
    }
    // Logarithmic, aa 0: levels exp(k/L - L), L = sqrt(15/2); symmetric in sign.
    dsp::bitreduction lg;
    // Here the rounding is done on the logarithm. For 0.9, L x ln 0.9 + 7.5 is about 7.21, so k is
    // 7 and the level about 0.833. For 0.01 k comes out as -5, so the levels go on below k = 0.
    lg.set_params(4, 1, false, 1, 1, 0);
    const double L = std::sqrt(7.5);
    for (double s : {0.9, 0.2, 0.01}) {
        const double k = std::round(L * std::log(s) + L * L);
        const double level = std::exp(k / L - L);
        EXPECT_NEAR(lg.process(float(s)), level, 1e-5) << s;
        EXPECT_NEAR(lg.process(float(-s)), -level, 1e-5) << s;
    }
    for (float bad : {NAN, INFINITY}) {
        // A bit depth that is not finite rejects the whole call, so the linear mode passed along
        // with it is not taken over either.
        lg.set_params(bad, 1, false, 0, 1, 0);  // refused: stays logarithmic
        EXPECT_NEAR(lg.process(0.9f), lg.waveshape(0.9f), 0);
        EXPECT_TRUE(std::isfinite(lg.process(0.9f)));
    }
}

TEST(DspBitreduction, DisplayLayersAndGridline)
{
    dsp::bitreduction b;
    b.set_params(3, 1, false, 0, 1, 0);
    // Starts at a value that neither answer uses, so both the 5 and the later 0 must have been
    // written by the call.
    unsigned layers = 9;
    EXPECT_TRUE(b.get_layers(0, 5, layers));
    EXPECT_EQ(layers, 5u);
    float data[16];
    RecordingContext ctx;
    EXPECT_FALSE(b.get_graph(2, 0, data, 16, &ctx, nullptr));  // clears the pending redraw
    EXPECT_FALSE(b.get_layers(0, 5, layers));
    EXPECT_EQ(layers, 0u);
    // With 0 as the second argument the layers are reported even though no redraw is pending.
    EXPECT_TRUE(b.get_layers(0, 0, layers));
    EXPECT_EQ(layers, 5u);

    // Curve 1 is the shaped sine and leaves colour and width alone. Curve 0 is the plain sine and
    // sets both at each of the 16 points. One cycle spans the 16 points, so index 4 is the peak,
    // 1.
    ASSERT_TRUE(b.get_graph(1, 0, data, 16, &ctx, nullptr));
    EXPECT_EQ(ctx.colours, 0);
    EXPECT_FLOAT_EQ(data[4], b.waveshape(1.f));  // a quarter cycle
    ASSERT_TRUE(b.get_graph(0, 0, data, 16, &ctx, nullptr));
    EXPECT_EQ(ctx.colours, 16);
    EXPECT_EQ(ctx.widths, 16);
    EXPECT_FLOAT_EQ(data[4], 1.f);
    EXPECT_TRUE(b.get_graph(0, 0, data, 16, nullptr, nullptr));

    float pos = 3;
    bool vertical = true;
    const char* legend = "kept";
    // The one gridline lies at 0 and is horizontal. Position and direction are overwritten, while
    // the legend keeps what the caller put there.
    EXPECT_TRUE(b.get_gridline(0, 0, pos, vertical, legend, nullptr));
    EXPECT_EQ(pos, 0.f);
    EXPECT_FALSE(vertical);
    EXPECT_STREQ(legend, "kept");
    EXPECT_FALSE(b.get_gridline(1, 0, pos, vertical, legend, nullptr));
}

TEST(DspSamplereduction, HoldsTable)
{
    // The output is 0 until the first sample is taken. An amount of 2.5 takes inputs 3, 6 and 9:
    // the hold is rounded up to whole calls and the spare half is not carried over, which would
    // have given 3, 5 and 8.
    struct Case {
        float amount;
        std::vector<double> expected;  // for inputs 1, 2, 3, ...
    } cases[] = {
        {4.f, {0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12}},
        {2.5f, {0, 0, 3, 3, 3, 6, 6, 6, 9}},
        {1.f, {1, 2, 3, 4, 5}},
        {0.7f, {1, 2, 3, 4, 5}},  // below 1 every sample passes
        {0.f, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        dsp::samplereduction s;
        s.set_params(c.amount);
        // An amount that is not a number is ignored, so the one set just before must still apply.
        s.set_params(NAN);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(s.process(double(i + 1)), c.expected[i]) << c.amount << " call " << i + 1;
    }
}

} // namespace

#include "audio/vesk/src/simple_lfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>

namespace {

TEST(DspSimpleLfo, PhaseWrapsAndAdvances)
{
    struct Case {
        float set, phase;
    } cases[] = {{-0.25f, 0.25f}, {2.5f, 0.5f}, {1.f, 0.f}, {0.75f, 0.75f}, {NAN, 0.f}, {INFINITY, 0.f}};
    dsp::simple_lfo lfo;
    for (const auto& c : cases) {
        lfo.set_phase(c.set);
        EXPECT_FLOAT_EQ(lfo.get_phase(), c.phase) << c.set;
    }

    lfo.set_params(2.f, 0, 0.f, 48000, 1.f, 1.f);
    lfo.activate();
    lfo.advance(6000);
    EXPECT_FLOAT_EQ(lfo.get_phase(), 0.25f);
    lfo.set_params(2.f, 0, 0.f, 0, 1.f, 1.f);  // no rate: the old one stays
    lfo.advance(6000);
    EXPECT_FLOAT_EQ(lfo.get_phase(), 0.5f);
    lfo.set_freq(NAN);
    lfo.advance(12000);
    EXPECT_NEAR(lfo.get_phase(), 0.f, 1e-6);

    dsp::simple_lfo never_set;
    never_set.advance(100);  // neither rate nor frequency: stays at 0
    EXPECT_EQ(never_set.get_phase(), 0.f);
}

// Sample by sample, as the modules advance it, the phase keeps to its rate within 0.1 %
// over the rates of the modules' tables (0.01 to 100 Hz), at every sample rate and
// wherever in the cycle it stands: a single-precision phase near 1 moves by whole units
// of its last place, 8 % fast at 0.01 Hz and 192 kHz.
TEST(DspSimpleLfo, PhaseKeepsItsRateAtSlowRates)
{
    for (const std::uint32_t rate : {8000u, 48000u, 192000u}) {
        for (const float hz : {0.01f, 0.5f, 20.f, 100.f}) {
            for (const double start : {0.0, 0.5, 0.9}) {
                dsp::simple_lfo lfo;
                lfo.set_params(hz, 0, 0.f, rate);
                lfo.set_phase(float(start));
                const std::uint32_t samples = rate / 10;
                for (std::uint32_t i = 0; i < samples; ++i)
                    lfo.advance(1);
                const double travel = double(hz) * samples / rate;
                double error = std::fmod(lfo.get_phase() - (start + travel), 1.0);
                error = std::fabs(error - std::round(error));
                EXPECT_LE(error, 1e-3 * travel) << hz << " Hz at " << rate << " Hz from " << start;
            }
        }
    }
}

TEST(DspSimpleLfo, WaveformTable)
{
    struct Case {
        int mode;
        float offset, pwidth, amount, phase, expected;
    } cases[] = {
        {0, 0, 1, 1, 0.25f, 1.f},
        {0, 0, 1, 2, 0.125f, float(2 * std::sin(std::numbers::pi / 4))},
        {1, 0, 1, 1, 0.f, 0.f},
        {1, 0, 1, 1, 0.25f, 1.f},
        {1, 0, 1, 1, 0.6f, -0.4f},
        {1, 0, 1, 1, 0.875f, -0.5f},
        {2, 0, 1, 1, 0.49f, -1.f},
        {2, 0.5f, 1, 1, 0.f, 1.f},      // offset half a cycle
        {3, 0, 1, 1, 0.75f, 0.5f},
        {4, 0, 1, 1, 0.75f, -0.5f},
        {3, 0, 0.5f, 1, 0.3f, 0.2f},    // pulse width 0.5: two cycles per phase cycle
        {3, 0, 5.f, 1, 0.995f, 2 * 0.995f / 1.99f - 1},  // width limited to 1.99
        {7, 0, 1, 1, 0.25f, 1.f},       // unknown modes play the sine
        {-1, 0, 1, 1, 0.25f, 1.f},
    };
    for (const auto& c : cases) {
        dsp::simple_lfo lfo;
        lfo.set_params(1.f, c.mode, c.offset, 48000, c.amount, c.pwidth);
        EXPECT_NEAR(lfo.get_value_from_phase(c.phase), c.expected, 1e-5) << c.mode << " at " << c.phase;
    }
}

TEST(DspSimpleLfo, DisplayOnlyWhileActive)
{
    dsp::simple_lfo lfo;
    lfo.set_params(1.f, 1, 0.f, 48000, 1.f, 1.f);
    float data[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    float x = 3, y = 3;
    int size = 7;
    EXPECT_FALSE(lfo.get_graph(data, 8, nullptr, nullptr));
    EXPECT_FALSE(lfo.get_dot(x, y, size, nullptr));
    EXPECT_EQ(data[0], 9.f);
    lfo.activate();
    ASSERT_TRUE(lfo.get_graph(data, 8, nullptr, nullptr));
    EXPECT_FLOAT_EQ(data[2], 1.f);
    lfo.set_phase(0.625f);
    ASSERT_TRUE(lfo.get_dot(x, y, size, nullptr));
    EXPECT_FLOAT_EQ(x, 0.625f);
    EXPECT_FLOAT_EQ(y, -0.5f);
    EXPECT_EQ(size, 7);
    lfo.deactivate();
    EXPECT_FLOAT_EQ(lfo.get_value(), -0.5f);  // values keep working
}

} // namespace

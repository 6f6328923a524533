#include "audio/vesk/src/phaser_audio_module.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace dsp_phaser_module_tests {

using effects::phaser_audio_module;
using M = effects::phaser_metadata;

constexpr std::uint32_t kHalfTurn = 1u << 31;

std::uint32_t offset(const phaser_audio_module& m)
{
    return m.right.get_phase().get() - m.left.get_phase().get();
}

// Runs n samples of the given signal through the module's driver.
std::vector<float> run(phaser_audio_module& m, const std::vector<float>& in)
{
    std::vector<float> l(in), r(in), ol(in.size()), orr(in.size());
    m.ins[0] = l.data();
    m.ins[1] = r.data();
    m.outs[0] = ol.data();
    m.outs[1] = orr.data();
    m.process_slice(0, std::uint32_t(in.size()));
    return ol;
}

TEST(DspPhaserModule, DefaultsAndStereoOffset)
{
    auto m = std::make_unique<phaser_audio_module>();
    EXPECT_TRUE(m->is_active);
    EXPECT_EQ(m->par[M::par_mod_depth], 4000.f);
    EXPECT_EQ(m->left.get_stages(), 6);
    EXPECT_EQ(offset(*m), kHalfTurn);

    // Set-up restarts both sweeps; the offset comes back at once.
    m->set_sample_rate(44100);
    EXPECT_EQ(offset(*m), kHalfTurn);
    run(*m, std::vector<float>(4000, 0.1f));
    EXPECT_EQ(offset(*m), kHalfTurn);

    m->set_param(M::par_stereo, 90.f);
    m->params_changed();
    EXPECT_EQ(offset(*m), 1u << 30);
    m->set_param(M::par_stereo, 90.03f);  // below 0.0001 turn: ignored
    m->params_changed();
    EXPECT_EQ(offset(*m), 1u << 30);

    m->set_param(M::par_reset, 1.f);
    m->params_changed();
    EXPECT_EQ(m->left.get_phase().get(), 0u);
    EXPECT_TRUE(m->clear_reset);
    m->params_reset();
    EXPECT_EQ(m->par[M::par_reset], 0.f);
}

TEST(DspPhaserModule, StageCellsAreConvertedAndClamped)
{
    struct Case {
        float cell;
        int stages;
    } cases[] = {{6.9f, 6}, {13.f, 12}, {-1.f, 1}, {NAN, 1}, {1e30f, 12}, {12.f, 12}};
    auto m = std::make_unique<phaser_audio_module>();
    m->set_sample_rate(48000);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    std::vector<float> in(1000);
    for (float& x : in)
        x = u(rng);
    for (const Case& c : cases) {
        m->par[M::par_stages] = c.cell;  // straight into the cell, as a host may
        m->params_changed();
        EXPECT_EQ(m->left.get_stages(), c.stages) << c.cell;
        EXPECT_EQ(m->right.get_stages(), c.stages);
        std::vector<float> l(in), r(in), ol(in.size()), orr(in.size());
        m->ins[0] = l.data();
        m->ins[1] = r.data();
        m->outs[0] = ol.data();
        m->outs[1] = orr.data();
        test_support::AllocationCounter counter;
        m->process_slice(0, std::uint32_t(in.size()));
        EXPECT_EQ(counter.count(), 0u);
        for (float y : ol)
            ASSERT_TRUE(std::isfinite(y));
    }
}

// A 1 kHz sine through a still sweep while the feedback flips from one end to the other:
// what comes out in the 100 ms after the flip stays within 0.5 dB of the loudest steady
// level of the settings between the two ends (read from a second of each).
TEST(DspPhaserModule, FeedbackFlipsWithoutABurst)
{
    const auto loudest = [](const std::vector<float>& x, std::size_t from, std::size_t to) {
        float p = 0.f;
        for (std::size_t i = from; i < to; ++i)
            p = std::max(p, std::fabs(x[i]));
        return p;
    };
    for (const std::uint32_t rate : {44100u, 96000u}) {
        std::vector<float> sine(rate);
        for (std::size_t i = 0; i < sine.size(); ++i)
            sine[i] = 0.25f * float(std::sin(2 * std::numbers::pi * 1000.0 * double(i) / rate));
        const auto still_at = [&](float feedback) {
            auto m = std::make_unique<phaser_audio_module>();
            m->set_sample_rate(rate);
            m->set_param(M::par_lfo, 0.f);
            m->set_param(M::par_feedback, feedback);
            m->params_changed();
            return m;
        };
        float steady = 0.f;
        for (int k = -99; k <= 99; k += 9) {
            auto m = still_at(float(k) / 100.f);
            steady = std::max(steady, loudest(run(*m, sine), rate - rate / 20, rate));
        }
        for (const auto& [from, to] : {std::pair{0.99f, -0.99f}, std::pair{-0.99f, 0.99f}}) {
            SCOPED_TRACE(testing::Message() << from << " to " << to << " at " << rate << " Hz");
            auto m = still_at(from);
            run(*m, sine);
            m->set_param(M::par_feedback, to);
            m->params_changed();
            const float flip = loudest(run(*m, sine), 0, rate / 10);
            EXPECT_LE(20 * std::log10(flip / steady), 0.5) << flip << " against " << steady;
        }
    }
}

TEST(DspPhaserModule, OffPassesTheDryPart)
{
    auto m = std::make_unique<phaser_audio_module>();
    m->set_sample_rate(48000);
    m->set_param(M::par_on, 0.f);
    m->set_param(M::par_dry, 0.5f);
    m->set_param(M::param_level_in, 2.f);
    m->set_param(M::param_level_out, 3.f);
    m->params_changed();
    std::vector<float> in(512);
    for (int i = 0; i < 512; ++i)
        in[i] = std::sin(i * 0.07f);
    run(*m, in);  // the dry gain glides from 1 to 0.5
    const auto out = run(*m, in);
    for (int i = 0; i < 512; ++i)
        ASSERT_FLOAT_EQ(out[i], in[i] * 2.f * 0.5f * 3.f) << i;
    EXPECT_EQ(m->par[M::param_meter_outL], 0.f);  // meters are not fed
}

// One channel of the phaser written out per sample in double precision: a triangle
// sweep of the all-pass corner updated every 32 samples, the stages in cascade, the
// cascade's output fed back into its input, dry and wet mixed.
struct PhaserReference {
    double base, depth, fb, dry, wet, level_in, level_out, rate;
    int stages;
    std::uint64_t phase, dphase;  // a cycle is 2^64: the LFO runs at its exact rate
    double a = 0;  // all-pass coefficient
    double state = 0;
    int cnt = 0;
    std::vector<double> x1 = std::vector<double>(12), y1 = std::vector<double>(12);

    // The coefficient for the current phase; the phase moves on.
    void control_step()
    {
        cnt = 0;
        std::int32_t v = std::int32_t(std::uint32_t(phase >> 32) + (1u << 30));
        v ^= v >> 31;
        const double lfo = (v >> 16) / 16384.0 - 1.0;
        const double freq = std::clamp(base * std::pow(2.0, lfo * depth / 1200.0), 10.0, 0.49 * rate);
        const double t = std::tan(freq * std::numbers::pi / 2.0 / rate);
        a = (t - 1) / (t + 1);
        phase += 32 * dphase;
    }
    double operator()(double in)
    {
        if (++cnt >= 32)
            control_step();
        const double x = in * level_in;
        double y = x + state * fb;
        for (int i = 0; i < stages; ++i) {
            const double out = a * y + x1[std::size_t(i)] - a * y1[std::size_t(i)];
            x1[std::size_t(i)] = y;
            y1[std::size_t(i)] = out;
            y = out;
        }
        state = y;
        return (x * dry + y * wet) * level_out;
    }
};

TEST(DspPhaserModule, NoiseMatchesThePerSamplePhaserOnBothChannels)
{
    struct Case {
        float base, depth, rate_hz, fb, stages, amount, dry, stereo, level_in, level_out;
    } cases[] = {
        {700.f, 4000.f, 2.f, 0.5f, 6.f, 0.5f, 1.f, 180.f, 1.f, 1.f},
        {2500.f, 1200.f, 5.f, -0.7f, 4.f, 0.9f, 0.3f, 90.f, 1.f, 1.f},
        {300.f, 0.f, 0.1f, 0.85f, 12.f, 1.f, 0.6f, 0.f, 0.5f, 2.f},
        {150.f, 6000.f, 9.f, 0.3f, 1.f, 0.7f, 0.2f, 270.f, 1.5f, 0.8f},
    };
    constexpr std::uint32_t rate = 48000;
    for (const Case& c : cases) {
        auto m = std::make_unique<phaser_audio_module>();
        m->set_sample_rate(rate);
        m->set_param(M::par_base_freq, c.base);
        m->set_param(M::par_mod_depth, c.depth);
        m->set_param(M::par_mod_rate, c.rate_hz);
        m->set_param(M::par_feedback, c.fb);
        m->set_param(M::par_stages, c.stages);
        m->set_param(M::par_amount, c.amount);
        m->set_param(M::par_dry, c.dry);
        m->set_param(M::par_stereo, c.stereo);
        m->set_param(M::param_level_in, c.level_in);
        m->set_param(M::param_level_out, c.level_out);
        m->params_changed();
        run(*m, std::vector<float>(256, 0.f));  // the gains glide to their settings
        m->activate();                            // clear state, sweeps from their start

        const int n = 12000;
        std::mt19937 rng(37);
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        std::vector<float> in(n);
        for (float& x : in)
            x = u(rng);
        std::vector<float> l(in), r(in), ol(n), orr(n);
        m->ins[0] = l.data();
        m->ins[1] = r.data();
        m->outs[0] = ol.data();
        m->outs[1] = orr.data();
        m->process_slice(0, n);

        const auto dphase = std::uint64_t(double(c.rate_hz) / rate * 18446744073709551616.0);
        const auto right_start =
            std::uint64_t(std::uint32_t(double(c.stereo * 0.0027777778f) * 4096.0 * 1048576.0)) << 32;
        for (int ch = 0; ch < 2; ++ch) {
            PhaserReference ref{c.base, c.depth, c.fb, c.dry, c.amount, c.level_in, c.level_out, double(rate),
                                int(c.stages), 0, dphase};
            ref.control_step();  // both channels' coefficients are set at phase 0 ...
            ref.phase = ch == 0 ? 0u : right_start;  // ... then the right sweep moves ahead
            const std::vector<float>& out = ch == 0 ? ol : orr;
            double wet_power = 0;
            for (int i = 0; i < n; ++i) {
                const double y = ref(in[std::size_t(i)]);
                ASSERT_NEAR(out[std::size_t(i)], y, 1e-4) << "base " << c.base << " channel " << ch << " sample " << i;
                const double wet = ref.state * c.amount;
                wet_power += wet * wet;
            }
            EXPECT_GT(wet_power / n, 1e-3);
        }
    }
}

} // namespace dsp_phaser_module_tests

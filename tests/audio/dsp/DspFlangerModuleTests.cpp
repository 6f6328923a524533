/*
 * Drives a stereo flanger through its parameter cells, its in-place process call and the
 * framework's process_slice, and compares the results with delays, gains and phases worked out by
 * hand. A test first gives the module a sample rate, then stores settings with set_param and
 * applies them with params_changed before it relies on them. The left and right delay lines share
 * the settings but differ in LFO phase, so many checks compare the two. Settings are approached
 * gradually, so the tests that measure audio or sweep limits first let the module settle.
 */
#include "audio/vesk/src/flanger_audio_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <random>
#include <vector>

namespace dsp_flanger_module_tests {

using effects::flanger_audio_module;
using effects::flanger_metadata;
using line_t = flanger_audio_module::line_t;

constexpr std::uint32_t kRate = 48000;
// Phases are unsigned 32-bit values, so right minus left wraps modulo 2^32 and still gives the
// true offset after one of them has passed the end of its cycle.
constexpr std::uint32_t kQuarterCycle = 1u << 30;  // of the 2^32 phase cycle

// The rate is set but params_changed is not called, so a test that alters parameters has to call
// it itself. Tests at other rates build the module directly.
std::unique_ptr<flanger_audio_module> makeModule()
{
    auto m = std::make_unique<flanger_audio_module>();
    m->set_sample_rate(kRate);
    return m;
}

// The position is fixed point with 16 fractional bits; dividing as double keeps the fraction, so
// 760218 reads as about 11.6 samples.
double delaySamples(const flanger_audio_module::line_t& line) { return line.get_last_actual_delay_pos() / 65536.0; }

TEST(DspFlangerModule, DefaultsAndParameterCells)
{
    flanger_audio_module m;
    EXPECT_TRUE(m.is_active);
    EXPECT_EQ(m.srate, kRate);
    const float expected[] = {0.2f, 2.f, 0.1f, 0.8f, 90.f, 0.f, 0.5f, 1.f, 1.f, 1.f, 1.f};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(m.par[i], expected[i]) << i;
    EXPECT_EQ(m.par[flanger_metadata::par_lfo], 1.f);
    // Each parameter pointer starts out at the module's own cell, so values written to par are
    // seen through params without a host connecting anything.
    for (int i = 0; i < flanger_metadata::param_count; ++i)
        EXPECT_EQ(m.params[i], &m.par[i]);
    EXPECT_EQ(m.get_line_graph_iface(), nullptr);
    EXPECT_EQ(m.get_phase_graph_iface(), nullptr);
    EXPECT_STREQ(m.get_metadata_iface()->get_label(), "Flanger");

    // Two refusals: a value that is not a number, and an index one past the last parameter. The
    // stored feedback must survive both. A finite value outside the range is accepted instead and
    // clamped, so 5 becomes 0.99.
    EXPECT_FALSE(m.set_param(flanger_metadata::par_fb, std::nanf("")));
    EXPECT_FALSE(m.set_param(flanger_metadata::param_count, 1.f));
    EXPECT_EQ(m.par[flanger_metadata::par_fb], 0.8f);
    EXPECT_TRUE(m.set_param(flanger_metadata::par_fb, 5.f));
    EXPECT_EQ(m.par[flanger_metadata::par_fb], 0.99f);  // the table's range
}

// After set-up at 48 kHz each delay sweeps 11.6 .. 107.6 samples once per 10 s, the
// right channel a quarter period ahead of the left.
TEST(DspFlangerModule, SweepAndStereoOffsetAfterSetup)
{
    auto m = makeModule();
    // A stereo setting of 90 degrees is 90/360 of 2^32, which is 2^30.
    EXPECT_EQ(m->right.get_phase().get() - m->left.get_phase().get(), kQuarterCycle);

    const int block = 32;
    std::vector<float> l(block, 0.f), r(block, 0.f);
    double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9}, previous[2] = {0, 0};
    std::vector<double> upward[2];
    // A minimum of 0.2 ms and a depth of 2 ms are 9.6 and 96 samples at 48 kHz. With the fixed 2
    // samples added the sweep runs from 11.6 to 107.6, and its middle is 59.6.
    const double mid = (11.6 + 107.6) / 2;
    // A left sweep that starts in the middle and rises next crosses the middle upward near 10 s
    // and 20 s, so 21 s are needed to see two crossings and measure a period.
    for (int b = 0; b < 21 * int(kRate) / block; ++b) {
        m->process(l.data(), r.data(), block);
        // The position is read after the block has run, so it belongs to the block's end, hence b
        // + 1.
        const double t = double((b + 1) * block) / kRate;
        const double pos[2] = {delaySamples(m->left), delaySamples(m->right)};
        for (int c = 0; c < 2; ++c) {
            // The first 50 ms are left out because the delay is still gliding from its starting
            // position, which would spoil the extremes and could count as a crossing. The previous
            // position is recorded even then, so the first comparison has a real predecessor.
            if (t > 0.05) {
                lo[c] = std::min(lo[c], pos[c]);
                hi[c] = std::max(hi[c], pos[c]);
                // The crossing lies somewhere inside the block, so its time is interpolated: going
                // from 59.5 to 59.7 passes 59.6 half way, which puts it 16 samples before the
                // block's end.
                if (previous[c] < mid && pos[c] >= mid)
                    upward[c].push_back(t - block / double(kRate) * (pos[c] - mid) / (pos[c] - previous[c]));
            }
            previous[c] = pos[c];
        }
    }
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        EXPECT_NEAR(lo[c], 11.6, 0.01);
        EXPECT_NEAR(hi[c], 107.6, 0.01);
        ASSERT_GE(upward[c].size(), 2u);
        EXPECT_NEAR(upward[c][1] - upward[c][0], 10.0, 2e-3);
    }
    // The right channel crosses 2.5 s before the left (a quarter period ahead).
    const double lead = std::fmod(upward[0][0] - upward[1][0] + 10.0, 10.0);
    // Either channel may have the earlier recorded crossing. Adding one period before the fmod
    // keeps the difference from going negative: crossings at 10 s left and 7.5 s right give 12.5,
    // which folds to 2.5.
    EXPECT_NEAR(lead, 2.5, 2e-3);
}

// With its sweep held, a wet-only flanger answers an impulse with one echo a channel:
// the left at phase 0, the middle of its sweep (minimum + depth / 2 + 2 samples), the
// right a quarter turn ahead at the longest delay (minimum + depth + 2 samples). The
// line holds the table's longest settings at every rate.
TEST(DspFlangerModule, EchoesLieAtTheirDelayAtEveryRate)
{
    struct Case {
        float min_delay_ms, depth_ms;
    } cases[] = {{10.f, 10.f}, {0.1f, 10.f}, {10.f, 0.1f}};
    for (const std::uint32_t rate : {8000u, 44100u, 96000u, 176400u, 192000u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(c.min_delay_ms) + " + " +
                         std::to_string(c.depth_ms) + " ms");
            // Built by hand because makeModule would fix the rate at 48 kHz.
            auto m = std::make_unique<flanger_audio_module>();
            m->set_sample_rate(rate);
            m->set_param(flanger_metadata::par_delay, c.min_delay_ms);
            m->set_param(flanger_metadata::par_depth, c.depth_ms);
            // No feedback leaves a single echo, and no dry signal keeps the impulse itself, at
            // index 0, from being found as the loudest sample. Turning the LFO off holds the
            // delays still while the echo is measured.
            m->set_param(flanger_metadata::par_fb, 0.f);
            m->set_param(flanger_metadata::par_amount, 1.f);
            m->set_param(flanger_metadata::par_dryamount, 0.f);
            m->set_param(flanger_metadata::par_lfo, 0.f);
            m->set_param(flanger_metadata::par_stereo, 90.f);
            m->params_changed();
            // Two ramp lengths of silence let the delay reach its new setting and leave nothing in
            // the line that could be mistaken for the echo.
            std::vector<float> l(2 * line_t::ramp_length), r(l.size());
            m->process(l.data(), r.data(), std::uint32_t(l.size()));  // past the glide to the settings
            // A twentieth of a second is 50 ms, well beyond the longest delay of 20 ms plus 2
            // samples: at 8 kHz that is 400 samples against 162.
            const auto n = std::size_t(rate / 20);
            l.assign(n, 0.f);
            r.assign(n, 0.f);
            l[0] = r[0] = 1.f;
            m->process(l.data(), r.data(), std::uint32_t(n));
            // Compares magnitudes, so an inverted echo would be found too. The impulse is at index
            // 0, so the index found is the delay itself.
            const auto loudest = [](const std::vector<float>& x) {
                return double(std::max_element(x.begin(), x.end(), [](float a, float b) {
                                  return std::fabs(a) < std::fabs(b);
                              }) - x.begin());
            };
            const double per_ms = rate / 1000.0;
            // At 44.1 kHz with 10 + 10 ms the left echo is due at 15 x 44.1 + 2 = 663.5 and the
            // right at 20 x 44.1 + 2 = 884. The tolerance of one sample covers delays that fall
            // between two samples.
            EXPECT_NEAR(loudest(l), (c.min_delay_ms + c.depth_ms / 2) * per_ms + 2, 1.0);
            EXPECT_NEAR(loudest(r), (c.min_delay_ms + c.depth_ms) * per_ms + 2, 1.0);
        }
    }
}

TEST(DspFlangerModule, ParamsChangedAfterSetupKeepsTheSweep)
{
    auto m = makeModule();
    // Applying unchanged settings a second time must neither stop the LFO nor disturb the offset
    // between the channels.
    m->params_changed();
    EXPECT_EQ(m->left.get_lfo_active(), 1);
    std::vector<float> l(4800, 0.f), r(4800, 0.f);
    m->process(l.data(), r.data(), 4800);
    const double first = delaySamples(m->left);
    m->process(l.data(), r.data(), 4800);
    // A sine sweep of 48 samples either way in 10 s moves about 3 samples per 0.1 s near its
    // middle, so a limit of 1 tells a moving delay from a held one.
    EXPECT_GT(std::fabs(delaySamples(m->left) - first), 1.0);  // moves over 0.1 s
    EXPECT_EQ(m->right.get_phase().get() - m->left.get_phase().get(), kQuarterCycle);

    m->set_param(flanger_metadata::par_lfo, 0.f);
    m->params_changed();
    EXPECT_EQ(m->left.get_lfo_active(), 0);
    EXPECT_EQ(m->right.get_lfo_active(), 0);
}

// With the wet signal off the output is input x level_in x dry x level_out.
TEST(DspFlangerModule, OffPassesTheScaledInput)
{
    // The switch is read against a threshold: 0.5 still counts as off, just as 0 does.
    for (float on : {0.5f, 0.f}) {
        SCOPED_TRACE(on);
        auto m = makeModule();
        m->set_param(flanger_metadata::par_on, on);
        m->set_param(flanger_metadata::param_level_in, 2.f);
        m->set_param(flanger_metadata::par_dryamount, 0.75f);
        m->set_param(flanger_metadata::param_level_out, 0.5f);
        m->params_changed();
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> d(-1.f, 1.f);
        std::vector<float> inL(8192), inR(8192);
        for (int i = 0; i < 8192; ++i) {
            inL[i] = d(rng);
            inR[i] = d(rng);
        }
        // process overwrites its buffers, so the input is kept apart to compute the expected
        // output from.
        std::vector<float> l = inL, r = inR;
        for (int offset = 0; offset < 8192; offset += 512)
            m->process(l.data() + offset, r.data() + offset, 512);
        // The first 1024 samples are skipped while the gains move to their new values. After that
        // the factor is 2 x 0.75 x 0.5 = 0.75, so an input of 0.4 leaves as 0.3.
        for (int i = 1024; i < 8192; ++i) {  // settled
            ASSERT_NEAR(l[i], inL[i] * 2.f * 0.75f * 0.5f, 1e-6f) << i;
            ASSERT_NEAR(r[i], inR[i] * 2.f * 0.75f * 0.5f, 1e-6f) << i;
        }
    }
}

TEST(DspFlangerModule, ResetSlotRestartsTheLfos)
{
    auto m = makeModule();
    std::vector<float> l(1000, 0.f), r(1000, 0.f);
    m->process(l.data(), r.data(), 1000);
    EXPECT_NE(m->left.get_phase().get(), 0u);

    m->set_param(flanger_metadata::par_stereo, 180.f);
    // The reset slot acts as a one-shot button: params_changed restarts the phases and raises
    // clear_reset, and params_reset then puts the slot back to 0 and lowers the flag. The right
    // channel restarts at its stereo offset, half a cycle for 180 degrees, not at 0.
    m->set_param(flanger_metadata::par_reset, 1.f);
    m->params_changed();
    EXPECT_TRUE(m->clear_reset);
    EXPECT_EQ(m->left.get_phase().get(), 0u);
    EXPECT_EQ(m->right.get_phase().get(), 2 * kQuarterCycle);

    m->params_reset();
    EXPECT_EQ(m->par[flanger_metadata::par_reset], 0.f);
    EXPECT_FALSE(m->clear_reset);
    // Written without a params_changed after it, so clear_reset is still false.
    m->par[flanger_metadata::par_reset] = 1.f;
    m->params_reset();  // nothing to clear: the slot stays
    EXPECT_EQ(m->par[flanger_metadata::par_reset], 1.f);
}

TEST(DspFlangerModule, StereoChangeKeepsTheLeftPhase)
{
    auto m = makeModule();
    std::vector<float> l(777, 0.f), r(777, 0.f);
    // Moves the left phase off 0 first; otherwise a stereo change that restarted the LFOs would go
    // unnoticed.
    m->process(l.data(), r.data(), 777);
    const std::uint32_t leftPhase = m->left.get_phase().get();
    m->set_param(flanger_metadata::par_stereo, 270.f);
    m->params_changed();
    EXPECT_EQ(m->left.get_phase().get(), leftPhase);
    // 270 degrees is three quarters of a cycle. 3 x 2^30 still fits in 32 bits, and last_r_phase
    // holds the same offset as a fraction, 0.75.
    EXPECT_EQ(m->right.get_phase().get() - leftPhase, 3 * kQuarterCycle);
    EXPECT_FLOAT_EQ(m->last_r_phase, 0.75f);
}

// The framework entry with offsets equals the in-place pair entry.
TEST(DspFlangerModule, FrameworkProcessMatchesThePairEntry)
{
    auto a = makeModule();
    auto b = makeModule();
    std::vector<float> in(2 * 600), outA(2 * 600, 0.f);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = float(std::sin(0.01 * double(i)));
    // Both channels share one buffer, left in the first 600 samples and right in the second. The
    // end passed to process_slice is exclusive, and the all-ones answer means that both outputs
    // carry signal.
    a->ins[0] = in.data();
    a->ins[1] = in.data() + 600;
    a->outs[0] = outA.data();
    a->outs[1] = outA.data() + 600;
    EXPECT_EQ(a->process_slice(0, 600), ~0u);

    std::vector<float> l(in.begin(), in.begin() + 600), r(in.begin() + 600, in.end());
    b->process(l.data(), r.data(), 600);
    for (int i = 0; i < 600; ++i) {
        ASSERT_EQ(outA[i], l[i]);
        ASSERT_EQ(outA[600 + i], r[i]);
    }
}

// The framework marks an unconnected input with a null pointer: that channel is silence.
TEST(DspFlangerModule, UnconnectedInputIsSilence)
{
    auto a = makeModule();
    auto b = makeModule();
    // The output starts at -1, so a channel the module failed to write would not pass for silence.
    std::vector<float> in(600), outA(2 * 600, -1.f);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = float(std::sin(0.01 * double(i)));
    a->ins[0] = in.data();
    a->ins[1] = nullptr;
    a->outs[0] = outA.data();
    a->outs[1] = outA.data() + 600;
    EXPECT_EQ(a->process_slice(0, 600), ~0u);

    std::vector<float> l = in, r(600, 0.f);
    b->process(l.data(), r.data(), 600);
    for (int i = 0; i < 600; ++i) {
        ASSERT_EQ(outA[i], l[i]);
        ASSERT_EQ(outA[600 + i], 0.f);
    }
}

} // namespace dsp_flanger_module_tests

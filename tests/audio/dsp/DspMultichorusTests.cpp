#include "audio/vesk/src/multichorus_audio_module.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/BiquadReference.h"
#include "tests/support/DelaySwing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <numbers>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace dsp_multichorus_tests {

using effects::multichorus_audio_module;
using M = effects::multichorus_metadata;

// Smallest and largest value of each voice over one LFO turn.
std::vector<std::pair<int, int>> voice_ranges(const dsp::sine_multi_lfo<float, 8>& lfo_in)
{
    dsp::sine_multi_lfo<float, 8> lfo = lfo_in;
    lfo.phase_step = 1.0 / 16;  // 1/65536 turn per step
    std::vector<std::pair<int, int>> r(lfo.get_voices(), {INT32_MAX, INT32_MIN});
    for (int k = 0; k < 65536; ++k, lfo.step())
        for (unsigned v = 0; v < lfo.get_voices(); ++v) {
            const int x = lfo.get_value(v);
            r[v].first = std::min(r[v].first, x);
            r[v].second = std::max(r[v].second, x);
        }
    return r;
}

TEST(DspMultichorus, VoiceRangesFollowCountAndOverlap)
{
    struct Case {
        float voices, overlap;
        int count;
        double s;  // (1 - o)(V - 1) + 1 with the clamped values
    } cases[] = {
        {1.f, 0.75f, 1, 1.0}, {8.f, 1.f, 8, 1.0},   {4.f, 0.f, 4, 4.0},    {4.f, 0.75f, 4, 1.75},
        {0.f, 0.5f, 1, 1.0},  {9.f, 1.f, 8, 1.0},   {NAN, 0.5f, 1, 1.0},   {4.f, 2.f, 4, 1.0},
        {4.f, -1.f, 4, 4.0},  {4.f, NAN, 4, 4.0},
    };
    for (const Case& c : cases) {
        auto m = std::make_unique<multichorus_audio_module>();
        m->par[M::par_voices] = c.voices;
        m->par[M::par_overlap] = c.overlap;
        m->params_changed();
        const auto& lfo = m->left.voice_lfo;
        ASSERT_EQ(int(lfo.get_voices()), c.count) << c.voices;
        EXPECT_FLOAT_EQ(lfo.get_scale(), float(std::sqrt(1.0 / c.count)));
        const double width = 131072.0 / c.s, spacing = (c.s == 1.0 ? 0.0 : (131072.0 - width) / (c.count - 1));
        const auto ranges = voice_ranges(lfo);
        for (int v = 0; v < c.count; ++v) {
            const double lo = -65535 + v * spacing;
            EXPECT_NEAR(ranges[v].first, lo, 4 + 1e-4 * width) << c.voices << "/" << c.overlap << " voice " << v;
            EXPECT_NEAR(ranges[v].second, lo + width, 4 + 1e-4 * width);
        }
    }
}

TEST(DspMultichorus, DefaultsGapStereoAndFilters)
{
    auto m = std::make_unique<multichorus_audio_module>();
    m->set_sample_rate(48000);
    m->params_changed();
    // 64 degrees between first and last voice: 64/360 of 1365 (4096/3) table steps apart.
    EXPECT_NEAR(m->left.voice_lfo.voice_phase_gap.get() / 1048576.0, 64 * 0.0027777778 * 1365, 1e-3);
    EXPECT_EQ(m->right.voice_lfo.voice_phase_gap.get(), m->left.voice_lfo.voice_phase_gap.get());
    EXPECT_EQ(m->right.voice_lfo.phase.get() - m->left.voice_lfo.phase.get(), 1u << 31);

    const auto before = m->right.voice_lfo.phase.get();
    m->set_param(M::par_stereo, 180.03f);
    m->params_changed();
    EXPECT_EQ(m->right.voice_lfo.phase.get(), before);

    const double a0 = m->right.post_filter.band_b.a0;
    m->set_param(M::par_q, 2.f);
    m->params_changed();
    // The band-passes glide to their new design over 20 ms.
    std::vector<float> block(1024);
    m->ins[0] = m->ins[1] = m->outs[0] = m->outs[1] = block.data();
    m->process_slice(0, 1024);
    dsp::biquad_coeffs expected;
    expected.set_bp_rbj(5000.0, 2.0, 48000.0);
    EXPECT_NE(m->right.post_filter.band_b.a0, a0);
    EXPECT_DOUBLE_EQ(m->right.post_filter.band_b.a0, expected.a0);
    EXPECT_DOUBLE_EQ(m->left.post_filter.band_b.b1, expected.b1);
}

TEST(DspMultichorus, OffPassesDryAndCellsStayFinite)
{
    auto m = std::make_unique<multichorus_audio_module>();
    m->set_sample_rate(44100);
    m->set_param(M::par_on, 0.f);
    m->set_param(M::param_level_in, 2.f);
    m->set_param(M::param_level_out, 0.5f);
    m->params_changed();
    const int n = 512;
    std::vector<float> l(n), r(n), ol(n), orr(n);
    for (int i = 0; i < n; ++i)
        l[i] = r[i] = std::sin(i * 0.1f);
    m->ins[0] = l.data();
    m->ins[1] = r.data();
    m->outs[0] = ol.data();
    m->outs[1] = orr.data();
    m->process_slice(0, n);
    for (int i = 64; i < n; ++i)  // after the dry gain's first glide
        ASSERT_FLOAT_EQ(ol[i], l[i] * 2.f * 0.5f * 0.5f) << i;

    m->set_param(M::par_on, 1.f);
    for (float voices : {0.f, NAN, 8.f, 100.f}) {
        m->par[M::par_voices] = voices;
        m->par[M::par_overlap] = 2.f;
        m->par[M::par_mod_depth] = 1e9f;
        m->params_changed();
        test_support::AllocationCounter counter;
        m->process_slice(0, n);
        EXPECT_EQ(counter.count(), 0u);
        for (float y : ol)
            ASSERT_TRUE(std::isfinite(y)) << voices;
    }
}

// The left channel on noise against the chorus written out per sample: every voice a
// tap at minimum delay + half the depth + 2 samples, swung by its LFO value; the taps'
// sum through both band-passes side by side, scaled by sqrt(1 / voices) and mixed.
TEST(DspMultichorus, NoiseMatchesThePerSampleChorus)
{
    struct Case {
        float voices, overlap, vphase, min_delay_ms, depth_ms, rate_hz, amount, dry;
    } cases[] = {
        {4.f, 0.75f, 64.f, 5.f, 6.f, 3.f, 0.5f, 0.5f},
        {3.f, 0.f, 200.f, 2.f, 10.f, 7.f, 0.8f, 0.3f},
        {1.f, 0.5f, 0.f, 8.f, 3.f, 11.f, 1.f, 0.f},
    };
    constexpr std::uint32_t rate = 48000;
    for (const Case& c : cases) {
        auto m = std::make_unique<multichorus_audio_module>();
        m->set_sample_rate(rate);
        m->set_param(M::par_voices, c.voices);
        m->set_param(M::par_overlap, c.overlap);
        m->set_param(M::par_vphase, c.vphase);
        m->set_param(M::par_min_delay, c.min_delay_ms);
        m->set_param(M::par_mod_depth, c.depth_ms);
        m->set_param(M::par_mod_rate, c.rate_hz);
        m->set_param(M::par_amount, c.amount);
        m->set_param(M::par_dry, c.dry);
        m->params_changed();

        // Silence first, so that the gains have settled and the lines and filters are clear.
        const int n = 16384, warm = 256;
        std::vector<float> l(n, 0.f), r(n, 0.f), ol(n), orr(n);
        m->ins[0] = l.data();
        m->ins[1] = r.data();
        m->outs[0] = ol.data();
        m->outs[1] = orr.data();
        m->process_slice(0, warm);

        dsp::sine_multi_lfo<float, 8> lfo = m->left.voice_lfo;
        test_support::BiquadReference band_a{m->left.post_filter.band_a}, band_b{m->left.post_filter.band_b};
        std::mt19937 rng(37);
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        for (int i = 0; i < n; ++i)
            l[i] = r[i] = u(rng);
        m->process_slice(0, n);

        const int min_delay = int(double(float(c.min_delay_ms / 1000.0)) * 65536.0 * rate);
        const int depth = int(double(float(c.depth_ms / 1000.0)) * 32.0 * rate);
        const int centre = min_delay + (depth << 10) + 131072;
        const int swing = depth >> 2;
        const auto x = [&](int i) { return i >= 0 ? double(l[std::size_t(i)]) : 0.0; };
        double wet_power = 0;
        for (int i = 0; i < n; ++i) {
            double sum = 0;
            for (unsigned v = 0; v < lfo.get_voices(); ++v) {
                const int pos = centre + ((swing * lfo.get_value(v)) >> 4);
                const int whole = pos >> 16;  // 1 is the sample just written
                const double fract = (pos & 0xFFFF) / 65536.0;
                sum += x(i - whole + 1) + (x(i - whole) - x(i - whole + 1)) * fract;
            }
            const double wet = (band_a(sum) + band_b(sum)) * c.amount * std::sqrt(1.0 / lfo.get_voices());
            const double expected = x(i) * c.dry + wet;
            ASSERT_NEAR(ol[std::size_t(i)], expected, 2e-5) << c.voices << " voices, sample " << i;
            wet_power += wet * wet;
            lfo.step();
        }
        EXPECT_GT(wet_power / n, 1e-3) << "the wet part must be heard for the comparison to mean anything";
    }
}

} // namespace dsp_multichorus_tests

namespace dsp_multichorus_tests {

// A new band-pass centre glides there over about 20 ms rather than jumping: a 1 kHz tone
// halfway (in octaves) between the old centre and the new one swells as the band passes
// it, to well over half the level it has with the band on it, some 10 ms after the change.
TEST(DspMultichorus, ANewFilterCentreGlidesPastTheTonesBetween)
{
    constexpr std::uint32_t rate = 48000;
    const std::size_t ms = rate / 1000;
    std::vector<float> tone(rate / 4);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * float(std::sin(2 * std::numbers::pi * 1000.0 * double(i) / rate));
    const auto chorus_at = [&](float centre) {
        auto m = std::make_unique<multichorus_audio_module>();
        m->set_sample_rate(rate);
        for (auto [index, value] : {std::pair{M::par_voices, 1.f}, std::pair{M::par_lfo, 0.f},
                                    std::pair{M::par_dry, 0.f}, std::pair{M::par_amount, 1.f},
                                    std::pair{M::par_freq, centre}, std::pair{M::par_freq2, centre},
                                    std::pair{M::par_q, 4.f}})
            m->set_param(index, value);
        m->params_changed();
        return m;
    };
    const auto render = [&](multichorus_audio_module& m) {
        std::vector<float> l(tone), r(tone), out_l(tone.size()), out_r(tone.size());
        m.ins[0] = l.data();
        m.ins[1] = r.data();
        m.outs[0] = out_l.data();
        m.outs[1] = out_r.data();
        m.process_slice(0, std::uint32_t(tone.size()));
        return out_l;
    };
    // The tone's amplitude in 4 ms Hann windows from `at` on.
    const auto amplitude = [&](const std::vector<float>& y, std::size_t at) {
        std::complex<double> sum;
        double weights = 0;
        for (std::size_t k = 0; k < 4 * ms; ++k) {
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(k) / double(4 * ms));
            sum += w * double(y[at + k]) * std::polar(1.0, -2 * std::numbers::pi * 1000.0 * double(at + k) / rate);
            weights += w;
        }
        return 2 * std::abs(sum) / weights;
    };

    auto on_the_tone = chorus_at(1000.f);
    const double passing = amplitude(render(*on_the_tone), rate / 5);

    auto m = chorus_at(250.f);
    render(*m);
    m->set_param(M::par_freq, 4000.f);
    m->set_param(M::par_freq2, 4000.f);
    m->params_changed();
    const std::vector<float> after = render(*m);
    double loudest = 0;
    std::size_t loudest_at = 0;
    for (std::size_t at = 0; at + 4 * ms <= 40 * ms; at += ms / 4)
        if (amplitude(after, at) > loudest) {
            loudest = amplitude(after, at);
            loudest_at = at + 2 * ms;  // the window's middle
        }
    EXPECT_GT(loudest, 0.5 * passing) << loudest << " against " << passing;
    EXPECT_NEAR(double(loudest_at) / double(ms), 10.0, 4.0);
    EXPECT_LT(amplitude(after, rate / 5), 0.3 * passing);
}

} // namespace dsp_multichorus_tests

namespace dsp_multichorus_tests {

// Every rate a host may run the chorus at.
constexpr std::uint32_t every_rate[] = {8000, 22050, 44100, 48000, 88200, 96000, 176400, 192000, 384000};

// The longest settings (10 + 10 ms) and the defaults (5 + 6 ms).
struct Sweep {
    float min_delay_ms, depth_ms;
};
constexpr Sweep longest_and_default[] = {{10.f, 10.f}, {5.f, 6.f}};

// One voice, all of it wet, both band-passes on the probe tone (where they pass it
// with neither gain nor phase), the sweep as given.
std::unique_ptr<multichorus_audio_module> probe_chorus(std::uint32_t rate, const Sweep& sweep, double probe_hz,
                                                      float lfo_hz, float stereo_degrees)
{
    auto m = std::make_unique<multichorus_audio_module>();
    m->set_sample_rate(rate);
    for (auto [index, value] : {std::pair{M::par_voices, 1.f}, std::pair{M::par_min_delay, sweep.min_delay_ms},
                                std::pair{M::par_mod_depth, sweep.depth_ms}, std::pair{M::par_mod_rate, lfo_hz},
                                std::pair{M::par_lfo, lfo_hz > 0.f ? 1.f : 0.f}, std::pair{M::par_stereo, stereo_degrees},
                                std::pair{M::par_dry, 0.f}, std::pair{M::par_amount, 1.f},
                                std::pair{M::par_freq, float(probe_hz)}, std::pair{M::par_freq2, float(probe_hz)},
                                std::pair{M::par_q, 0.5f}})
        m->set_param(index, value);
    m->params_changed();
    return m;
}

// Both channels of a sine of `hz` through the module.
std::pair<std::vector<float>, std::vector<float>> through(multichorus_audio_module& m, std::uint32_t rate, double hz,
                                                          double seconds, std::vector<float>& sine)
{
    sine.resize(std::size_t(seconds * rate));
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * float(std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    std::vector<float> l = sine, r = sine, out_l(sine.size()), out_r(sine.size());
    m.ins[0] = l.data();
    m.ins[1] = r.data();
    m.outs[0] = out_l.data();
    m.outs[1] = out_r.data();
    for (std::uint32_t at = 0; at < sine.size(); at += 256)
        m.process_slice(at, std::min<std::uint32_t>(at + 256, std::uint32_t(sine.size())));
    return {out_l, out_r};
}

// With its LFO still, the right voice a quarter turn ahead of the left reads the line
// at the end of the sweep, minimum delay + depth + 2 samples back, three quarters
// ahead at its start, minimum delay + 2 samples back; the line takes each sample
// before it is read (1 back is the sample just written), so the delays are one sample
// less. A 20 Hz tone's phase through it, over the last second of 1.5, gives the delay
// (up to its 50 ms period); both band-passes pass the tone whole, so it comes out twice.
TEST(DspMultichorus, BothEndsOfTheSweepLieOnTheSettingsAtEveryRate)
{
    constexpr double tone = 20;
    for (const std::uint32_t rate : every_rate)
        for (const Sweep& sweep : longest_and_default)
            for (const bool longest : {true, false}) {
                SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(sweep.min_delay_ms) + " + " +
                             std::to_string(sweep.depth_ms) + " ms, " + (longest ? "longest" : "shortest"));
                auto m = probe_chorus(rate, sweep, tone, 0.f, longest ? 90.f : 270.f);
                std::vector<float> sine;
                const std::vector<float> out = through(*m, rate, tone, 1.5, sine).second;
                std::complex<double> in_phasor, out_phasor;
                for (std::size_t i = rate / 2; i < out.size(); ++i) {
                    const std::complex<double> turn = std::polar(1.0, -2 * std::numbers::pi * tone * double(i) / rate);
                    in_phasor += double(sine[i]) * turn;
                    out_phasor += double(out[i]) * turn;
                }
                const double period = 1 / tone;
                const double delay =
                    std::fmod(-std::arg(out_phasor / in_phasor) / (2 * std::numbers::pi * tone) + period, period);
                const double expected = (sweep.min_delay_ms + (longest ? sweep.depth_ms : 0.f)) / 1000.0 + 1.0 / rate;
                // Within the fixed-point steps of the settings and the sweep (1/32 sample each).
                EXPECT_NEAR(delay * rate, expected * rate, 0.2);
                EXPECT_NEAR(std::abs(out_phasor / in_phasor), 2.0, 0.02);
            }
}

// Running, the sweep covers the depth: a 500 Hz sine's phase through one voice with
// its LFO near 2 Hz swings over the depth's time, read from the sound alone.
TEST(DspMultichorus, TheSweepCoversTheDepthAtEveryRate)
{
    constexpr double probe = 500;
    for (const std::uint32_t rate : every_rate)
        for (const Sweep& sweep : longest_and_default) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(sweep.min_delay_ms) + " + " +
                         std::to_string(sweep.depth_ms) + " ms");
            auto m = probe_chorus(rate, sweep, probe, 1.7f, 0.f);
            std::vector<float> sine;
            const std::vector<float> out = through(*m, rate, probe, 0.75, sine).first;
            const std::vector<float> settled(out.begin() + std::ptrdiff_t(rate / 10), out.end());
            EXPECT_NEAR(delay_swing::seconds(settled, rate, probe), sweep.depth_ms / 1000.0, 0.0002);
        }
}

} // namespace dsp_multichorus_tests

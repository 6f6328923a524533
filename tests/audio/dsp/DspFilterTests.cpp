/*
 * Compares biquads, a one-pole all-pass, a cascaded filter module and a phaser with transfer
 * functions evaluated in double precision. Expected gains come from the cookbook formulas or an
 * analogue prototype; actual ones come from a sine run through the filter, from the transform of a
 * recorded impulse response, or from the filter's own response functions. Throughout, the complex
 * variable z stands for one sample of delay, e^{-jw}, also where it is passed to h_z. The
 * remaining tests cover state: refused designs, tails after silence, stage changes and gain
 * glides.
 */
#include "audio/vesk/src/biquad.h"
#include "audio/vesk/src/biquad_filter_module.h"
#include "audio/vesk/src/onepole.h"
#include "audio/vesk/src/simple_phaser.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace dsp_filter_tests {

constexpr double kPi = std::numbers::pi;
using cd = std::complex<double>;

// Cookbook coefficients b0 b1 b2 a0 a1 a2, straight from the formulas.
struct Cookbook {
    // Kept unnormalised: a[0] is 1 + alpha rather than 1, and the division in response cancels the
    // common scale.
    double b[3], a[3];

    cd response(double f, double rate) const
    {
        const cd z = std::exp(cd(0.0, -2.0 * kPi * f / rate));
        return (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z);
    }
};

enum class Kind { lp, hp, bp, notch };

Cookbook cookbook(Kind kind, double f0, double q, double rate)
{
    const double w0 = 2.0 * kPi * f0 / rate;
    const double alpha = std::sin(w0) / (2.0 * q);
    const double c = std::cos(w0);
    Cookbook k{};
    k.a[0] = 1.0 + alpha;
    k.a[1] = -2.0 * c;
    k.a[2] = 1.0 - alpha;
    switch (kind) {
    // At zero frequency z is 1, and the low-pass gives (2 - 2c) / (2 - 2c) = 1. At f0 its gain
    // equals q, which is what the module test relies on when it splits q over several sections.
    case Kind::lp: k.b[0] = (1 - c) / 2, k.b[1] = 1 - c, k.b[2] = (1 - c) / 2; break;
    case Kind::hp: k.b[0] = (1 + c) / 2, k.b[1] = -(1 + c), k.b[2] = (1 + c) / 2; break;
    case Kind::bp: k.b[0] = alpha, k.b[1] = 0, k.b[2] = -alpha; break;
    case Kind::notch: k.b[0] = 1, k.b[1] = -2 * c, k.b[2] = 1; break;
    }
    return k;
}

// Steady-state gain of a filter on a sine: run it in, then correlate one whole window.
template <class Step>
double measured_gain(Step step, double f, double rate)
{
    // The window lasts one second, so 60 Hz fits exactly 60 cycles and the double-frequency part
    // of the product sums to zero. What remains is gain * window / 2, hence the factor 2 / window
    // at the end.
    const int settle = 20000, window = int(rate);  // whole cycles of every integer frequency
    cd acc = 0;
    for (int n = 0; n < settle + window; ++n) {
        const double x = std::sin(2.0 * kPi * f * n / rate);
        const double y = step(x);
        if (n >= settle)
            acc += y * std::exp(cd(0.0, -2.0 * kPi * f * n / rate));
    }
    return 2.0 * std::abs(acc) / window;
}

// A gain of 0 gives minus infinity, so callers keep vanishing gains out of the comparison.
double dB(double g) { return 20.0 * std::log10(g); }

// |sum h[n] e^{-jwn}| of a recorded response.
double dft_gain(const std::vector<double>& h, double f, double rate)
{
    cd acc = 0;
    const cd step = std::exp(cd(0.0, -2.0 * kPi * f / rate));
    cd z = 1.0;
    for (double v : h) {
        acc += v * z;
        z *= step;
    }
    return std::abs(acc);
}

TEST(DspBiquad, DesignsMatchTheCookbookOnMeasuredSines)
{
    const double rate = 48000;
    struct Case {
        Kind kind;
        double f0, q;
    } cases[] = {{Kind::lp, 1000, 0.707}, {Kind::lp, 5000, 3.0}, {Kind::hp, 200, 0.5},
                 {Kind::hp, 3000, 1.5}, {Kind::bp, 1000, 2.0}, {Kind::notch, 2000, 0.8}};
    for (const Case& c : cases) {
        for (double f : {60.0, 500.0, 1100.0, 2400.0, 7000.0}) {
            // A new filter for each frequency, so no state from the previous sine is carried over.
            dsp::biquad_d2 filter;
            switch (c.kind) {
            case Kind::lp: filter.set_lp_rbj(float(c.f0), float(c.q), float(rate)); break;
            case Kind::hp: filter.set_hp_rbj(float(c.f0), float(c.q), float(rate)); break;
            case Kind::bp: filter.set_bp_rbj(c.f0, c.q, rate); break;
            case Kind::notch: filter.set_br_rbj(c.f0, c.q, rate); break;
            }
            const double expected = std::abs(cookbook(c.kind, c.f0, c.q, rate).response(f, rate));
            const double got = measured_gain([&](double x) { return filter.process(x); }, f, rate);
            if (expected > 1e-3) {  // the notch's floor is below what a sine measures
                EXPECT_NEAR(dB(got), dB(expected), 0.01) << int(c.kind) << " f0 " << c.f0 << " at " << f;
            }
        }
    }
}

TEST(DspBiquad, AllpassIsFlatWithTheBilinearPhase)
{
    const double rate = 44100, f0 = 1500;
    dsp::biquad_d1 ap;
    ap.set_allpass(float(f0), 1.f, float(rate));
    // Prototype (s^2 - 2ks + k^2 + 1)/(s^2 + 2ks + k^2 + 1), s = (1 - z^-1)/(1 + z^-1).
    const double k = std::tan(kPi * f0 / rate);
    for (double f : {100.0, 1500.0, 9000.0}) {
        const cd z = std::exp(cd(0.0, -2.0 * kPi * f / rate));
        const cd s = (1.0 - z) / (1.0 + z);
        // On the unit circle s is purely imaginary, which makes the numerator the conjugate of the
        // denominator and the magnitude 1 at every frequency. The level alone would therefore pass
        // with a wrong f0; comparing the complex values also checks the phase.
        const cd h = (s * s - 2.0 * k * s + k * k + 1.0) / (s * s + 2.0 * k * s + k * k + 1.0);
        EXPECT_NEAR(std::abs(ap.h_z(z) - h), 0.0, 1e-9) << f;
        EXPECT_NEAR(dB(measured_gain([&](double x) { return ap.process(x); }, f, rate)), 0.0, 0.01);
    }
}

TEST(DspBiquad, ResponseHelpersAndPrewarp)
{
    dsp::biquad_coeffs pass;
    for (float f : {10.f, 1000.f, 20000.f})
        EXPECT_FLOAT_EQ(pass.freq_gain(f, 44100.f), 1.f);

    dsp::biquad_coeffs lp, lp2;
    lp.set_lp_rbj(1000.f, 0.707f, 44100.f, 1.f);
    // The fourth argument scales the whole response, so a gain of 2 doubles it at every frequency
    // tried.
    lp2.set_lp_rbj(1000.f, 0.707f, 44100.f, 2.f);
    EXPECT_NEAR(lp.freq_gain(10.f, 44100.f), 1.0, 1e-4);
    EXPECT_NEAR(lp.freq_gain(1000.f, 44100.f), 0.707, 1e-3);
    for (float f : {10.f, 1000.f, 8000.f})
        EXPECT_NEAR(lp2.freq_gain(f, 44100.f), 2.f * lp.freq_gain(f, 44100.f), 1e-6);

    // Frequencies are capped at 0.49 of the rate, 23520 Hz at 48 kHz. Without the cap 30000 Hz
    // would lie beyond half the rate, where the tangent turns negative.
    EXPECT_DOUBLE_EQ(dsp::biquad_coeffs::prewarp(30000.f, 48000.f), std::tan(kPi * 23520.0 / 48000.0));
    EXPECT_DOUBLE_EQ(dsp::biquad_coeffs::prewarp(1000.f, 48000.f), std::tan(kPi * 1000.0 / 48000.0));

    // Non-finite design values keep the coefficients.
    dsp::biquad_coeffs kept = lp;
    // The bad value is placed in turn at the frequency, the quality and the rate, so each argument
    // has to be checked, not just the first.
    kept.set_lp_rbj(NAN, 0.7f, 44100.f);
    kept.set_bp_rbj(1000.0, INFINITY, 44100.0);
    kept.set_allpass(1000.f, 1.f, NAN);
    EXPECT_EQ(kept.a0, lp.a0);
    EXPECT_EQ(kept.b2, lp.b2);
}

// A quality or rate at or below zero has no filter: the design keeps what it had,
// never NaN coefficients.
TEST(DspBiquad, DesignsWithoutAFilterKeepTheCoefficients)
{
    dsp::biquad_coeffs lp;
    lp.set_lp_rbj(1000.f, 0.707f, 44100.f);
    const struct {
        const char* name;
        void (*design)(dsp::biquad_coeffs&);
    } cases[] = {
        {"low-pass q 0", [](dsp::biquad_coeffs& c) { c.set_lp_rbj(1000.f, 0.f, 44100.f); }},
        {"low-pass q -1", [](dsp::biquad_coeffs& c) { c.set_lp_rbj(1000.f, -1.f, 44100.f); }},
        {"low-pass rate 0", [](dsp::biquad_coeffs& c) { c.set_lp_rbj(1000.f, 0.7f, 0.f); }},
        {"high-pass q 0", [](dsp::biquad_coeffs& c) { c.set_hp_rbj(1000.f, 0.f, 44100.f); }},
        {"high-pass rate 0", [](dsp::biquad_coeffs& c) { c.set_hp_rbj(1000.f, 0.7f, 0.f); }},
        {"band-pass q 0", [](dsp::biquad_coeffs& c) { c.set_bp_rbj(1000.0, 0.0, 44100.0); }},
        {"band-pass rate 0", [](dsp::biquad_coeffs& c) { c.set_bp_rbj(1000.0, 0.7, 0.0); }},
        {"band-reject q -0.5", [](dsp::biquad_coeffs& c) { c.set_br_rbj(1000.0, -0.5, 44100.0); }},
        {"band-reject rate -1", [](dsp::biquad_coeffs& c) { c.set_br_rbj(1000.0, 0.7, -1.0); }},
        {"all-pass rate 0", [](dsp::biquad_coeffs& c) { c.set_allpass(1000.f, 1.f, 0.f); }},
        {"bilinear pole at z = -1", [](dsp::biquad_coeffs& c) { c.set_bilinear(1.0, 0.0, 0.0, 1.0, 0.0, -1.0); }},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Starts from a working low-pass instead of a default object, so a design that writes
        // anything, even a plain pass-through, shows up as a difference.
        dsp::biquad_coeffs c = lp;
        entry.design(c);
        EXPECT_EQ(c.a0, lp.a0);
        EXPECT_EQ(c.a1, lp.a1);
        EXPECT_EQ(c.a2, lp.a2);
        EXPECT_EQ(c.b1, lp.b1);
        EXPECT_EQ(c.b2, lp.b2);
    }
    dsp::biquad_filter_module m;
    m.srate = 0;
    m.calculate_filter(1000.f, 1.f, 1);
    m.srate = 44100;
    m.calculate_filter(1000.f, 0.f, 7);
    m.calculate_filter(1000.f, -2.f, 10);
    // All three sections are examined, not only the first m.order, because an unused section may
    // come into use with a later mode.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(dsp::all_finite(m.left[i].a0, m.left[i].a1, m.left[i].a2, m.left[i].b1, m.left[i].b2)) << i;
}

TEST(DspBiquad, DirectFormsAgreeAndFlushTinyInput)
{
    dsp::biquad_d1 d1;
    dsp::biquad_d2 d2;
    d1.set_hp_rbj(300.f, 2.f, 48000.f);
    // Both forms run on identical coefficients but hold their state differently, so their outputs
    // agree only up to rounding.
    d2.copy_coeffs(d1);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < 10000; ++i) {
        const double x = u(rng);
        ASSERT_NEAR(d1.process(x), d2.process(x), 1e-9) << i;
    }

    dsp::biquad_d2 fresh;
    fresh.set_lp_rbj(1000.f, 0.7f, 48000.f);
    // 1e-310 is below the smallest normal double, about 2.2e-308. Scaled by the filter it would
    // still leave a tiny nonzero output, so an exact 0 shows that the input itself was dropped.
    // The NaN must likewise leave no trace.
    EXPECT_EQ(fresh.process(1e-310), 0.0);
    EXPECT_EQ(fresh.process(std::nan("")), 0.0);
}

TEST(DspOnepole, AllpassStepsKeepTheCallersState)
{
    dsp::onepole<float, float> ap;
    const float w = 0.3f;
    ap.set_ap_w(w);
    const float a = (std::tan(w) - 1.f) / (std::tan(w) + 1.f);
    EXPECT_FLOAT_EQ(ap.a0, a);
    float x1 = 0.f, y1 = 0.f;
    // For w = 0.3, a is about -0.528. The first output is a * 1; the second is the stored input
    // minus a times the stored output, 1 - a^2, about 0.722. The history lives in the caller's x1
    // and y1 and the members stay 0, so one coefficient object can serve several independent
    // signals.
    const float out0 = ap.process_ap(1.f, x1, y1);
    const float out1 = ap.process_ap(0.f, x1, y1);
    EXPECT_FLOAT_EQ(out0, a);                 // impulse response a, 1 - a^2, ...
    EXPECT_FLOAT_EQ(out1, 1.f - a * a);
    EXPECT_EQ(ap.x1, 0.f);
    EXPECT_EQ(ap.y1, 0.f);
}

// Same coefficients as a biquad_d1 chain built in the test.
double cascade_gain(const dsp::biquad_filter_module& m, double f)
{
    double g = 1;
    // The sections run in series, so their magnitudes multiply. Only the left channel is read; the
    // mode test checks separately that the right one matches.
    for (int i = 0; i < m.order; ++i)
        g *= std::abs(m.left[i].h_z(std::exp(cd(0.0, -2.0 * kPi * f / m.srate))));
    return g;
}

TEST(DspBiquadFilterModule, ModeTable)
{
    const double rate = 48000, f0 = 2000, q = 2.0, gain = 1.5;
    struct Case {
        int mode, order;
        Kind kind;
        // Low-, high- and band-pass split q as its order-th root, so the sections multiply back to
        // the requested value: three at 2^(1/3), about 1.26, give 2. The notch instead uses 0.1 *
        // order * q, so 0.4 for two sections and 0.6 for three.
        double section_q;  // 0 for the all-pass
    } cases[] = {
        {0, 1, Kind::lp, q},
        {2, 3, Kind::lp, std::pow(q, 1.0 / 3)},
        {4, 2, Kind::hp, std::sqrt(q)},
        {7, 2, Kind::bp, std::sqrt(q)},
        {10, 2, Kind::notch, 0.2 * q},
        {11, 3, Kind::notch, 0.3 * q},
        {-4, 1, Kind::lp, q},  // negative modes count as 0
        {12, 3, Kind::lp, 0},
        {13, 3, Kind::lp, 0},
    };
    for (const Case& c : cases) {
        dsp::biquad_filter_module m;
        m.srate = 48000;
        m.calculate_filter(float(f0), float(q), c.mode, float(gain));
        ASSERT_EQ(m.order, c.order) << c.mode;
        for (int i = 0; i < c.order; ++i) {
            EXPECT_EQ(m.left[i].a1, m.left[0].a1);
            EXPECT_EQ(m.right[i].b2, m.left[0].b2);
        }
        for (double f : {100.0, 1900.0, 6000.0}) {
            const double section = c.section_q == 0
                                       ? 1.0  // all-pass: flat, gain ignored
                                       : gain * std::abs(cookbook(c.kind, f0, c.section_q, rate).response(f, rate));
            // The gain applies in each section and so is raised to the order as well: 1.5 becomes
            // 1.5^3 = 3.375 in mode 2.
            const double expected = std::pow(section, c.order);
            EXPECT_NEAR(cascade_gain(m, f), expected, 1e-5 * expected + 1e-9) << c.mode << " at " << f;
            EXPECT_NEAR(m.freq_gain(0, float(f), float(rate)), expected, 1e-4 * expected + 1e-6);
        }
    }
}

TEST(DspBiquadFilterModule, SilentInputPlaysTheTailThenStops)
{
    const int n = 64;
    for (int mode : {0, 1, 2, 8}) {
        dsp::biquad_filter_module silent, loud;
        silent.srate = loud.srate = 48000;
        silent.calculate_filter(800.f, 0.9f, mode);
        loud.calculate_filter(800.f, 0.9f, mode);
        std::vector<float> in(n, 0.f), a(n), b(n);
        in[0] = 1.f;
        // The last argument says whether the input carries signal. The impulse goes in with 1 on
        // both filters, so they start the silent blocks from the same state.
        silent.process_channel(0, in.data(), a.data(), n, 1);
        loud.process_channel(0, in.data(), b.data(), n, 1);
        std::fill(in.begin(), in.end(), 0.f);
        if (mode == 2) {  // a quiet middle section must not cut the first one's tail
            silent.left[1].reset();
            loud.left[1].reset();
        }
        // The silent path must reproduce the full path fed with zeros, tail included.
        int blocks = 0;
        // The last section is the one that ends the tail, so its state decides when the output may
        // stop. The return value is 0 even while the tail is still being written.
        while (!silent.left[silent.order - 1].empty()) {
            EXPECT_EQ(silent.process_channel(0, in.data(), a.data(), n, 0), 0);
            loud.process_channel(0, in.data(), b.data(), n, 1);
            for (int i = 0; i < n; ++i)
                ASSERT_NEAR(a[i], b[i], 1e-6) << "mode " << mode << " block " << blocks;
            // Ends the test if the state never decays to empty.
            ASSERT_LT(++blocks, 1000);
        }
        std::vector<float> untouched(n, 42.f);
        EXPECT_EQ(silent.process_channel(0, in.data(), untouched.data(), n, 0), 0);
        EXPECT_EQ(untouched[0], 42.f);
        EXPECT_EQ(silent.process_channel(2, in.data(), untouched.data(), n, 1), 0);  // no third channel
        EXPECT_EQ(untouched[n - 1], 42.f);
    }
}

TEST(DspBiquadFilterModule, StartsAsOneSectionAndRefusesNonFinite)
{
    dsp::biquad_filter_module m;
    EXPECT_EQ(m.order, 1);
    m.srate = 44100;
    m.calculate_filter(1000.f, 1.f, 4);
    const double a0 = m.left[0].a0;
    // Both refused calls ask for mode 0, which has one section. The order staying at 2 shows that
    // the refusal covers the section count as well as the coefficients.
    m.calculate_filter(std::nanf(""), 1.f, 0);
    m.calculate_filter(1000.f, INFINITY, 0);
    EXPECT_EQ(m.order, 2);
    EXPECT_EQ(m.left[0].a0, a0);
}

// Phaser fixture: arrays owned by the test, as the module owns them.
struct Phaser {
    static constexpr int max_stages = 12;
    float x1[max_stages], y1[max_stages];
    dsp::simple_phaser p;

    // The comma expressions fill both arrays before the phaser's constructor runs, and x1 and y1
    // are declared ahead of p so that they exist by then. The default of 7 is a nonzero value that
    // makes uncleared states visible. The phaser works on these arrays in place, so they must live
    // as long as p and a copied fixture would not be independent.
    explicit Phaser(float fill = 7.f) : x1{}, y1{}, p((std::fill(x1, x1 + max_stages, fill),
                                                      std::fill(y1, y1 + max_stages, fill), max_stages),
                                                     x1, y1)
    {
    }
};

TEST(DspSimplePhaser, ImpulseResponseMatchesFreqGainWithoutSweep)
{
    const int rate = 44100;
    struct Case {
        int stages;
        float fb;
    } cases[] = {{1, 0.f}, {4, 0.f}, {12, 0.f}, {4, 0.6f}, {6, -0.5f}, {1, 0.9f}};
    for (const auto [stages, fb] : cases) {
        Phaser ph;
        ph.p.setup(rate);
        // Without modulation the all-pass frequency stands still. Only then is the phaser a fixed
        // linear filter that one impulse response describes completely.
        ph.p.set_mod_depth(0.f);
        ph.p.set_base_frq(900.f);
        ph.p.set_stages(stages);
        ph.p.set_fb(fb);
        ph.p.set_dry(1.f);
        ph.p.set_wet(0.7f);
        std::vector<float> zeros(256, 0.f), out(256);
        ph.p.process(out.data(), zeros.data(), 256, true);  // let the gains settle
        // Clears the filter history but has to leave the settled gains alone, or the impulse would
        // be shaped by a glide that freq_gain does not model.
        ph.p.reset();
        const int n = 32768;
        std::vector<float> in(n, 0.f), y(n);
        in[0] = 1.f;
        ph.p.process(y.data(), in.data(), n, true);
        std::vector<double> h(y.begin(), y.end());
        for (double f : {50.0, 400.0, 900.0, 3000.0, 15000.0})
            EXPECT_NEAR(dft_gain(h, f, rate), ph.p.freq_gain(float(f), float(rate)), 2e-4)
                << stages << " stages, feedback " << fb << " at " << f;
    }
}

TEST(DspSimplePhaser, SweepIsClippedToTenHertzAndJustUnderNyquist)
{
    const int rate = 48000;
    struct Case {
        // The upper limit is 0.49 * 48000 = 23520 Hz and the lower one 10 Hz; a base between them
        // is used unchanged.
        float base, effective;
    } cases[] = {{5.f, 10.f}, {30000.f, 23520.f}, {1000.f, 1000.f}};
    for (const Case& c : cases) {
        Phaser ph;
        ph.p.setup(rate);
        ph.p.set_mod_depth(0.f);
        ph.p.set_base_frq(c.base);
        ph.p.set_stages(1);
        ph.p.set_dry(1.f);
        ph.p.set_wet(1.f);
        ph.p.control_step();
        std::vector<float> zeros(128, 0.f), out(128);
        ph.p.process(out.data(), zeros.data(), 128, true);
        // First-order all-pass a = (tan w - 1)/(tan w + 1), w = f pi / 2 / rate.
        const double w = double(c.effective) * kPi / 2.0 / rate;
        // For 1000 Hz, w is about 0.0327 and a about -0.937. With dry and wet both 1 and a single
        // stage, the output is the input plus its all-passed copy, which is the sum in the
        // expected value.
        const double a = (std::tan(w) - 1) / (std::tan(w) + 1);
        for (double f : {300.0, 5000.0}) {
            const cd z = std::exp(cd(0.0, -2.0 * kPi * f / rate));
            const double expected = std::abs(1.0 + (a + z) / (1.0 + a * z));
            EXPECT_NEAR(ph.p.freq_gain(float(f), float(rate)), expected, 1e-5) << c.base << " at " << f;
        }
    }
}

TEST(DspSimplePhaser, StageCountStaysInRangeAndNewStagesCopyTheLast)
{
    // NaN compares unequal to everything, so a single state left uncleared fails the check below.
    Phaser ph(std::nanf(""));
    for (int i = 0; i < Phaser::max_stages; ++i)
        ASSERT_EQ(ph.x1[i], 0.f) << "construction grows from no stage: new states are cleared";
    ph.p.setup(48000);
    ph.p.set_stages(4);
    std::vector<float> in(100, 0.5f), out(100);
    ph.p.process(out.data(), in.data(), 100, true);
    ph.p.set_stages(6);
    // Stages 4 and 5 are new after growing from four to six and take over the state of stage 3,
    // the last one that was running. The final check rules out that the values agree merely
    // because all are zero.
    EXPECT_EQ(ph.x1[4], ph.x1[3]);
    EXPECT_EQ(ph.y1[5], ph.y1[3]);
    EXPECT_NE(ph.y1[3], 0.f);

    struct Case {
        int requested, kept;
    } cases[] = {{13, 12}, {-1, 0}, {12, 12}, {0, 0}, {INT32_MIN, 0}};
    for (const Case& c : cases) {
        ph.p.set_stages(c.requested);
        EXPECT_EQ(ph.p.get_stages(), c.kept) << c.requested;
    }
}

TEST(DspSimplePhaser, InactiveGivesDryOnlyAndProcessingDoesNotAllocate)
{
    Phaser ph;
    ph.p.setup(48000);
    ph.p.set_dry(0.5f);
    ph.p.set_wet(1.f);
    ph.p.set_fb(0.6f);
    // A non-finite feedback is refused and the earlier 0.6 stays in force.
    ph.p.set_fb(std::nanf(""));
    EXPECT_EQ(ph.p.get_fb(), 0.6f);
    std::vector<float> in(512), out(512);
    for (int i = 0; i < 512; ++i)
        in[i] = std::sin(i * 0.05f);
    test_support::AllocationCounter counter;
    // Inactive, the phaser leaves out the wet path although its gain is 1. The two trailing
    // factors still apply, so once the glide is over a sample of 0.8 comes out as 0.8 * 2 * 0.5 *
    // 0.5 = 0.4.
    ph.p.process(out.data(), in.data(), 512, false, 2.f, 0.5f);
    EXPECT_EQ(counter.count(), 0u);
    // The dry gain glides from 0 to 0.5 over 64 samples, then holds.
    for (int i = 64; i < 512; ++i)
        ASSERT_FLOAT_EQ(out[i], in[i] * 2.f * 0.5f * 0.5f) << i;
}

} // namespace dsp_filter_tests

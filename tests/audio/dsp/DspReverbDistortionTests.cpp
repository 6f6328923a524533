/*
 * Checks a reverb and a tap distortion against their formulas written out in double precision, and
 * tests edge settings, decay, silence and allocation while processing. ReverbReference, Curve and
 * ResamplerReference restate the maths; a test sets up the real unit, gives the model the same
 * settings, feeds both the same seeded noise and compares them sample by sample. The models carry
 * filter and delay memory, so unit and model must start from rest and take the same samples in the
 * same order. alias_db judges the oversampled distortion by its spectrum instead.
 */
#include "audio/vesk/src/reverb.h"
#include "audio/vesk/src/tap_distortion.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/BiquadReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Delays come back in 16.16 fixed point, hence the shift by 16. A stage decays by exp(-samples /
// (1000 + 2400 * diffusion)): 397 samples give exp(-0.397) = 0.672 at diffusion 0 and exp(-397 /
// 3400) = 0.890 at diffusion 1. Types 9 and -1 must fall back to the row of type 2.
TEST(DspReverb, RoomRowsAndDecays)
{
    struct Row {
        int type;
        int left0, right5;
    } rows[] = {{0, 397, 901}, {1, 697, 681}, {2, 697, 1781}, {3, 1097, 1073},
                {4, 197, 1881}, {5, 197, 1881}, {9, 697, 1781}, {-1, 697, 1781}};
    for (const Row& r : rows) {
        auto rv = std::make_unique<dsp::reverb>();
        rv->set_diffusion(0.f);
        rv->set_type(r.type);
        EXPECT_EQ(rv->get_delay_left(0), r.left0 << 16) << r.type;
        EXPECT_EQ(rv->get_delay_right(5), r.right5 << 16) << r.type;
        EXPECT_NEAR(rv->get_decay_left(0), std::exp(-r.left0 / 1000.0), 1e-6);
        EXPECT_NEAR(rv->get_decay_right(5), std::exp(-r.right5 / 1000.0), 1e-6);
    }
    auto rv = std::make_unique<dsp::reverb>();
    rv->set_type(0);
    rv->set_diffusion(1.f);
    EXPECT_NEAR(rv->get_decay_left(0), std::exp(-397.0 / 3400.0), 1e-6);
    rv->set_diffusion(NAN);
    EXPECT_NEAR(rv->get_decay_left(0), std::exp(-397.0 / 3400.0), 1e-6);

    // Made on the stack, a reverb is ready as constructed: the large room's stage times
    // and the decays of the default diffusion, 0.5.
    const dsp::reverb fresh;
    EXPECT_EQ(fresh.get_type(), dsp::reverb::large);
    EXPECT_EQ(fresh.get_delay_left(0), 697 << 16);
    EXPECT_EQ(fresh.get_delay_right(5), 1781 << 16);
    EXPECT_NEAR(fresh.get_decay_left(0), std::exp(-697.0 / (1000.0 + 2400.0 * 0.5)), 1e-6);
    EXPECT_NEAR(fresh.get_decay_right(5), std::exp(-1781.0 / (1000.0 + 2400.0 * 0.5)), 1e-6);
}

// Impulse response of the left channel.
std::vector<float> impulse_response(dsp::reverb& rv, int n)
{
    // The right output is dropped. The reverb's state moves on by n samples, so a caller that
    // wants a response from rest has to reset it first.
    std::vector<float> h(n);
    for (int i = 0; i < n; ++i) {
        float l = i == 0 ? 1.f : 0.f, r = 0.f;
        rv.process(l, r);
        h[i] = l;
    }
    return h;
}

// Feedback of unity or more would make the cross feedback grow without end: the
// setter keeps it below unity, so any setting dies away.
TEST(DspReverb, FeedbackFromUnityUpStillDecays)
{
    for (const float feedback : {1.f, 1.5f, -1.5f, 1e9f}) {
        SCOPED_TRACE(feedback);
        auto rv = std::make_unique<dsp::reverb>();
        rv->set_type(2);
        rv->set_diffusion(1.f);
        rv->update_times();
        rv->set_fb(feedback);
        rv->set_damping(1.f, 0.f, 0.f);  // no damping: the feedback alone decides
        rv->reset();
        const int second = 44100;
        // first_peak covers the first second and last_peak the fourth; the two seconds between are
        // checked for finite values alone.
        float first_peak = 0.f, last_peak = 0.f;
        for (int i = 0; i < 4 * second; ++i) {
            float l = i == 0 ? 1.f : 0.f, r = l;
            rv->process(l, r);
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
            const float peak = std::max(std::fabs(l), std::fabs(r));
            if (i < second)
                first_peak = std::max(first_peak, peak);
            else if (i >= 3 * second)
                last_peak = std::max(last_peak, peak);
        }
        EXPECT_LT(last_peak, first_peak);
        EXPECT_LT(first_peak, 4.f);
    }
}

// The output is tapped after the second stage, so later stages are heard just through the cross
// feedback. With feedback 0 both rooms do the same arithmetic on the same delays, which is why the
// vectors are compared for exact equality, even with the delays modulated.
TEST(DspReverb, OutputIsTwoLosslessStagesWithoutFeedback)
{
    // Rooms 1 and 2 share stages 1-3 and differ after them.
    auto medium = std::make_unique<dsp::reverb>();
    auto large = std::make_unique<dsp::reverb>();
    medium->set_type(1);
    large->set_type(2);
    for (dsp::reverb* rv : {medium.get(), large.get()}) {
        rv->set_diffusion(0.3f);
        rv->set_fb(0.f);
        rv->set_damping(0.5f, 0.5f, 0.f);
        rv->set_dphase(dsp::fixed_point<unsigned int, 25>(0.013));
        rv->reset();
    }
    const auto a = impulse_response(*medium, 40000);
    const auto b = impulse_response(*large, 40000);
    EXPECT_EQ(a, b);

    // Unmodulated, two Schroeder all-passes: first value g1 g2, total energy 1.
    auto still = std::make_unique<dsp::reverb>();
    still->set_type(1);
    still->set_diffusion(0.3f);
    still->reset();
    const auto h = impulse_response(*still, 40000);
    // An all-pass at rest answers an impulse with -g at once, as its delayed value is still 0. Two
    // in a row give (-g1)(-g2), a positive product; here g1 is exp(-697 / 1720) = 0.667.
    EXPECT_NEAR(h[0], still->get_decay_left(0) * still->get_decay_left(1), 1e-6);
    double energy = 0;
    for (float v : h)
        energy += double(v) * v;
    EXPECT_NEAR(energy, 1.0, 1e-3);

    // With feedback the later stages are heard.
    medium->set_fb(0.5f);
    large->set_fb(0.5f);
    medium->reset();
    large->reset();
    EXPECT_NE(impulse_response(*medium, 6000), impulse_response(*large, 6000));
}

// Sound is driven through first so that delay lines, damping and cross feedback hold something; a
// value that reset() missed would come out as a non-zero sample.
TEST(DspReverb, SilenceAfterResetAndNoAllocation)
{
    auto rv = std::make_unique<dsp::reverb>();
    rv->set_fb(0.7f);
    rv->set_damping(0.3f, 0.3f, -0.4f);
    rv->set_dphase(dsp::fixed_point<unsigned int, 25>(0.5));
    impulse_response(*rv, 3000);
    rv->reset();
    test_support::AllocationCounter counter;
    for (int i = 0; i < 5000; ++i) {
        float l = 0.f, r = 0.f;
        rv->process(l, r);
        ASSERT_EQ(l, 0.f);
        ASSERT_EQ(r, 0.f);
    }
    EXPECT_EQ(counter.count(), 0u);

    // The oscillator's phase format: 5.5 table steps lies halfway between entries 5 and 6.
    const auto phase = dsp::fixed_point<unsigned int, 25>::from_raw((5u << 25) + (1u << 24));
    EXPECT_EQ(phase.ipart(), 5u);
    // Half the span from 100 to 300 is added to 100. The extra parentheses keep the macro from
    // splitting the template arguments at their comma.
    EXPECT_EQ((phase.lerp_by_fract_int<int, 14>(100, 300)), 200);
}

// The reverberator written out from its per-sample formulas, in double precision: the
// same integer oscillator and stage delays, every stage a history of its own.
class ReverbReference {
public:
    // Delays and decays are copied from rv now, so its type and diffusion must be set before. The
    // feedback is used as given, without a limit, so it has to lie below unity for the two to
    // agree.
    explicit ReverbReference(const dsp::reverb& rv, double feedback, double a0, double a1, double b1,
                             std::uint32_t dphase)
        : fb(feedback), a0(a0), a1(a1), b1(b1), dphase(dphase)
    {
        for (int k = 0; k < 6; ++k) {
            left[k] = {rv.get_delay_left(k), rv.get_decay_left(k)};
            right[k] = {rv.get_delay_right(k), rv.get_decay_right(k)};
        }
        // One entry more than the 128 steps of a turn: interpolation reads sine[i + 1], and for i
        // = 127 that is entry 128, the start of the next turn.
        for (int i = 0; i <= 128; ++i)
            sine[i] = int(10000 * std::sin(2 * std::numbers::pi * i / 128));
    }

    void process(double& l, double& r)
    {
        // The top 7 bits of the phase choose the table entry; the low 25, cut to 14, are the
        // fraction towards the next. The closing shift turns the peak of 10000 into 2500, so m
        // runs from -2500 to 2500. These integer cuts must match the real oscillator, since the
        // delays follow from m.
        const int i = int(phase >> 25);
        const std::int64_t fraction = (phase & ((1u << 25) - 1)) >> 11;
        const int m = int(sine[i] + ((std::int64_t(sine[i + 1] - sine[i]) * fraction) >> 14)) >> 2;
        phase += dphase;

        // The channels are not symmetric: the left input takes what the right chain made one
        // sample ago, the right input what the left chain has just made. Reordering these steps
        // would shift one path by a sample. chain() leaves the last stage's value in l and r, and
        // that, not the tap, is fed back.
        l += cross_right;
        const double out_l = chain(left, l, m);
        cross_left = damp(damp_left, l * fb);
        r += cross_left;
        const double out_r = chain(right, r, m);
        cross_right = damp(damp_right, r * fb);
        l = out_l;
        r = out_r;
    }

private:
    // One all-pass with a delay read between samples. The ring holds 2048 values, so the whole
    // part of the delay has to stay between 1 and 2047; the + 2048 in run() then keeps both
    // indices from going negative.
    struct Stage {
        int delay;  // 16.16
        double decay;
        std::vector<double> history = std::vector<double>(2048, 0.0);
        int n = 0;

        double run(double in, int m, int c)
        {
            // c * m moves the 16.16 delay: for 397 samples with c = -45 and m = 2500 it takes off
            // 112500, or 1.717 samples. That leaves 395.283, so whole is 395 and fraction 0.283.
            const unsigned d = unsigned(delay + c * m);
            const int whole = int(d >> 16);
            const double fraction = (d & 0xFFFF) / 65536.0;
            const double newer = history[(n - whole + 2048) % 2048], older = history[(n - whole - 1 + 2048) % 2048];
            const double old = newer + (older - newer) * fraction;
            const double cur = in + decay * old;
            history[n] = cur;
            n = (n + 1) % 2048;
            return old - decay * cur;
        }
    };
    struct Damp {
        double x1 = 0, y1 = 0;
    };

    // The caller gets two results: the returned tap after the second stage, which is the output,
    // and the sixth stage's value in x for the feedback. The signs in c differ, so the same m
    // lengthens some delays and shortens others, by at most 69 * 2500 / 65536 = 2.6 samples.
    double chain(Stage (&stages)[6], double& x, int m)
    {
        static constexpr int c[6] = {-45, 47, 54, -69, 69, -46};
        double tap = 0;
        for (int k = 0; k < 6; ++k) {
            x = stages[k].run(x, m, c[k]);
            if (k == 1)
                tap = x;
        }
        return tap;
    }
    double damp(Damp& d, double in)
    {
        // b1 is subtracted, so a negative b1 smooths. With 0.4, 0.2 and -0.4 the gain at DC is
        // (0.4 + 0.2) / (1 - 0.4) = 1.
        const double out = in * a0 + d.x1 * a1 - d.y1 * b1;
        d.x1 = in;
        d.y1 = out;
        return out;
    }

    Stage left[6], right[6];
    int sine[129];
    double fb, a0, a1, b1;
    std::uint32_t phase = 0, dphase;
    Damp damp_left, damp_right;
    double cross_left = 0, cross_right = 0;
};

TEST(DspReverb, NoiseThroughModulatedCrossFedChainsMatchesTheFormulas)
{
    struct Case {
        int room;
        float diffusion, feedback;
        std::uint32_t dphase;  // oscillator step, 2^25 per table entry
    } cases[] = {{0, 0.2f, 0.5f, 3u << 20}, {2, 0.7f, 0.8f, 7u << 22}, {5, 1.f, 0.3f, 1u << 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        auto rv = std::make_unique<dsp::reverb>();
        rv->set_type(c.room);
        rv->set_diffusion(c.diffusion);
        rv->set_fb(c.feedback);
        rv->set_damping(0.4f, 0.2f, -0.4f);  // a low-pass of unit gain at DC
        rv->set_dphase(dsp::fixed_point<unsigned int, 25>::from_raw(c.dphase));
        rv->reset();
        ReverbReference ref(*rv, c.feedback, 0.4, 0.2, -0.4, c.dphase);

        std::mt19937 rng(3);
        std::uniform_real_distribution<float> noise(-1.f, 1.f);
        double error = 0, energy = 0;
        for (int n = 0; n < 20000; ++n) {
            float l = noise(rng), r = noise(rng);
            double dl = l, dr = r;
            rv->process(l, r);
            ref.process(dl, dr);
            error = std::max({error, std::fabs(l - dl), std::fabs(r - dr)});
            // Uniform noise from -1 to 1 has a mean square of 1/3, so two channels of 20000
            // samples hold about 13333. Without the energy check two near-silent signals would
            // also agree.
            energy += dl * dl + dr * dr;
        }
        EXPECT_LT(error, 1e-5);
        EXPECT_GT(energy, 5000.0);  // the output is no near-silence: the input holds 13333
    }
}

// The curve of the shaper, from its formulas, in double.
struct Curve {
    // Two square-root arcs, one for each sign of x, share the scale. For the settings used here
    // pos_b is minus the root of pos_c and neg_b minus the root of neg_c, so both arcs give 0 at x
    // = 0 and meet without a step.
    double pos_a, pos_b, pos_c, neg_a, neg_b, neg_c, scale;

    static double D(double x) { return std::fabs(x) > 1e-8 ? std::sqrt(std::fabs(x)) : 0.0; }

    Curve(double blend, double drive)
    {
        // A drive of 0 or a blend of 10.5 would divide by zero here. With blend 3 and drive 4, dk
        // is 3, pos_a = sqrt(17) + 1 = 5.123, pos_b = -1.562 and pos_c = 2.438.
        const double dk = 12 / drive, bk = dk / (10.5 - blend) * 780 / 33;
        pos_a = D(2 * dk * dk - 1) + 1;
        pos_b = (2 - pos_a) / 2;
        pos_c = (dk * dk - pos_a + 1) / 2;
        const double ck = pos_a / D(2 * D(2 * dk * dk - 1) - 2 * dk * dk);
        const double sq = ck * ck + 1;
        neg_b = -bk / D(sq);
        neg_a = 2 * ck * bk / D(sq);
        neg_c = bk * bk / sq;
        scale = 2 / (2 * neg_b + D(2 * neg_a + 4 * neg_c - 1) + 1);
    }
    double operator()(double x) const
    {
        return x >= 0 ? (D(pos_c + x * (pos_a - x)) + pos_b) * scale : -(D(neg_c - x * (neg_a + x)) + neg_b) * scale;
    }
};

// Up to 48000 the distortion runs at twice the rate, from 48001 at the rate itself; the two middle
// rows sit on either side of that switch.
TEST(DspTapDistortion, RatesAndResampler)
{
    struct Case {
        unsigned rate;
        int oversampling;
        float cutoff;
    } cases[] = {{44100, 2, 25000.f}, {48000, 2, 25000.f}, {48001, 1, 25000.f}, {96000, 1, 48000.f}};
    for (const Case& c : cases) {
        dsp::tap_distortion d;
        d.set_sample_rate(c.rate);
        EXPECT_EQ(d.get_oversampling(), c.oversampling) << c.rate;
        dsp::biquad_coeffs expected;
        expected.set_lp_rbj(c.cutoff, 0.8f, float(c.rate) * float(c.oversampling), 1.f);
        const dsp::resampleN& rs = d.get_resampler();
        for (int i = 0; i < 2; ++i) {
            EXPECT_DOUBLE_EQ(rs.get_up_filter(i).a0, expected.a0) << c.rate;
            EXPECT_DOUBLE_EQ(rs.get_down_filter(i).b1, expected.b1);
        }
    }
    dsp::resampleN rs;
    // Arguments out of range are clamped, the factor to 1 to 16 and the filter count to 1 to 4. At
    // factor 1 a sample must pass both ways unchanged.
    rs.set_params(44100, 0, 9);
    EXPECT_EQ(rs.get_factor(), 1);
    EXPECT_EQ(rs.get_filter_count(), 4);
    EXPECT_EQ(*rs.upsample(0.25), 0.25);
    double v = -0.5;
    EXPECT_EQ(rs.downsample(&v), -0.5);
    rs.set_params(0, 99, -1);
    EXPECT_EQ(rs.get_factor(), 16);
    EXPECT_EQ(rs.get_filter_count(), 1);
}

TEST(DspTapDistortion, CurveAndDcBlockerWithoutOversampling)
{
    const double blend = 3, drive = 4;
    const Curve curve(blend, drive);
    dsp::tap_distortion d;
    d.set_params(float(blend), float(drive));  // before the rate: the blocker follows it
    d.set_sample_rate(96000);
    d.activate();  // its (0, 0) is ignored: the curve stays
    d.set_params(float(blend), float(drive));
    const double k = 9600.0 / 9601.0;
    double last_shaped = 0, last_out = 0;
    for (float x : {0.3f, -0.6f, 0.9f, 0.f, -0.1f}) {
        const double shaped = curve(x);
        // The blocker passes changes of the shaped signal, while a constant level dies away by the
        // factor k per sample.
        const double y = k * (shaped - last_shaped + last_out);
        last_shaped = shaped;
        last_out = y;
        EXPECT_NEAR(d.process(x), y, 2e-5) << x;
    }
    for (int i = 0; i < 10; ++i)
        d.process(-0.5f);
    EXPECT_EQ(d.get_distortion_level(), 0.f);  // signed: negative blocks leave 0
}

// The resampler written out in double precision: each input sample held for every
// oversampled value and smoothed by the interpolation low-pass (the sections hear the
// same sample side by side, so one section stands for them all); on the way back every
// value runs through the decimation sections in cascade and the first one is kept.
struct ResamplerReference {
    int factor;
    test_support::BiquadReference up;
    std::vector<test_support::BiquadReference> down;

    ResamplerReference(unsigned rate, int factor_, int filters) : factor(factor_)
    {
        // 25 kHz, or the base rate's Nyquist when the oversampled rate cannot hold 25 kHz.
        const double cutoff = rate * factor > 50000 ? std::max(25000.0, rate / 2.0) : rate / 2.0;
        // 44100 times 2 is 88200, so the cutoff is 25000; for 96000 times 2 it is 48000; 8000
        // times 3 reaches just 24000, so it falls to 4000.
        up.c.set_lp_rbj(float(cutoff), 0.8f, float(rate) * float(factor), 1.f);
        down.assign(std::size_t(filters), up);
    }
    std::vector<double> upsample(double x)
    {
        std::vector<double> v(static_cast<std::size_t>(factor));
        for (double& y : v)
            y = up(x);
        return v;
    }
    // Each value has to pass the filters even though v[0] alone is returned, because the dropped
    // ones still shape the filter memory for the next call.
    double downsample(std::vector<double> v)
    {
        for (double& y : v)
            for (test_support::BiquadReference& s : down)
                y = s(y);
        return v[0];
    }
};

TEST(DspTapDistortion, ResamplerAboveFactorOneOnNoise)
{
    struct Case {
        unsigned rate;
        int factor, filters;
    } cases[] = {{44100, 2, 2}, {32000, 3, 1}, {48000, 4, 4}, {22050, 8, 3},
                 {96000, 2, 2},  {22050, 2, 2}, {8000, 3, 2}};
    for (const Case& c : cases) {
        dsp::resampleN rs;
        rs.set_params(c.rate, c.factor, c.filters);
        ResamplerReference ref(c.rate, c.factor, c.filters);
        std::mt19937 rng(37);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        double power = 0;
        for (int n = 0; n < 4000; ++n) {
            const double x = u(rng);
            double* s = rs.upsample(x);
            std::vector<double> expected = ref.upsample(x);
            for (int i = 0; i < c.factor; ++i) {
                ASSERT_NEAR(s[i], expected[std::size_t(i)], 1e-9) << c.rate << " x" << c.factor << " sample " << n;
                // Something different on every oversampled value, so the order counts on the way back.
                s[i] *= i + 1;
                expected[std::size_t(i)] *= i + 1;
            }
            const double y = ref.downsample(expected);
            ASSERT_NEAR(rs.downsample(s), y, 1e-9)
                << c.rate << " x" << c.factor << " with " << c.filters << " sample " << n;
            power += y * y;
        }
        EXPECT_GT(power / 4000, 0.1);
    }
}

TEST(DspTapDistortion, OversampledNoiseMatchesTheResampledCurve)
{
    struct Case {
        unsigned rate;
        double blend, drive;
    } cases[] = {{44100, 3, 4}, {48000, -5, 9}, {32000, 8, 1.5}, {22050, 0, 6}, {16000, 2, 3}};
    for (const Case& c : cases) {
        const Curve curve(c.blend, c.drive);
        dsp::tap_distortion d;
        d.set_sample_rate(c.rate);
        d.activate();
        d.set_params(float(c.blend), float(c.drive));
        ASSERT_EQ(d.get_oversampling(), 2);
        ResamplerReference ref(c.rate, 2, 2);
        // k comes from the base rate, 4410 / 4411 at 44100, yet the blocker steps once per
        // oversampled value, so twice for each input sample.
        const double k = 0.1 * c.rate / (0.1 * c.rate + 1);
        double last_shaped = 0, last_out = 0;
        std::mt19937 rng(37);
        std::uniform_real_distribution<float> u(-1.f, 1.f);
        for (int n = 0; n < 4000; ++n) {
            const float x = u(rng);
            std::vector<double> v = ref.upsample(x);
            for (double& y : v) {
                const double shaped = curve(y);
                y = k * (shaped - last_shaped + last_out);
                last_shaped = shaped;
                last_out = y;
            }
            const float y = d.process(x);
            ASSERT_NEAR(y, ref.downsample(v), 1e-4)
                << c.rate << " blend " << c.blend << " drive " << c.drive << " sample " << n;
            ASSERT_LT(std::fabs(y), 4.f);  // no section rings up
        }
    }
}

// Power of the components that are not harmonics of f0 against that of the harmonics,
// in decibels, over a whole number of periods of the signal.
double alias_db(const std::vector<double>& y, double rate, double f0)
{
    const std::size_t n = y.size();
    std::vector<double> cosine(n), sine(n);
    for (std::size_t k = 0; k < n; ++k) {
        cosine[k] = std::cos(2 * std::numbers::pi * double(k) / double(n));
        sine[k] = std::sin(2 * std::numbers::pi * double(k) / double(n));
    }
    double harmonics = 0, aliases = 0;
    for (std::size_t bin = 1; bin < n / 2; ++bin) {
        double re = 0, im = 0;
        for (std::size_t i = 0; i < n; ++i) {
            re += y[i] * cosine[bin * i % n];
            im -= y[i] * sine[bin * i % n];
        }
        // At 44100 with 2205 samples a bin is 20 Hz wide. For f0 = 7000, bin 1050 is order 3, a
        // harmonic; the fourth harmonic, 28000 Hz, folds to 16100, bin 805, whose order 2.3 marks
        // it as an alias.
        const double order = double(bin) * rate / double(n) / f0;
        (std::fabs(order - std::round(order)) < 1e-9 ? harmonics : aliases) += re * re + im * im;
    }
    return 10 * std::log10(aliases / harmonics);
}

// What oversampling is for: a driven sine folds back clearly less than the same curve
// and blocker run at the base rate.
TEST(DspTapDistortion, OversamplingKeepsAliasesDown)
{
    // Each f0 is a multiple of the 20 Hz bin, so harmonics and their folded images fall on whole
    // bins and do not leak into neighbours.
    struct Case {
        unsigned rate;
        double f0;
    } cases[] = {{44100, 7000}, {48000, 7000}, {44100, 9000}};
    const double blend = 0, drive = 6;
    for (const Case& c : cases) {
        dsp::tap_distortion d;
        d.set_sample_rate(c.rate);
        d.activate();
        d.set_params(float(blend), float(drive));
        const Curve curve(blend, drive);
        const double k = 0.1 * c.rate / (0.1 * c.rate + 1);
        double last_shaped = 0, last_out = 0;
        // 50 ms, whole periods of every harmonic, after a second for the blocker to settle.
        const std::size_t n = c.rate / 20, settle = c.rate;
        std::vector<double> oversampled(n), plain(n);
        for (std::size_t i = 0; i < settle + n; ++i) {
            const float x = float(0.9 * std::sin(2 * std::numbers::pi * c.f0 * double(i) / c.rate));
            const double shaped = curve(x);
            last_out = k * (shaped - last_shaped + last_out);
            last_shaped = shaped;
            const float y = d.process(x);
            if (i >= settle) {
                oversampled[i - settle] = y;
                plain[i - settle] = last_out;
            }
        }
        const double with = alias_db(oversampled, c.rate, c.f0), without = alias_db(plain, c.rate, c.f0);
        EXPECT_LT(with, without - 8) << c.rate << " at " << c.f0 << " Hz";
    }
}

// A drive of 0 or a blend of 10.5 has no finite curve. With no valid pair set since activate(),
// the refused settings must give exact silence, even for input at twice full scale.
TEST(DspTapDistortion, BadSettingsLeaveSilenceNeverNan)
{
    dsp::tap_distortion d;
    d.set_sample_rate(44100);
    d.activate();
    for (float bad_drive : {0.f, -1.f, NAN})
        d.set_params(2.f, bad_drive);
    d.set_params(10.5f, 5.f);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(-2.f, 2.f);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(d.process(u(rng)), 0.f) << i;

    d.set_params(10.4f, 0.01f);  // extreme but valid: finite
    test_support::AllocationCounter counter;
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(std::isfinite(d.process(u(rng)))) << i;
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace

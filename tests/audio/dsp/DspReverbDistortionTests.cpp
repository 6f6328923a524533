#include "audio/vesk/src/reverb.h"
#include "audio/vesk/src/tap_distortion.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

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
    EXPECT_NEAR(dsp::reverb().get_decay_left(0), 0.f, 1.f);  // constructible on the stack too
}

// Impulse response of the left channel.
std::vector<float> impulse_response(dsp::reverb& rv, int n)
{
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
    EXPECT_EQ((phase.lerp_by_fract_int<int, 14>(100, 300)), 200);
}

// The curve of the shaper, from its formulas, in double.
struct Curve {
    double pos_a, pos_b, pos_c, neg_a, neg_b, neg_c, scale;

    static double D(double x) { return std::fabs(x) > 1e-8 ? std::sqrt(std::fabs(x)) : 0.0; }

    Curve(double blend, double drive)
    {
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
        const double y = k * (shaped - last_shaped + last_out);
        last_shaped = shaped;
        last_out = y;
        EXPECT_NEAR(d.process(x), y, 2e-5) << x;
    }
    for (int i = 0; i < 10; ++i)
        d.process(-0.5f);
    EXPECT_EQ(d.get_distortion_level(), 0.f);  // signed: negative blocks leave 0
}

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

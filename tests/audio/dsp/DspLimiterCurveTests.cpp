#include "audio/vesk/src/lookahead_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

// What the limiter does to the level: the gain-reduction curve with and without the
// per-position ceiling factors of multi-band use, and how fast the gain comes back.

namespace dsp_limiter_curve_tests {

constexpr unsigned kRate = 48000;

TEST(DspLookaheadLimiterCurve, MultiBandFactorsLowerTheCeilingOfTheirPositions)
{
    // A steady level comes out at min(level, limit x factor x weight) once the gain settles.
    struct Case {
        float factor, level;
        bool multi;
        float expected;
    } cases[] = {
        {1.f, 0.5f, true, 0.5f},    {1.f, 2.f, true, 0.8f},      {0.5f, 0.3f, true, 0.3f},
        {0.5f, 0.6f, true, 0.4f},   {0.5f, 4.f, true, 0.4f},     {0.25f, 0.9f, true, 0.2f},
        {0.5f, 0.6f, false, 0.6f},  {0.25f, 2.f, false, 0.8f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "factor " << c.factor << " level " << c.level << " multi " << c.multi);
        dsp::lookahead_limiter lim;
        lim.set_params(1.f, 1.f, 20.f, 0.8f);
        lim.set_sample_rate(kRate);
        lim.set_multi(c.multi);
        lim.activate();
        const std::vector<float> factors(std::size_t(lim.get_ring_size()), c.factor);
        for (int k = 0; k < 4000; ++k) {
            float l = k % 2 ? c.level : -c.level, r = -l;
            lim.process(l, r, factors.data());
            if (k >= 2000) {
                ASSERT_NEAR(std::fabs(l), c.expected, 1e-4) << k;
                ASSERT_NEAR(std::fabs(r), c.expected, 1e-4) << k;
            }
        }
    }

    // Factors that change from one position to the next: every sample leaves under the
    // ceiling of the position it leaves from, however the gain has to move for it.
    dsp::lookahead_limiter lim;
    lim.set_params(1.f, 2.f, 20.f);
    lim.set_sample_rate(kRate);
    lim.set_multi(true);
    lim.activate();
    std::vector<float> factors(std::size_t(lim.get_ring_size()));
    for (std::size_t i = 0; i < factors.size(); ++i)
        factors[i] = (i / 2) % 7 < 3 ? 0.3f : 1.f;
    const int frames = lim.get_delay_len() / 2;
    float loudest = 0.f;
    for (int k = 0; k < 6000; ++k) {
        float l = 0.9f * std::sin(0.05f * float(k)), r = l;
        lim.process(l, r, factors.data());
        // The sample leaving now was written `frames - 1` frames ago, at this ring position.
        const int position = (2 * (k + 1)) % lim.get_delay_len();
        if (k >= frames) {
            ASSERT_LE(std::fabs(l), factors[std::size_t(position)] * (1.f + 1e-4f)) << k;
            loudest = std::max(loudest, std::fabs(l));
        }
    }
    EXPECT_GT(loudest, 0.29f);  // limited, not muted
}

TEST(DspLookaheadLimiterCurve, ReleaseSlopesAfterAPeak)
{
    // A peak of 2 at frame 0, optionally a second, smaller one 10 frames later. The gain
    // reaches 0.5 as the first peak leaves; from there it rises per frame by
    //   (1 - g) / R                      without automatic release, R = release in samples,
    //   (a - g) / R                      with it, a the gain that suits the average peak,
    //   (1 - g) / (10 R)                 with it, but never slower than this floor.
    const double R = kRate * 0.01;
    struct Case {
        bool auto_release;
        float second;
        double slope;
    } cases[] = {
        {false, 0.f, 0.5 / R},
        {false, 1.9f, 0.5 / R},
        {true, 1.5f, (2.0 / 3.5 - 0.5) / R},   // the average of 2 and 1.5 asks for 0.571
        {true, 1.9f, 0.05 / R},                // 0.513 is nearly there: the floor holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "auto " << c.auto_release << " second " << c.second);
        dsp::lookahead_limiter lim;
        lim.set_params(1.f, 1.f, 10.f, 1.f, c.auto_release, 1.f);
        lim.set_sample_rate(kRate);
        lim.activate();
        const int leaves = lim.get_delay_frames();
        std::vector<double> gain;
        for (int k = 0; k < leaves + 400; ++k) {
            float l = k == 0 ? 2.f : (k == 10 ? c.second : 0.f), r = 0.f;
            lim.process(l, r, nullptr);
            gain.push_back(lim.get_gain());
        }
        EXPECT_NEAR(gain[std::size_t(leaves)], 0.5, 2e-3);
        const double slope = (gain[std::size_t(leaves + 300)] - gain[std::size_t(leaves + 20)]) / 280;
        EXPECT_NEAR(slope, c.slope, c.slope * 0.01);
        EXPECT_EQ(lim.get_asc(), c.auto_release && c.second != 0.f);
    }
}

} // namespace dsp_limiter_curve_tests

namespace dsp_limiter_curve_tests {

// A running limiter at kRate: limit 1, 2 ms of look-ahead (a sample leaves 96 calls
// after it came), 10 ms of release.
dsp::lookahead_limiter started(bool auto_release, bool multi = false)
{
    dsp::lookahead_limiter lim;
    lim.set_params(1.f, 2.f, 10.f, 1.f, auto_release, 1.f);
    lim.set_sample_rate(kRate);
    lim.set_multi(multi);
    lim.activate();
    return lim;
}

// The gain after each call for a signal of single-sample peaks over silence.
struct Peak {
    int call;
    float level;
};

std::vector<double> gainCurve(dsp::lookahead_limiter& lim, const std::vector<Peak>& peaks, int calls,
                              const std::vector<float>* factors = nullptr)
{
    std::vector<double> gain;
    for (int k = 0; k < calls; ++k) {
        float l = 0.f, r = 0.f;
        for (const Peak& p : peaks)
            if (p.call == k)
                l = p.level;
        lim.process(l, r, factors ? factors->data() : nullptr);
        gain.push_back(lim.get_gain());
    }
    return gain;
}

// Two peaks, the later needing the lower gain but a gentler slide from where the gain
// is when it enters: the gain slides linearly to what the first needs as it leaves,
// then on, linearly, to what the second needs as that one leaves, with or without the
// automatic release (which only decides what happens after the last).
void expectTwoSlides(const std::vector<double>& gain, int leaves, double first, int apart, double second)
{
    for (int k = 0; k < leaves; ++k)
        ASSERT_NEAR(gain[std::size_t(k)], 1.0 - (1.0 - first) * (k + 1) / (leaves + 1), 1e-4) << k;
    for (int j = 0; j <= apart; ++j)
        ASSERT_NEAR(gain[std::size_t(leaves + j)], first + (second - first) * j / apart, 1e-4) << leaves + j;
}

TEST(DspLookaheadLimiterCurve, AQueuedPeakTightensTheSlideAfterTheOneBeforeIt)
{
    for (const bool auto_release : {false, true}) {
        SCOPED_TRACE(auto_release);
        dsp::lookahead_limiter lim = started(auto_release);
        const int leaves = lim.get_delay_frames();
        const int apart = 60;  // past half the look-ahead: queued, not the steepest
        const auto gain = gainCurve(lim, {{0, 2.f}, {apart, 4.f}}, leaves + apart + 50);
        expectTwoSlides(gain, leaves, 0.5, apart, 0.25);
    }
}

// In multi-band use each ring position has its own ceiling, limit x factor x weight:
// a peak at a lowered position is planned for like any other, the gain sliding to
// what that position's ceiling needs, and a queued peak's slide aims at its own.
TEST(DspLookaheadLimiterCurve, PerPositionCeilingsAreReachedByTheSlides)
{
    for (const bool auto_release : {false, true}) {
        SCOPED_TRACE(auto_release);
        dsp::lookahead_limiter lim = started(auto_release, true);
        const int leaves = lim.get_delay_frames();
        const int apart = 60;
        // The left sample of call k sits at ring position 2k.
        std::vector<float> factors(std::size_t(lim.get_ring_size()), 1.f);
        factors[0] = 0.8f;
        factors[2 * apart] = 0.3f;
        // 2 under a ceiling of 0.8 needs 0.4; 1 (no louder than the limit) under 0.3 needs 0.3.
        const auto gain = gainCurve(lim, {{0, 2.f}, {apart, 1.f}}, leaves + apart + 50, &factors);
        expectTwoSlides(gain, leaves, 0.4, apart, 0.3);
    }
}

// The automatic release aims at the gain that suits the average peak, but never comes
// back slower than a tenth of the plain release slope: from 0.5 the gain is back at
// unity ten release times after the peak leaves, even when the average asks for
// hardly more than 0.5.
TEST(DspLookaheadLimiterCurve, AutomaticReleaseIsBackAtUnityWithinTenReleaseTimes)
{
    dsp::lookahead_limiter lim = started(true);
    const int leaves = lim.get_delay_frames();
    const int tenReleases = int(10 * kRate * 0.01);  // 4800 calls
    const auto gain = gainCurve(lim, {{0, 2.f}, {10, 1.95f}}, leaves + tenReleases + 100);
    ASSERT_NEAR(gain[std::size_t(leaves)], 0.5, 1e-4);
    const auto unity = std::find(gain.begin() + leaves, gain.end(), 1.0);
    ASSERT_NE(unity, gain.end());
    EXPECT_NEAR(double(unity - gain.begin() - leaves), tenReleases, 2.0);
    EXPECT_TRUE(lim.get_asc());
}

// The automatic release averages the over-ceiling peaks still in the ring: a loud
// peak long gone (after the ring's first round, from where the window runs) no longer
// pulls the target down, nor does the peak leaving now. When 2 leaves, 1.5 is all that
// is left: the gain aims at 1 / 1.5.
TEST(DspLookaheadLimiterCurve, AutomaticReleaseForgetsPeaksThatLeftTheRing)
{
    dsp::lookahead_limiter lim = started(true);
    const int leaves = lim.get_delay_frames();
    const int later = 2000;  // the gain is back at unity long before
    const auto gain = gainCurve(lim, {{200, 8.f}, {later, 2.f}, {later + 10, 1.5f}}, later + leaves + 400);
    ASSERT_EQ(gain[std::size_t(later - 1)], 1.0);
    const double R = kRate * 0.01;
    const double slope = (gain[std::size_t(later + leaves + 300)] - gain[std::size_t(later + leaves + 20)]) / 280;
    const double expected = (1.0 / 1.5 - 0.5) / R;
    EXPECT_NEAR(slope, expected, 0.01 * expected);
}

} // namespace dsp_limiter_curve_tests

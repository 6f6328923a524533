#include "audio/vesk/src/lookahead_limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// What the limiter does to the level: the gain-reduction curve with and without the
// per-position ceiling factors of multi-band use, and how fast the gain comes back.

namespace {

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

} // namespace

/*
 * Checks the numeric building blocks of the effect code: flushing of tiny values, integer wrapping
 * and rounding, fixed-point phase arithmetic and linear smoothing ramps. Many checks compare for
 * exact equality because the inputs are chosen to have exactly representable results. The
 * smoothing tests depend on call order, since get() advances the ramp by one step while get_last()
 * reads the value without moving it.
 */
#include "audio/vesk/src/fixed_point.h"
#include "audio/vesk/src/inertia.h"
#include "audio/vesk/src/primitives.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

TEST(DspNumeric, SanitizeFloat)
{
    struct Case {
        float in;
        float expected;
    };
    const float tiny = std::numeric_limits<float>::denorm_min();
    // The limit is exclusive: 2^-24 itself survives, while the next float below it becomes 0.
    const float threshold = 5.9604644775390625e-08f;  // 2^-24
    const Case cases[] = {
        {1e-8f, 0.f},  {-1e-8f, 0.f},        {1e-7f, 1e-7f},         {tiny, 0.f},
        {-tiny, 0.f},  {threshold, threshold}, {std::nextafter(threshold, 0.f), 0.f},
        {1.f, 1.f},    {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()},
    };
    for (const Case& c : cases) {
        float v = c.in;
        dsp::sanitize(v);
        EXPECT_EQ(v, c.expected) << c.in;
    }
    // NaN compares unequal to itself, so it cannot go through the table's EXPECT_EQ.
    float nan = std::numeric_limits<float>::quiet_NaN();
    dsp::sanitize(nan);
    EXPECT_TRUE(std::isnan(nan));
}

TEST(DspNumeric, SanitizeDouble)
{
    double small = 1e-8, kept = 1e-7, inf = std::numeric_limits<double>::infinity();
    dsp::sanitize(small);
    dsp::sanitize(kept);
    dsp::sanitize(inf);
    EXPECT_EQ(small, 0.0);
    EXPECT_EQ(kept, 1e-7);
    EXPECT_TRUE(std::isinf(inf));

    // Unlike sanitize, which lets infinity through, sanitize_denormal turns infinity and NaN into
    // 0 along with subnormals. 1e-300 is tiny but still a normal double, so it must survive.
    double d_inf = std::numeric_limits<double>::infinity(), normal = 1e-300, sub = 4.9e-324,
           nan = std::numeric_limits<double>::quiet_NaN();
    dsp::sanitize_denormal(d_inf);
    dsp::sanitize_denormal(normal);
    dsp::sanitize_denormal(sub);
    dsp::sanitize_denormal(nan);
    EXPECT_EQ(d_inf, 0.0);
    EXPECT_EQ(normal, 1e-300);
    EXPECT_EQ(sub, 0.0);
    EXPECT_EQ(nan, 0.0);
}

TEST(DspNumeric, IntegerHelpers)
{
    EXPECT_EQ(dsp::wrap_around<1024>(-1), 1023);
    EXPECT_EQ(dsp::wrap_around<1024>(1024), 0);
    EXPECT_EQ(dsp::wrap_around<2048>(-2049), 2047);
    EXPECT_EQ(dsp::shr(-8, 1), -4);
    EXPECT_EQ(dsp::shr(-1, 33), -1);  // shift count taken modulo 32
    EXPECT_EQ(dsp::shr(256, 36), 16);

    // The halfway cases below rely on ties going to even: 2.5 gives 2 and 3.5 gives 4. Another
    // rounding mode would change them, so stop here if it is not set.
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    EXPECT_EQ(dsp::fastf2i_drm(2.5f), 2);
    EXPECT_EQ(dsp::fastf2i_drm(3.5f), 4);
    EXPECT_EQ(dsp::fastf2i_drm(-0.4f), 0);
    EXPECT_EQ(dsp::fastf2i_drm(-2.5f), -2);
    // Out-of-range input saturates and NaN gives 0, where a plain cast would be undefined
    // behaviour.
    EXPECT_EQ(dsp::fastf2i_drm(1e20f), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(dsp::fastf2i_drm(-1e20f), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(dsp::fastf2i_drm(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(DspNumeric, LerpAndZero)
{
    // t = 0 returns a exactly, even where a * (1 - t) + b * t would round.
    EXPECT_EQ(dsp::lerp(0.1f, 1e9f, 0.f), 0.1f);
    EXPECT_EQ(dsp::lerp(2.0, 4.0, 0.25), 2.5);
    float buf[5] = {1, 2, 3, 4, 5};
    dsp::zero(buf + 1, 3u);
    EXPECT_EQ(buf[0], 1.f);
    EXPECT_EQ(buf[1] + buf[2] + buf[3], 0.f);
    EXPECT_EQ(buf[4], 5.f);
}

using phase_t = dsp::fixed_point<unsigned int, 20>;

TEST(DspFixedPoint, ConversionsWrapThroughSixtyFourBits)
{
    struct Case {
        double in;
        unsigned int expected;
    };
    // Twenty fraction bits leave twelve integer bits, so one cycle is 4096. 1e30 times 2^20 is a
    // double whose lowest bit lies far above bit 32, so its remainder is 0 as well.
    const Case cases[] = {
        {0.0, 0u},
        {1.0, 1u << 20},
        {0.5, 1u << 19},
        {1.0 / (1 << 20) * 0.999, 0u},      // truncated toward zero
        {4096.0, 0u},                       // one full cycle
        {4097.25, (1u << 20) + (1u << 18)}, // wraps
        {-1.0, 0u - (1u << 20)},            // negative wraps modulo 2^32
        {-0.5 / (1 << 20), 0u},             // truncates toward zero, not down
        {1e30, static_cast<unsigned int>(std::fmod(std::trunc(1e30 * 1048576.0), 4294967296.0))},
        {std::numeric_limits<double>::infinity(), 0u},
        {std::numeric_limits<double>::quiet_NaN(), 0u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(phase_t(c.in).get(), c.expected) << c.in;
}

TEST(DspFixedPoint, PartsAndInterpolation)
{
    phase_t p(1234.75);
    EXPECT_EQ(p.ipart(), 1234u);
    EXPECT_EQ(p.fpart<14>(), 3 << 12);  // 0.75 * 16384
    EXPECT_EQ((p.lerp_by_fract_int<int, 14>(100, 200)), 175);
    EXPECT_EQ((p.lerp_by_fract_int<int, 14>(200, 100)), 125);
    // Arithmetic shift rounds towards minus infinity for a falling segment.
    phase_t q(0.5 + 1.0 / 16384);
    // The 14-bit fraction is 8193. -3 * 8193 = -24579, which shifted right by 14 gives -2, where
    // truncation would give -1.
    EXPECT_EQ((q.lerp_by_fract_int<int, 14>(0, -3)), -2);

    phase_t a;
    a.set(0xFFFFFFF0u);
    a += phase_t::from_raw(0x20u);
    EXPECT_EQ(a.get(), 0x10u);
    EXPECT_EQ((phase_t::from_raw(0x80000001u) * 2u).get(), 2u);
}

TEST(DspSmoothing, GainSmoothingStepsInSixtyFourthsAndLands)
{
    dsp::gain_smoothing g;
    EXPECT_EQ(g.get(), 0.f);
    g.set_inertia(1.f);
    // get() steps before it returns, so the first call gives 1/64 and the 64th gives exactly 1.
    for (int k = 1; k <= 64; ++k)
        ASSERT_EQ(g.get(), float(k) / 64.f) << k;
    EXPECT_EQ(g.get(), 1.f);

    // A new target restarts a full ramp from the current value.
    g.set_inertia(0.5f);
    g.step_many(32);
    EXPECT_FLOAT_EQ(g.get_last(), 0.75f);
    // Only 32 steps of the ramp are left, so the surplus must not carry the value past its target.
    g.step_many(100);
    EXPECT_EQ(g.get_last(), 0.5f);
    // The same target again does not restart anything.
    g.set_inertia(0.5f);
    EXPECT_FALSE(g.active());
}

TEST(DspSmoothing, StepManyMatchesSingleSteps)
{
    dsp::inertia<dsp::linear_ramp> a(dsp::linear_ramp(100), 0.2f), b(dsp::linear_ramp(100), 0.2f);
    a.set_inertia(-0.7f);
    b.set_inertia(-0.7f);
    for (int i = 0; i < 37; ++i)
        a.get();
    b.step_many(37);
    // Single steps and one combined step may round differently, so midway the two agree only
    // closely. After 37 + 63 = 100 steps both must sit exactly on the target.
    EXPECT_NEAR(a.get_last(), b.get_last(), 1e-6f);
    a.step_many(63);
    b.step_many(63);
    EXPECT_EQ(a.get_last(), -0.7f);
    EXPECT_EQ(b.get_last(), -0.7f);
}

} // namespace

/*
 * Checks the modulator's lookup tables, its setters and a noise oscillator against values that
 * follow from simple formulas. The class-wide tables are read through static functions and shared
 * by the instances, while the stored wave tables come from a separate class and can be plugged
 * into a modulator. The setter test drives one object from start to end, so several of its
 * expectations depend on the calls before them.
 */
#include "audio/VAOscillators/Modulator.h"
#include "audio/VAOscillators/WaveTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

TEST(DspModulator, FrequencyScaledCurve)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x;
        float expected;
    };
    // At 0.5 the curve gives 0.5 * 2^(5 - 10) = 1/64. Negative input mirrors positive input,
    // values beyond 1 are held at 1, and NaN gives 0 so that it can't become a table index.
    const Case cases[] = {
        {0.f, 0.f},       {0.5f, 1.f / 64.f}, {-0.5f, -1.f / 64.f}, {1.f, 1.f},   {1.5f, 1.f},
        {-1.5f, -1.f},    {nan, 0.f},         {-nan, 0.f},          {inf, 1.f},   {-inf, -1.f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Modulator::getValueFrequencyScaled(c.x), c.expected) << c.x;

    // Between the table points: T * 2^(10 T - 10) with T the index / 4096, truncated.
    for (float x : {0.1f, 0.333f, 0.666f, 0.9f, 0.99999f}) {
        // The lookup does not interpolate, so the expected value must drop the fraction too: 0.1 *
        // 4096 = 409.6 uses point 409, which is about 0.09985.
        const double t = std::floor(double(x * 4096.f)) / 4096.0;
        EXPECT_NEAR(Modulator::getValueFrequencyScaled(x), t * std::pow(2.0, 10.0 * t - 10.0), 1e-6) << x;
    }
}

TEST(DspModulator, ClassWideTables)
{
    Modulator m;
    // Entries are a semitone apart, so going down 12 from 69 halves 440 to 220.
    EXPECT_NEAR(Modulator::freqTable()[69], 440.f, 1e-3f);
    EXPECT_NEAR(Modulator::freqTable()[57], 220.f, 1e-3f);
    EXPECT_EQ(Modulator::freqFactors()[60], 1.f);
    EXPECT_NEAR(Modulator::freqFactors()[72], 2.f, 1e-5f);
    EXPECT_EQ(Modulator::maxFrequency(), 14080.f);
    EXPECT_EQ(Modulator::wave100()[0], 13.75f);
    // The table covers ten octaves, 13.75 * 2^10 = 14080, in 4096 steps. Its last point is one
    // step short of the top.
    EXPECT_NEAR(Modulator::wave100()[4095], 14080.0 * std::pow(2.0, -10.0 / 4096), 0.01);
    EXPECT_NEAR(Modulator::waveSine()[1024], 1.f, 1e-6f);
    // This sine reads 0 at three quarters of the cycle, where the stored sine reads -1, so the two
    // are not interchangeable.
    EXPECT_NEAR(Modulator::waveSine()[3072], 0.f, 1e-6f);
    EXPECT_EQ(Modulator::waveRampExponDown()[0], Modulator::waveRampExponUp()[4095]);
    EXPECT_EQ(Modulator::waveRampLogDown()[4095], 0.f);
    EXPECT_LT(Modulator::waveSineSquar()[3000], 0.f);
    EXPECT_GT(Modulator::waveSineSquar()[1000], 0.f);
}

// Counts the sign changes around a closed loop of n points. The modulo also compares the last
// point with the first, so a plain single cycle gives 2 wherever it starts. Zero counts as
// positive.
int cyclicSignChanges(const float* t, int n)
{
    int changes = 0;
    for (int k = 0; k < n; ++k)
        changes += (t[k] < 0.f) != (t[(k + 1) % n] < 0.f);
    return changes;
}

TEST(DspModulator, StoredWaveTables)
{
    const float* sine = WaveTables::table_sine();
    EXPECT_NEAR(sine[0], 0.0105f, 1e-4f);
    EXPECT_NEAR(sine[1024], 1.f, 1e-3f);
    EXPECT_NEAR(sine[3072], -1.f, 1e-3f);
    for (const float* t : {WaveTables::table_tri(), WaveTables::table_saw(), WaveTables::table_sqr()})
        EXPECT_EQ(cyclicSignChanges(t, WaveTables::kSize), 2);

    // The extremes start outside the possible results so that the first table replaces both. The
    // checks after the loop then show that the limits 4 and 52 are really reached.
    int fewest = 1000, most = 0;
    for (int n = WaveTables::kFirstNumbered; n <= WaveTables::kLastNumbered; ++n) {
        const float* t = WaveTables::table_numbered(n);
        ASSERT_NE(t, nullptr) << n;
        float peak = 0.f;
        for (int k = 0; k < WaveTables::kSize; ++k)
            peak = std::max(peak, std::fabs(t[k]));
        EXPECT_NEAR(peak, 1.f, 1e-3f) << n;
        const int changes = cyclicSignChanges(t, WaveTables::kSize);
        EXPECT_GE(changes, 4) << n;
        EXPECT_LE(changes, 52) << n;
        fewest = std::min(fewest, changes);
        most = std::max(most, changes);
    }
    EXPECT_EQ(fewest, 4);
    EXPECT_EQ(most, 52);
    EXPECT_EQ(WaveTables::table_numbered(2), nullptr);
    EXPECT_EQ(WaveTables::table_numbered(65), nullptr);
}

TEST(DspModulator, SettersKeepTheirRanges)
{
    Modulator m;
    EXPECT_EQ(m.getMode(), 1);
    EXPECT_EQ(m.getGain(), 0.5f);
    EXPECT_EQ(m.getWaveTable1(), Modulator::waveSine());
    EXPECT_EQ(m.getWaveTable2(), Modulator::waveSine());
    EXPECT_EQ(m.getLobits(), 12);

    m.setFrequency(48000.f);
    EXPECT_EQ(m.getFrequency(), 47999.f);
    m.setFrequency(-3.f);
    EXPECT_EQ(m.getFrequency(), 0.f);
    m.setGain(-7.f);
    EXPECT_EQ(m.getGain(), -1.f);
    m.setShape(2.f);
    EXPECT_EQ(m.getShape(), 1.f);
    // NaN must not get stored; the shape still reads 1, as set just before.
    m.setShape(std::nanf(""));
    EXPECT_EQ(m.getShape(), 1.f);

    struct PhaseCase {
        float fraction;
        std::int64_t raw;
    };
    // One cycle is 2^24 raw steps, so 0.5 is 1 << 23. Whole cycles drop out: 200.75 keeps 0.75,
    // which is 3 << 22. Negative input and NaN give 0, as does 1e30, a float too large to have a
    // fraction.
    const PhaseCase phases[] = {
        {0.5f, 1 << 23}, {-0.5f, 0}, {0.f, 0}, {std::nanf(""), 0}, {1.25f, 1 << 22}, {1e30f, 0},
        {200.75f, 3 << 22},
    };
    for (const PhaseCase& p : phases) {
        m.setPhase(p.fraction);
        EXPECT_EQ(m.getRawPhase(), p.raw) << p.fraction;
    }
    m.setPhase(0.25f);
    EXPECT_EQ(m.getPhase(), 0.25f);

    m.setSamplerate(0.f);
    EXPECT_EQ(m.getSamplerate(), 48000.f);
    m.setSamplerate(96000.f);
    EXPECT_EQ(m.getSamplerate(), 96000.f);

    m.setTable(0);
    EXPECT_EQ(m.getWaveTable1(), WaveTables::table_sine());
    EXPECT_EQ(m.getWaveTable2(), WaveTables::table_tri());
    m.setTable(64);
    EXPECT_EQ(m.getWaveTable2(), WaveTables::table_numbered(64));
    m.setTable(-1);
    EXPECT_EQ(m.getWaveTable2(), Modulator::waveSine());
    const float small[16] = {};
    m.setTables(small, small, 16);
    // Lobits are the phase bits below the table index: 24 - 4 = 20 for 16 points, against 24 - 12
    // = 12 for 4096.
    EXPECT_EQ(m.getLobits(), 20);
    m.setTables(small, small, 0);  // refused
    EXPECT_EQ(m.getLobits(), 20);
}

TEST(DspModulator, FirstConstructionsOnSeveralThreadsShareOneTableSet)
{
    // The tables are built once, whichever thread gets there first.
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes its own element without a lock and
    // nothing moves in memory.
    std::vector<float> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] {
            Modulator m;
            seen[i] = Modulator::getValueFrequencyScaled(0.5f);
        });
    for (std::thread& t : threads)
        t.join();
    for (float v : seen)
        EXPECT_EQ(v, 1.f / 64.f);
}

TEST(DspModulator, NoiseOscillatorKeepsItsFrequencyInRange)
{
    Modulator m;
    NoiseOscillator n;
    EXPECT_EQ(n.getSamplerate(), 44100.f);
    EXPECT_EQ(n.getAbsoluteFrequency(), 44100.f);
    n.setFrequency(0.5f);
    // The frequency is a fraction of the sample rate: 0.5 * 44100 = 22050.
    EXPECT_EQ(n.getAbsoluteFrequency(), 22050.f);
    n.setFrequency(3.f);
    EXPECT_EQ(n.getFrequency(), 1.f);
    n.setFrequency(0.f);
    n.setSamplerate(48000.f);
    EXPECT_EQ(n.getAbsoluteFrequency(), 1.f);  // at least 1 Hz
}

} // namespace

#include "audio/vesk/src/bypass.h"
#include "audio/vesk/src/vumeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(DspMeter, ClipNeedsThreeSamplesAboveFullScaleOfTheHeldLevel)
{
    dsp::vumeter m;
    m.set_falloff(1.0, 48000);
    m.process(1.5f);
    EXPECT_EQ(m.level, 1.5f);
    EXPECT_EQ(m.clip, 0.f);
    m.process(0.1f);  // the held level still counts
    EXPECT_EQ(m.clip, 0.f);
    m.process(0.f);
    EXPECT_EQ(m.clip, 1.f);
    EXPECT_EQ(m.level, 1.5f);
}

TEST(DspMeter, FalloffIsTwentyDecibelsPerSecondAtAnyRate)
{
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        dsp::vumeter m;
        m.set_falloff(1.0, rate);
        m.process(1.f);
        m.fall(unsigned(rate));
        EXPECT_NEAR(m.level, 0.1f, 5e-4f);  // the float falloff, raised to the rate

        // A clip light stays on for about 7.2 s: 20 dB per second down to 2^-24.
        dsp::vumeter c;
        c.set_falloff(1.0, rate);
        for (int i = 0; i < 3; ++i)
            c.process(2.f);
        const unsigned block = unsigned(rate / 100);
        int blocks = 0;
        while (c.clip > 0.f && blocks < 10000) {
            c.fall(block);
            ++blocks;
        }
        const double expected = -20.0 * std::log10(std::pow(2.0, -24.0)) / 20.0;  // 7.22 s
        EXPECT_NEAR(blocks / 100.0, expected, 0.03);
    }
    dsp::vumeter d;
    d.set_falloff(0.0, 48000);  // 0 s means the 0.3 s default
    EXPECT_NEAR(d.falloff, std::pow(0.1, 1.0 / (48000 * 0.3)), 1e-7);
}

TEST(DspMeter, MeterSetWritesItsSlots)
{
    float slots[6] = {};
    float* params[6] = {&slots[0], &slots[1], &slots[2], &slots[3], &slots[4], &slots[5]};
    const int level[] = {0, -1, -2};  // normal; clip only; reversed at slot 2
    const int clip[] = {3, 4, -1};
    effects::vumeters meters;
    meters.init(params, level, clip, 3, 48000);
    EXPECT_EQ(slots[2], 0.f);  // nothing written before the first sample
    EXPECT_EQ(meters.get_meters()[2].meter.level, 1.f);

    const float loud[] = {2.f, 2.f, 0.5f};
    for (int i = 0; i < 3; ++i)
        meters.process(loud);
    EXPECT_EQ(slots[0], 2.f);
    EXPECT_EQ(slots[3], 1.f);
    EXPECT_EQ(slots[4], 1.f);  // the clip-only meter runs
    EXPECT_EQ(slots[2], 0.5f); // reversed: the smallest magnitude
    const float quiet[] = {0.f, 0.f, 0.25f};
    meters.process(quiet);
    EXPECT_EQ(slots[2], 0.25f);

    meters.fall(48000);
    EXPECT_NEAR(meters.get_meters()[0].meter.level, 0.2f, 5e-4f);
    EXPECT_EQ(meters.get_meters()[1].meter.level, 2.f);  // no level slot: no decay
    EXPECT_NEAR(meters.get_meters()[2].meter.level, 1.f, 1e-6f);  // rises back, capped at 1
}

TEST(DspBypass, RampsOver1024SamplesInBlocks)
{
    dsp::bypass b;
    EXPECT_FALSE(b.update(false, 256));
    EXPECT_EQ(b.get_mix_start() + b.get_mix_end(), 0.f);

    const float expectedEnd[] = {0.25f, 0.5f, 0.75f, 1.f};
    for (float end : expectedEnd) {
        EXPECT_FALSE(b.update(true, 256));
        EXPECT_FLOAT_EQ(b.get_mix_end(), end);
    }
    EXPECT_TRUE(b.update(true, 256));
    EXPECT_FALSE(b.update(false, 256));  // switching back off fades from 1
    EXPECT_EQ(b.get_mix_start(), 1.f);
    EXPECT_FLOAT_EQ(b.get_mix_end(), 0.75f);
}

TEST(DspBypass, CrossfadeBlendsInputIntoOutput)
{
    dsp::bypass b;
    b.update(true, 256);
    std::vector<float> in(300, 1.f), out(300, 0.f);
    const float* ins[] = {in.data()};
    float* outs[] = {out.data()};
    b.crossfade(ins, outs, 1, 10, 0);
    EXPECT_EQ(out[10], 0.f);  // zero length: nothing
    b.crossfade(ins, outs, 1, 10, 256);
    EXPECT_EQ(out[9], 0.f);
    EXPECT_EQ(out[10], 0.f);
    for (int i = 0; i < 256; ++i)
        ASSERT_FLOAT_EQ(out[10 + i], 0.25f * float(i) / 256.f);
    EXPECT_LT(out[265], 0.25f);
    EXPECT_EQ(out[266], 0.f);

    // Fully bypassed: the input replaces the output.
    for (int k = 0; k < 4; ++k)
        b.update(true, 256);
    std::fill(out.begin(), out.end(), -3.f);
    b.crossfade(ins, outs, 1, 0, 300);
    for (float v : out)
        ASSERT_EQ(v, 1.f);
}

} // namespace

#include "audio/vesk/src/delay.h"
#include "audio/vesk/src/simple_flanger.h"
#include "audio/vesk/src/sine_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

// Every delay size the modules use must compile.
template class dsp::simple_delay<8, float>;
template class dsp::simple_delay<1024, float>;
template class dsp::simple_delay<2048, float>;
template class dsp::simple_delay<4096, float>;
template struct dsp::auto_buffer<8, float>;
template struct dsp::auto_buffer<4096, float>;

namespace dsp_delay_tests {

constexpr int kRate = 48000;
using flanger_t = dsp::simple_flanger<float, 2048>;

TEST(DspDelay, InterpolatedReadsCountBackFromTheNewestSample)
{
    dsp::simple_delay<8, float> d;
    for (int i = 1; i <= 11; ++i)  // wraps once: the line holds 4..11
        d.put(float(i));
    EXPECT_EQ(d.get_interp(1, 0.f), 11.f);
    EXPECT_EQ(d.get_interp(3, 0.f), 9.f);
    EXPECT_FLOAT_EQ(d.get_interp(2, 0.25f), 9.75f);  // 10 moved a quarter towards 9
    EXPECT_EQ(d.get_interp(0, 0.f), 4.f);            // whole part 0: the oldest sample
    EXPECT_FLOAT_EQ(d.get_interp_1616((2u << 16) | 0x4000u), 9.75f);
    d.reset();
    EXPECT_EQ(d.get_interp(1, 0.5f), 0.f);
}

TEST(DspDelay, SineTableEntries)
{
    const int* t = dsp::sine_table<int, 4096, 65536>::data();
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[512], 46340);  // 65536 / sqrt(2), truncated
    EXPECT_EQ(t[1024], 65536);
    EXPECT_EQ(t[2048], 0);
    EXPECT_EQ(t[3072], -65536);
    EXPECT_EQ(t[3584], -46340);  // truncated toward zero
    EXPECT_EQ(t[4096], 0);
    const int* u = dsp::sine_table<int, 4096, 65535>::data();
    EXPECT_NE(t, u);
    EXPECT_EQ(u[1024], 65535);
}

TEST(DspDelay, RateAndDelaySettingsInFixedPoint)
{
    flanger_t f;
    f.set_rate(0.1f);
    f.set_min_delay(0.0002f);
    f.set_mod_depth(0.002f);
    EXPECT_EQ(f.get_dphase().get(), 0u);  // no sample rate yet
    EXPECT_EQ(f.get_min_delay_samples(), 0);

    f.setup(kRate);
    // 0.1 Hz: 0.1 / 48000 of a 2^32 cycle per sample, the rest kept in the wide step.
    const double ideal = 0.1 / kRate * 4294967296.0;
    EXPECT_NEAR(double(f.get_dphase().get()), ideal, 2.0);
    EXPECT_LE(double(f.get_dphase().get()), ideal);
    EXPECT_EQ(f.get_mod_depth_samples(), 3072);
    EXPECT_EQ(f.get_min_delay_samples(), 629145);  // 0.0002 s * 48000 * 65536 = 629145.6

    f.setup(0);  // no rate: no movement, no division by zero
    EXPECT_EQ(f.get_dphase().get(), 0u);

    // Absurd settings are bounded, never overflowing the position arithmetic.
    f.setup(kRate);
    f.set_min_delay(10.f);
    f.set_mod_depth(-1.f);
    EXPECT_EQ(f.get_min_delay_samples(), 2048 * 65536);
    EXPECT_EQ(f.get_mod_depth_samples(), 0);
    f.set_min_delay(std::nanf(""));
    f.set_mod_depth(1e30f);
    EXPECT_EQ(f.get_min_delay_samples(), 0);
    EXPECT_EQ(f.get_mod_depth_samples(), 2048 * 32);
    std::vector<float> buf(4096, 1.f);
    f.set_fb(0.5f);
    f.set_wet(1.f);
    f.process(buf.data(), buf.data(), 4096, true, 1.f, 1.f);
    for (float v : buf)
        ASSERT_TRUE(std::isfinite(v));
}

// A fixed 59.6-sample delay (LFO off) against a double-precision comb with the same
// linearly interpolated tap: y = x + 0.5 w, line <- x + 0.8 w.
TEST(DspDelay, FixedDelayIsAFeedbackComb)
{
    const double delay = 59.6;
    flanger_t f;
    f.setup(kRate);
    f.set_min_delay(float((delay - 2.0) / kRate));  // the line adds 2 samples
    f.set_mod_depth(0.f);
    f.set_lfo_active(0);
    f.set_fb(0.8f);
    f.set_wet(0.5f);
    f.set_dry(1.f);

    std::vector<float> settle(2048, 0.f);  // past the start glide and the gain ramps
    f.process(settle.data(), settle.data(), int(settle.size()), true, 1.f, 1.f);

    const int n = 700;
    std::vector<float> y(n, 0.f);
    y[0] = 1.f;
    f.process(y.data(), y.data(), n, true, 1.f, 1.f);

    const int whole = int(delay);
    const double frac = delay - whole;
    std::vector<double> line(n + 1, 0.0), ref(n, 0.0);
    for (int i = 0; i < n; ++i) {
        const double x = i == 0 ? 1.0 : 0.0;
        const double a = i - whole >= 0 ? line[i - whole] : 0.0;
        const double b = i - whole - 1 >= 0 ? line[i - whole - 1] : 0.0;
        const double w = a + (b - a) * frac;
        ref[i] = x + 0.5 * w;
        line[i] = x + 0.8 * w;
    }
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(y[i], ref[i], 1e-4) << i;

    // Echo k: total 0.5 * 0.8^(k-1), centred on k * 59.6 samples.
    for (int k = 1; k <= 10; ++k) {
        double sum = 0, moment = 0;
        for (int i = whole * k; i <= (whole + 1) * k; ++i) {
            sum += y[i];
            moment += y[i] * i;
        }
        EXPECT_NEAR(sum, 0.5 * std::pow(0.8, k - 1), 1e-4) << k;
        EXPECT_NEAR(moment / sum, k * delay, 1e-2) << k;
    }
}

TEST(DspDelay, SweepCoversTheDelayRangeWithTheLfoPeriod)
{
    flanger_t f;
    f.set_rate(0.1f);
    f.set_min_delay(0.0002f);
    f.set_mod_depth(0.002f);
    f.setup(kRate);

    const int block = 16;
    std::vector<float> buf(block, 0.f);
    double lo = 1e9, hi = -1e9, previous = 0;
    std::vector<double> upward;  // times the delay crosses the middle going up
    const double mid = (11.6 + 107.6) / 2;
    for (int b = 0; b < 25 * kRate / block; ++b) {
        f.process(buf.data(), buf.data(), block, true, 1.f, 1.f);
        const double pos = f.get_last_actual_delay_pos() / 65536.0;
        const double t = double((b + 1) * block) / kRate;
        if (t > 0.05) {  // past the start glide
            lo = std::min(lo, pos);
            hi = std::max(hi, pos);
            if (previous < mid && pos >= mid)
                upward.push_back(t - block / double(kRate) * (pos - mid) / (pos - previous));
        }
        previous = pos;
    }
    EXPECT_NEAR(lo, 11.6, 0.01);
    EXPECT_NEAR(hi, 107.6, 0.01);
    ASSERT_GE(upward.size(), 2u);
    EXPECT_NEAR(upward[1] - upward[0], 10.0, 1e-3);
}

// Fresh smoothers sit at 0; the first block after set-up is a position glide with
// target gains, and the steady block after it must not fall back to a ramp from 0.
TEST(DspDelay, NoGainDropoutAfterTheStartGlide)
{
    flanger_t f;
    f.setup(kRate);
    f.set_rate(0.1f);
    f.set_min_delay(0.0002f);
    f.set_mod_depth(0.002f);
    f.set_dry(1.f);
    f.set_wet(0.5f);
    std::vector<float> buf(256);
    for (int b = 0; b < 16; ++b) {
        std::fill(buf.begin(), buf.end(), 1.f);
        f.process(buf.data(), buf.data(), int(buf.size()), false, 1.f, 1.f);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(buf[i], 1.f) << "block " << b << " sample " << i;
    }
}

TEST(DspDelay, NewMinimumDelayGlidesOver1024Samples)
{
    flanger_t f;
    f.setup(kRate);
    f.set_lfo_active(0);
    f.set_mod_depth(0.f);
    f.set_min_delay(10.f / kRate);
    std::vector<float> buf(2048, 0.f);
    f.process(buf.data(), buf.data(), 2048, true, 1.f, 1.f);
    const int from = f.get_last_actual_delay_pos();
    EXPECT_NEAR(from / 65536.0, 12.0, 1e-3);

    f.set_min_delay(50.f / kRate);
    float x = 0.f;
    std::vector<int> track;
    for (int i = 0; i < 1100; ++i) {
        f.process(&x, &x, 1, true, 1.f, 1.f);
        track.push_back(f.get_last_actual_delay_pos());
    }
    const int to = track.back();
    EXPECT_NEAR(to / 65536.0, 52.0, 1e-3);
    EXPECT_EQ(track[0], from);                                  // first sample still at the old place
    EXPECT_NEAR(track[512], from + (to - from) / 2.0, 65536.0 / 1024);
    EXPECT_EQ(track[1022], from + int((std::int64_t(to - from) * 1022) >> 10));
    EXPECT_EQ(track[1023], to);  // the glide ends with the 1024th sample
    EXPECT_EQ(track[1099], to);
}

// Any block partition gives the same output as one long block.
TEST(DspDelay, BlockSizeDoesNotChangeTheOutput)
{
    auto make = [] {
        auto f = std::make_unique<flanger_t>();
        f->set_rate(3.f);
        f->set_min_delay(0.0005f);
        f->set_mod_depth(0.001f);
        f->setup(kRate);
        f->set_fb(0.6f);
        f->set_wet(0.7f);
        f->set_dry(0.9f);
        return f;
    };
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> in(6000);
    for (float& v : in)
        v = dist(rng);

    auto whole = make();
    std::vector<float> a(in.size());
    whole->process(a.data(), in.data(), 3000, true, 0.8f, 1.1f);
    whole->set_min_delay(0.0009f);  // forces a glide in the second half
    whole->process(a.data() + 3000, in.data() + 3000, 3000, true, 0.8f, 1.1f);

    auto pieces = make();
    std::vector<float> b(in.size());
    int done = 0;
    const int sizes[] = {1, 7, 64, 333, 1};
    for (int k = 0; done < 3000; ++k) {
        const int n = std::min(sizes[k % 5], 3000 - done);
        pieces->process(b.data() + done, in.data() + done, n, true, 0.8f, 1.1f);
        done += n;
    }
    pieces->set_min_delay(0.0009f);
    for (int k = 0; done < 6000; ++k) {
        const int n = std::min(sizes[k % 5], 6000 - done);
        pieces->process(b.data() + done, in.data() + done, n, true, 0.8f, 1.1f);
        done += n;
    }
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(a[i], b[i]) << i;
}

// The sweep step by step in the test's own scalar arithmetic, started from a silent line
// at a steady position: phase -> table sine -> delay position -> interpolated read,
// y = (x dry + w wet) out, line <- x + fb w.
class SweepReference {
public:
    SweepReference(const flanger_t& f, float fb, float dry, float wet, bool wetOn)
        : phase_(f.get_phase_wide()), inc_(f.get_dphase_wide()), depth_(f.get_mod_depth_samples()),
          base_(f.get_min_delay_samples() + f.get_mod_depth_samples() * 1024 + 131072), fb_(fb), dry_(dry),
          wet_(wet), wetOn_(wetOn), line_(2048, 0.f)
    {
    }

    float step(float in, float levelIn, float levelOut)
    {
        const auto phase = std::uint32_t(phase_ >> 32);  // a cycle is 2^64; the table reads the upper half
        const int* t = dsp::sine_table<int, 4096, 65536>::data() + (phase >> 20);
        const int fraction = int((phase & 0xFFFFF) >> 6);
        const int sine = t[0] + (((t[1] - t[0]) * fraction) >> 14);
        const int pos = base_ + int((std::int64_t(depth_) * sine) >> 6);
        phase_ += inc_;
        const int newer = (write_ - (pos >> 16)) & 2047;
        const float a = line_[newer], b = line_[(newer + 2047) & 2047];
        float w = a + (b - a) * (float(pos & 0xFFFF) / 65536.f);
        if (std::fabs(w) < 1.f / 16777216.f)
            w = 0.f;
        const float x = in * levelIn;
        float y = x * dry_;
        if (wetOn_)
            y += w * wet_;
        line_[write_] = x + fb_ * w;
        write_ = (write_ + 1) & 2047;
        return y * levelOut;
    }

private:
    std::uint64_t phase_, inc_;
    int depth_, base_;
    float fb_, dry_, wet_;
    bool wetOn_;
    std::vector<float> line_;
    int write_ = 0;
};

// Steady sweeps against the reference: short delays whose reads reach into the last few
// samples, long ones, depths whose position products pass 32 bits, the wet term off, and
// odd block sizes.
TEST(DspDelay, SteadySweepMatchesTheScalarStep)
{
    struct Case {
        int rate;
        float lfo, minDelay, depth, fb, dry, wet;
        bool wetOn;
        float levelIn, levelOut;
    };
    const Case cases[] = {
        {48000, 0.1f, 0.0002f, 0.002f, 0.8f, 1.f, 0.5f, true, 1.f, 1.f},     // the effect's defaults
        {48000, 7.f, 0.f, 0.0004f, 0.9f, 0.7f, 0.9f, true, 0.8f, 1.2f},      // reads 2 to 40 samples back
        {48000, 2.f, 0.f, 0.f, 0.5f, 1.f, 1.f, true, 1.f, 1.f},             // fixed at 2 samples
        {96000, 0.5f, 0.001f, 0.02f, -0.7f, 0.5f, 1.f, true, 1.5f, 0.5f},  // depth x sine beyond 2^31
        {44100, 10.f, 0.003f, 0.01f, 0.95f, 1.f, 0.3f, false, 1.f, 0.9f},
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-1.f, 1.f);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, delay " << c.minDelay << ", depth " << c.depth);
        flanger_t f;
        f.set_rate(c.lfo);
        f.set_min_delay(c.minDelay);
        f.set_mod_depth(c.depth);
        f.setup(c.rate);
        f.set_fb(c.fb);
        f.set_dry(c.dry);
        f.set_wet(c.wet);
        // Silence through the start glide and the gains' ramps: the line stays empty.
        std::vector<float> warm(4096, 0.f);
        f.process(warm.data(), warm.data(), 4096, c.wetOn, c.levelIn, c.levelOut);

        SweepReference reference(f, c.fb, c.dry, c.wet, c.wetOn);
        const int sizes[] = {4096, 13, 1000, 3, 517, 8};
        for (int round = 0; round < 12; ++round) {
            const int n = sizes[round % 6];
            std::vector<float> buf(static_cast<std::size_t>(n));
            for (float& v : buf)
                v = noise(rng);
            std::vector<float> want(buf.size());
            for (int i = 0; i < n; ++i)
                want[i] = reference.step(buf[i], c.levelIn, c.levelOut);
            f.process(buf.data(), buf.data(), n, c.wetOn, c.levelIn, c.levelOut);
            for (int i = 0; i < n; ++i)
                ASSERT_NEAR(buf[i], want[i], 1e-6f * (1.f + std::fabs(want[i]))) << "round " << round << ", " << i;
        }
    }
}

TEST(DspDelay, SilenceIntoFeedbackDecaysToExactZero)
{
    flanger_t f;
    f.setup(kRate);
    f.set_min_delay(0.001f);
    f.set_mod_depth(0.002f);
    f.set_rate(0.5f);
    f.set_fb(0.95f);
    f.set_wet(1.f);
    f.set_dry(0.f);
    std::vector<float> buf(4096, 0.f);
    buf[0] = 1.f;
    for (int b = 0; b < 60; ++b) {
        f.process(buf.data(), buf.data(), 4096, true, 1.f, 1.f);
        std::fill(buf.begin(), buf.end(), 0.f);
    }
    f.process(buf.data(), buf.data(), 4096, true, 1.f, 1.f);
    for (float v : buf)
        ASSERT_EQ(v, 0.f);
}

} // namespace dsp_delay_tests

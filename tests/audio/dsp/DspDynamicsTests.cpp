/*
 * Drives two dynamics processors, a lookahead limiter and a transient shaper, one frame at a time
 * and compares output, gain and delay with closed-form values. Both rewrite the samples handed to
 * process in place, so inputs are copied or recomputed when they are needed for the check. A
 * second implementation in double precision, TransientsReference, runs beside the shaper on the
 * same signal for the full comparison. The random inputs come from fixed seeds, so a failing frame
 * number can be reproduced.
 */
#include "audio/vesk/src/lookahead_limiter.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

TEST(DspLookaheadLimiter, RingSizesAndDelay)
{
    struct Case {
        unsigned rate;
        float attack_ms;
        // delay_len and ring_size count the samples of both channels. At 44100 Hz, 5 ms holds 220
        // whole frames, so 440 samples, and the ring holds the 100 ms maximum of 4410 frames plus
        // one, 2 * 4411 = 8822. The delay is one frame shorter than the window: 219.
        int delay_len, ring_size, delay_frames;
    } cases[] = {
        {44100, 5.f, 440, 8822, 219},
        {48000, 100.f, 9600, 9602, 4799},
        {48000, 0.f, 2, 9602, 0},          // at least one frame
        {48000, 5000.f, 9600, 9602, 4799}, // at most 100 ms
        {48000, -3.f, 2, 9602, 0},
    };
    for (const Case& c : cases) {
        dsp::lookahead_limiter lim;
        lim.set_params(1.f, c.attack_ms, 10.f);
        lim.set_sample_rate(c.rate);
        EXPECT_EQ(lim.get_delay_len(), c.delay_len) << c.rate << " " << c.attack_ms;
        EXPECT_EQ(lim.get_ring_size(), c.ring_size);
        EXPECT_EQ(lim.get_delay_frames(), c.delay_frames);

        // The input comes out delay_frames later, nothing of it lost to the reset.
        std::vector<float> outs;
        for (int i = 0; i < c.delay_frames + 5; ++i) {
            // The ramp peaks near 0.048, far below the ceiling of 1, so the gain stays 1 and the
            // limiter acts as a pure delay. Each sample differs from its neighbours, so a shift by
            // one frame shows.
            float l = 1e-5f * float(i + 1), r = -l;
            lim.process(l, r, nullptr);
            outs.push_back(l);
        }
        for (int i = 0; i < c.delay_frames; ++i)
            ASSERT_EQ(outs[i], 0.f) << i;
        for (int i = 0; i < 5; ++i)
            EXPECT_FLOAT_EQ(outs[c.delay_frames + i], 1e-5f * float(i + 1));
    }
}

TEST(DspLookaheadLimiter, ImpulseGainSlidesToTheCeilingThenReleases)
{
    const unsigned rate = 44100;
    const float release_ms = 10.f;
    dsp::lookahead_limiter lim;
    lim.set_params(1.f, 5.f, release_ms);
    lim.set_sample_rate(rate);
    lim.activate();
    const int frames = lim.get_delay_frames() + 1;  // 220
    // Climbing from 0.5 back to 1 takes release_ms, which is 441 frames here, so each frame adds
    // about 0.00113 and the gain is 1 again at k = 660.
    const double rise = 0.5 / (rate * release_ms / 1000.0);
    for (int k = 0; k < frames + 1000; ++k) {
        // A peak of 2 under a ceiling of 1 needs a gain of 0.5. The slide covers that in 220 equal
        // steps and arrives at k = 219, the same frame on which the delayed impulse comes out.
        float l = k == 0 ? 2.f : 0.f, r = 0.f;
        lim.process(l, r, nullptr);
        const double g = lim.get_gain();
        if (k < frames - 1) {
            ASSERT_NEAR(g, 1.0 - 0.5 * (k + 1) / frames, 1e-5) << k;
        } else if (k == frames - 1) {
            EXPECT_EQ(g, 0.5);
            EXPECT_NEAR(l, 1.f, 1e-5);
        } else {
            ASSERT_NEAR(g, std::min(1.0, 0.5 + rise * (k - frames + 1)), 1e-4) << k;
        }
    }
    // Reading the attenuation also restarts its measurement: the lowest gain is reported once, and
    // a second read with no frame in between gives 1.
    EXPECT_NEAR(lim.get_attenuation(), 0.5f, 1e-5);
    EXPECT_EQ(lim.get_attenuation(), 1.f);
}

TEST(DspLookaheadLimiter, RandomBurstsNeverPassTheCeiling)
{
    const float limit = 0.5f, weight = 0.8f;
    for (bool auto_release : {false, true}) {
        for (float attack : {1.f, 5.f, 20.f}) {
            dsp::lookahead_limiter lim;
            lim.set_params(limit, attack, 30.f, weight, auto_release, 1.f);
            lim.set_sample_rate(48000);
            lim.activate();
            std::mt19937 rng(11);
            std::uniform_real_distribution<float> u(-1.f, 1.f);
            std::uniform_real_distribution<float> level(0.f, 4.f);  // up to +12 dB over the limit
            float burst = 0.f;
            for (int k = 0; k < 96000; ++k) {
                // A level lasts 700 frames, about 14.6 ms, which is less than the 960 frames of
                // the 20 ms attack, so the window there spans more than one burst.
                if (k % 700 == 0)
                    burst = level(rng) * limit;
                float l = u(rng) * burst, r = u(rng) * burst;
                lim.process(l, r, nullptr);
                ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
                // The ceiling is limit * weight = 0.4, while a burst can reach 2.0.
                ASSERT_LE(std::max(std::fabs(l), std::fabs(r)), limit * weight * (1.f + 1e-4f))  // the slide accumulates float rounding
                    << "auto " << auto_release << " attack " << attack << " at " << k;
            }
        }
    }
}

TEST(DspLookaheadLimiter, ExtremeSettingsStayFiniteAndDoNotAllocate)
{
    struct Case {
        float limit, attack, release, weight, avg;
        bool auto_release, multi;
    } cases[] = {
        {0.f, 5.f, 10.f, 1.f, 1.f, false, false},   {1.f, 0.f, 0.f, 1.f, 1.f, true, false},
        {1.f, 1e9f, 1e9f, 0.f, 0.f, true, false},   {-1.f, 5.f, -5.f, -2.f, -1.f, true, true},
        {NAN, INFINITY, 1.f, 1.f, 1.f, false, true}, {1e-30f, 5.f, 10.f, 1e30f, 1.f, true, true},
    };
    std::vector<float> factors(9602);
    for (size_t i = 0; i < factors.size(); ++i)
        factors[i] = float(i % 5) * 0.3f - 0.3f;  // includes zeros and negatives
    for (const Case& c : cases) {
        dsp::lookahead_limiter lim;
        float l = 1.f, r = 1.f;
        lim.process(l, r, nullptr);  // before set_sample_rate: silence
        EXPECT_EQ(l, 0.f);
        lim.set_params(c.limit, c.attack, c.release, c.weight, c.auto_release, c.avg);
        lim.set_sample_rate(48000);
        lim.set_multi(c.multi);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-8.f, 8.f);
        // Created after the setup calls, so only process and reset are held to zero allocations.
        test_support::AllocationCounter counter;
        for (int k = 0; k < 20000; ++k) {
            l = k % 3 == 0 ? 0.f : u(rng);
            r = u(rng);
            lim.process(l, r, factors.data());
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << c.limit << " " << k;
            if (k == 10000)
                lim.reset();
        }
        EXPECT_EQ(counter.count(), 0u);
    }
}

} // namespace

#include "audio/vesk/src/transients.h"

#include <algorithm>
#include <cstdlib>

namespace {

TEST(DspTransients, NeutralLevelsDelayByTheLookahead)
{
    // The requested lookahead is clamped to 0..100 frames: 150 gives 100 and -5 gives 0.
    struct Case {
        int requested, frames;
    } cases[] = {{0, 0}, {1, 1}, {37, 37}, {100, 100}, {150, 100}, {-5, 0}};
    for (const Case& c : cases) {
        dsp::transients t;
        t.set_channels(2);
        t.set_sample_rate(48000);
        t.set_params(10.f, 0.f, 50.f, 0.f, 0.5f, c.requested);
        for (int k = 0; k < 400; ++k) {
            float frame[2] = {float(k + 1), -float(k + 1)};
            // With both levels 0 both boosts are 0, so the gain stays exactly 1 whatever the
            // detector sees, and the samples can be compared without a tolerance.
            t.process(frame, std::sin(k * 0.3f));
            const float expected = k >= c.frames ? float(k + 1 - c.frames) : 0.f;
            ASSERT_EQ(frame[0], expected) << c.requested << " at " << k;
            ASSERT_EQ(frame[1], -expected);
        }
    }
}

TEST(DspTransients, BoostsAndGainRateLimit)
{
    struct Case {
        // A positive level x gives 0.25 * (8x)^2 for the attack and 0.5 * (8x)^2 for the release,
        // so 0.5 yields 4 and 8. A negative one gives -0.25 * (4x)^2 for either, so -0.5 yields
        // -1.
        float attack_level, release_level, attack_boost, release_boost;
    } cases[] = {{0.5f, 0.5f, 4.f, 8.f}, {-0.5f, -0.5f, -1.f, -1.f}, {1.f, 0.f, 16.f, 0.f}};
    for (const Case& c : cases) {
        dsp::transients t;
        t.set_params(10.f, c.attack_level, 50.f, c.release_level, 0.5f, 0);
        EXPECT_FLOAT_EQ(t.get_attack_boost(), c.attack_boost);
        EXPECT_FLOAT_EQ(t.get_release_boost(), c.release_boost);
    }

    // A sudden attack asks for far more than 2: the gain may grow by 4^(1/48) per frame,
    // so it takes 24 frames at 48 kHz to double.
    dsp::transients t;
    t.set_channels(1);
    t.set_sample_rate(48000);
    t.set_params(10.f, 1.f, 50.f, 0.f, 0.5f, 0);
    const double step = std::pow(4.0, 1.0 / 48);
    EXPECT_DOUBLE_EQ(t.get_max_step(), step);
    for (int k = 0; k < 20000; ++k) {  // let the slow follower catch up
        float frame = 1.f;
        t.process(&frame, 0.001f);
    }
    const double start = t.get_gain();
    ASSERT_NEAR(start, 1.0, 1e-6);
    int frames_to_double = 0;
    // The factor 1 - 1e-9 absorbs rounding: 24 steps multiply to 4^(24/48) = 2 only approximately,
    // and an exact bound could demand a 25th frame. The limit of 100 ends the loop if the gain
    // never doubles.
    for (int k = 0; k < 100 && t.get_gain() < 2.0 * start * (1 - 1e-9); ++k) {
        float frame = 1.f;
        t.process(&frame, 1.f);
        ++frames_to_double;
        ASSERT_NEAR(frame, start * std::pow(step, k + 1), 1e-5) << k;
    }
    EXPECT_EQ(frames_to_double, 24);
}

TEST(DspTransients, OwnNoiseAndExtremeSettings)
{
    std::srand(77);
    const int first = std::rand();
    // Seeding again rewinds the C generator, so the last check fails if the shapers draw from it
    // or reseed it.
    std::srand(77);
    dsp::transients a, b;
    for (dsp::transients* t : {&a, &b}) {
        t->set_channels(1);
        t->set_sample_rate(44100);
        t->set_params(0.f, 1.f, 0.f, 1.f, 0.f, 3);
    }
    for (int k = 0; k < 1000; ++k) {
        float fa = std::sin(k * 0.1f), fb = fa;
        a.process(&fa, fa);
        b.process(&fb, fb);
        ASSERT_EQ(fa, fb) << "each object seeds its own generator";
        ASSERT_TRUE(std::isfinite(fa));
    }
    EXPECT_EQ(std::rand(), first);

    struct Case {
        float attack, attack_level, release, release_level, sustain;
        int look;
    } cases[] = {{-10.f, 1.f, -10.f, 1.f, 1.f, 1000},
                 {1e9f, -1.f, 1e9f, -1.f, -1.f, -1000},
                 {0.f, 1e3f, 0.f, 1e3f, 1e3f, 50},
                 {NAN, 1.f, INFINITY, 1.f, 1.f, 50}};
    for (const Case& c : cases) {
        dsp::transients t;
        float frame[3] = {1.f, 2.f, 3.f};
        t.process(frame, 1.f);  // not set up: untouched
        EXPECT_EQ(frame[2], 3.f);
        t.set_channels(3);
        t.set_sample_rate(96000);
        t.set_params(c.attack, c.attack_level, c.release, c.release_level, c.sustain, c.look);
        test_support::AllocationCounter counter;
        for (int k = 0; k < 5000; ++k) {
            float f[3] = {std::sin(k * 0.01f), 0.f, k % 500 < 5 ? 8.f : 0.001f};
            // The NaN level arrives on the very first frame too, before the followers hold any
            // value, and must not stay in their state.
            t.process(f, k % 1000 == 0 ? NAN : f[2]);
            ASSERT_TRUE(std::isfinite(f[0]) && std::isfinite(f[2])) << k;
        }
        EXPECT_EQ(counter.count(), 0u);
    }
}

} // namespace

namespace {

// The transient shaper written out from its per-frame formulas in double precision,
// without the detector's noise floor (far below the levels used here).
class TransientsReference {
public:
    TransientsReference(unsigned rate, float attack_ms, float attack_level, float release_ms, float release_level,
                        float sustain, int lookahead, int channels)
        : rate(rate), attack_ms(attack_ms), sustain(sustain), lookahead(lookahead), channels(channels),
          ring(std::size_t(channels) * 101, 0.f)
    {
        // log(0.01) over a frame count gives the per-frame factor that leaves 1% after that many
        // frames: at 48 kHz, 48 frames (1 ms) when rising and 9600 (200 ms) when falling.
        const double l = std::log(0.01);
        rise = std::exp(l / (rate * 0.001));
        fall = std::exp(l / double(float(rate) * 0.2f));
        max_step = std::pow(4.0, 1.0 / (0.001 * rate));
        release_factor = std::pow(0.5, 1.0 / (release_ms * 0.001 * rate));
        const double a8 = 8.f * attack_level, a4 = 4.f * attack_level;
        attack_boost = float(attack_level > 0 ? 0.25 * a8 * a8 : -0.25 * a4 * a4);
        const double r8 = 8.f * release_level, r4 = 4.f * release_level;
        release_boost = float(release_level > 0 ? 0.5 * r8 * r8 : -0.25 * r4 * r4);
    }

    void process(float* frame, float level)
    {
        const double s = std::fabs(level);
        // Stored before the read below, so a lookahead of 0 returns the current frame.
        std::copy(frame, frame + channels, ring.begin() + pos);
        envelope = (s > envelope ? rise : fall) * (envelope - s) + s;
        // attack_env closes a fixed fraction of its gap each frame, 0.707 / 240 for 5 ms at 48
        // kHz. It therefore lags behind a rise, and envelope / attack_env tells how sharp that
        // rise is.
        const double step = (envelope - attack_env) * 0.707 / (double(float(rate) * attack_ms) * 0.001);
        // Compares with attack_env from the previous frame, so it has to run before the update
        // below. On the first frame a nonzero level divided by 0 gives infinity, which counts as
        // an attack.
        if (in_release && envelope / attack_env - 1 > 0.2)
            in_release = false;
        attack_env = std::min(envelope, attack_env + step);
        // With sustain 0.7 and a held release_env of 1.0, the release begins once the envelope is
        // under 0.7. Until then the factor is 1 and release_env keeps its peak; afterwards it
        // halves every release_ms.
        if (envelope / release_env - sustain < 0 && !in_release)
            in_release = true;
        release_env = std::max(envelope, release_env * (in_release ? release_factor : 1.0));
        const double a = attack_env > 0 ? std::log(envelope / attack_env) : 0.0;
        const double r = envelope > 0 ? std::log(release_env / envelope) : 0.0;
        const double sum = a * attack_boost + r * release_boost;
        const double previous = gain;
        // A positive sum is added to 1, a negative one becomes exp(sum). The floor keeps the gain
        // above zero, since the next frame divides by it.
        gain = 1 + (sum < 0 ? std::max(std::exp(sum) - 1, -0.999999999999999) : sum);
        if (gain / previous > max_step)
            gain = previous * max_step;
        else if (1 / max_step > gain / previous)
            gain = previous / max_step;
        const int size = 101 * channels;
        // Adding size keeps the index from going negative: two channels, pos 0 and a lookahead of
        // 20 give (0 + 202 - 40) % 202 = 162, the frame stored 20 frames ago. pos and size are
        // multiples of channels, so read + i stays inside the ring.
        const int read = (pos + size - lookahead * channels) % size;
        for (int i = 0; i < channels; ++i)
            frame[i] = float(ring[std::size_t(read + i)] * gain);
        pos = (pos + channels) % size;
    }

private:
    unsigned rate;
    float attack_ms, sustain;
    int lookahead, channels;
    std::vector<float> ring;
    int pos = 0;
    double rise, fall, max_step, release_factor, attack_boost, release_boost;
    // After each frame attack_env is at most envelope and release_env at least envelope, so
    // neither logarithm is negative and the signs of the boosts decide between raising and
    // lowering the gain.
    double envelope = 0, attack_env = 0, release_env = 0, gain = 1;
    bool in_release = false;
};

TEST(DspTransients, DrumHitsThroughTheShaperMatchTheFormulas)
{
    // Struck notes on noise: a sharp rise, then an exponential fall into a quiet floor.
    struct Case {
        float attack_ms, attack_level, release_ms, release_level, sustain;
        int lookahead;
    } cases[] = {
        {5.f, 0.4f, 80.f, 0.3f, 0.7f, 20},    // both phases emphasised
        {20.f, -0.6f, 300.f, -0.5f, 0.9f, 0},  // both softened
        {2.f, 0.f, 40.f, 0.6f, 0.5f, 100},     // the release alone
        {10.f, 0.8f, 100.f, 0.f, 0.8f, 7},     // the attack alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "attack " << c.attack_level << " release " << c.release_level);
        dsp::transients shaper;
        shaper.set_channels(2);
        shaper.set_sample_rate(48000);
        shaper.set_params(c.attack_ms, c.attack_level, c.release_ms, c.release_level, c.sustain, c.lookahead);
        TransientsReference reference(48000, c.attack_ms, c.attack_level, c.release_ms, c.release_level, c.sustain,
                                      c.lookahead, 2);
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> noise(-1.f, 1.f);
        double lowest = 1, highest = 1;
        for (int k = 0; k < 48000; ++k) {
            // A hit every 9600 frames gives five in the run, each with a 1 ms linear rise and a
            // decay of 50 ms time constant. The floor of 0.002 keeps the level above zero, so the
            // reference never divides zero by zero.
            const int since = k % 9600;
            const float level = 0.002f + (since < 48 ? float(since) / 48.f : std::exp(-float(since - 48) / 2400.f));
            float got[2] = {noise(rng) * level, noise(rng) * level};
            float want[2] = {got[0], got[1]};
            shaper.process(got, level);
            reference.process(want, level);
            ASSERT_NEAR(got[0], want[0], 1e-5 * (std::fabs(want[0]) + 1e-3)) << k;
            ASSERT_NEAR(got[1], want[1], 1e-5 * (std::fabs(want[1]) + 1e-3)) << k;
            lowest = std::min(lowest, shaper.get_gain());
            highest = std::max(highest, shaper.get_gain());
        }
        // The shaper is heard: its gain moves well away from 1.
        EXPECT_GT(highest / lowest, 1.5);
    }
}

} // namespace

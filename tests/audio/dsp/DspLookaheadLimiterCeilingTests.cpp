/*
 * Feeds noise with huge spikes through a stereo limiter one frame at a time and checks the outputs
 * against the ceiling, which is the limit times the weight. process() works in place, so l and r
 * hold the input before the call and the output after it. Each mix of rate, release mode and
 * weight gets a new limiter, so no gain state carries over. The random generator is shared by the
 * runs and has a fixed seed.
 */
#include "audio/vesk/src/lookahead_limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace {

// Random spikes from the ceiling up to 1e6 over quiet noise, at every rate a host
// may ask for, down to rates too low for any look-ahead: no sample leaves above the
// ceiling, however far the peak is above it.
TEST(DspLookaheadLimiterCeiling, NoSampleLeavesAboveTheCeilingForAnyPeakAtAnyRate)
{
    const float limit = 0.5f;
    std::mt19937 rng(36);
    std::vector<std::uint32_t> rates = {0, 1, 2, 5, 9, 10, 11, 22050, 44100, 48000, 96000, 192000, 384000};
    std::uniform_int_distribution<std::uint32_t> anyRate(0, 384000);
    for (int i = 0; i < 4; ++i)
        rates.push_back(anyRate(rng));
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    std::uniform_real_distribution<float> decades(0.f, 6.f);
    std::uniform_int_distribution<int> gap(0, 400);
    std::uniform_int_distribution<int> sign(0, 1);
    for (const std::uint32_t rate : rates) {
        for (const bool auto_release : {false, true}) {
            for (const float weight : {1.f, 0.8f}) {
                SCOPED_TRACE(::testing::Message() << rate << " Hz, auto release " << auto_release << ", weight "
                                                  << weight);
                const float ceiling = limit * weight;
                dsp::lookahead_limiter lim;
                lim.set_params(limit, 5.f, 30.f, weight, auto_release, 1.f);
                lim.set_sample_rate(rate);
                lim.activate();
                int next_spike = gap(rng);
                // The delay is read after the rate is set and the limiter activated. Adding three
                // delays to the run keeps it well past the look-ahead at high rates.
                const int frames = 3 * lim.get_delay_frames() + 20000;
                for (int k = 0; k < frames; ++k) {
                    float l = noise(rng), r = noise(rng);
                    if (k == next_spike) {
                        // Exponents from 0 to 6 give magnitudes from 1 to 1e6, so even the
                        // smallest spike is twice the 0.5 ceiling.
                        const float spike = std::pow(10.f, decades(rng)) * (sign(rng) ? 1.f : -1.f);
                        (sign(rng) ? l : r) = spike;
                        // A gap of 0 puts spikes on neighbouring samples, so a new peak can arrive
                        // while the gain is still held down for the last one.
                        next_spike = k + 1 + gap(rng);
                    }
                    lim.process(l, r, nullptr);
                    ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << k;
                    ASSERT_LE(std::fabs(l), ceiling) << k;
                    ASSERT_LE(std::fabs(r), ceiling) << k;
                }
            }
        }
    }
}

} // namespace

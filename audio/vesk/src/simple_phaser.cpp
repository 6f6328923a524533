/*
 * Runs a feedback cascade of all-pass stages, retuning them together at control steps. The sample
 * count carries over between process calls, so block sizes do not move the sweep. Setup rebuilds
 * the feedback glide for the new rate, then resets, which clears the states and retunes at once.
 * The gain curve evaluates the same loop as a transfer function.
 */
#include "audio/vesk/src/simple_phaser.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>

namespace dsp {

simple_phaser::simple_phaser(int max_stages_, float* x1_, float* y1_) noexcept
    : max_stages(max_stages_ > 0 ? max_stages_ : 0), x1(x1_), y1(y1_)
{
    allpass.reset();
    set_stages(max_stages);
}

void simple_phaser::setup(int sr)
{
    modulation_effect::setup(sr);
    const int glide = std::max(1, int(std::lround(fb_glide_seconds * std::max(sr, 0))));
    fb = inertia<linear_ramp>(linear_ramp(glide), fb.target());
    reset();
}

void simple_phaser::reset() noexcept
{
    cnt = 0;
    state = 0.f;
    fb.set_now(fb.target());  // a cleared cascade starts at the setting
    set_phase_wide(0);
    for (int i = 0; i < max_stages; ++i)
        x1[i] = y1[i] = 0.f;
    control_step();
}

void simple_phaser::set_base_frq(float f) noexcept
{
    if (std::isfinite(f))
        base_frq = f;
}

void simple_phaser::set_mod_depth(float d) noexcept
{
    if (std::isfinite(d))
        mod_depth = d;
}

void simple_phaser::set_fb(float f) noexcept
{
    if (std::isfinite(f))
        fb.set_inertia(f);
}

void simple_phaser::set_stages(int n) noexcept
{
    n = clip(n, 0, max_stages);
    // The old count holds throughout the loop, so all new stages copy the same one; growing from
    // zero clears them.
    for (int i = stages; i < n; ++i) {
        x1[i] = stages > 0 ? x1[stages - 1] : 0.f;
        y1[i] = stages > 0 ? y1[stages - 1] : 0.f;
    }
    stages = n;
}

void simple_phaser::control_step() noexcept
{
    cnt = 0;
    // Triangle from the phase: 0 at 0, +1 at a quarter cycle, -1 at three quarters.
    std::int32_t v = std::int32_t(phase.get() + 0x40000000u);
    // For negative v the shift gives all ones and the xor yields -v - 1: 0x80000000 folds to
    // 0x7FFFFFFF, where negating would overflow.
    v ^= v >> 31;
    const float lfo = float(v >> 16) * (1.f / 16384.f) - 1.f;
    // Depth is in cents: a base of 1000 with a depth of 1200 sweeps from 500 to about 2000.
    float freq = float(base_frq * std::pow(2.0, double(lfo) * mod_depth / 1200.0));
    freq = clip(freq, 10.f, 0.49f * float(sample_rate));
    allpass.set_ap_w(float(double(freq) * (std::numbers::pi / 2.0) * odsr));
    // Moves the phase a whole interval at once, after its use above; with the LFO stopped the
    // stages are still retuned, so new settings take effect.
    if (lfo_active)
        set_phase_wide(get_phase_wide() + get_dphase_wide() * control_interval);
    for (int i = 0; i < stages; ++i) {
        sanitize(x1[i]);
        sanitize(y1[i]);
    }
    sanitize(state);
}

void simple_phaser::process(float* out, const float* in, int count, bool active, float level_in,
                            float level_out) noexcept
{
    for (int i = 0; i < count; ++i) {
        if (++cnt >= control_interval)
            control_step();
        const float x = in[i] * level_in;
        float y = x + state * (fb.active() ? fb.get() : fb.get_last());
        for (int s = 0; s < stages; ++s)
            y = allpass.process_ap(y, x1[s], y1[s]);
        state = y;
        const float dry = x * gs_dry.get();
        // Stepped even when inactive, so the wet smoother keeps time with the dry one.
        const float wet = y * gs_wet.get();
        out[i] = (dry + (active ? wet : 0.f)) * level_out;
    }
}

float simple_phaser::freq_gain(float freq, float sr) const noexcept
{
    const float w = float(double(freq) * (2.0 * std::numbers::pi / sr));
    const std::complex<double> z = 1.0 / std::exp(std::complex<double>(0.0, w));
    const std::complex<double> h = allpass.h_z(z);
    std::complex<double> p = 1.0;
    // With no stages the product stays 1 and only the feedback loop shapes the wet path.
    for (int i = 0; i < stages; ++i)
        p *= h;
    // The feedback reaches the cascade's input one sample later, as in process.
    p = p / (1.0 - double(fb.get_last()) * z * p);
    return float(std::abs(double(gs_dry.get_last()) + double(gs_wet.get_last()) * p));
}

} // namespace dsp

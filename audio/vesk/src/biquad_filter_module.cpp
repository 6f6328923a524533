/*
 * Runs each stereo channel through a cascade of up to three sections sharing one set of
 * coefficients. calculate_filter picks the filter type and stores the section count in order, and
 * the other methods loop over order, so it decides which sections are run, cleared and measured.
 * Filter state stays in the sections between blocks, separately for left and right.
 */
#include "audio/vesk/src/biquad_filter_module.h"

#include <cmath>

namespace dsp {

namespace {

// q^(1/order) in double, rounded to float.
float root_q(float q, int order) { return float(std::pow(double(q), 1.0 / order)); }

} // namespace

void biquad_filter_module::calculate_filter(float freq, float q, int mode, float gain)
{
    // Checked before anything is written, so a refused call leaves order and the coefficients
    // matching each other.
    if (!std::isfinite(freq) || !std::isfinite(q) || !std::isfinite(gain))
        return;
    if (mode < 0)
        mode = 0;
    if (mode <= 2) {
        order = mode + 1;
        // Cascaded gains multiply, so each section gets the order-th root of q: q = 8 with order 3
        // gives 2 per section, and 2 * 2 * 2 = 8.
        left[0].set_lp_rbj(freq, root_q(q, order), float(srate), gain);
    } else if (mode <= 5) {
        order = mode - 2;
        left[0].set_hp_rbj(freq, root_q(q, order), float(srate), gain);
    } else if (mode <= 8) {
        order = mode - 5;
        left[0].set_bp_rbj(freq, root_q(q, order), srate, gain);
    } else if (mode <= 11) {
        order = mode - 8;
        // Here q is scaled by order, not rooted: mode 11 with q = 2 gives 3 * 0.1 * 2 = 0.6.
        left[0].set_br_rbj(freq, order * 0.1 * q, srate, gain);
    } else {
        order = 3;
        left[0].set_allpass(freq, 1.f, float(srate));
    }
    right[0].copy_coeffs(left[0]);
    for (int i = 1; i < order; ++i) {
        left[i].copy_coeffs(left[0]);
        right[i].copy_coeffs(left[0]);
    }
}

void biquad_filter_module::filter_activate()
{
    for (int i = 0; i < order; ++i) {
        left[i].reset();
        right[i].reset();
    }
}

void biquad_filter_module::sanitize()
{
    for (int i = 0; i < order; ++i) {
        left[i].sanitize();
        right[i].sanitize();
    }
}

int biquad_filter_module::process_channel(std::uint16_t channel_no, const float* in, float* out,
                                          std::uint32_t numsamples, int inmask, float lvl_in, float lvl_out)
{
    if (channel_no > 1)
        return 0;
    biquad_d1* const f = channel_no == 0 ? left : right;
    const int last = order - 1;

    if (inmask) {
        for (std::uint32_t i = 0; i < numsamples; ++i) {
            double y = double(in[i] * lvl_in);
            for (int s = 0; s < order; ++s)
                y = f[s].process(y);
            out[i] = lvl_out * float(y);
        }
    } else {
        // Without input, an empty last section ends the call early: out is left unwritten and the
        // caller gets 0.
        if (f[last].empty())
            return 0;
        for (std::uint32_t i = 0; i < numsamples; ++i) {
            double y;
            if (order == 1) {
                y = f[0].process_zeroin();
            } else if (order == 2) {
                y = f[0].empty() ? f[1].process_zeroin() : f[1].process(f[0].process_zeroin());
            } else if (f[0].empty() && f[1].empty()) {
                y = f[2].process_zeroin();
            } else {
                y = f[2].process(f[1].process(f[0].process_zeroin()));
            }
            out[i] = lvl_out * float(y);
        }
    }
    for (int s = 0; s < order; ++s)
        f[s].sanitize();
    return f[last].empty() ? 0 : inmask;
}

float biquad_filter_module::freq_gain(int, float freq, float sr) const
{
    // Both channels hold the same coefficients, so left answers for the pair.
    float level = 1.0f;
    for (int s = 0; s < order; ++s)
        level *= left[s].freq_gain(freq, sr);
    return level;
}

} // namespace dsp

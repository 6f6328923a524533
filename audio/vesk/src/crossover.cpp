/*
 * Splits each channel into bands and computes the curves that show the split. set_filter and
 * set_mode write the section coefficients, process runs them for every sample and leaves the
 * results in out for get_value, and get_graph reads the same coefficients. Changes raise a small
 * redraw counter, which get_layers reports and a finished drawing pass lowers.
 */
#include "audio/vesk/src/crossover.h"

#include <algorithm>
#include <cmath>

namespace dsp {

void crossover::init(int c, int b, std::uint32_t rate) noexcept
{
    channels = std::clamp(c, 0, max_channels);
    bands = std::clamp(b, 0, max_bands);
    srate = rate;
    for (int i = 0; i < max_bands; ++i) {
        // All splits start at 1 Hz, so set them from the top down. With three bands, setting split
        // 0 to 200 first gives min(0.9, 200), raised to 10; with split 1 already at 2000 the limit
        // is 1800 and 200 stands.
        freq[i] = 1.f;
        active[i] = 1.f;
        level[i] = 1.f;
        for (int j = 0; j < max_channels; ++j)
            out[j][i] = 0.f;
    }
}

float crossover::set_filter(int s, float f, bool force) noexcept
{
    if (s < 0 || s >= max_bands - 1 || !std::isfinite(f))
        return s >= 0 && s < max_bands ? freq[s] : 0.f;
    if (s > 0)
        f = std::max(1.1f * freq[s - 1], f);
    if (s < bands - 2)
        f = std::min(0.9f * freq[s + 1], f);
    f = std::max(10.f, std::min(20000.f, f));
    if (freq[s] == f && !force)
        return freq[s];

    freq[s] = f;
    // Mode 1 runs two sections at 0.7071; mode 2 runs the pair 0.54 and 1.34 twice, as sections 0,
    // 1 and 2, 3.
    const float q = mode == 1 ? 0.7071068f : mode == 2 ? 0.54f : 0.5f;
    const float rate = float(srate);
    lp[0][s][0].set_lp_rbj(f, q, rate, 1.f);
    hp[0][s][0].set_hp_rbj(f, q, rate, 1.f);
    for (int c = 1; c < channels; ++c) {
        lp[c][s][0].copy_coeffs(lp[c - 1][s][0]);
        hp[c][s][0].copy_coeffs(hp[c - 1][s][0]);
    }
    if (mode >= 2) {
        lp[0][s][1].set_lp_rbj(f, 1.34f, rate, 1.f);
        hp[0][s][1].set_hp_rbj(f, 1.34f, rate, 1.f);
        for (int c = 0; c < channels; ++c) {
            if (c > 0) {
                lp[c][s][1].copy_coeffs(lp[c - 1][s][1]);
                hp[c][s][1].copy_coeffs(hp[c - 1][s][1]);
            }
            // Section 1 must be filled before this point, since section 3 is copied from it.
            lp[c][s][2].copy_coeffs(lp[c][s][0]);
            hp[c][s][2].copy_coeffs(hp[c][s][0]);
            lp[c][s][3].copy_coeffs(lp[c][s][1]);
            hp[c][s][3].copy_coeffs(hp[c][s][1]);
        }
    } else {
        for (int c = 0; c < channels; ++c) {
            lp[c][s][1].copy_coeffs(lp[c][s][0]);
            hp[c][s][1].copy_coeffs(hp[c][s][0]);
        }
    }
    count_redraw();
    return freq[s];
}

void crossover::set_mode(int m) noexcept
{
    if (m == mode)
        return;
    mode = m;
    // Forced, because q and the section count depend on the mode even where the frequency stays
    // the same.
    for (int i = 0; i < bands - 1; ++i)
        set_filter(i, freq[i], true);
    count_redraw();
}

void crossover::set_active(int band, bool on) noexcept
{
    if (band < 0 || band >= max_bands)
        return;
    // Affects only the curve's opacity; process does not read it, so out still carries an inactive
    // band.
    const float v = on ? 1.f : 0.f;
    if (active[band] != v) {
        active[band] = v;
        count_redraw();
    }
}

void crossover::set_level(int band, float value) noexcept
{
    if (band < 0 || band >= max_bands || !std::isfinite(value))
        return;
    if (level[band] != value) {
        level[band] = value;
        count_redraw();
    }
}

void crossover::process(const float* data) noexcept
{
    const int sections = get_filter_count();
    for (int c = 0; c < channels; ++c) {
        for (int b = 0; b < bands; ++b) {
            // Each band starts from the raw input and has its own sections: low-pass at split b,
            // high-pass at split b - 1. The lowest band has no high-pass and the highest no
            // low-pass.
            double x = data[c];
            for (int k = 0; k < sections; ++k) {
                if (b + 1 < bands) {
                    x = lp[c][b][k].process(x);
                    lp[c][b][k].sanitize();
                }
                if (b >= 1) {
                    x = hp[c][b - 1][k].process(x);
                    hp[c][b - 1][k].sanitize();
                }
            }
            out[c][b] = level[b] * float(x);
        }
    }
}

bool crossover::get_graph(int subindex, int, float* data, int points, effects::cairo_iface* context,
                          int*) const noexcept
{
    if (subindex >= bands) {
        redraw_graph = std::max(0, redraw_graph - 1);
        return false;
    }
    const int sections = get_filter_count();
    for (int i = 0; i < points; ++i) {
        // Logarithmic axis from 20 Hz to just under 20 kHz; the midpoint is about 632 Hz.
        const float frequency = float(20.0 * std::pow(1000.0, double(i) / points));
        float g = 1.f;
        for (int k = 0; k < sections; ++k) {
            if (subindex < bands - 1)
                g *= lp[0][subindex][k].freq_gain(frequency, float(srate));
            if (subindex > 0)
                g *= hp[0][subindex - 1][k].freq_gain(frequency, float(srate));
        }
        g *= level[subindex];
        if (context)
            context->set_source_rgba(0.15f, 0.2f, 0.0f, active[subindex] != 0.f ? 0.8f : 0.3f);
        data[i] = effects::dB_grid(g, 256.f, 0.4f);
    }
    return true;
}

bool crossover::get_layers(int, int generation, unsigned int& layers) const noexcept
{
    const bool changed = redraw_graph != 0 || generation == 0;
    layers = (changed ? 4u : 0u) | (generation == 0 ? 1u : 0u);
    return changed;
}

} // namespace dsp

namespace effects {

float dB_grid(float amp, float base, float offset) noexcept
{
    // With base 256 and offset 0.4, amp 1 maps to 0.4 and amp 256 to 1.4; amp 0 gives minus
    // infinity.
    return std::log(amp) * (1.f / std::log(base)) + offset;
}

} // namespace effects

/*
 * Quantises samples to a set of levels and, separately, holds samples to lower the effective rate.
 * set_params turns the user settings into derived values that waveshape reads for every sample, so
 * the two must not run at the same time. The graph draws its shaped curve through the same
 * waveshape, and redraw_graph links a settings change to the next redraw.
 */
#include "audio/vesk/src/bitreduction.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dsp {

void bitreduction::set_params(float bits, float morph, bool bp, std::uint32_t m, float d, float a) noexcept
{
    if (!std::isfinite(bits) || !std::isfinite(morph) || !std::isfinite(d) || !std::isfinite(a))
        return;
    morph_keep = 1.f - std::clamp(morph, 0.f, 1.f);
    bypass = bp;
    dc = std::clamp(d, 0.25f, 4.f);
    aa = std::clamp(a, 0.f, 1.f);
    mode = m;
    levels = std::exp2(std::clamp(bits, 1.f, 16.f)) - 1.f;
    // The square of log_scale is levels / 2, so an input of 1 lands on that index in waveshape: 8
    // bits give 255 levels and index 127.5.
    log_scale = std::sqrt(levels / 2.f);
    // Half-width of the flat zone around each level. With aa = 0 it is 0.5, which covers every
    // distance to the nearest level, so weight never divides by zero.
    aa_half = (1.f - aa) / 2.f;
    redraw_graph = true;
}

double bitreduction::log_level(double k) const noexcept
{
    // Inverse of the index formula in waveshape; the two must change together.
    return std::exp(k / log_scale - log_scale);
}

float bitreduction::waveshape(float in) const noexcept
{
    const float s = add_dc(in, dc);
    // n stays floating: in the logarithmic mode v is -inf for s = 0 and is never cast.
    const auto weight = [this](double v, double n) {
        // Runs from 0 at the edge of the flat zone to 0.5 halfway between levels, where the
        // neighbouring level's branch gives the same value, so the curve has no jump.
        const double t = std::fabs(v - n) - aa_half;
        return 0.5 * (std::sin(t / aa * std::numbers::pi - std::numbers::pi / 2) + 1.0);
    };
    double y;
    if (mode == mode_logarithmic) {
        if (s == 0.f) {
            y = 0.0;
        } else {
            const float sign = s / std::fabs(s);
            const float v = log_scale * std::log(std::fabs(s)) + log_scale * log_scale;
            const double n = std::round(double(v));
            const double e = log_level(n);
            if (v >= n - aa_half && v <= n + aa_half)
                y = sign * e;
            else if (v > n + aa_half)
                y = sign * (e + (log_level(n + 1) - e) * weight(v, n));
            else
                y = sign * (e - (e - log_level(n - 1)) * weight(v, n));
        }
    } else {
        const double q = levels;
        const float v = s * levels;
        const double n = std::round(double(v));
        if (v >= n - aa_half && v <= n + aa_half)
            y = n / q;
        else if (v > n + aa_half)
            y = n / q + ((n + 1) / q - n / q) * weight(v, n);
        else
            y = n / q - (n / q - (n - 1) / q) * weight(v, n);
    }
    // Mixed before remove_dc because s and y are both still pre-scaled; morph = 1 makes morph_keep
    // 0 and leaves only y.
    const float mixed = float(y + (s - y) * morph_keep);
    return remove_dc(mixed, dc);
}

bool bitreduction::get_graph(int subindex, int, float* data, int points, effects::cairo_iface* context,
                             int*) const noexcept
{
    // Asking past the last curve ends the drawing pass and clears the redraw request.
    if (subindex >= 2) {
        redraw_graph = false;
        return false;
    }
    for (int i = 0; i < points; ++i) {
        data[i] = float(std::sin(double(float(i) / float(points)) * 360.0 * std::numbers::pi / 180.0));
        if (subindex != 0 && !bypass) {
            data[i] = waveshape(data[i]);
        } else if (context) {
            context->set_line_width(1.f);
            context->set_source_rgba(0.15f, 0.2f, 0.0f, 0.15f);
        }
    }
    return true;
}

bool bitreduction::get_layers(int, int generation, unsigned int& layers) const noexcept
{
    const bool changed = redraw_graph || generation == 0;
    layers = changed ? 5u : 0u;
    return changed;
}

bool bitreduction::get_gridline(int subindex, int phase, float& pos, bool& vertical, const char*&,
                                effects::cairo_iface*) const noexcept
{
    if (subindex != 0 || phase != 0)
        return false;
    pos = 0.f;
    vertical = false;
    return true;
}

void samplereduction::set_params(float am) noexcept
{
    if (!std::isfinite(am))
        return;
    amount = am;
    // The cap is the largest float below 2^32, which keeps the cast in range.
    rounded = am < 1.f ? 1u : std::uint32_t(std::min(std::round(am), 4294967040.f));
}

double samplereduction::process(double in) noexcept
{
    if (amount < 1.f) {
        last = in;
        return last;
    }
    if (++cnt >= rounded) {
        target += amount;
        actual += float(rounded);
        // With amount = 3, two calls repeat last; on the third, target and actual are both 3, 6 >=
        // 4 holds and a new sample is taken.
        if (target + amount >= actual + 1.f) {
            last = in;
            target = actual = 0.f;
        }
        cnt = 0;
    }
    return last;
}

} // namespace dsp

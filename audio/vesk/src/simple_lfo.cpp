/*
 * Stores the oscillator's settings and computes its non-sine shapes. The setters cache a step per
 * sample and a phase scale, so advancing and reading need no division. Graph and dot use the same
 * value function as ordinary reads.
 */
#include "audio/vesk/src/simple_lfo.h"

#include <algorithm>
#include <cmath>

namespace dsp {

void simple_lfo::set_params(float f, int m, float o, std::uint32_t sr, float a, float p) noexcept
{
    set_freq(f);
    set_mode(m);
    set_offset(o);
    set_sample_rate(sr);
    set_amount(a);
    set_pwidth(p);
}

void simple_lfo::set_freq(float f) noexcept
{
    if (std::isfinite(f))
        freq = f;
    update_step();
}

void simple_lfo::set_offset(float o) noexcept
{
    if (std::isfinite(o))
        offset = o;
}

void simple_lfo::set_amount(float a) noexcept
{
    if (std::isfinite(a))
        amount = a;
}

void simple_lfo::set_pwidth(float p) noexcept
{
    if (!std::isfinite(p))
        return;
    pwidth = p;
    // A width of 0.5 gives a scale of 2, so the shape runs twice per cycle; the limits keep the
    // divisor off zero and the scale at about 100 or less.
    phase_scale = 1.0 / double(std::min(1.99f, std::max(0.01f, pwidth)));
}

void simple_lfo::set_phase(double ph) noexcept
{
    phase = std::fabs(ph);
    if (phase >= 1.0)
        phase = std::fmod(phase, 1.0);
    // Tested last because NaN slips past the comparison above and fmod of infinity gives NaN; both
    // end at 0.
    if (!std::isfinite(phase))
        phase = 0.0;
}

float simple_lfo::shape_value(double p) const noexcept
{
    double value;
    switch (mode) {
    case mode_triangle:
        if (p > 0.75)
            value = (p - 0.75) * 4 - 1;
        else if (p > 0.5)
            value = -(p - 0.5) * 4;
        else if (p > 0.25)
            value = 1 - (p - 0.25) * 4;
        else
            value = 4 * p;
        break;
    case mode_square:
        value = p < 0.5 ? -1 : 1;
        break;
    case mode_saw_up:
        value = 2 * p - 1;
        break;
    default:
        value = 1 - 2 * p;
        break;
    }
    return float(value * amount);
}

bool simple_lfo::get_graph(float* data, int points, effects::cairo_iface*, int*) const noexcept
{
    if (!active)
        return false;
    // The last point stops short of a full cycle: 4 points read phases 0, 0.25, 0.5 and 0.75.
    for (int i = 0; i < points; ++i)
        data[i] = get_value_from_phase(double(i) / points);
    return true;
}

bool simple_lfo::get_dot(float& x, float& y, int&, effects::cairo_iface*) const noexcept
{
    if (!active)
        return false;
    x = float(phase);
    y = get_value_from_phase(phase);
    return true;
}

} // namespace dsp

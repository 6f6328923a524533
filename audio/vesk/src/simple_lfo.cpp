#include "audio/vesk/src/simple_lfo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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
    if (std::isfinite(p))
        pwidth = p;
}

void simple_lfo::set_phase(float ph) noexcept
{
    phase = std::fabs(ph);
    if (phase >= 1.f)
        phase = std::fmod(phase, 1.f);
    if (!std::isfinite(phase))
        phase = 0.f;
}

void simple_lfo::advance(std::uint32_t count) noexcept
{
    if (sample_rate == 0)
        return;
    set_phase(float(phase + float(count * freq) * (1.0 / sample_rate)));
}

float simple_lfo::get_value_from_phase(float ph) const noexcept
{
    const float w = std::min(1.99f, std::max(0.01f, pwidth));
    float p = std::min(100.f, ph / w + offset);
    if (p > 1.f)
        p = std::fmod(p, 1.f);
    float value;
    switch (unsigned(mode)) {
    case mode_triangle:
        if (p > 0.75f)
            value = (p - 0.75f) * 4.f - 1.f;
        else if (p > 0.5f)
            value = -(p - 0.5f) * 4.f;
        else if (p > 0.25f)
            value = 1.f - (p - 0.25f) * 4.f;
        else
            value = 4.f * p;
        break;
    case mode_square:
        value = p < 0.5f ? -1.f : 1.f;
        break;
    case mode_saw_up:
        value = 2.f * p - 1.f;
        break;
    case mode_saw_down:
        value = 1.f - 2.f * p;
        break;
    default:
        value = float(std::sin(double(360.f * p) * std::numbers::pi / 180.0));
        break;
    }
    return value * amount;
}

bool simple_lfo::get_graph(float* data, int points, effects::cairo_iface*, int*) const noexcept
{
    if (!active)
        return false;
    for (int i = 0; i < points; ++i)
        data[i] = get_value_from_phase(float(i) / float(points));
    return true;
}

bool simple_lfo::get_dot(float& x, float& y, int&, effects::cairo_iface*) const noexcept
{
    if (!active)
        return false;
    x = phase;
    y = get_value_from_phase(phase);
    return true;
}

} // namespace dsp

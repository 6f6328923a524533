#pragma once

// Low-frequency oscillator: sine, triangle, square, saw up, saw down (modes 0-4; any
// other mode plays the sine), with phase offset, pulse width and output amount. The
// owner advances it by a block or a sample and reads its value. The phase is double
// precision, so that 0.01 Hz at 192 kHz keeps its rate; the sine is read from a table
// by linear interpolation (within 3e-7), which keeps a per-sample oscillator cheap.

#include "audio/vesk/src/cairo_iface.h"
#include "audio/vesk/src/sine_table.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace dsp {

class simple_lfo {
public:
    enum { mode_sine, mode_triangle, mode_square, mode_saw_up, mode_saw_down };

    // Non-finite values are refused, and so is a sample rate of 0 (the previous rate stays).
    void set_params(float f, int m, float o, std::uint32_t sr, float a = 1.f, float p = 1.f) noexcept;
    void set_freq(float f) noexcept;
    void set_mode(int m) noexcept { mode = m; }
    // A rate of 0 is refused (the previous rate stays).
    void set_sample_rate(std::uint32_t sr) noexcept
    {
        if (sr != 0)
            sample_rate = sr;
        update_step();
    }
    void set_offset(float o) noexcept;
    void set_amount(float a) noexcept;
    void set_pwidth(float p) noexcept;

    void activate() noexcept
    {
        active = true;
        phase = 0.f;
    }
    void deactivate() noexcept { active = false; }

    // |ph| wrapped into [0, 1).
    void set_phase(double ph) noexcept;
    void advance(std::uint32_t count) noexcept
    {
        phase += double(count) * step;
        if (!(phase >= 0.0 && phase < 1.0))
            set_phase(phase);
    }

    float get_value() const noexcept { return get_value_from_phase(phase); }
    float get_value_from_phase(double ph) const noexcept
    {
        double p = std::min(100.0, ph * phase_scale + offset);
        if (p > 1.0)
            p -= std::floor(p);
        return unsigned(mode) - 1u < 4u ? shape_value(p) : sine_value(p);
    }

    bool get_graph(float* data, int points, effects::cairo_iface* context, int* mode_out) const noexcept;
    bool get_dot(float& x, float& y, int& size, effects::cairo_iface* context) const noexcept;

    double get_phase() const noexcept { return phase; }
    bool is_active() const noexcept { return active; }

private:
    static constexpr int table_size = 4096;
    using table = sine_table<double, table_size, 1>;

    // Cycles per sample; none without a rate.
    void update_step() noexcept { step = sample_rate ? double(freq) / sample_rate : 0.0; }

    // The sine at p turns (p = 1 and a negative offset wrap round the table).
    float sine_value(double p) const noexcept
    {
        if (!(p >= 0.0 && p < 1.0))
            p -= std::floor(p);
        const double at = p * table_size;
        const int i = int(at);
        const double fraction = at - i;
        return float((sine[i] + (sine[i + 1] - sine[i]) * fraction) * double(amount));
    }
    // Triangle, square and the saws at p turns.
    float shape_value(double p) const noexcept;

    double phase = 0.0;
    double step = 0.0;
    double phase_scale = 1.0;  // 1 / the pulse width as used
    float freq = 0.f;
    float offset = 0.f;
    float amount = 1.f;
    float pwidth = 1.f;
    int mode = mode_sine;
    std::uint32_t sample_rate = 0;
    bool active = false;
    const double* sine = table::data();
};

} // namespace dsp

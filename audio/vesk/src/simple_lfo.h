#pragma once

// Block-rate oscillator: sine, triangle, square, saw up, saw down (modes 0-4; any
// other mode plays the sine), with phase offset, pulse width and output amount.
// The owner advances it once per block and reads one value.

#include "audio/vesk/src/cairo_iface.h"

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
    void set_phase(float ph) noexcept;
    void advance(std::uint32_t count) noexcept;

    float get_value() const noexcept { return get_value_from_phase(phase); }
    float get_value_from_phase(float ph) const noexcept;

    bool get_graph(float* data, int points, effects::cairo_iface* context, int* mode_out) const noexcept;
    bool get_dot(float& x, float& y, int& size, effects::cairo_iface* context) const noexcept;

    float get_phase() const noexcept { return phase; }
    bool is_active() const noexcept { return active; }

private:
    float phase = 0.f;
    float freq = 0.f;
    float offset = 0.f;
    float amount = 1.f;
    float pwidth = 1.f;
    int mode = mode_sine;
    std::uint32_t sample_rate = 0;
    bool active = false;
};

} // namespace dsp

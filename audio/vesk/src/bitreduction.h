#pragma once

// Lo-fi primitives: a quantiser to 2^bits - 1 levels (linear or logarithmic) with a
// raised-sine transition between levels, DC pre-scaling and a morph back to the
// clean signal; and a sample hold. Settings between blocks, process per sample.

#include "audio/vesk/src/cairo_iface.h"

#include <cstdint>

namespace dsp {

class bitreduction {
public:
    enum { mode_linear, mode_logarithmic };

    // Clamped to the crusher's ranges: bits 1-16, morph 0-1, dc 0.25-4, aa 0-1;
    // a non-finite value leaves every setting as it was.
    void set_params(float bits, float morph, bool bypass, std::uint32_t mode, float dc, float aa) noexcept;
    void set_sample_rate(std::uint32_t sr) noexcept { sample_rate = sr; }

    float process(float in) const noexcept { return waveshape(in); }
    float waveshape(float in) const noexcept;

    static float add_dc(float s, float dc) noexcept { return s > 0 ? s * dc : s / dc; }
    static float remove_dc(float s, float dc) noexcept { return s > 0 ? s / dc : s * dc; }

    // Subindex 0 is the clean sine, 1 the shaped one (clean too when bypassed).
    bool get_graph(int subindex, int phase, float* data, int points, effects::cairo_iface* context,
                   int* mode_out) const noexcept;
    bool get_layers(int index, int generation, unsigned int& layers) const noexcept;
    bool get_gridline(int subindex, int phase, float& pos, bool& vertical, const char*& legend,
                      effects::cairo_iface* context) const noexcept;

private:
    // Level k of the logarithmic scale.
    double log_level(double k) const noexcept;

    float morph_keep = 0.f;
    float levels = 1.f;
    float dc = 1.f;
    float log_scale = 0.f;
    float aa = 0.f;
    float aa_half = 0.5f;
    bool bypass = true;
    std::uint32_t mode = mode_linear;
    std::uint32_t sample_rate = 0;
    mutable bool redraw_graph = true;
};

class samplereduction {
public:
    // Amounts below 1 pass every sample; a non-finite amount is refused.
    void set_params(float am) noexcept;
    double process(double in) noexcept;

private:
    float target = 0.f;
    float actual = 0.f;
    float amount = 0.f;
    std::uint32_t cnt = 0;
    std::uint32_t rounded = 0;
    double last = 0.0;
};

} // namespace dsp

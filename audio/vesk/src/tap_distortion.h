#pragma once

// Tube-style waveshaper with separate curves for the two half-waves, a drive and a
// blend (asymmetry) setting and a DC blocker after the curve, run at twice the rate up
// to 48 kHz through an integer-factor resampler. Per-sample, allocation-free.

#include "audio/vesk/src/biquad.h"

#include <cstdint>

namespace dsp {

// Interpolator and decimator by an integer factor, built from low-pass sections.
class resampleN {
public:
    static constexpr int max_factor = 16;
    static constexpr int max_filters = 4;

    // Factor kept to 1-16, sections to 1-4, rate at least 2.
    void set_params(std::uint32_t rate, int factor, int filters) noexcept;
    // Returns factor values.
    double* upsample(double sample) noexcept;
    // Filters the factor values in place; returns the first.
    double downsample(double* samples) noexcept;

    int get_factor() const noexcept { return factor; }
    int get_filter_count() const noexcept { return filter_count; }
    const biquad_d2& get_up_filter(int i) const noexcept { return up_filters[i]; }
    const biquad_d2& get_down_filter(int i) const noexcept { return down_filters[i]; }

private:
    std::uint32_t srate = 0;
    int factor = 2;
    int filter_count = 2;
    double work[max_factor] = {};
    biquad_d2 up_filters[max_filters];
    biquad_d2 down_filters[max_filters];
};

class tap_distortion {
public:
    // Recomputes the curve when a value changed. Drive at or below 0, blend 10.5 and
    // non-finite values would divide by zero: they are ignored and the curve stays.
    void set_params(float blend, float drive) noexcept;
    void set_sample_rate(std::uint32_t rate) noexcept;
    void activate() noexcept;
    void deactivate() noexcept { active = false; }
    float process(float in) noexcept;
    // Largest (signed) output value of the last process call.
    float get_distortion_level() const noexcept { return level; }
    int get_oversampling() const noexcept { return oversampling; }
    const resampleN& get_resampler() const noexcept { return resampler; }

    static float D(float x) noexcept;
    static float M(float x) noexcept;

private:
    void update_dc_blocker() noexcept;

    float last_blend = -1.f, last_drive = -1.f;
    float level = 0.f;
    float drive_k = 0.f, blend_k = 0.f;
    float pos_a = 0.f, pos_b = 0.f, neg_a = 0.f, neg_b = 0.f, pos_c = 0.f, neg_c = 0.f;
    float neg_range = 0.f, curve_k = 0.f, hp_k = 0.f, curve_sq = 0.f, out_scale = 0.f;
    int oversampling = 1;
    float last_shaped = 0.f, last_out = 0.f;
    resampleN resampler;
    std::uint32_t srate = 0;
    bool active = false;
};

} // namespace dsp

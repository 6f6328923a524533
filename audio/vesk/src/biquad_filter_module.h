#pragma once

// Multi-mode stereo filter of up to three identical cascaded sections behind the
// filter-module interface. Modes: 0-2 low-pass, 3-5 high-pass, 6-8 band-pass,
// 9-11 band-reject (12, 24, 36 dB/oct or 6, 12, 18), 12 and above all-pass.
// process_channel runs on the render thread; calculate_filter between blocks.

#include "audio/vesk/src/biquad.h"

#include <cstdint>

namespace dsp {

class filter_module_iface {
public:
    virtual void calculate_filter(float freq, float q, int mode, float gain = 1.0f) = 0;
    virtual void filter_activate() = 0;
    virtual void sanitize() = 0;
    // Returns inmask while the output carries signal, 0 once the tail has died.
    virtual int process_channel(std::uint16_t channel_no, const float* in, float* out, std::uint32_t numsamples,
                                int inmask, float lvl_in = 1.f, float lvl_out = 1.f) = 0;
    virtual float freq_gain(int subindex, float freq, float srate) const = 0;
    virtual ~filter_module_iface() = default;
};

class biquad_filter_module : public filter_module_iface {
public:
    static constexpr int max_order = 3;

    biquad_d1 left[max_order], right[max_order];
    int order = 1;
    std::uint32_t srate = 0;

    // Negative modes count as 0; non-finite settings are refused.
    void calculate_filter(float freq, float q, int mode, float gain = 1.0f) override;
    void filter_activate() override;
    void sanitize() override;
    // Channels other than 0 and 1 do nothing and return 0.
    int process_channel(std::uint16_t channel_no, const float* in, float* out, std::uint32_t numsamples, int inmask,
                        float lvl_in = 1.f, float lvl_out = 1.f) override;
    float freq_gain(int subindex, float freq, float srate) const override;
};

} // namespace dsp

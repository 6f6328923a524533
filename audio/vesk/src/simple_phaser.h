#pragma once

// One channel of a phaser: identical first-order all-pass stages swept together by a
// triangle oscillator (one control step per 32 samples), feedback from the cascade's
// output to its input, and a dry/wet mix. The stage states live in the owner's arrays.

#include "audio/vesk/src/inertia.h"
#include "audio/vesk/src/modulation_effect.h"
#include "audio/vesk/src/onepole.h"

namespace dsp {

template <class T>
inline T clip(T value, T min, T max) noexcept
{
    return value < min ? min : value > max ? max : value;
}

class simple_phaser : public modulation_effect {
public:
    static constexpr int control_interval = 32;

    // x1 and y1 hold max_stages floats each and must outlive the phaser.
    simple_phaser(int max_stages, float* x1, float* y1) noexcept;

    void setup(int sample_rate) override;
    void reset() noexcept;

    // Non-finite values are refused. A new feedback glides there over fb_glide_seconds:
    // a jump would meet a cascade still ringing at the old value and burst.
    void set_base_frq(float f) noexcept;
    void set_mod_depth(float d) noexcept;
    void set_fb(float f) noexcept;
    // Keeps 0 to max_stages; new stages start from the last existing stage's state.
    void set_stages(int n) noexcept;

    float get_base_frq() const noexcept { return base_frq; }
    float get_mod_depth() const noexcept { return mod_depth; }
    float get_fb() const noexcept { return fb.target(); }
    int get_stages() const noexcept { return stages; }

    void control_step() noexcept;
    void process(float* out, const float* in, int count, bool active, float level_in = 1.f,
                 float level_out = 1.f) noexcept;
    float freq_gain(float freq, float sr) const noexcept;

    static constexpr double fb_glide_seconds = 0.02;

private:
    float base_frq = 1000.f;
    float mod_depth = 1000.f;
    inertia<linear_ramp> fb{linear_ramp(1), 0.f};
    float state = 0.f;
    int cnt = 0;
    int stages = 0;
    int max_stages;
    onepole<float, float> allpass;
    float* x1;
    float* y1;
};

} // namespace dsp

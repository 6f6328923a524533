#pragma once

// Stereo reverberator: two chains of six all-pass comb stages with slowly modulated
// delays, cross-fed from the end of each chain into the start of the other through a
// damping low-pass. The output is taken after each chain's second stage; stages 3-6
// only shape the cross feedback. Everything is held by value; process is per sample.

#include "audio/vesk/src/delay.h"
#include "audio/vesk/src/fixed_point.h"
#include "audio/vesk/src/onepole.h"
#include "audio/vesk/src/sine_table.h"

namespace dsp {

// One all-pass comb stage on a line, the delay in 16.16 fixed point.
template <int N>
inline float process_allpass_comb_lerp16(simple_delay<N, float>& line, float in, unsigned int delay, float dec) noexcept
{
    const float old = line.get_interp(int(delay >> 16), float(delay & 0xFFFFu) * (1.f / 65536.f));
    float cur = in + dec * old;
    sanitize(cur);
    line.put(cur);
    return old - dec * cur;
}

class reverb {
public:
    static constexpr int stage_count = 6;
    // The stages lose nothing, so unity feedback or more would grow without end.
    static constexpr float max_feedback = 0.999f;
    enum { small, medium, large, tunnel_like, large_smooth, experimental };

    reverb() noexcept;

    // Plain stores; room type and diffusion reload the stage times. Non-finite values
    // are refused; the feedback is kept within +-max_feedback.
    void set_type(int type) noexcept;
    void set_diffusion(float d) noexcept;
    void set_fb(float f) noexcept;
    void set_dphase(fixed_point<unsigned int, 25> d) noexcept { dphase = d; }
    void set_damping(float a0, float a1, float b1) noexcept;

    // Loads the stage delays of the room type (any type outside 0-5 is "Large") and the
    // decays from the diffusion. The lines keep their content.
    void update_times() noexcept;
    // Clears the lines, the damping filters and the cross feedback; the oscillator runs on.
    void reset() noexcept;
    void process(float& left, float& right) noexcept;

    int get_type() const noexcept { return room_type; }
    float get_diffusion() const noexcept { return diffusion; }
    int get_delay_left(int stage) const noexcept { return delay_left[stage]; }
    int get_delay_right(int stage) const noexcept { return delay_right[stage]; }
    float get_decay_left(int stage) const noexcept { return decay_left[stage]; }
    float get_decay_right(int stage) const noexcept { return decay_right[stage]; }

private:
    using line = simple_delay<2048, float>;

    // Runs one chain; returns the value after its second stage and leaves the chain's end in x.
    float run_chain(line* lines, const int* delays, const float* decays, float& x, int m) noexcept;

    line ap_left[stage_count];
    line ap_right[stage_count];
    fixed_point<unsigned int, 25> phase;
    fixed_point<unsigned int, 25> dphase;
    sine_table<int, 128, 10000> sine;
    onepole<float, float> damp_left, damp_right;
    float cross_left = 0.f, cross_right = 0.f;
    int room_type = large;
    float feedback = 0.f;
    float diffusion = 0.5f;
    int delay_left[stage_count] = {}, delay_right[stage_count] = {};
    float decay_left[stage_count] = {}, decay_right[stage_count] = {};
};

} // namespace dsp

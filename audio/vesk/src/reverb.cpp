/*
 * Runs the reverb one stereo sample at a time. The setters prepare stage lengths, decays, gain and
 * filter coefficients, which process reads afresh on the next call. The damped end of each chain
 * is stored and added to the other chain's input, so both chains form a single feedback loop.
 */
#include "audio/vesk/src/reverb.h"

#include <algorithm>
#include <cmath>

namespace dsp {

namespace {

struct room_times {
    int left[reverb::stage_count];
    int right[reverb::stage_count];
};

// Rows follow the order of the room type enum, because the type is the index. Lengths are in
// samples; the longest, 1881, has to fit a 2048-sample line together with its modulation.
constexpr room_times rooms[] = {
    {{397, 457, 549, 649, 773, 877}, {383, 429, 631, 756, 803, 901}},
    {{697, 957, 649, 1049, 473, 587}, {783, 929, 531, 1177, 501, 681}},
    {{697, 957, 649, 1249, 1573, 1877}, {783, 929, 531, 1377, 1671, 1781}},
    {{1097, 1057, 1049, 1083, 1075, 1003}, {1087, 1031, 1039, 1055, 1099, 1073}},
    {{197, 357, 549, 949, 1173, 1477}, {133, 229, 431, 1277, 1671, 1881}},
    {{197, 257, 549, 619, 1173, 1577}, {133, 179, 431, 497, 1371, 1881}},
};

// How far the oscillator moves each stage's delay, and in which direction.
constexpr int modulation[reverb::stage_count] = {-45, 47, 54, -69, 69, -46};

} // namespace

reverb::reverb() noexcept
{
    update_times();
}

void reverb::set_type(int type) noexcept
{
    room_type = type;
    update_times();
}

void reverb::set_diffusion(float d) noexcept
{
    if (!std::isfinite(d))
        return;
    diffusion = d;
    update_times();
}

void reverb::set_fb(float f) noexcept
{
    // The finite test is needed because std::clamp hands a NaN straight through.
    if (std::isfinite(f))
        feedback = std::clamp(f, -max_feedback, max_feedback);
}

void reverb::set_damping(float a0, float a1, float b1) noexcept
{
    if (!std::isfinite(a0) || !std::isfinite(a1) || !std::isfinite(b1))
        return;
    for (onepole<float, float>* f : {&damp_left, &damp_right}) {
        f->a0 = a0;
        f->a1 = a1;
        f->b1 = b1;
    }
}

void reverb::update_times() noexcept
{
    const room_times& r = rooms[room_type >= 0 && room_type <= experimental ? room_type : large];
    // More diffusion brings the decays closer to 1. At 0.5, f is 2200, and a 397-sample stage gets
    // exp(-397 / 2200), about 0.83.
    const float f = 1000.f + 2400.f * diffusion;
    for (int i = 0; i < stage_count; ++i) {
        delay_left[i] = r.left[i] << 16;
        delay_right[i] = r.right[i] << 16;
        decay_left[i] = std::exp(-float(r.left[i]) / f);
        decay_right[i] = std::exp(-float(r.right[i]) / f);
    }
}

void reverb::reset() noexcept
{
    for (int i = 0; i < stage_count; ++i) {
        ap_left[i].reset();
        ap_right[i].reset();
    }
    damp_left.reset();
    damp_right.reset();
    cross_left = cross_right = 0.f;
}

float reverb::run_chain(line* lines, const int* delays, const float* decays, float& x, int m) noexcept
{
    float tap = 0.f;
    for (int k = 0; k < stage_count; ++k) {
        x = process_allpass_comb_lerp16(lines[k], x, unsigned(delays[k] + modulation[k] * m), decays[k]);
        if (k == 1)
            tap = x;
    }
    return tap;
}

void reverb::process(float& left, float& right) noexcept
{
    const int* table = sine.data();
    const unsigned i = phase.ipart();
    // A table value of 10000 gives m = 2500; with a factor of 69 that shifts a delay by 172500 /
    // 65536, about 2.6 samples.
    const int m = phase.lerp_by_fract_int<int, 14>(table[i], table[i + 1]) >> 2;
    phase += dphase;

    // Left runs first, so it takes the right chain's feedback from the previous sample, while
    // right below already gets this sample's left feedback. Swapping the two changes the loop's
    // timing.
    left += cross_right;
    const float out_left = run_chain(ap_left, delay_left, decay_left, left, m);
    cross_left = damp_left.process(left * feedback);
    sanitize(cross_left);

    right += cross_left;
    const float out_right = run_chain(ap_right, delay_right, decay_right, right, m);
    cross_right = damp_right.process(right * feedback);
    sanitize(cross_right);

    left = out_left;
    right = out_right;
}

} // namespace dsp

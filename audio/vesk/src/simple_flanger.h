#pragma once

// Modulated delay with feedback: the delay sweeps sinusoidally from
// min_delay + 2 samples to min_delay + mod_depth + 2 samples at the LFO rate.
//
//   w[n] = line read at P[n] (linear interpolation),  x[n] = in[n] * level_in
//   y[n] = (x[n] * dry + w[n] * wet) * level_out,      line <- x[n] + fb * w[n]
//
// Positions are in 1/65536 samples. A jump of the position (new settings, phase
// reset, the first block after reset) glides linearly over 1024 samples from the
// position last used; during a glide the gains are the targets, unsmoothed.
// Steady stretches of a float line run eight samples at a time where the processor
// allows and every read lies eight samples back or more; the result is the same to
// the bit as one sample at a time.
// Real-time safe: no allocation; setters and process on the same thread.

#include "audio/vesk/src/delay.h"
#include "audio/vesk/src/modulation_effect.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace dsp {

namespace detail {

// A steady stretch of a float line, for the sweep's vector path: the line, the LFO and
// sweep constants, and the block's buffers and constant gains.
struct sweep_block {
    float* line;
    int line_mask;  // the line's size - 1
    int write_pos;
    std::uint64_t phase;  // a cycle is 2^64; the table reads the upper half
    std::uint64_t inc;
    const int* table;
    int base;
    int depth;
    float fb;
    const float* in;
    float* out;
    float level_in;
    float level_out;
    float dry;
    float wet;
    bool wet_on;  // false leaves the wet term out
};

// Runs groups of eight samples from the start of the block with the very arithmetic of
// the per-sample step, as long as no read in a group reaches a sample the group writes
// and the group's writes do not wrap around the line; returns the samples done and
// leaves `phase` and `write_pos` after them. Only where `sweep_groups_available()`.
int run_sweep_groups(sweep_block& block, int nsamples) noexcept;
bool sweep_groups_available() noexcept;

} // namespace detail

template <class T, int MaxDelay>
class simple_flanger : public chorus_base {
public:
    static constexpr int ramp_length = 1024;
    static constexpr int line_samples = MaxDelay;
    static constexpr int longest_setting_samples = setting_limit_for(line_samples);
    // The line holds the longest sweep any settings reach, at any rate.
    static constexpr bool holds_every_setting = chorus_base::holds_every_setting(line_samples);
    static_assert(longest_setting_samples < 8192, "the position arithmetic must stay inside 32 bits");

    simple_flanger() noexcept
    {
        setting_limit_samples = longest_setting_samples;
        reset();
    }

    void reset() noexcept
    {
        delay.reset();
        ramp_delay_pos = 0;
        last_actual_delay_pos = 0;
        last_delay_pos = 0;
        ramp_pos = ramp_length;
    }

    void setup(int sr) override
    {
        sample_rate = sr;
        odsr = sr > 0 ? float(1.0 / sr) : 0.f;
        delay.reset();
        set_phase_wide(0);
        set_rate(rate);
        set_min_delay(min_delay);
        set_mod_depth(mod_depth);
    }

    float get_fb() const noexcept { return fb; }
    void set_fb(float f) noexcept { fb = f; }

    // The position used for the last processed sample, in 1/65536 samples.
    int get_last_actual_delay_pos() const noexcept { return last_actual_delay_pos; }

    // `out` may equal `in`. `wet_on` false removes the wet term but keeps the line running.
    void process(T* out, const T* in, int nsamples, bool wet_on, float level_in, float level_out) noexcept
    {
        if (nsamples <= 0)
            return;
        if (wet_on)
            run<true>(out, in, nsamples, level_in, level_out);
        else
            run<false>(out, in, nsamples, level_in, level_out);
    }

private:
    using delay_t = simple_delay<MaxDelay, T>;
    using phase_t = fixed_point<unsigned int, 20>;

    // What a block runs on, copied into locals so that the loop keeps it in registers
    // rather than re-reading members after every store: the line's cursor, the LFO
    // phase and the sweep's constants.
    struct sweep {
        typename delay_t::cursor line;
        std::uint64_t phase;  // a cycle is 2^64
        std::uint64_t inc;
        const int* table;
        int base;
        int depth;
        float fb;

        // Delay position for the current phase: the table sine interpolated by the
        // phase fraction, scaled by the depth (S * depth / 64, depth in 1/32 samples).
        int position() const noexcept
        {
            // Neighbouring entries of the table (65536 sin, 4096 steps a cycle) differ by
            // about 100 and the fraction is below 2^14: the product fits in 32 bits.
            const phase_t p = phase_t::from_raw(std::uint32_t(phase >> 32));
            const int* t = table + p.ipart();
            const int s = t[0] + (((t[1] - t[0]) * p.fpart<14>()) >> 14);
            return base + int((std::int64_t(depth) * s) >> 6);
        }

        // The per-sample step: read the line at `pos`, write input plus feedback, return the mix.
        template <bool Wet, class Pos>
        T tick(T x, Pos pos, float dry_gain, float wet_gain) noexcept
        {
            T w = line.get_interp(int(pos >> 16), float(pos & 0xFFFF) * (1.f / 65536.f));
            sanitize(w);
            T y = x * dry_gain;
            if constexpr (Wet)
                y += w * wet_gain;
            line.put(x + fb * w);
            return y;
        }
    };

    template <bool Wet>
    void run(T* out, const T* in, int nsamples, float level_in, float level_out) noexcept
    {
        sweep s{delay.take(),
                get_phase_wide(),
                lfo_active ? get_dphase_wide() : 0,
                sine.data(),
                min_delay_samples + mod_depth_samples * 1024 + 131072,
                mod_depth_samples,
                fb};
        int p = s.position();
        // One sample at the delay position `pos`, then the LFO moves on.
        auto step = [&](int i, auto pos, float dry_gain, float wet_gain) {
            out[i] = s.template tick<Wet>(in[i] * level_in, pos, dry_gain, wet_gain) * level_out;
            s.phase += s.inc;
            p = s.position();
        };

        if (p == last_delay_pos && ramp_pos >= ramp_length) {
            // The smoothed gains are stepped per sample while they glide; after that
            // they stay at their targets, so the rest of the block takes them as constants.
            const int gliding = int(std::min<std::uint32_t>(unsigned(nsamples),
                                                            std::max(gs_dry.remaining(), gs_wet.remaining())));
            int i = 0;
            for (; i < gliding; ++i) {
                const float dry_gain = gs_dry.get();
                const float wet_gain = gs_wet.get();
                step(i, p, dry_gain, wet_gain);
            }
            const float dry_gain = gs_dry.target();
            const float wet_gain = gs_wet.target();
            if constexpr (std::is_same_v<T, float>) {
                while (i < nsamples && detail::sweep_groups_available()) {
                    i += run_groups(s, out + i, in + i, nsamples - i, level_in, level_out, dry_gain,
                                    wet_gain, Wet);
                    p = s.position();
                    // A group the vector path leaves (a read too close, a wrap) goes sample by sample.
                    for (const int end = std::min(i + 8, nsamples); i < end; ++i)
                        step(i, p, dry_gain, wet_gain);
                }
            }
            for (; i < nsamples; ++i)
                step(i, p, dry_gain, wet_gain);
            last_actual_delay_pos = p;
        } else {
            if (p != last_delay_pos) {
                ramp_delay_pos = last_actual_delay_pos;
                ramp_pos = 0;
            }
            const std::int64_t from = ramp_delay_pos;
            int ramped = ramp_pos;
            std::int64_t q = 0;
            for (int i = 0; i < nsamples; ++i) {
                q = (from * (ramp_length - ramped) + std::int64_t(p) * ramped) >> 10;
                ramped += ramped < ramp_length ? 1 : 0;
                step(i, q, dry, wet);
            }
            ramp_pos = ramped;
            // Once the glide is over, record the position the way a steady block does,
            // so the result does not depend on where the host cuts its blocks.
            last_actual_delay_pos = ramp_pos >= ramp_length ? p : int(q);
            // Keep the smoothers in time with the glide, so the steady blocks that
            // follow start from the current gains rather than from an old ramp.
            gs_dry.step_many(unsigned(nsamples));
            gs_wet.step_many(unsigned(nsamples));
        }
        last_delay_pos = p;
        set_phase_wide(s.phase);
        delay.store(s.line);
    }

    static int run_groups(sweep& s, float* out, const float* in, int nsamples, float level_in, float level_out,
                          float dry_gain, float wet_gain, bool wet_on) noexcept
    {
        detail::sweep_block block{s.line.storage(), MaxDelay - 1, s.line.position(), s.phase, s.inc,
                                  s.table, s.base, s.depth, s.fb, in, out, level_in, level_out, dry_gain,
                                  wet_gain, wet_on};
        const int done = detail::run_sweep_groups(block, nsamples);
        s.phase = block.phase;
        s.line.advance(done);
        return done;
    }

    delay_t delay;
    float fb = 0.f;
    int last_delay_pos = 0;
    int last_actual_delay_pos = 0;
    int ramp_pos = 0;
    int ramp_delay_pos = 0;
};

extern template class simple_flanger<float, 2048>;
extern template class simple_flanger<float, 8192>;

} // namespace dsp

#pragma once

// Base classes of the modulated-delay effects: the effect root, the LFO and gain
// state they share, and the delay/depth settings of chorus-like effects.
// Setters are called by the owning module on the thread that drives it.

#include "audio/vesk/src/fixed_point.h"
#include "audio/vesk/src/inertia.h"
#include "audio/vesk/src/primitives.h"
#include "audio/vesk/src/sine_table.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace dsp {

class audio_effect {
public:
    virtual void setup(int sample_rate) = 0;
    virtual ~audio_effect() = default;
};

// LFO phase and rate, wet and dry gain. A phase cycle is 2^32 (4096 table steps of 2^20).
// Set-up for a new sample rate restarts the LFO at phase 0 and keeps its rate in hertz
// and its switch as the owner set them.
class modulation_effect : public audio_effect {
public:
    void setup(int sr) override
    {
        sample_rate = sr;
        odsr = sr > 0 ? float(1.0 / sr) : 0.f;
        set_phase_wide(0);
        set_rate(rate);
    }

    float get_rate() const noexcept { return rate; }
    void set_rate(float r) noexcept
    {
        rate = r;
        // Cycles per sample, wrapped into one cycle (a negative rate runs backwards); no
        // sample rate yet means no movement.
        double cycles = sample_rate > 0 ? double(r) / double(sample_rate) : 0.0;
        cycles = std::isfinite(cycles) ? cycles - std::floor(cycles) : 0.0;
        set_dphase_wide(std::uint64_t(std::min(std::ldexp(cycles, 64), 18446744073709549568.0)));
    }

    float get_dry() const noexcept { return dry; }
    void set_dry(float d) noexcept
    {
        dry = d;
        gs_dry.set_inertia(d);
    }
    float get_wet() const noexcept { return wet; }
    void set_wet(float w) noexcept
    {
        wet = w;
        gs_wet.set_inertia(w);
    }

    int get_lfo_active() const noexcept { return lfo_active; }
    void set_lfo_active(int active) noexcept { lfo_active = active; }

    // Phase as a fraction of a cycle; any value wraps into one cycle.
    void reset_phase(float fraction) noexcept
    {
        phase = double(fraction) * 4096.0;
        phase_fraction = 0;
    }
    void inc_phase(float fraction) noexcept { phase += fixed_point<unsigned int, 20>(double(fraction) * 4096.0); }

    void set_phase(fixed_point<unsigned int, 20> p) noexcept
    {
        phase = p;
        phase_fraction = 0;
    }
    fixed_point<unsigned int, 20> get_phase() const noexcept { return phase; }
    fixed_point<unsigned int, 20> get_dphase() const noexcept { return dphase; }
    int get_sample_rate() const noexcept { return sample_rate; }

    // Phase and step with 32 more bits below the table's phase: a cycle is 2^64. The
    // step keeps the exact rate, where 32 bits would make a slow LFO run slow (0.01 Hz
    // by 0.3 % at 192 kHz); the table reads the upper half.
    std::uint64_t get_phase_wide() const noexcept { return std::uint64_t(phase.get()) << 32 | phase_fraction; }
    void set_phase_wide(std::uint64_t p) noexcept
    {
        phase.set(std::uint32_t(p >> 32));
        phase_fraction = std::uint32_t(p);
    }
    std::uint64_t get_dphase_wide() const noexcept { return std::uint64_t(dphase.get()) << 32 | dphase_fraction; }

protected:
    int sample_rate = 0;
    int lfo_active = 1;  // a rate change keeps it as its owner set it
    float rate = 0.f;
    float wet = 0.f;
    float dry = 0.f;
    float odsr = 0.f;
    gain_smoothing gs_wet;
    gain_smoothing gs_dry;
    fixed_point<unsigned int, 20> phase;
    fixed_point<unsigned int, 20> dphase;
    std::uint32_t phase_fraction = 0;  // below the last bit of `phase`
    std::uint32_t dphase_fraction = 0;

private:
    void set_dphase_wide(std::uint64_t step) noexcept
    {
        dphase.set(std::uint32_t(step >> 32));
        dphase_fraction = std::uint32_t(step);
    }
};

// Minimum delay and modulation depth of chorus-like effects, in fixed-point sample units.
class chorus_base : public modulation_effect {
public:
    // Each setting is bounded to 2048 samples, or to what a longer line holds (see
    // setting_limit_samples); under 8192 samples the position arithmetic stays inside 32 bits.
    static constexpr int max_setting_samples = 2048;

    // The bound of each of minimum delay and depth for a line of `line_samples`: with both
    // at it, the sweep's 2 samples and the interpolation's one, the longest read still
    // lies inside the line; never less than the library's own. A line longer than twice
    // that holds every setting at any rate, and its sweep never wraps.
    static constexpr int setting_limit_for(int line_samples) noexcept
    {
        return std::max(max_setting_samples, (line_samples - 3) / 2);
    }
    static constexpr bool holds_every_setting(int line_samples) noexcept
    {
        return line_samples >= 2 * setting_limit_for(line_samples) + 3;
    }

    float get_min_delay() const noexcept { return min_delay; }
    void set_min_delay(float seconds) noexcept
    {
        min_delay = seconds;
        min_delay_samples =
            trunc_clamp(double(seconds) * 65536.0 * double(sample_rate), 0, setting_limit_samples * 65536);
    }

    float get_mod_depth() const noexcept { return mod_depth; }
    void set_mod_depth(float seconds) noexcept
    {
        mod_depth = seconds;
        mod_depth_samples =
            trunc_clamp(double(seconds) * 32.0 * double(sample_rate), 0, setting_limit_samples * 32);
    }

    // In 1/65536 samples.
    int get_min_delay_samples() const noexcept { return min_delay_samples; }
    // In 1/32 samples: the sweep covers this times 2048 in 1/65536 samples.
    int get_mod_depth_samples() const noexcept { return mod_depth_samples; }

protected:
    // Set by the owner of the line, before the first setting, from setting_limit_for.
    int setting_limit_samples = max_setting_samples;  // of each of the two settings
    int min_delay_samples = 0;
    int mod_depth_samples = 0;
    float min_delay = 0.f;
    float mod_depth = 0.f;
    sine_table<int, 4096, 65536> sine;
};

} // namespace dsp

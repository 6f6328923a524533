#pragma once

// Multi-voice chorus: up to eight taps into one delay line, each swept by its own
// phase of one sine LFO and given its own slice of the delay range, summed through two
// parallel band-passes and mixed with the dry signal. Per-sample, allocation-free.

#include "audio/vesk/src/biquad.h"
#include "audio/vesk/src/delay.h"
#include "audio/vesk/src/fixed_point.h"
#include "audio/vesk/src/modulation_effect.h"
#include "audio/vesk/src/sine_table.h"

#include <cmath>
#include <cstdint>

namespace dsp {

// One sine LFO read at evenly spaced phases, one per voice; voice values together
// cover -65535 to 65536, split by the overlap.
template <class T, unsigned int MaxVoices>
class sine_multi_lfo {
public:
    fixed_point<unsigned int, 20> phase, phase_step, voice_phase_gap;

    sine_multi_lfo() noexcept { set_voices(MaxVoices); }

    void set_voices(unsigned int count) noexcept
    {
        voice_count = count;
        output_scale = float(std::sqrt(1.0 / count));
    }

    // 0 gives every voice its own slice, 1 the full range. Kept to 0-1.
    void set_overlap(float overlap) noexcept
    {
        const float o = overlap > 0.f ? (overlap < 1.f ? overlap : 1.f) : 0.f;
        const float s = (1.f - o) * float(voice_count - 1) + 1.f;
        voice_spacing = int((1.f - o) * 131072.f / s);
        voice_span = static_cast<unsigned int>((1.0 / s) * 1073741824.0);
    }

    int get_value(unsigned int voice) const noexcept
    {
        const fixed_point<unsigned int, 20> p = phase + voice_phase_gap * voice;
        const int* table = sine.data();
        const unsigned int i = p.ipart();
        const int v = p.lerp_by_fract_int<int, 14>(table[i], table[i + 1]);
        return int(voice) * voice_spacing - 65535 + int(((voice_span >> 17) * unsigned(v + 65536)) >> 13);
    }

    // Below the last bit of `phase` and `phase_step`: the step keeps the exact rate.
    std::uint32_t phase_fraction = 0, phase_step_fraction = 0;

    void step() noexcept
    {
        const std::uint64_t low = std::uint64_t(phase_fraction) + phase_step_fraction;
        phase_fraction = std::uint32_t(low);
        phase += phase_step;
        phase.value += std::uint32_t(low >> 32);
    }
    void reset() noexcept
    {
        phase = 0.0;
        phase_fraction = 0;
    }
    float get_scale() const noexcept { return output_scale; }
    unsigned int get_voices() const noexcept { return voice_count; }
    int get_voice_spacing() const noexcept { return voice_spacing; }
    unsigned int get_voice_span() const noexcept { return voice_span; }

private:
    sine_table<int, 4096, 65535> sine;
    unsigned int voice_count = MaxVoices;
    float output_scale = 1.f;
    int voice_spacing = 0;
    unsigned int voice_span = 1u << 31;
};

// Two filters side by side on the same input, their outputs summed.
template <class F1, class F2>
class filter_sum {
public:
    F1 band_a;
    F2 band_b;

    double process(double in) noexcept { return band_a.process(in) + band_b.process(in); }
    void sanitize() noexcept
    {
        band_a.sanitize();
        band_b.sanitize();
    }
};

template <class T, class MultiLfo, class PostFilter, int MaxDelay>
class multichorus : public chorus_base {
public:
    static constexpr int line_samples = MaxDelay;
    static constexpr int longest_setting_samples = setting_limit_for(line_samples);
    // The line holds the longest sweep any settings reach, at any rate.
    static constexpr bool holds_every_setting = chorus_base::holds_every_setting(line_samples);
    static_assert(longest_setting_samples < 8192, "the position arithmetic must stay inside 32 bits");

    simple_delay<MaxDelay, T> voice_delay;
    MultiLfo voice_lfo;
    PostFilter post_filter;

    multichorus() noexcept
    {
        setting_limit_samples = longest_setting_samples;
        rate = 0.63f;
        dry = 0.5f;
        wet = 0.5f;
        min_delay = 0.005f;
        mod_depth = 0.0025f;
        setup(44100);
    }

    void setup(int sr) override
    {
        modulation_effect::setup(sr);
        voice_delay.reset();
        voice_lfo.reset();
        set_min_delay(min_delay);
        set_mod_depth(mod_depth);
        follow_rate();
    }

    void set_rate(float r) noexcept
    {
        chorus_base::set_rate(r);
        follow_rate();
    }

    void process(T* out, const T* in, int count, bool active, float level_in, float level_out) noexcept
    {
        const int centre = min_delay_samples + (mod_depth_samples << 10) + 131072;
        const int swing = mod_depth_samples >> 2;
        const float scale = voice_lfo.get_scale();
        const unsigned int voices = voice_lfo.get_voices();
        for (int n = 0; n < count; ++n) {
            const T x = in[n] * level_in;
            voice_delay.put(x);
            double sum = 0.0;
            for (unsigned int v = 0; v < voices; ++v) {
                const int pos = centre + int((std::int64_t(swing) * voice_lfo.get_value(v)) >> 4);
                sum += voice_delay.get_interp(pos >> 16, float(pos & 0xFFFF) * (1.f / 65536.f));
            }
            sum = post_filter.process(sum);
            const T dry_part = x * gs_dry.get();
            T wet_part = T(sum) * gs_wet.get() * scale;
            if (!active)
                wet_part = 0;
            out[n] = (dry_part + wet_part) * level_out;
            if (lfo_active)
                voice_lfo.step();
        }
        post_filter.sanitize();
    }

private:
    void follow_rate() noexcept
    {
        voice_lfo.phase_step = dphase;
        voice_lfo.phase_step_fraction = dphase_fraction;
    }
};

} // namespace dsp

/*
 * Multiplies each channel by its own carrier oscillator and mixes the product with the dry signal.
 * params_changed loads the four oscillators from the parameter array; process then reads them
 * sample by sample, lets the two slow ones override frequencies and depth, and advances all four
 * together. Reset controls take two steps: params_changed rewinds the oscillator and sets a flag,
 * and params_reset uses the flag to put the controls back to zero.
 */
#include "audio/vesk/src/ringmodulator_audio_module.h"

#include <algorithm>
#include <cmath>

namespace effects {

namespace {

// The frequency ratio of one cent, 2^(1/1200).
const double cent = std::pow(2.0, 0.0008333333333333334);

// lo .. hi as an oscillator value v runs -1 .. 1.
float swept(double lo, double hi, double v)
{
    return float(lo + (hi - lo) * (v + 1) / 2);
}

bool on(float v) { return v > 0.5f; }

} // namespace

ringmodulator_audio_module::ringmodulator_audio_module()
{
    srate = 48000;
    defaults();
    // The base class reaches the parameters through these pointers, and the meters are later set
    // up from them too. The defaults are loaded first because activate ends in params_changed,
    // which reads the values.
    for (int i = 0; i < param_count; ++i)
        params[i] = &par[i];
    activate();
}

void ringmodulator_audio_module::defaults()
{
    table_defaults(par);
}

// Also puts the oscillators back on their parameter frequencies after process has moved them in a
// sweep.
void ringmodulator_audio_module::params_changed()
{
    lfo_1.set_params(par[par_lfo1_freq], choice_param(par_lfo1_mode), 0.f, srate, 1.f, 1.f);
    lfo_2.set_params(par[par_lfo2_freq], choice_param(par_lfo2_mode), 0.f, srate, 1.f, 1.f);
    const int mode = choice_param(par_mod_mode);  // outside the table: the sine
    const double freq = par[par_mod_freq];
    const double detune = par[par_mod_detune];
    // Half the detune goes up on the left and half goes down on the right, so the centre stays
    // put. With 1000 Hz and 100 cents the carriers run at about 1029.3 and 971.5 Hz.
    carrier_l.set_params(float(freq * std::pow(cent, detune / 2)), mode, 0.f, srate, 1.f, 1.f);
    carrier_r.set_params(float(freq * std::pow(cent, -detune / 2)), mode, par[par_mod_phase], srate, 1.f, 1.f);

    // The flag is worked out anew on each call. As long as a reset control stays at 0.5 or above,
    // every call rewinds its oscillator again, which is why params_reset has to clear the control.
    clear_reset = false;
    if (par[par_lfo1_reset] >= 0.5f) {
        clear_reset = true;
        lfo_1.set_phase(0.f);
    }
    if (par[par_lfo2_reset] >= 0.5f) {
        clear_reset = true;
        lfo_2.set_phase(0.f);
    }
}

void ringmodulator_audio_module::activate()
{
    is_active = true;
    for (dsp::simple_lfo* l : {&lfo_1, &lfo_2, &carrier_l, &carrier_r})
        l->activate();
    params_changed();
}

void ringmodulator_audio_module::deactivate()
{
    is_active = false;
    for (dsp::simple_lfo* l : {&lfo_1, &lfo_2, &carrier_l, &carrier_r})
        l->deactivate();
}

void ringmodulator_audio_module::set_sample_rate(std::uint32_t sr)
{
    srate = sr;
    // At once: a host need not touch a setting after a rate change.
    for (dsp::simple_lfo* l : {&lfo_1, &lfo_2, &carrier_l, &carrier_r})
        l->set_sample_rate(srate);
    // The slot order, inputs then outputs and left before right, has to match the order of the
    // arrays process hands to the meters.
    static const int level_slots[] = {param_meter_inL, param_meter_inR, param_meter_outL, param_meter_outR};
    static const int clip_slots[] = {param_clip_inL, param_clip_inR, param_clip_outL, param_clip_outR};
    meters.init(params, level_slots, clip_slots, 4, srate);
}

void ringmodulator_audio_module::params_reset()
{
    if (clear_reset) {
        par[par_lfo1_reset] = 0.f;
        par[par_lfo2_reset] = 0.f;
        clear_reset = false;
    }
}

// Either input may be null and then counts as silence; both outputs are written unconditionally
// and must be connected.
std::uint32_t ringmodulator_audio_module::process(std::uint32_t offset, std::uint32_t numsamples, std::uint32_t,
                                                  std::uint32_t outputs_mask)
{
    const bool bypassed = fade.update(par[param_bypass] > 0.5f, numsamples);
    const float* in_l = ins[0] ? ins[0] + offset : nullptr;
    const float* in_r = ins[1] ? ins[1] + offset : nullptr;
    float* out_l = outs[0] + offset;
    float* out_r = outs[1] + offset;
    float act1 = 0.f, act2 = 0.f;

    if (bypassed) {
        for (std::uint32_t i = 0; i < numsamples; ++i) {
            out_l[i] = in_l ? in_l[i] : 0.f;
            out_r[i] = in_r ? in_r[i] : 0.f;
        }
        // The oscillators keep running during bypass, so they come back at the phase they would
        // have reached anyway.
        for (dsp::simple_lfo* l : {&lfo_1, &lfo_2, &carrier_l, &carrier_r})
            l->advance(numsamples);
        const float zeros[4] = {};
        meters.process(zeros);
    } else {
        const float level_in = par[param_level_in];
        const float level_out = par[param_level_out];
        const bool listen = on(par[par_mod_listen]);
        // Settings hold still over a block: read them once.
        const bool sweep_freq = on(par[par_lfo1_mod_freq_active]);
        const bool sweep_detune = on(par[par_lfo1_mod_detune_active]);
        const bool sweep_lfo1 = on(par[par_lfo2_lfo1_freq_active]);
        const bool sweep_depth = on(par[par_lfo2_mod_amount_active]);
        const float freq_lo = par[par_lfo1_mod_freq_lo], freq_hi = par[par_lfo1_mod_freq_hi];
        const float detune_lo = par[par_lfo1_mod_detune_lo], detune_hi = par[par_lfo1_mod_detune_hi];
        const float rate_lo = par[par_lfo2_lfo1_freq_lo], rate_hi = par[par_lfo2_lfo1_freq_hi];
        const float depth_lo = par[par_lfo2_mod_amount_lo], depth_hi = par[par_lfo2_mod_amount_hi];
        const float mod_freq = par[par_mod_freq], mod_amount = par[par_mod_amount];
        // The block is cut into runs because metered_in holds just 256 samples per channel: 600
        // samples become runs of 256, 256 and 88.
        for (std::uint32_t start = 0; start < numsamples; start += metered_run) {
            const std::uint32_t n = std::min(numsamples - start, metered_run);
            for (std::uint32_t k = 0; k < n; ++k) {
                const std::uint32_t i = start + k;
                const double v1 = lfo_1.get_value();
                const double v2 = lfo_2.get_value();
                // Stays 0 when the frequency sweep is off, which tells the detune sweep to start
                // from the parameter frequency.
                float f = 0.f;
                if (sweep_freq) {
                    f = swept(freq_lo, freq_hi, v1);
                    // Both carriers get the same frequency here; the detune sweep, if on, spreads
                    // them apart again around it, so it has to come second.
                    carrier_l.set_freq(f);
                    carrier_r.set_freq(f);
                }
                if (sweep_detune) {
                    const double d = swept(detune_lo, detune_hi, v1);
                    const double base = f != 0.f ? f : mod_freq;
                    // Dividing by the same factor gives the lower side without a second power. At
                    // d = 1200 the factor is about 1.414, so a base of 1000 Hz gives about 1414
                    // and 707 Hz.
                    const double half_up = std::exp2(d / 2400);  // cent^(d/2), once a sample
                    carrier_l.set_freq(float(base * half_up));
                    carrier_r.set_freq(float(base / half_up));
                }
                if (sweep_lfo1)
                    lfo_1.set_freq(swept(rate_lo, rate_hi, v2));
                // In both cases the depth scales the carrier and, as 1 - depth, the dry part.
                const float depth = sweep_depth ? swept(depth_lo, depth_hi, v2) : mod_amount;

                const float l = (in_l ? in_l[i] : 0.f) * level_in;
                const float r = (in_r ? in_r[i] : 0.f) * level_in;
                const float ml = carrier_l.get_value() * depth;
                const float mr = carrier_r.get_value() * depth;
                // Equals l * (1 - depth + depth * carrier). At depth 0 the input passes unchanged;
                // at 0.5 the gain moves between 0 and 1 as the carrier goes from -1 to 1.
                // Listening gives the carrier alone, still scaled by the depth.
                const float left = listen ? ml : l * ml + l * (1.f - depth);
                const float right = listen ? mr : r * mr + r * (1.f - depth);
                out_l[i] = left * level_out;
                out_r[i] = right * level_out;

                // Maps -1 .. 1 to 0 .. 1 and keeps the block's peak for the activity displays; a
                // bypassed block reports 0.
                act1 = std::max(act1, float(v1 / 2 + 0.5));
                act2 = std::max(act2, float(v2 / 2 + 0.5));
                // Advancing comes after all reads, so the four values used for a sample belong to
                // the same moment.
                for (dsp::simple_lfo* o : {&lfo_1, &lfo_2, &carrier_l, &carrier_r})
                    o->advance(1);
                metered_in[0][k] = l;
                metered_in[1][k] = r;
            }
            // The output meters read the processed signal here, before the crossfade below can
            // blend in the input.
            const float* const metered[4] = {metered_in[0], metered_in[1], out_l + start, out_r + start};
            meters.process(metered, n);
        }
        const float* const in_ptrs[2] = {in_l, in_r};
        float* const out_ptrs[2] = {out_l, out_r};
        // The fade needs both dry inputs, so with one unconnected the processed signal is left as
        // it is.
        if (in_l && in_r)
            fade.crossfade(in_ptrs, out_ptrs, 2, 0, numsamples);
    }
    par[par_lfo1_activity] = act1;
    par[par_lfo2_activity] = act2;
    meters.fall(numsamples);
    return outputs_mask;
}

} // namespace effects

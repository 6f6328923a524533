/*
 * Modulates the level of two channels, each with its own oscillator, to give tremolo or auto-pan.
 * params_changed works out one rate for both oscillators and passes on settings only when
 * something has moved, comparing them with the values it last sent. process multiplies each sample
 * by a gain taken from the oscillator, and keeps the oscillators moving while bypassed. A reset
 * request passes through clear_reset to params_reset, which puts the cell back to 0.
 */
#include "audio/vesk/src/pulsator_audio_module.h"

#include "audio/vesk/src/convert_periodic.h"

#include <algorithm>
#include <iterator>

namespace effects {

pulsator_audio_module::pulsator_audio_module()
{
    srate = 48000;
    defaults();
    for (int i = 0; i < param_count; ++i)
        params[i] = &par[i];
    activate();
}

void pulsator_audio_module::defaults()
{
    table_defaults(par);
}

double pulsator_audio_module::rate_hz() const noexcept
{
    // The rate cells must lie side by side from par_bpm in the order of periodic_unit, because
    // timing serves as both the cell offset and the unit: 0 reads par_bpm itself, 2 the cell two
    // places on.
    const int timing = int_param(par_timing);
    // The table ranges keep every unit's value away from 0.
    return dsp::convert_periodic(float_param(par_bpm + timing), dsp::periodic_unit(timing), dsp::UNIT_HZ);
}

void pulsator_audio_module::params_changed()
{
    clear_reset = false;
    // reset_state makes the restart happen once per press: it stays 1 until the cell falls below
    // 0.5, so further calls with the cell held high leave the phases alone.
    if (par[par_reset] >= 0.5f && reset_state != 1) {
        clear_reset = true;
        lfo_l.set_phase(0.f);
        lfo_r.set_phase(0.f);
        reset_state = 1;
    }
    if (par[par_reset] < 0.5f)
        reset_state = 0;

    const float rate = float(rate_hz());
    if (rate != freq_last) {
        freq_last = rate;
        // Here the flag serves to get past the early return below, which does not compare the rate
        // itself.
        clear_reset = true;
    }

    const int mode = choice_param(par_mode);  // the oscillator plays the sine for any mode outside its table
    const int pulsewidth = choice_param(par_pulsewidth);
    if (mode == mode_last && par[par_amount] == amount_last && par[par_offset_l] == offset_l_last &&
        par[par_offset_r] == offset_r_last && pulsewidth == pulsewidth_last && !clear_reset)
        return;

    static constexpr float widths[] = {0.125f, 0.25f, 0.5f, 1.f, 2.f};
    // Choice 2 gives 0.5; a choice outside the table gives 1, the same as choice 3.
    const float w = pulsewidth >= 0 && pulsewidth < int(std::size(widths)) ? widths[pulsewidth] : 1.f;
    lfo_l.set_params(rate, mode, par[par_offset_l], srate, par[par_amount], w);
    lfo_r.set_params(rate, mode, par[par_offset_r], srate, par[par_amount], w);
    mode_last = mode;
    amount_last = par[par_amount];
    offset_l_last = par[par_offset_l];
    offset_r_last = par[par_offset_r];
    pulsewidth_last = pulsewidth;
}

void pulsator_audio_module::activate()
{
    is_active = true;
    lfo_l.activate();
    lfo_r.activate();
    params_changed();
}

void pulsator_audio_module::deactivate()
{
    is_active = false;
    lfo_l.deactivate();
    lfo_r.deactivate();
}

void pulsator_audio_module::set_sample_rate(std::uint32_t sr)
{
    srate = sr;
    // At once: params_changed hands the oscillators nothing while no setting moves.
    lfo_l.set_sample_rate(srate);
    lfo_r.set_sample_rate(srate);
    // The slot order, inputs then outputs and left before right, must match the metered array in
    // process.
    static const int level_slots[] = {param_meter_inL, param_meter_inR, param_meter_outL, param_meter_outR};
    static const int clip_slots[] = {param_clip_inL, param_clip_inR, param_clip_outL, param_clip_outR};
    meters.init(params, level_slots, clip_slots, 4, srate);
}

void pulsator_audio_module::params_reset()
{
    if (clear_reset) {
        par[par_reset] = 0.f;
        clear_reset = false;
    }
}

std::uint32_t pulsator_audio_module::process(std::uint32_t offset, std::uint32_t numsamples, std::uint32_t,
                                             std::uint32_t outputs_mask)
{
    const bool bypassed = fade.update(par[param_bypass] > 0.5f, numsamples);
    const float* in_l = ins[0] ? ins[0] + offset : nullptr;
    const float* in_r = ins[1] ? ins[1] + offset : nullptr;
    float* out_l = outs[0] + offset;
    float* out_r = outs[1] + offset;

    if (bypassed) {
        for (std::uint32_t i = 0; i < numsamples; ++i) {
            out_l[i] = in_l ? in_l[i] : 0.f;
            out_r[i] = in_r ? in_r[i] : 0.f;
        }
        // Advancing by the whole block keeps the modulation in time, so it resumes where it would
        // have been without the bypass.
        lfo_l.advance(numsamples);
        lfo_r.advance(numsamples);
        const float zeros[4] = {};
        meters.process(zeros);
    } else {
        const float level_in = par[param_level_in];
        const float level_out = par[param_level_out];
        const bool mono = par[par_mono] > 0.5f;
        const double amount = par[par_amount];
        // The block is cut into runs because metered_in holds the scaled input of one run at a
        // time for the meters.
        for (std::uint32_t start = 0; start < numsamples; start += metered_run) {
            const std::uint32_t n = std::min(numsamples - start, metered_run);
            for (std::uint32_t k = 0; k < n; ++k) {
                const std::uint32_t i = start + k;
                float l = (in_l ? in_l[i] : 0.f) * level_in;
                float r = (in_r ? in_r[i] : 0.f) * level_in;
                if (mono)
                    l = r = (l + r) * 0.5f;
                // The total factor on a sample is 1 - amount / 2 + value / 2. With amount 1, an
                // oscillator value of 1 gives 1, 0 gives 0.5 and -1 gives silence; with amount 0
                // and value 0 the signal keeps its level.
                const double gain_l = lfo_l.get_value() * 0.5 + amount / 2;
                const double gain_r = lfo_r.get_value() * 0.5 + amount / 2;
                out_l[i] = float((l * gain_l + l * (1 - amount)) * level_out);
                out_r[i] = float((r * gain_r + r * (1 - amount)) * level_out);
                lfo_l.advance(1);
                lfo_r.advance(1);
                metered_in[0][k] = l;
                metered_in[1][k] = r;
            }
            // The input meters see the signal after input gain and mono mixing, and the output
            // meters see it before the bypass crossfade below.
            const float* const metered[4] = {metered_in[0], metered_in[1], out_l + start, out_r + start};
            meters.process(metered, n);
        }
        // The crossfade gets the raw inputs, without input gain or mono mixing, which is also what
        // the bypassed branch copies out.
        const float* const in_ptrs[2] = {in_l, in_r};
        float* const out_ptrs[2] = {out_l, out_r};
        if (in_l && in_r)
            fade.crossfade(in_ptrs, out_ptrs, 2, 0, numsamples);
    }
    meters.fall(numsamples);
    return outputs_mask;
}

} // namespace effects

/*
 * Runs a stereo phaser as two mono phasers that share one set of parameter cells and differ in
 * sweep phase. params_changed copies the cells into both channels, then either restarts the sweeps
 * or realigns the right one when the stereo angle has moved. A restart request is noted in
 * clear_reset, and params_reset later puts its cell back to 0. process hands each channel its part
 * of the block.
 */
#include "audio/vesk/src/phaser_audio_module.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace effects {

phaser_audio_module::phaser_audio_module()
    : left(max_stages, stage_in[0], stage_out[0]), right(max_stages, stage_in[1], stage_out[1])
{
    srate = 48000;
    // The cells need their defaults before activate, which reads the stereo angle and the settings
    // from them.
    defaults();
    for (int i = 0; i < param_count; ++i)
        params[i] = &par[i];
    activate();
}

void phaser_audio_module::defaults()
{
    table_defaults(par);
}

void phaser_audio_module::params_changed()
{
    const int lfo = int_param(par_lfo);
    const int stages = int_param(par_stages);
    for (dsp::simple_phaser* p : {&left, &right}) {
        p->set_dry(par[par_dry]);
        p->set_wet(par[par_amount]);
        p->set_rate(par[par_mod_rate]);
        p->set_base_frq(par[par_base_freq]);
        p->set_mod_depth(par[par_mod_depth]);
        p->set_fb(par[par_feedback]);
        p->set_stages(stages);
        p->set_lfo_active(lfo);
    }

    const float r_phase = par[par_stereo] * one_degree;
    clear_reset = false;
    if (par[par_reset] >= 0.5f) {
        clear_reset = true;
        left.reset_phase(0.f);
        right.reset_phase(r_phase);
    } else if (std::fabs(r_phase - last_r_phase) > 0.0001f) {
        // Stored first, because apply_right_phase_offset takes the angle from last_r_phase.
        last_r_phase = r_phase;
        apply_right_phase_offset();
    }
}

void phaser_audio_module::apply_right_phase_offset() noexcept
{
    // Starting again from the left phase keeps repeated calls from adding the offset twice.
    right.set_phase_wide(left.get_phase_wide());
    right.inc_phase(last_r_phase);
}

void phaser_audio_module::activate()
{
    is_active = true;
    left.reset();
    right.reset();
    // With the angle already stored, params_changed below sees no stereo change and does not
    // realign the right channel again.
    last_r_phase = par[par_stereo] * one_degree;
    left.reset_phase(0.f);
    right.reset_phase(last_r_phase);
    params_changed();
}

void phaser_audio_module::deactivate()
{
    is_active = false;
}

void phaser_audio_module::set_sample_rate(std::uint32_t sr)
{
    srate = sr;
    // The cap keeps a rate above INT_MAX from turning negative in the conversion.
    const int rate = int(std::min<std::uint32_t>(sr, INT_MAX));
    left.setup(rate);
    right.setup(rate);
    // Set-up restarts both LFOs at phase 0: put the right channel back at its offset.
    apply_right_phase_offset();
    static const int level_slots[] = {param_meter_inL, param_meter_inR, param_meter_outL, param_meter_outR};
    static const int clip_slots[] = {param_clip_inL, param_clip_inR, param_clip_outL, param_clip_outR};
    meters.init(params, level_slots, clip_slots, 4, srate);
}

void phaser_audio_module::params_reset()
{
    if (clear_reset) {
        par[par_reset] = 0.f;
        clear_reset = false;
    }
}

std::uint32_t phaser_audio_module::process(std::uint32_t offset, std::uint32_t numsamples, std::uint32_t,
                                           std::uint32_t outputs_mask)
{
    const bool active = par[par_on] > 0.5f;
    const int n = int(std::min<std::uint32_t>(numsamples, INT_MAX));
    dsp::simple_phaser* const phasers[2] = {&left, &right};
    for (int c = 0; c < 2; ++c) {
        float* const out = outs[c] + offset;
        const float* in = ins[c] ? ins[c] + offset : nullptr;
        if (!in) {  // an unconnected input is silence
            dsp::zero(out, unsigned(n));
            in = out;
        }
        // An unconnected channel is processed in place, over the output just zeroed.
        phasers[c]->process(out, in, n, active, par[param_level_in], par[param_level_out]);
    }
    return outputs_mask;
}

} // namespace effects

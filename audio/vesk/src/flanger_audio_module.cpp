/*
 * Runs two mono flanger lines side by side and feeds them from one array of parameter cells. A
 * change goes from par through params_changed into both lines, while process reads the on switch
 * and the gains straight from par for each block. The right line's LFO keeps an offset from the
 * left one, remembered in last_r_phase, so code that restarts the lines also has to put that
 * offset back.
 */
#include "audio/vesk/src/flanger_audio_module.h"

#include "audio/DenormalGuard.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace effects {

namespace {

bool switched_on(float v) { return v > 0.5f; }

} // namespace

flanger_audio_module::flanger_audio_module()
{
    srate = 48000;
    defaults();
    for (int i = 0; i < param_count; ++i)
        params[i] = &par[i];
    activate();
}

void flanger_audio_module::defaults()
{
    table_defaults(par);
}

void flanger_audio_module::params_changed()
{
    const float dry = par[par_dryamount];
    const float wet = par[par_amount];
    const float rate = par[par_rate];
    const float min_delay = float(double(par[par_delay]) / 1000.0);
    const float mod_depth = float(double(par[par_depth]) / 1000.0);
    const float fb = par[par_fb];
    const int lfo = switched_on(par[par_lfo]) ? 1 : 0;
    for (line_t* line : {&left, &right}) {
        line->set_dry(dry);
        line->set_wet(wet);
        line->set_rate(rate);
        line->set_min_delay(min_delay);
        line->set_mod_depth(mod_depth);
        line->set_fb(fb);
        line->set_lfo_active(lfo);
    }

    // Degrees become a fraction of a cycle: the default 90 gives 0.25.
    const float r_phase = par[par_stereo] * one_degree;
    // Worked out afresh on each call, so params_reset clears the reset cell only when the latest
    // change carried a request.
    clear_reset = false;
    if (par[par_reset] >= 0.5f) {
        clear_reset = true;
        left.reset_phase(0.f);
        right.reset_phase(r_phase);
        last_r_phase = r_phase;
    } else if (std::fabs(r_phase - last_r_phase) > 0.0001f) {
        // Reached only when the offset has really moved, so other parameter changes leave the
        // running LFO phases alone.
        last_r_phase = r_phase;
        apply_right_phase_offset();
    }
}

void flanger_audio_module::apply_right_phase_offset() noexcept
{
    // Starting again from the left line's current phase keeps the offset from adding up over
    // repeated calls.
    right.set_phase_wide(left.get_phase_wide());
    right.inc_phase(last_r_phase);
}

void flanger_audio_module::activate()
{
    left.reset();
    right.reset();
    // Set before params_changed runs, so that call finds no phase difference to apply.
    last_r_phase = par[par_stereo] * one_degree;
    left.reset_phase(0.f);
    right.reset_phase(last_r_phase);
    params_changed();
    is_active = true;
}

void flanger_audio_module::deactivate()
{
    is_active = false;
}

void flanger_audio_module::set_sample_rate(std::uint32_t sr)
{
    srate = sr;
    // A larger rate would not fit the int that the lines are set up with.
    const int rate = int(std::min<std::uint32_t>(sr, INT_MAX));
    left.setup(rate);
    right.setup(rate);
    // Set-up restarts both LFOs at phase 0: put the right channel back at its offset.
    apply_right_phase_offset();
    static const int level_slots[] = {param_meter_inL, param_meter_inR, param_meter_outL, param_meter_outR};
    static const int clip_slots[] = {param_clip_inL, param_clip_inR, param_clip_outL, param_clip_outR};
    meters.init(params, level_slots, clip_slots, 4, srate);
}

void flanger_audio_module::params_reset()
{
    if (clear_reset) {
        par[par_reset] = 0.f;
        clear_reset = false;
    }
}

std::uint32_t flanger_audio_module::process(std::uint32_t offset, std::uint32_t numsamples, std::uint32_t,
                                            std::uint32_t outputs_mask)
{
    const bool wet_on = switched_on(par[par_on]);
    const float level_in = par[param_level_in];
    const float level_out = par[param_level_out];
    const int n = int(std::min<std::uint32_t>(numsamples, INT_MAX));
    line_t* const lines[2] = {&left, &right};
    for (int c = 0; c < 2; ++c) {
        float* const out = outs[c] + offset;
        const float* in = ins[c] ? ins[c] + offset : nullptr;
        if (!in) {  // an unconnected input is silence
            // The cleared output doubles as the input, so the line still runs and what it holds
            // can ring out.
            dsp::zero(out, unsigned(n));
            in = out;
        }
        lines[c]->process(out, in, n, wet_on, level_in, level_out);
    }
    return outputs_mask;
}

void flanger_audio_module::process(float* buf_left, float* buf_right, std::uint32_t numsamples)
{
    DenormalGuard denormals;
    ins[0] = outs[0] = buf_left;
    ins[1] = outs[1] = buf_right;
    process(0, numsamples, 0, 0);
}

} // namespace effects

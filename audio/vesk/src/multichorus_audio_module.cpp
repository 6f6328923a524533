/*
 * Runs two chorus engines, left and right, as one stereo effect. params_changed turns the
 * parameter array into engine settings, and process cuts a block into runs and gives both engines
 * the same ones. Left is the reference: the right LFO phase and filter coefficients are derived
 * from it, so both must advance together. Later filter changes only set glide targets, which
 * process walks towards; the first setting and a new sample rate design the filters at once.
 */
#include "audio/vesk/src/multichorus_audio_module.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace effects {

multichorus_audio_module::multichorus_audio_module()
{
    srate = 48000;
    size_glides();
    defaults();
    for (int i = 0; i < param_count; ++i)
        params[i] = &par[i];
    activate();
}

void multichorus_audio_module::defaults()
{
    table_defaults(par);
}

void multichorus_audio_module::params_changed()
{
    const float min_delay = float(double(par[par_min_delay]) / 1000.0);
    const float mod_depth = float(double(par[par_mod_depth]) / 1000.0);
    const int lfo = int_param(par_lfo);
    for (chorus_t* c : {&left, &right}) {
        c->set_dry(par[par_dry]);
        c->set_wet(par[par_amount]);
        c->set_rate(par[par_mod_rate]);
        c->set_min_delay(min_delay);
        c->set_mod_depth(mod_depth);
        c->set_lfo_active(lfo);
    }

    const int voices = int_param(par_voices);
    const float overlap = float_param(par_overlap);
    for (chorus_t* c : {&left, &right}) {
        // The voice count goes first, since set_overlap divides the range by it.
        c->voice_lfo.set_voices(unsigned(voices));
        c->voice_lfo.set_overlap(overlap);
    }
    const float vphase = float_param(par_vphase);
    // The spread is shared among the gaps between voices, and max keeps a single voice from
    // dividing by zero. With 4 voices and a spread of half a cycle, the integer 4096 / 3 is 1365
    // and the gap 682.5 table steps.
    right.voice_lfo.voice_phase_gap = double(vphase * one_degree * float(4096 / std::max(voices - 1, 1)));
    left.voice_lfo.voice_phase_gap = right.voice_lfo.voice_phase_gap;

    const float r_phase = par[par_stereo] * one_degree;
    // Both LFOs take equal steps, so the offset lasts by itself and the right phase is rewritten
    // only when the setting moves.
    if (std::fabs(r_phase - last_r_phase) > 0.0001f) {
        last_r_phase = r_phase;
        apply_right_phase_offset();
    }

    if (par[par_freq] != filter_freq_last || par[par_freq2] != filter_freq2_last || par[par_q] != filter_q_last) {
        // A negative last Q stands for no earlier setting, so there is nothing to glide from.
        const bool first = filter_q_last < 0.f;
        filter_freq_last = par[par_freq];
        filter_freq2_last = par[par_freq2];
        filter_q_last = par[par_q];
        if (first) {
            snap_post_filters();
        } else {
            freq_glide.set_inertia(float_param(par_freq));
            freq2_glide.set_inertia(float_param(par_freq2));
            q_glide.set_inertia(float_param(par_q));
        }
    }
}

void multichorus_audio_module::apply_right_phase_offset() noexcept
{
    // A cycle is 4096 table steps, so an offset of 0.25 adds 1024, and the unsigned phase wraps.
    // The fraction is copied too, so that both LFOs carry on the same sample.
    right.voice_lfo.phase = left.voice_lfo.phase + dsp::fixed_point<unsigned int, 20>(4096.0 * last_r_phase);
    right.voice_lfo.phase_fraction = left.voice_lfo.phase_fraction;
}

void multichorus_audio_module::size_glides() noexcept
{
    const int steps = std::max(1, int(std::lround(glide_seconds * double(srate) / glide_interval)));
    for (filter_glide* g : {&freq_glide, &freq2_glide, &q_glide})
        *g = filter_glide(dsp::exponential_ramp(steps), g->target());
}

void multichorus_audio_module::snap_post_filters() noexcept
{
    freq_glide.set_now(float_param(par_freq));
    freq2_glide.set_now(float_param(par_freq2));
    q_glide.set_now(float_param(par_q));
    design_post_filters();
}

void multichorus_audio_module::step_post_filters() noexcept
{
    // The results are dropped: the calls only advance the glides, and the design reads get_last.
    freq_glide.get();
    freq2_glide.get();
    q_glide.get();
    design_post_filters();
}

void multichorus_audio_module::design_post_filters() noexcept
{
    const float q = q_glide.get_last();
    left.post_filter.band_a.set_bp_rbj(freq_glide.get_last(), q, srate);
    left.post_filter.band_b.set_bp_rbj(freq2_glide.get_last(), q, srate);
    right.post_filter.band_a.copy_coeffs(left.post_filter.band_a);
    right.post_filter.band_b.copy_coeffs(left.post_filter.band_b);
}

void multichorus_audio_module::activate()
{
    is_active = true;
    params_changed();
}

void multichorus_audio_module::deactivate()
{
    is_active = false;
}

void multichorus_audio_module::set_sample_rate(std::uint32_t sr)
{
    srate = sr;
    // setup takes an int: 3000000000 would turn negative without the cap, and a rate not above
    // zero stops the LFO.
    const int rate = int(std::min<std::uint32_t>(sr, INT_MAX));
    left.setup(rate);
    right.setup(rate);
    // At once, as a host need not touch a setting after a rate change: set-up restarts
    // both LFOs at phase 0, and the band-passes were designed for the old rate.
    apply_right_phase_offset();
    size_glides();
    snap_post_filters();
    static const int level_slots[] = {param_meter_inL, param_meter_inR, param_meter_outL, param_meter_outR};
    static const int clip_slots[] = {param_clip_inL, param_clip_inR, param_clip_outL, param_clip_outR};
    meters.init(params, level_slots, clip_slots, 4, srate);
}

std::uint32_t multichorus_audio_module::process(std::uint32_t offset, std::uint32_t numsamples, std::uint32_t,
                                                std::uint32_t outputs_mask)
{
    // Off mutes the wet part only; the dry signal, delay line and LFO carry on.
    const bool active = par[par_on] > 0.5f;
    chorus_t* const choruses[2] = {&left, &right};
    for (std::uint32_t done = 0; done < numsamples;) {
        std::uint32_t run = std::min<std::uint32_t>(numsamples - done, INT_MAX);
        if (freq_glide.active() || freq2_glide.active() || q_glide.active()) {
            step_post_filters();
            // Coefficients are fixed within a run, so a glide shortens it: with an interval of 32,
            // 100 samples would go as 32, 32, 32 and 4.
            run = std::min(run, glide_interval);
        }
        const std::uint32_t at = offset + done;
        for (int c = 0; c < 2; ++c) {
            float* const out = outs[c] + at;
            const float* in = ins[c] ? ins[c] + at : nullptr;
            if (!in) {  // an unconnected input is silence
                // Sharing one buffer works because the engine reads in[n] before it writes out[n].
                dsp::zero(out, run);
                in = out;
            }
            choruses[c]->process(out, in, int(run), active, par[param_level_in], par[param_level_out]);
        }
        done += run;
    }
    return outputs_mask;
}

} // namespace effects

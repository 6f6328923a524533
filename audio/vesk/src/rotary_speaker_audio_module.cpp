/*
 * Renders a rotating-speaker cabinet from one mono, soft-limited delay line. Two 32-bit phases
 * stand for the rotor angles; their sines move the delay taps and set the modulation depth, and
 * filters split the result into bass and treble before the two sides are mixed as microphones.
 * Speed flows from the mode or a controller to a target position, from there gradually to the
 * current position, and finally to a phase step per sample. The ramps move once per processed
 * block, at its end, so a new speed is heard from the following block.
 */
#include "audio/vesk/src/rotary_speaker_audio_module.h"

#include <algorithm>
#include <cmath>

namespace effects {

namespace {

// A whole turn is 2^32, so the unsigned phases wrap by themselves at the end of each turn.
constexpr std::uint32_t quarter_turn = 1u << 30;

// The taps' offset, spacing and Doppler depth are times, as the rotor speeds are: the
// cabinet's sample counts hold at this rate and scale with any other.
constexpr double tap_reference_rate = 44100.0;

} // namespace

rotary_speaker_audio_module::rotary_speaker_audio_module()
{
    srate = 48000;
    defaults();
    for (int i = 0; i < param_count; ++i)
        params[i] = &par[i];
    activate();
}

void rotary_speaker_audio_module::defaults()
{
    table_defaults(par);
}

// Left and right share coefficients but keep separate filter states. The high-pass on the treble
// pair lasts until process runs without bypass, which loads a band-pass into the same filters.
void rotary_speaker_audio_module::setup()
{
    const float rate = float(srate);
    bass_filter_l.set_lp_rbj(800.f, 0.7f, rate, 1.f);
    bass_filter_r.copy_coeffs(bass_filter_l);
    treble_filter_l.set_hp_rbj(800.f, 0.7f, rate, 1.f);
    treble_filter_r.copy_coeffs(treble_filter_l);
}

// Manual speeds restart from standstill and climb again at the ramp rate, while the speed
// positions of the other modes are kept.
void rotary_speaker_audio_module::activate()
{
    bass_phase = treble_phase = 0;
    manual_bass_rpm = manual_treble_rpm = 0.f;
    setup();
}

void rotary_speaker_audio_module::deactivate() {}

void rotary_speaker_audio_module::set_sample_rate(std::uint32_t sr)
{
    if (sr != 0)  // the rotor steps divide by it
        srate = sr;
    setup();
    // The rotors keep their speeds in turns per second: their steps follow the rate at once.
    if (speed_mode == speed_manual)
        update_speed_manual(0.f);
    else
        update_speed();
    static const int level_slots[] = {param_meter_inL, param_meter_inR, param_meter_outL, param_meter_outR};
    static const int clip_slots[] = {param_clip_inL, param_clip_inR, param_clip_outL, param_clip_outR};
    meters.init(params, level_slots, clip_slots, 4, srate);
}

void rotary_speaker_audio_module::params_changed()
{
    set_vibrato();
}

// A controller is stored only while its own mode is selected, so switching modes starts from the
// value last received in that mode. Controller 64 is the MIDI hold pedal, 1 the modulation wheel.
void rotary_speaker_audio_module::control_change(int, int controller, int value)
{
    if (speed_mode == speed_hold_pedal && controller == 64) {
        hold_pedal = float(value) / 127.f;
        set_vibrato();
    } else if (speed_mode == speed_mod_wheel && controller == 1) {
        mod_wheel = float(value) / 127.f;
        set_vibrato();
    }
}

void rotary_speaker_audio_module::set_vibrato()
{
    speed_mode = int_param(par_vib_speed, true);
    // Manual mode has no target position; process ramps the rpm values directly.
    if (speed_mode == speed_manual)
        return;
    if (speed_mode == speed_off) {
        target_speed_pos = -1.f;
    } else {
        // Chorale gives 0 and tremolo 1, so the fixed modes pass through the same threshold as the
        // controllers. A pedal value of 63 gives 0.496 and selects slow, 64 gives 0.504 and
        // selects fast.
        float v = float(speed_mode - 1);
        if (speed_mode == speed_hold_pedal)
            v = hold_pedal;
        else if (speed_mode == speed_mod_wheel)
            v = mod_wheel;
        target_speed_pos = v < 0.5f ? 0.f : 1.f;
    }
    update_speed();
}

void rotary_speaker_audio_module::update_speed()
{
    // Two straight lines meet at position 0. The treble rotor runs at 0 rpm at -1, 48 at 0, 224 at
    // 0.5 and 400 at 1; the bass rotor goes through 0, 40, 191 and 342.
    const float treble_rpm =
        treble_speed_pos >= 0 ? 48.f + 352.f * treble_speed_pos : 48.f * (1.f + treble_speed_pos);
    const float bass_rpm = bass_speed_pos >= 0 ? 40.f + 302.f * bass_speed_pos : 40.f * (1.f + bass_speed_pos);
    treble_phase_step = rpm2dphase(treble_rpm);
    bass_phase_step = rpm2dphase(bass_rpm);
}

void rotary_speaker_audio_module::update_speed_manual(float seconds)
{
    // Manual speeds change by at most 200 rpm per second: a block of 480 samples at 48 kHz lasts
    // 0.01 s and moves them by up to 2 rpm.
    const float delta = 200.f * seconds;
    incr_towards(manual_treble_rpm, par[par_treble_speed], delta, delta);
    incr_towards(manual_bass_rpm, par[par_bass_speed], delta, delta);
    treble_phase_step = rpm2dphase(manual_treble_rpm);
    bass_phase_step = rpm2dphase(manual_bass_rpm);
}

std::uint32_t rotary_speaker_audio_module::rpm2dphase(float rpm) const noexcept
{
    if (srate == 0)
        return 0;
    // Counted in units of 2^-30 turn so that the clamped number fits a signed 32-bit integer, then
    // shifted up to the 2^32 scale of the phases. 48 rpm at 48 kHz gives 17895, and so a step of
    // 71580.
    const double quarter_turns = double(rpm) / (60.0 * srate) * 1073741824.0;
    return std::uint32_t(dsp::trunc_clamp(quarter_turns, 0, 1 << 30)) << 2;
}

// Moves the value by one step at most and stops exactly on the target. The result tells whether it
// moved, so false means it had already arrived.
bool rotary_speaker_audio_module::incr_towards(float& value, float target, float step_down, float step_up) noexcept
{
    if (target > value) {
        value = std::min(target, value + step_up);
        return true;
    }
    if (target < value) {
        value = std::max(target, value - step_down);
        return true;
    }
    return false;
}

int rotary_speaker_audio_module::pseudo_sine_scl(std::uint32_t angle) noexcept
{
    // Reading the angle as signed maps one turn to -1 .. 1. The cubic t - t^3 peaks at 1/sqrt(3),
    // and the factor scales that peak to 1. A quarter turn gives t = 0.5 and a result of 64693,
    // slightly under the maximum.
    const double t = double(std::int32_t(angle)) / 2147483648.0;
    return int(32768.0 + 32768.0 * (t - t * t * t) * 2.5980774227071963);
}

std::uint32_t rotary_speaker_audio_module::process(std::uint32_t offset, std::uint32_t numsamples, std::uint32_t,
                                                   std::uint32_t outputs_mask)
{
    const bool bypassed = fade.update(par[param_bypass] > 0.5f, numsamples);
    const float level_in = par[param_level_in];
    const float level_out = par[param_level_out];
    // Unconnected inputs are silence.
    const float* in_l = ins[0] ? ins[0] + offset : nullptr;
    const float* in_r = ins[1] ? ins[1] + offset : nullptr;
    float* out_l = outs[0] + offset;
    float* out_r = outs[1] + offset;

    // Bypass leaves the delay line, phases and speed ramps untouched, so the rotors stand still
    // and resume from where they stopped.
    if (bypassed) {
        for (std::uint32_t i = 0; i < numsamples; ++i) {
            out_l[i] = in_l ? in_l[i] : 0.f;
            out_r[i] = in_r ? in_r[i] : 0.f;
            const float zeros[4] = {};
            meters.process(zeros);
        }
    } else {
        const float rate = float(srate);
        treble_filter_l.set_bp_rbj(2000.0, 0.7, rate, 1.0);
        treble_filter_r.copy_coeffs(treble_filter_l);
        // The test parameter moves the damper's centre by powers of four: 1000 Hz at 0, 2000 Hz at
        // 0.5 and 4000 Hz at 1.
        damper_l.set_bp_rbj(1000.0 * std::pow(4.0, double(par[par_test])), 0.7, rate, 1.0);
        damper_r.copy_coeffs(damper_l);

        // Positions in 1/65536 samples; the depth in 1/256 samples per full rotor swing.
        const double samples_per_reference = double(srate) / tap_reference_rate;
        // The upper bound is scaled along with the value, so the limit is the same length of time
        // at any rate. A full shift of 300000 is about 4.6 samples at 44.1 kHz and becomes 326530,
        // about 5 samples, at 48 kHz.
        const auto scaled = [&](double at_reference, double most) {
            const std::int32_t bound = dsp::trunc_clamp(most * samples_per_reference, 0, 1 << 30);
            return dsp::trunc_clamp(at_reference * samples_per_reference, 0, bound);
        };
        const int base = scaled(300000.0 * par[par_shift], 300000.0);
        const int spacing = scaled(300000.0 * par[par_spacing], 300000.0);
        // 64 bits because the product with a rotor sine can pass the 32-bit range: at 96 kHz full
        // depth is 55727, and times 65536 that is about 3.65 billion.
        const std::int64_t depth = scaled(25600.0 * par[par_mod_depth], 25600.0);
        const float mic = 0.5f * (1.f - par[par_mic_distance]);
        const float r1 = par[par_reflection];
        const float r2 = r1 * r1;
        const double am = par[par_am_depth];
        // A tap `pos` (1/65536 samples) back from this sample, which the line already holds;
        // the farthest it reaches is the line's oldest pair.
        static constexpr std::int64_t farthest = std::int64_t(decltype(mono_delay)::size() - 3) << 16;
        const auto tap = [this](std::int64_t pos) {
            return mono_delay.get_interp_1616(unsigned(std::clamp<std::int64_t>(pos, 0, farthest) + 65536));
        };
        // The Doppler part of a tap: the depth times a rotor sine (0 to 65536).
        const auto swing = [depth](int sine) { return (depth * sine) >> 8; };

        for (std::uint32_t i = 0; i < numsamples; ++i) {
            const float in_left = (in_l ? in_l[i] : 0.f) * level_in;
            const float in_right = (in_r ? in_r[i] : 0.f) * level_in;
            // The arctangent limits the summed input smoothly to within plus or minus pi/2 before
            // it enters the line.
            const float mono = std::atan(0.5f * (in_left + in_right));
            mono_delay.put(mono);

            // The y values run a quarter turn ahead of the x values, which makes the two output
            // sides move differently.
            const int xl = pseudo_sine_scl(bass_phase), yl = pseudo_sine_scl(bass_phase + quarter_turn);
            const int xh = pseudo_sine_scl(treble_phase), yh = pseudo_sine_scl(treble_phase + quarter_turn);
            bass_rotor_pos = xl;
            treble_rotor_pos = xh;

            // A direct tap and two reflections, each a further spacing away, with gains 1, -r1 and
            // r1 squared: 1, -0.5 and 0.25 at a reflection of 0.5. Subtracting a sine from 65536
            // mirrors its swing, so that tap moves the opposite way.
            const float treble_left = tap(base + swing(xh)) - r1 * tap(base + spacing + swing(65536 - yh)) +
                                      r2 * tap(base + 2 * spacing + swing(65536 - xh));
            const float treble_right = tap(base + swing(65536 - yh)) - r1 * tap(base + spacing + swing(xh)) +
                                       r2 * tap(base + 2 * spacing + swing(yh));
            // Blends from the undelayed mono signal to the moving taps. With am at 0 the share of
            // the taps is a steady one half; at 1 it follows the rotor from 0 to 1.
            const double tl = mono + (damper_l.process(treble_left) - mono) * (0.5 + (xh / 65536.0 - 0.5) * am);
            const double tr = mono + (damper_r.process(treble_right) - mono) * (0.5 + (yh / 65536.0 - 0.5) * am);
            // The bass taps have no reflections and use a quarter of the Doppler swing.
            const double bl = mono + (tap(base + (swing(xl) >> 2)) - mono) * (0.5 + (yl / 65536.0 - 0.5) * am);
            const double br = mono + (tap(base + (swing(yl) >> 2)) - mono) * (0.5 + (xl / 65536.0 - 0.5) * am);

            const double sum_l = treble_filter_l.process(tl) + bass_filter_l.process(bl);
            const double sum_r = treble_filter_r.process(tr) + bass_filter_r.process(br);
            // Each side takes mic of the other: a distance of 1 keeps them apart, while 0 makes
            // mic 0.5 and both outputs equal.
            const double left = sum_l + mic * (sum_r - sum_l);
            const double right = sum_r + mic * (sum_l - sum_r);
            out_l[i] = float(left * level_out);
            out_r[i] = float(right * level_out);

            bass_phase += bass_phase_step;
            treble_phase += treble_phase_step;
            const float values[4] = {in_left, in_right, out_l[i], out_r[i]};
            meters.process(values);
        }

        for (dsp::biquad_d2* f : {&bass_filter_l, &bass_filter_r, &treble_filter_l, &treble_filter_r, &damper_l,
                                  &damper_r})
            f->sanitize();
        const float seconds = srate ? float(numsamples) / float(srate) : 0.f;
        if (speed_mode == speed_manual) {
            update_speed_manual(seconds);
        } else {
            // The first step is for slowing down, the second for speeding up. From slow to fast
            // the bass rotor takes about 7.1 s and the treble 2 s; back again they take 5 s and 1
            // s. Using the block's duration keeps these times independent of block size.
            const bool bass_moved = incr_towards(bass_speed_pos, target_speed_pos, 0.2f * seconds, 0.14f * seconds);
            const bool treble_moved = incr_towards(treble_speed_pos, target_speed_pos, seconds, 0.5f * seconds);
            // Once both rotors have reached the target the phase steps stay valid and need no
            // update.
            if (bass_moved || treble_moved)
                set_vibrato();
        }
        const float* const in_ptrs[2] = {in_l, in_r};
        float* const out_ptrs[2] = {out_l, out_r};
        if (in_l && in_r)
            fade.crossfade(in_ptrs, out_ptrs, 2, 0, numsamples);
    }

    meters.fall(numsamples);
    // Publishes the last rotor sines as 0 to 1; during bypass they hold their last value.
    par[par_meter_l] = float(bass_rotor_pos / 65536.0);
    par[par_meter_h] = float(treble_rotor_pos / 65536.0);
    return outputs_mask;
}

} // namespace effects

#pragma once

// Rotating-horn cabinet: a treble and a bass rotor, each rendered as delay taps moving
// with the rotor (Doppler), amplitude modulation and two microphones. The rotor speeds
// follow a speed mode and accelerate and brake gradually, each at its own rate. Speeds,
// tap offsets, spacing and Doppler depth are times: the cabinet sounds alike at any rate.
// Threads as for every module; control_change on the render thread between blocks.

#include "audio/vesk/src/audio_module.h"
#include "audio/vesk/src/biquad.h"
#include "audio/vesk/src/bypass.h"
#include "audio/vesk/src/delay.h"
#include "audio/vesk/src/metadata.h"
#include "audio/vesk/src/vumeter.h"

#include <cstdint>

namespace effects {

class rotary_speaker_audio_module : public audio_module<rotary_speaker_metadata> {
public:
    enum speed_modes { speed_off, speed_chorale, speed_tremolo, speed_hold_pedal, speed_mod_wheel, speed_manual };

    float par[param_count] = {};
    std::uint32_t bass_phase = 0, bass_phase_step = 0;
    std::uint32_t treble_phase = 0, treble_phase_step = 0;
    dsp::simple_delay<1024, float> mono_delay;
    dsp::biquad_d2 bass_filter_l, bass_filter_r;
    dsp::biquad_d2 treble_filter_l, treble_filter_r;
    dsp::biquad_d2 damper_l, damper_r;
    std::uint32_t srate = 48000;
    dsp::bypass fade{1024};
    vumeters meters;
    int speed_mode = speed_manual;
    float mod_wheel = 0.f, hold_pedal = 0.f;
    float bass_speed_pos = 1.f, treble_speed_pos = 1.f;  // -1 stopped, 0 slow, 1 fast
    float target_speed_pos = 0.f;
    float manual_bass_rpm = 0.f, manual_treble_rpm = 0.f;
    int bass_rotor_pos = 0, treble_rotor_pos = 0;  // last rotor sines, 0 to 65536

    rotary_speaker_audio_module();
    ~rotary_speaker_audio_module() override = default;

    // The table's defaults: manual speed mode, motors 36 and 30 rpm, output gain 2.
    void defaults();
    // Crossover at 800 Hz for the current rate.
    void setup();

    void control_change(int channel, int controller, int value) override;
    void params_changed() override;
    void activate() override;
    void deactivate() override;
    void set_sample_rate(std::uint32_t sr) override;
    std::uint32_t process(std::uint32_t offset, std::uint32_t numsamples, std::uint32_t inputs_mask,
                          std::uint32_t outputs_mask) override;

    void set_vibrato();
    void update_speed();
    void update_speed_manual(float seconds);
    // Phase step for a speed; without a sample rate there is none.
    std::uint32_t rpm2dphase(float rpm) const noexcept;
    static bool incr_towards(float& value, float target, float step_down, float step_up) noexcept;
    // Rotor sine of an angle: 0 to 65536 over a turn, 32768 at angle 0.
    static int pseudo_sine_scl(std::uint32_t angle) noexcept;
};

} // namespace effects

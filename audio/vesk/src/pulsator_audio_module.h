#pragma once

// Stereo tremolo and auto-panner: each channel's gain follows its own oscillator; the
// two share waveform, rate, depth and pulse width and differ in phase offset. The rate
// comes in BPM, milliseconds, hertz or the host's tempo.
// Threads as for every module. process never allocates.

#include "audio/vesk/src/audio_module.h"
#include "audio/vesk/src/bypass.h"
#include "audio/vesk/src/metadata.h"
#include "audio/vesk/src/simple_lfo.h"
#include "audio/vesk/src/vumeter.h"

#include <cstdint>

namespace effects {

class pulsator_audio_module : public audio_module<pulsator_metadata> {
public:
    float offset_l_last = -1.f, offset_r_last = -1.f;
    float freq_last = 0.f;
    int mode_last = -1;
    float amount_last = -1.f;
    int pulsewidth_last = 0;
    int reset_state = -1;  // 1 while a held reset has been acted on
    bool clear_reset = false;
    dsp::simple_lfo lfo_l, lfo_r;
    dsp::bypass fade{1024};
    vumeters meters;
    float par[param_count] = {};
    std::uint32_t srate = 48000;
    bool is_active = false;
    // The scaled inputs of a run, for the meters, which take a run at a time.
    static constexpr std::uint32_t metered_run = 256;
    float metered_in[2][metered_run] = {};

    pulsator_audio_module();
    ~pulsator_audio_module() override = default;

    // The table's defaults: sine at full depth, 2 Hz, one period per cycle; right
    // offset half a turn.
    void defaults();

    void params_changed() override;
    void activate() override;
    void deactivate() override;
    void set_sample_rate(std::uint32_t sr) override;
    void params_reset() override;
    std::uint32_t process(std::uint32_t offset, std::uint32_t numsamples, std::uint32_t inputs_mask,
                          std::uint32_t outputs_mask) override;

    // The rate in hertz from the timing unit and its parameter.
    double rate_hz() const noexcept;
};

} // namespace effects

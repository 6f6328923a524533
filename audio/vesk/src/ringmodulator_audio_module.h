#pragma once

// Ring modulator: each channel times a carrier oscillator, blended with the dry signal
// by a depth; the carriers can be detuned against each other and offset in phase. A
// first slow oscillator can sweep the carrier frequency and the detune, a second one
// the first one's rate and the depth.
// Threads as for every module. process never allocates.

#include "audio/vesk/src/audio_module.h"
#include "audio/vesk/src/bypass.h"
#include "audio/vesk/src/metadata.h"
#include "audio/vesk/src/simple_lfo.h"
#include "audio/vesk/src/vumeter.h"

#include <cstdint>

namespace effects {

class ringmodulator_audio_module : public audio_module<ringmodulator_metadata> {
public:
    bool clear_reset = false;
    dsp::simple_lfo lfo_1, lfo_2, carrier_l, carrier_r;
    dsp::bypass fade{1024};
    vumeters meters;
    float par[param_count] = {};
    std::uint32_t srate = 48000;
    bool is_active = false;
    // The scaled inputs of a run, for the meters, which take a run at a time.
    static constexpr std::uint32_t metered_run = 256;
    float metered_in[2][metered_run] = {};

    ringmodulator_audio_module();
    ~ringmodulator_audio_module() override = default;

    // The table's defaults: 1 kHz sine carrier at depth 0.5, the right half a turn on, no
    // detune; slow oscillators at 0.1 and 0.2 Hz, every sweep off.
    void defaults();

    void params_changed() override;
    void activate() override;
    void deactivate() override;
    void set_sample_rate(std::uint32_t sr) override;
    void params_reset() override;
    std::uint32_t process(std::uint32_t offset, std::uint32_t numsamples, std::uint32_t inputs_mask,
                          std::uint32_t outputs_mask) override;
};

} // namespace effects

#pragma once

// Stereo phaser: one phaser primitive per channel, their sweeps offset by the stereo
// phase. Configured from its parameter cells `par` (indices of phaser_metadata).
// Threads as for every module: set-up calls, then render-thread blocks with
// params_changed between them. process never allocates.

#include "audio/vesk/src/audio_module.h"
#include "audio/vesk/src/bypass.h"
#include "audio/vesk/src/metadata.h"
#include "audio/vesk/src/simple_phaser.h"
#include "audio/vesk/src/vumeter.h"

#include <cstdint>

namespace effects {

class phaser_audio_module : public audio_module<phaser_metadata> {
public:
    static constexpr int max_stages = 12;

    float par[param_count] = {};
    std::uint32_t srate = 48000;
    bool clear_reset = false;
    float last_r_phase = 0.f;
    float stage_in[2][max_stages] = {};
    float stage_out[2][max_stages] = {};
    dsp::simple_phaser left, right;
    bool is_active = false;
    dsp::bypass fade{1024};
    vumeters meters;  // set up, not fed: the outputs stay 0

    phaser_audio_module();
    ~phaser_audio_module() override = default;

    // The table's defaults: 1 kHz centre, 4000 cents, 0.1 Hz, feedback 0.5, 6 stages, 180 degrees, wet 0.5,
    // dry 1, gains 1, on, LFO running.
    void defaults();

    void params_changed() override;
    void activate() override;
    void deactivate() override;
    void set_sample_rate(std::uint32_t sr) override;
    void params_reset() override;
    std::uint32_t process(std::uint32_t offset, std::uint32_t numsamples, std::uint32_t inputs_mask,
                          std::uint32_t outputs_mask) override;

private:
    void apply_right_phase_offset() noexcept;
};

} // namespace effects

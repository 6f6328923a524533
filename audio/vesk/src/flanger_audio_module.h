#pragma once

// Stereo flanger: one modulated delay line with feedback per channel, configured from
// its parameter cells `par` (indices of flanger_metadata).
//
// Threads: construction, set_sample_rate, activate and deactivate belong to set-up.
// The owner changes settings on the render thread between blocks: set_param (or a
// write through `params`), then params_changed. process never allocates.

#include "audio/vesk/src/audio_module.h"
#include "audio/vesk/src/metadata.h"
#include "audio/vesk/src/simple_flanger.h"
#include "audio/vesk/src/vumeter.h"

#include <cstdint>

namespace effects {

class flanger_audio_module : public audio_module<flanger_metadata> {
public:
    // Long enough for the table's longest delay and depth (10 ms each) at every rate, so
    // nothing is sized when the rate is set and a sweep never wraps around its line.
    using line_t = dsp::simple_flanger<float, 8192>;
    static_assert(line_t::holds_every_setting);

    float par[param_count] = {};
    line_t left, right;
    std::uint32_t srate = 48000;
    bool clear_reset = false;
    float last_r_phase = 0.f;  // stereo phase (fraction of a cycle) last applied to the right line
    bool is_active = false;
    vumeters meters;

    flanger_audio_module();
    ~flanger_audio_module() override = default;

    // The table's defaults: 0.2 ms minimum delay, 2 ms depth, 0.1 Hz, feedback 0.8,
    // 90 degrees stereo phase, wet 0.5, dry 1, gains 1, LFO on.
    void defaults();

    void params_changed() override;
    void activate() override;
    void deactivate() override;
    void set_sample_rate(std::uint32_t sr) override;
    void params_reset() override;
    std::uint32_t process(std::uint32_t offset, std::uint32_t numsamples, std::uint32_t inputs_mask,
                          std::uint32_t outputs_mask) override;

    // Works in place on a pair of buffers: the block entry the owner uses. Subnormal
    // numbers count as zero within the call.
    void process(float* buf_left, float* buf_right, std::uint32_t numsamples);

private:
    void apply_right_phase_offset() noexcept;
};

} // namespace effects

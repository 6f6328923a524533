#pragma once

// Stereo multi-voice chorus: one chorus per channel, their LFOs offset by the stereo
// phase. Configured from its parameter cells `par` (indices of multichorus_metadata).
// Threads as for every module. process never allocates.

#include "audio/vesk/src/audio_module.h"
#include "audio/vesk/src/bypass.h"
#include "audio/vesk/src/inertia.h"
#include "audio/vesk/src/metadata.h"
#include "audio/vesk/src/multichorus.h"
#include "audio/vesk/src/vumeter.h"

#include <cstdint>

namespace effects {

class multichorus_audio_module : public audio_module<multichorus_metadata> {
public:
    // Long enough for the table's longest delay and depth (10 ms each) at every rate, as
    // the flanger's lines are: a voice never reads past its line's end.
    using chorus_t = dsp::multichorus<float, dsp::sine_multi_lfo<float, 8>,
                                      dsp::filter_sum<dsp::biquad_d2, dsp::biquad_d2>, 8192>;
    static_assert(chorus_t::holds_every_setting);

    float par[param_count] = {};
    std::uint32_t srate = 48000;
    chorus_t left, right;
    float last_r_phase = -1.f;
    bool is_active = false;
    float filter_freq_last = -1.f, filter_freq2_last = -1.f, filter_q_last = -1.f;
    // The band-passes' centres and q glide to a new setting over about 20 ms, redesigned
    // every 32 samples: coefficients that jump while a signal runs make it ring far
    // above its level. A new rate or the first setting takes effect at once.
    using filter_glide = dsp::inertia<dsp::exponential_ramp>;
    static constexpr std::uint32_t glide_interval = 32;
    static constexpr double glide_seconds = 0.02;
    filter_glide freq_glide{dsp::exponential_ramp(1), 0.f};
    filter_glide freq2_glide{dsp::exponential_ramp(1), 0.f};
    filter_glide q_glide{dsp::exponential_ramp(1), 0.f};
    dsp::bypass fade{1024};
    vumeters meters;  // set up, not fed: the outputs stay 0

    multichorus_audio_module();
    ~multichorus_audio_module() override = default;

    // The table's defaults: 5 ms minimum delay, 6 ms depth, 0.1 Hz, 180 degrees, 4 voices 64 degrees apart,
    // wet and dry 0.5, band-passes at 100 Hz and 5 kHz with q 0.125, overlap 0.75.
    void defaults();

    void params_changed() override;
    void activate() override;
    void deactivate() override;
    void set_sample_rate(std::uint32_t sr) override;
    std::uint32_t process(std::uint32_t offset, std::uint32_t numsamples, std::uint32_t inputs_mask,
                          std::uint32_t outputs_mask) override;

private:
    void apply_right_phase_offset() noexcept;
    void size_glides() noexcept;
    void snap_post_filters() noexcept;
    void step_post_filters() noexcept;
    void design_post_filters() noexcept;
};

} // namespace effects

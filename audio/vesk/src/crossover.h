#pragma once

// Splits up to 8 channels into up to 8 bands with Linkwitz-Riley style low-pass and
// high-pass pairs (mode 0 LR2, 1 LR4, 2 LR8), a level per band, and draws each band's
// response. All sections are held by value; process runs per sample.

#include "audio/vesk/src/biquad.h"
#include "audio/vesk/src/cairo_iface.h"

#include <cstdint>

namespace dsp {

class crossover {
public:
    static constexpr int max_channels = 8;
    static constexpr int max_bands = 8;
    static constexpr int max_sections = 4;

    void init(int channels, int bands, std::uint32_t rate) noexcept;
    // The sections keep their coefficients: re-apply the splits afterwards.
    void set_sample_rate(std::uint32_t rate) noexcept { srate = rate; }
    // Limits f to 1.1 x the split below, 0.9 x the split above, then 10-20000 Hz;
    // returns the frequency in effect. A non-finite f keeps the split.
    float set_filter(int split, float f, bool force = false) noexcept;
    void set_mode(int m) noexcept;
    void set_active(int band, bool on) noexcept;
    void set_level(int band, float value) noexcept;
    // One sample per channel in; fills the per-band outputs.
    void process(const float* data) noexcept;
    float get_value(int channel, int band) const noexcept { return out[channel][band]; }
    int get_filter_count() const noexcept { return mode == 1 ? 2 : mode == 2 ? 4 : 1; }

    virtual bool get_graph(int subindex, int phase, float* data, int points, effects::cairo_iface* context,
                           int* mode_out) const noexcept;
    bool get_layers(int index, int generation, unsigned int& layers) const noexcept;
    virtual ~crossover() = default;

    int get_channels() const noexcept { return channels; }
    int get_bands() const noexcept { return bands; }
    int get_mode() const noexcept { return mode; }
    int get_redraw_graph() const noexcept { return redraw_graph; }
    float get_freq(int split) const noexcept { return freq[split]; }
    const biquad_d2& get_lp(int channel, int split, int section) const noexcept { return lp[channel][split][section]; }
    const biquad_d2& get_hp(int channel, int split, int section) const noexcept { return hp[channel][split][section]; }

private:
    void count_redraw() noexcept { redraw_graph = redraw_graph < 2 ? redraw_graph + 1 : 2; }

    int channels = 0;
    int bands = -1;
    int mode = -1;
    float freq[max_bands] = {};
    float active[max_bands] = {};
    float level[max_bands] = {};
    float out[max_channels][max_bands] = {};
    biquad_d2 lp[max_channels][max_bands][max_sections];
    biquad_d2 hp[max_channels][max_bands][max_sections];
    mutable int redraw_graph = 1;
    std::uint32_t srate = 0;
};

} // namespace dsp

namespace effects {

// ln(amp)/ln(base) + offset, logarithms in single precision.
float dB_grid(float amp, float base = 256.f, float offset = 0.4f) noexcept;

} // namespace effects

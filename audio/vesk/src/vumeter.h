#pragma once

// Peak meters with clip detection and exponential fall-off, and the set of meters of
// one module, each wired to the module's output parameter slots. Render thread:
// `process` once per sample, `fall` once per block. `vumeters::init` resizes its list
// and belongs to set-up (sample-rate changes), not to the render path.

#include <vector>

namespace dsp {

class vumeter {
public:
    float level = 0.f;          // held peak (the minimum for a reversed meter)
    float falloff = 0.999f;     // per-sample decay of level
    float clip = 0.f;           // > 0 means clipped
    float clip_falloff = 0.999f;
    int over_count = 0;         // consecutive samples with level above 1
    bool reverse = false;       // gain-reduction style: holds the minimum, rises back to 1

    vumeter() noexcept { reset(); }

    void reset() noexcept
    {
        level = reverse ? 1.f : 0.f;
        clip = 0.f;
    }

    void set_reverse(bool rev) noexcept
    {
        reverse = rev;
        reset();
    }

    // Falls by 20 dB over `time` seconds (0.3 s when time is not positive).
    void set_falloff(double time, double sample_rate) noexcept;

    void process(float x) noexcept
    {
        const float a = x < 0 ? -x : x;
        level = reverse ? (a < level ? a : level) : (a > level ? a : level);
        over_count = level > 1.f ? over_count + 1 : 0;
        if (over_count >= 3)
            clip = 1.f;
    }

    void fall(unsigned int n) noexcept;
};

} // namespace dsp

namespace effects {

class vumeters {
public:
    struct meter_data {
        int level_param = -1;   // slot for the level; -1 none; below -1 a reversed meter at |index|
        int clip_param = -1;    // slot for the clip light; -1 none
        dsp::vumeter meter;
        float* level_cell = nullptr;  // the two slots' cells, found once by init
        float* clip_cell = nullptr;
    };

    // params: the module's slot pointers, read here (a module points them at its cells
    // before); level/clip: slot indices per meter. Resets every meter; allocates when
    // the count grows.
    void init(float* const* params, const int* level, const int* clip, int count, unsigned int sample_rate);

    // values[i] is the sample for meter i.
    void process(const float* values) noexcept;
    // The same for n samples a meter: channels[i] holds meter i's. The cells are written
    // once, at the end, as a host reads them between blocks.
    void process(const float* const* channels, unsigned int n) noexcept;
    void fall(unsigned int n) noexcept;

    const std::vector<meter_data>& get_meters() const noexcept { return meters; }

private:
    std::vector<meter_data> meters;
};

} // namespace effects

#pragma once

// Transient shaper: a fast envelope of the owner's level signal and two slow followers
// (one lagging rises, one lagging falls) give log ratios that become a gain, limited to
// a factor of 4 per millisecond and applied to a frame delayed by a short look-ahead.
// set_channels allocates (set-up thread); process is allocation-free.

#include <cstdint>
#include <random>
#include <vector>

namespace dsp {

class transients {
public:
    static constexpr int max_lookahead = 100;
    static constexpr int ring_frames = max_lookahead + 1;

    // n < 1 is refused.
    void set_channels(int n);
    // A rate of 0 is refused.
    void set_sample_rate(std::uint32_t rate) noexcept;
    // Non-finite values are refused; the look-ahead is kept within 0 to 100 frames.
    void set_params(float att_ms, float att_level, float rel_ms, float rel_level, float sustain_thres,
                    int look) noexcept;
    // Replaces the frame (channels samples) by the delayed, shaped one; level drives the
    // detector. Before set_channels and set_sample_rate the frame passes
    // untouched; a non-finite level counts as silence.
    void process(float* frame, float level) noexcept;

    float get_attack_boost() const noexcept { return attack_boost; }
    float get_release_boost() const noexcept { return release_boost; }
    double get_max_step() const noexcept { return max_step; }
    double get_gain() const noexcept { return cur_gain; }

private:
    void calc_relfac() noexcept;

    double rise_coef = 0, fall_coef = 0;
    double envelope = 0, attack_env = 0, release_env = 0;
    bool in_release = false;
    double prev_gain = 1, cur_gain = 1;
    double max_step = 0;
    double release_factor = 0;
    float attack_ms = 0, attack_boost = 0, release_ms = 0, release_boost = 0;
    float sustain_threshold = 1;
    int lookahead = 0;
    int look_pos = 0;
    std::vector<float> look_buf;
    int channels = 1;
    std::uint32_t sample_rate = 0;
    // Own generator: the detector's noise floor leaves the process-wide one alone.
    std::minstd_rand noise{1};
};

} // namespace dsp

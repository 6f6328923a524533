#pragma once

// Stereo brick-wall limiter with look-ahead: the signal waits in a ring for the
// attack time, so every peak over the ceiling is seen early and the gain slides down
// linearly to exactly what that peak needs as it leaves. Later, steeper peaks queue;
// after a peak the gain slides back over the release time, optionally aiming at the
// gain that suits the average recent peak. Optional per-position ceiling factors serve
// multi-band use.
// set_sample_rate allocates (set-up thread); everything else is allocation-free.

#include <cstdint>
#include <vector>

namespace dsp {

class lookahead_limiter {
public:
    static constexpr float max_attack = 0.1f;  // seconds the ring holds

    // Non-finite values are refused. The attack takes effect at the next reset and is
    // kept between one frame and 100 ms there.
    void set_params(float limit, float attack_ms, float release_ms, float weight = 1.f, bool auto_release = false,
                    float avg_coeff = 1.f, bool debug = false) noexcept;
    // Sizes the ring for 100 ms, then resets. Until it runs, process outputs silence.
    void set_sample_rate(std::uint32_t rate);
    // Restarts the look-ahead: the stale ring drains as silence while the input fills it.
    void reset() noexcept;
    void reset_asc() noexcept;
    void activate() noexcept
    {
        active = true;
        pos = 0;
    }
    void deactivate() noexcept { active = false; }
    void set_multi(bool set) noexcept { use_multi = set; }

    // Lowest gain since the last call (a meter's peak hold).
    float get_attenuation() noexcept;
    // Whether the average-based release was used since the last call.
    bool get_asc() noexcept;

    // One stereo sample in, the delayed and limited one out. factors: one ceiling
    // factor per ring position, read only in multi mode.
    void process(float& left, float& right, const float* factors) noexcept;
    float get_rdelta(float peak, float ceiling, float g, bool with_average) noexcept;

    int get_delay_len() const noexcept { return delay_len; }
    int get_ring_size() const noexcept { return ring_size; }
    // Frames between a sample going in and coming out.
    int get_delay_frames() const noexcept { return delay_len / channels - 1; }
    float get_gain() const noexcept { return gain; }

private:
    float ceiling_factor(const float* factors, int index) const noexcept;
    float release_samples() const noexcept;

    float limit = 1.f;
    float attack = 0.005f;
    float release = 0.05f;
    float weight = 1.f;
    std::uint32_t sample_rate = 0;
    float gain = 1.f;
    float min_gain = 1.f;
    int pos = 0;
    int delay_len = 0;
    int ring_size = 0;
    bool active = false;
    bool debug = false;
    bool auto_release = false;
    bool asc_active = false;
    std::vector<float> ring;
    int channels = 2;
    float delta = 0.f;
    float peak = 0.f;
    bool use_multi = false;
    bool flushing = false;
    int next_head = 0;
    int next_len = 0;
    std::vector<int> next_pos;
    std::vector<float> next_delta;
    int avg_count = 0;
    float avg_sum = 0.f;
    int avg_marker = -1;
    bool avg_marker_fresh = false;
    float avg_coeff = 1.f;
};

} // namespace dsp

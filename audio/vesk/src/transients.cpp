/*
 * Delays frames in an interleaved ring and scales them by a gain computed from a separate level
 * signal. For every frame, process updates the envelope, then attack_env at or below it and
 * release_env at or above it, and the logs of their ratios drive the gain. Both the rate and the
 * channel count must be set first; the setters may come in either order, as each recomputes what
 * depends on it.
 */
#include "audio/vesk/src/transients.h"

#include <algorithm>
#include <cmath>

namespace dsp {

void transients::set_channels(int n)
{
    if (n < 1)
        return;
    channels = n;
    look_buf.assign(std::size_t(n) * ring_frames, 0.f);
    look_pos = 0;
}

void transients::set_sample_rate(std::uint32_t rate) noexcept
{
    if (rate == 0)
        return;
    sample_rate = rate;
    // The coefficients leave 1% of a gap after 1 ms of rise or 200 ms of fall. At 48 kHz the rise
    // takes 48 samples, and max_step is 4^(1/48), about 1.029.
    const double l = std::log(0.01);
    rise_coef = std::exp(l / (rate * 0.001));
    fall_coef = std::exp(l / double(float(rate) * 0.2f));
    max_step = std::pow(4.0, 1.0 / (0.001 * rate));
    calc_relfac();
}

void transients::calc_relfac() noexcept
{
    // At least one sample: a zero or negative release decays at once instead of growing.
    release_factor = std::pow(0.5, 1.0 / std::max(release_ms * 0.001 * sample_rate, 1.0));
}

void transients::set_params(float att_ms, float att_level, float rel_ms, float rel_level, float sustain_thres,
                            int look) noexcept
{
    if (!std::isfinite(att_ms) || !std::isfinite(att_level) || !std::isfinite(rel_ms) ||
        !std::isfinite(rel_level) || !std::isfinite(sustain_thres))
        return;
    attack_ms = att_ms;
    release_ms = rel_ms;
    sustain_threshold = sustain_thres;
    lookahead = std::clamp(look, 0, max_lookahead);
    // The sign picks the curve: an attack level of 0.5 gives 0.25 * 4 * 4 = 4, while -0.5 gives
    // -0.25 * 2 * 2 = -1.
    const double a8 = 8.f * att_level, a4 = 4.f * att_level;
    attack_boost = float(att_level > 0 ? 0.25 * a8 * a8 : -0.25 * a4 * a4);
    const double r8 = 8.f * rel_level, r4 = 4.f * rel_level;
    release_boost = float(rel_level > 0 ? 0.5 * r8 * r8 : -0.25 * r4 * r4);
    calc_relfac();
}

void transients::process(float* frame, float level) noexcept
{
    if (look_buf.empty() || sample_rate == 0)
        return;
    if (!std::isfinite(level))
        level = 0.f;
    // The tiny positive noise keeps the envelope above 0 in silence, so the ratios below stay
    // defined.
    const float s = std::fabs(level) + float(noise()) / 2147483648.f * 1e-10f;
    const int ring_len = ring_frames * channels;
    std::copy(frame, frame + channels, look_buf.begin() + look_pos);

    if (s > envelope)
        envelope = rise_coef * (envelope - s) + s;
    else
        envelope = fall_coef * (envelope - s) + s;

    // At least one sample of attack: no division by zero.
    const double attack_samples = std::max(double(float(sample_rate) * attack_ms) * 0.001, 1.0);
    const double step = (envelope - attack_env) * 0.707 / attack_samples;
    if (in_release && envelope / attack_env - 1 > 0.2)
        in_release = false;
    attack_env = std::min(envelope, attack_env + step);
    // Release_env holds its peak until the envelope drops below this share of it, then halves
    // every release_ms.
    if (envelope / release_env - sustain_threshold < 0 && !in_release)
        in_release = true;
    release_env *= in_release ? release_factor : 1.0;
    release_env = std::max(envelope, release_env);

    const double a = attack_env > 0 ? std::log(envelope / attack_env) : 0.0;
    const double r = envelope > 0 ? std::log(release_env / envelope) : 0.0;
    const double sum = a * attack_boost + r * release_boost;
    prev_gain = cur_gain;
    // With the envelope at twice attack_env the log is 0.693: a boost of 4 gives gain 3.77, a
    // boost of -1 gives 0.5. The floor keeps the gain above 0, since the next call divides by it.
    const double g = sum < 0 ? std::max(std::exp(sum) - 1, -0.999999999999999) : sum;
    cur_gain = 1 + g;
    if (cur_gain / prev_gain > max_step)
        cur_gain = prev_gain * max_step;
    else if (1 / max_step > cur_gain / prev_gain)
        cur_gain = prev_gain / max_step;

    // Adding ring_len avoids a negative remainder. With 2 channels, look_pos 0 and a look-ahead of
    // 100, p is (202 - 200) % 202 = 2, the oldest frame; a look-ahead of 0 reads the frame just
    // stored.
    const int p = (look_pos + ring_len - lookahead * channels) % ring_len;
    for (int i = 0; i < channels; ++i)
        frame[i] = float(look_buf[std::size_t(p + i)] * cur_gain);
    look_pos = (look_pos + channels) % ring_len;
}

} // namespace dsp

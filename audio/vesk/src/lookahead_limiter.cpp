/*
 * Limits a stereo signal by delaying it in a ring and moving one gain along straight slopes
 * planned from the peaks still waiting there. Each process call writes a frame, plans for its
 * peak, then takes out the oldest frame and scales it. next_pos and next_delta form a circular
 * queue of coming peaks, each with the slope to follow once it has left. With auto release on, a
 * running sum of peaks over the ceiling can slow the return.
 */
#include "audio/vesk/src/lookahead_limiter.h"

#include <algorithm>
#include <cmath>

namespace dsp {

namespace {

// Ceilings and factors at or below zero would divide by zero.
constexpr float smallest_factor = 1e-6f;

// A value far below 1e-18 is lost in the rounding of the addition and comes back as 0; volatile
// keeps both steps from being folded away.
void denormal(volatile float* f) noexcept
{
    *f = *f + 1e-18f;
    *f = *f - 1e-18f;
}

} // namespace

void lookahead_limiter::set_params(float l, float attack_ms, float release_ms, float w, bool ar, float ac,
                                   bool dbg) noexcept
{
    if (!std::isfinite(l) || !std::isfinite(attack_ms) || !std::isfinite(release_ms) || !std::isfinite(w) ||
        !std::isfinite(ac))
        return;
    limit = std::max(l, smallest_factor);
    attack = attack_ms / 1000.f;
    release = release_ms / 1000.f;
    auto_release = ar;
    avg_coeff = std::max(ac, smallest_factor);
    debug = dbg;
    weight = std::max(w, smallest_factor);
}

void lookahead_limiter::set_sample_rate(std::uint32_t rate)
{
    sample_rate = rate;
    // Room for at least two frames, so that even rates too low for any look-ahead
    // (0 to 9 Hz) delay by a whole frame and never leave an empty ring.
    ring_size = std::max(int(float(rate) * max_attack * float(channels)) + channels, 2 * channels);
    ring.assign(std::size_t(ring_size), 0.f);
    next_delta.assign(std::size_t(ring_size), 0.f);
    next_pos.assign(std::size_t(ring_size), -1);
    pos = 0;
    reset();
}

void lookahead_limiter::reset() noexcept
{
    if (ring.empty())
        return;
    const float wanted = float(sample_rate) * std::clamp(attack, 0.f, max_attack) * float(channels);
    const int n = std::clamp(int(wanted), channels, ring_size - channels);
    // Rounds down to whole frames, so pos stays on left slots: 5 ms at 44100 Hz gives 441 values,
    // kept as 440.
    delay_len = n - n % channels;
    flushing = true;
    pos = 0;
    next_pos[0] = -1;
    next_len = 0;
    next_head = 0;
    delta = 0.f;
    gain = 1.f;
    reset_asc();
}

void lookahead_limiter::reset_asc() noexcept
{
    avg_sum = 0.f;
    avg_count = 0;
    // Frames already waiting were not added to the new sum, so process subtracts nothing until the
    // write position comes round to this marker again.
    avg_marker = pos;
    avg_marker_fresh = true;
}

float lookahead_limiter::get_attenuation() noexcept
{
    const float a = min_gain;
    min_gain = 1.f;
    return a;
}

bool lookahead_limiter::get_asc() noexcept
{
    const bool was = asc_active;
    asc_active = false;
    return was;
}

float lookahead_limiter::release_samples() const noexcept
{
    // A release below one sample acts at once.
    return std::max(float(sample_rate) * release, 1.f);
}

float lookahead_limiter::ceiling_factor(const float* factors, int index) const noexcept
{
    return use_multi && factors ? std::max(factors[index], smallest_factor) : 1.f;
}

float lookahead_limiter::get_rdelta(float, float, float g, bool with_average) noexcept
{
    // The gain that brings the average counted peak to the limit: with limit, weight and
    // coefficient 1, an average of 1.25 gives 0.8. With no peaks counted the result is not used.
    const float a = limit * weight / (avg_coeff * avg_sum) * float(avg_count);
    float r = float((1.0 - double(g)) / double(release_samples()));
    if (with_average && auto_release && avg_count > 0 && a > g) {
        // Aims at a instead of 1, but at no less than a tenth of the plain speed. With g 0.5, a
        // 0.8 and 2400 release samples, the slope drops from 0.000208 to 0.000125.
        const float d = std::max((a - g) / release_samples(), r / 10.f);
        if (d < r) {
            r = d;
            asc_active = true;
        }
    }
    return r;
}

void lookahead_limiter::process(float& left, float& right, const float* factors) noexcept
{
    if (ring.empty()) {
        left = right = 0.f;
        return;
    }
    const int c = channels;
    const int L = delay_len;
    // The slot after the one being written holds the oldest frame. When L is a single frame both
    // are the same slot, so the write has to come first.
    const int read = (pos + c) % L;

    ring[pos] = left;
    ring[pos + 1] = right;

    const float m = ceiling_factor(factors, pos);
    const float ceiling = limit * m * weight;
    peak = std::max(std::fabs(left), std::fabs(right));

    if (auto_release && peak > ceiling) {
        avg_sum += peak;
        avg_count += 1;
    }

    // A silent sample needs no gain, even under a lowered ceiling.
    if (peak > ceiling || (m < 1.f && peak > 0.f)) {
        const float t = std::min(ceiling / peak, 1.f);
        const float r = get_rdelta(peak, ceiling, t, false);
        // Slope per frame that takes the gain to what this peak needs over the whole delay: from 1
        // to 0.5 across 240 frames is about -0.0021.
        const float nd = (ceiling / peak - gain) / float(L) * float(c);
        // Steeper than the present slide: this peak now governs, and the queue restarts with it
        // alone.
        if (nd < delta) {
            next_pos[0] = pos;
            next_pos[1] = -1;
            next_delta[0] = r;
            next_len = 1;
            next_head = 0;
            delta = nd;
        } else {
            // Finds the first queued peak whose planned slope would leave the gain too high for
            // the new one. That entry now slopes to the new peak and the entries after it are
            // dropped; if none is found, the planned slopes are already low enough.
            for (int i = next_head; i < next_head + next_len; ++i) {
                const int e = i % L;
                const int q = next_pos[e];
                const float mq = ceiling_factor(factors, q);
                const float pq = std::max(std::fabs(ring[q]), std::fabs(ring[q + 1]));
                const int frames = std::max(((L - q + pos) % L) / c, 1);
                const float d = (ceiling / peak - limit * mq * weight / pq) / float(frames);
                if (d < next_delta[e]) {
                    next_delta[e] = d;
                    next_len = i - next_head + 1;
                    const int tail = (next_head + next_len) % L;
                    next_pos[tail] = pos;
                    next_delta[tail] = r;
                    next_pos[(next_head + next_len + 1) % L] = -1;
                    next_len += 1;
                    break;
                }
            }
        }
    }

    left = ring[read];
    right = ring[read + 1];
    const float out_peak = std::max(std::fabs(left), std::fabs(right));
    const float mo = ceiling_factor(factors, read);

    if (pos == avg_marker && !avg_marker_fresh)
        avg_marker = -1;
    if (auto_release && avg_marker == -1 && out_peak > limit * weight * mo) {
        avg_sum -= out_peak;
        avg_count -= 1;
    }

    gain += delta;
    // The slide reaches ceiling / peak only up to the rounding of its many steps,
    // which far above the ceiling is more than the ceiling itself: the sample that
    // leaves is never allowed above it.
    const float out_ceiling = limit * weight * mo;
    if (out_peak * gain > out_ceiling)
        gain = out_ceiling / out_peak;
    left = std::clamp(left * gain, -out_ceiling, out_ceiling);
    right = std::clamp(right * gain, -out_ceiling, out_ceiling);

    if (next_len > 0 && read == next_pos[next_head]) {
        if (auto_release) {
            delta = get_rdelta(out_peak, limit * weight * mo, gain, true);
            if (next_len > 1) {
                const int q = next_pos[(next_head + 1) % L];
                const float mq = ceiling_factor(factors, q);
                const float pq = std::max(std::fabs(ring[q]), std::fabs(ring[q + 1]));
                // The distance wraps round the ring: with L 480, read 470 and q 10 there are 10
                // frames to go.
                const int frames = std::max(((L + q - read) % L) / c, 1);
                const float d = (limit * mq * weight / pq - gain) / float(frames);
                if (d < delta)
                    delta = d;
            }
        } else {
            delta = next_delta[next_head];
            // Takes the exact gain for this peak, so rounding from the slide does not carry into
            // the release.
            gain = limit * weight * mo / out_peak;
        }
        next_len -= 1;
        next_pos[next_head] = -1;
        next_head = (next_head + 1) % L;
    }

    if (gain > 1.f) {
        gain = 1.f;
        delta = 0.f;
        next_head = 0;
        next_len = 0;
        next_pos[0] = -1;
    }

    // Until the first fresh sample leaves, the ring still holds what came before the reset.
    if (flushing) {
        // The first frame after a reset was written at slot 0, so its arrival here ends the
        // muting.
        if (read == 0)
            flushing = false;
        else
            left = right = 0.f;
    }

    if (gain <= 0.f) {
        gain = 1e-13f;
        delta = (1.f - gain) / release_samples();
    }
    if (gain != 1.f && 1.0 - double(gain) < 1e-13)
        gain = 1.f;
    if (delta != 0.f && std::fabs(double(delta)) < 1e-14)
        delta = 0.f;

    denormal(&left);
    denormal(&right);
    min_gain = std::min(min_gain, gain);

    pos = (pos + c) % L;
    avg_marker_fresh = false;
}

} // namespace dsp

/*
 * Bends each sample with one of two square-root curves picked by its sign, then removes DC,
 * between an upsampling and a downsampling filter bank. The setters turn settings into
 * coefficients, while process carries the filter states and the last shaped and output values
 * along. Until a rate and a valid drive have been set, hp_k or out_scale is 0 and so is the shaped
 * signal.
 */
#include "audio/vesk/src/tap_distortion.h"

#include <algorithm>
#include <cmath>

namespace dsp {

void resampleN::set_params(std::uint32_t rate, int fac, int filters) noexcept
{
    srate = std::max(2u, rate);
    factor = std::clamp(fac, 1, max_factor);
    filter_count = std::clamp(filters, 1, max_filters);
    // 25 kHz keeps the top of the band open; when the oversampled rate cannot hold it
    // (base rates up to 25 kHz at twice), the section would ring up, so it moves down to
    // the base rate's Nyquist.
    double cutoff = std::max(25000.0, srate / 2.0);
    if (factor > 1 && cutoff >= srate * double(factor) / 2.0)
        cutoff = srate / 2.0;
    up_filters[0].set_lp_rbj(float(cutoff), 0.8f, float(srate) * float(factor), 1.f);
    for (int i = 1; i < filter_count; ++i)
        up_filters[i].copy_coeffs(up_filters[0]);
    for (int i = 0; i < filter_count; ++i)
        down_filters[i].copy_coeffs(up_filters[0]);
}

double* resampleN::upsample(double sample) noexcept
{
    work[0] = sample;
    if (factor > 1) {
        for (int i = 0; i < factor; ++i) {
            // Each section hears the same sample; the last one's answer is kept.
            for (int f = 0; f < filter_count; ++f)
                work[i] = up_filters[f].process(sample);
        }
    }
    return work;
}

double resampleN::downsample(double* samples) noexcept
{
    if (factor > 1) {
        // All factor values pass through the sections in series, though one is returned, because
        // the filter states must advance at the oversampled rate.
        for (int i = 0; i < factor; ++i)
            for (int f = 0; f < filter_count; ++f)
                samples[i] = down_filters[f].process(samples[i]);
    }
    return samples[0];
}

// Takes the root of the magnitude, so a negative argument gives no NaN; a NaN argument fails the
// comparison and gives 0.
float tap_distortion::D(float x) noexcept
{
    x = std::fabs(x);
    return x > 1e-8f ? std::sqrt(x) : 0.f;
}

float tap_distortion::M(float x) noexcept
{
    return std::fabs(x) > 1e-8f ? x : 0.f;
}

void tap_distortion::set_params(float blend, float drive) noexcept
{
    if (drive == last_drive && blend == last_blend)
        return;
    if (!std::isfinite(blend) || !std::isfinite(drive) || !(drive > 0.f) || blend == 10.5f)
        return;
    drive_k = 12.f / drive;
    blend_k = drive_k / (10.5f - blend) * 780.f / 33.f;
    // For drive 6, drive_k is 2, pos_a 3.646, pos_b -0.823 and pos_c 0.677, the square of pos_b.
    // At x = 0 the root and pos_b therefore cancel and the curve passes through 0.
    pos_a = D(2.f * drive_k * drive_k - 1.f) + 1.f;
    pos_b = (2.f - pos_a) / 2.f;
    pos_c = (drive_k * drive_k - pos_a + 1.f) / 2.f;
    curve_k = pos_a / D(2.f * D(2.f * drive_k * drive_k - 1.f) - 2.f * drive_k * drive_k);
    update_dc_blocker();
    curve_sq = curve_k * curve_k + 1.f;
    neg_b = -blend_k / D(curve_sq);
    neg_a = 2.f * curve_k * blend_k / D(curve_sq);
    neg_c = blend_k * blend_k / curve_sq;
    // Twice the unscaled size of the negative curve at x = -0.5; out_scale normalises both halves
    // by it.
    neg_range = 2.f * neg_b + D(2.f * neg_a + 4.f * neg_c - 1.f);
    out_scale = 2.f / (neg_range + 1.f);
    // Stored only on success, so a refused pair is not taken for the current one.
    last_drive = drive;
    last_blend = blend;
}

void tap_distortion::update_dc_blocker() noexcept
{
    hp_k = (0.1f * float(srate)) / (0.1f * float(srate) + 1.f);
}

void tap_distortion::set_sample_rate(std::uint32_t rate) noexcept
{
    srate = rate;
    // 48000 Hz still gets factor 2, anything above it 1. Process loops over this count, so it must
    // equal the resampler's factor.
    oversampling = 2.0 * rate > 96000.0 ? 1 : 2;
    resampler.set_params(rate, oversampling, 2);
    update_dc_blocker();
}

void tap_distortion::activate() noexcept
{
    active = true;
    set_params(0.f, 0.f);
}

float tap_distortion::process(float in) noexcept
{
    double* s = resampler.upsample(in);
    // Starts at 0, so a call with only negative values reports 0; measured before decimation.
    level = 0.f;
    for (int i = 0; i < oversampling; ++i) {
        const float x = float(s[i]);
        const float shaped = x >= 0.f ? (D(pos_c + x * (pos_a - x)) + pos_b) * out_scale
                                      : -(D(neg_c - x * (neg_a + x)) + neg_b) * out_scale;
        const float y = hp_k * (shaped - last_shaped + last_out);
        last_shaped = M(shaped);
        last_out = M(y);
        s[i] = y;
        level = std::max(level, y);
    }
    return float(resampler.downsample(s));
}

} // namespace dsp

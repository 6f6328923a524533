#pragma once

// Second-order sections: the coefficient set with its designs and response, and the
// direct-form-I and transposed direct-form-II states. y = a0 x + a1 x1 + a2 x2 - b1 y1 - b2 y2.
// Allocation-free; every call is safe on the render thread.

#include "audio/vesk/src/primitives.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace dsp {

template <class... T>
inline bool all_finite(T... values) noexcept
{
    return (std::isfinite(double(values)) && ...);
}

// Designs given a non-finite value, or a frequency, quality or rate at or below zero,
// or so close to zero that a pole would reach the unit circle, keep the coefficients
// they had: no such filter exists. A frequency above 0.49 of
// the rate is designed at 0.49 of the rate: at or beyond half the rate the poles
// would leave the unit circle.
class biquad_coeffs {
public:
    double a0, a1, a2, b1, b2;

    biquad_coeffs() noexcept { set_null(); }

    void set_null() noexcept
    {
        a0 = 1.0;
        a1 = a2 = b1 = b2 = 0.0;
    }

    // Cookbook designs normalised by 1 + alpha, the numerator scaled by gain.
    void set_lp_rbj(float fc, float q, float rate, float gain = 1.f) noexcept
    {
        if (!all_finite(fc, q, rate, gain) || !(fc > 0) || !(q > 0) || !(rate > 0))
            return;
        const double omega = design_omega(fc, rate);
        const double cs = std::cos(omega);
        const double alpha = std::sin(omega) / double(2.f * q);
        if (!poles_inside(alpha, cs))
            return;
        const double inv = set_poles(alpha, cs);
        a0 = a2 = gain * inv * (1.0 - cs) * 0.5;
        a1 = 2.0 * a0;
    }

    void set_hp_rbj(float fc, float q, float rate, float gain = 1.f) noexcept
    {
        if (!all_finite(fc, q, rate, gain) || !(fc > 0) || !(q > 0) || !(rate > 0))
            return;
        const double omega = design_omega(fc, rate);
        const double cs = std::cos(omega);
        const double alpha = std::sin(omega) / double(2.f * q);
        if (!poles_inside(alpha, cs))
            return;
        const double inv = set_poles(alpha, cs);
        a0 = a2 = gain * inv * (1.0 + cs) / 2.0;
        a1 = -2.0 * a0;
    }

    // Constant 0 dB peak gain.
    void set_bp_rbj(double fc, double q, double rate, double gain = 1.0) noexcept
    {
        if (!all_finite(fc, q, rate, gain) || !(fc > 0) || !(q > 0) || !(rate > 0))
            return;
        const double omega = design_omega(fc, rate);
        const double alpha = std::sin(omega) / (2.0 * q);
        if (!poles_inside(alpha, std::cos(omega)))
            return;
        const double inv = set_poles(alpha, std::cos(omega));
        a0 = gain * inv * alpha;
        a1 = 0.0;
        a2 = -gain * inv * alpha;
    }

    void set_br_rbj(double fc, double q, double rate, double gain = 1.0) noexcept
    {
        if (!all_finite(fc, q, rate, gain) || !(fc > 0) || !(q > 0) || !(rate > 0))
            return;
        const double omega = design_omega(fc, rate);
        const double cs = std::cos(omega);
        const double alpha = std::sin(omega) / (2.0 * q);
        if (!poles_inside(alpha, cs))
            return;
        const double inv = set_poles(alpha, cs);
        a0 = a2 = gain * inv;
        a1 = -gain * inv * 2.0 * cs;
    }

    void set_allpass(float freq, float pole_r, float rate) noexcept
    {
        if (!all_finite(freq, pole_r, rate) || !(freq > 0) || !(rate > 0))
            return;
        const double k = prewarp(freq, rate);
        const double r = pole_r;
        set_bilinear(k * k + r * r, -2.0 * k, 1.0, k * k + r * r, 2.0 * k, 1.0);
    }

    // 2 pi f / rate, f limited to 0.49 of the rate as in prewarp.
    static double design_omega(double fc, double rate) noexcept
    {
        const double limit = 0.49 * rate;
        return 2.0 * std::numbers::pi * (fc > limit ? limit : fc) / rate;
    }

    // tan(pi f / rate), f limited to 0.49 of the rate.
    static double prewarp(float freq, float rate) noexcept
    {
        const float limit = 0.49f * rate;
        const double f = freq > limit ? double(limit) : double(freq);
        return std::tan(std::numbers::pi * f / rate);
    }

    // Analogue prototype (a0 + a1 s + a2 s^2)/(b0 + b1 s + b2 s^2), s = (1 - z^-1)/(1 + z^-1).
    void set_bilinear(double aa0, double aa1, double aa2, double ab0, double ab1, double ab2) noexcept
    {
        // A denominator of zero at z = -1 puts a pole on the unit circle: no filter.
        if (!all_finite(aa0, aa1, aa2, ab0, ab1, ab2) || ab0 + ab1 + ab2 == 0.0)
            return;
        const double q = 1.0 / (ab0 + ab1 + ab2);
        if (!inside(2.0 * (ab0 - ab2) * q, (ab0 - ab1 + ab2) * q))
            return;
        a0 = (aa0 + aa1 + aa2) * q;
        a1 = 2.0 * (aa0 - aa2) * q;
        a2 = (aa0 - aa1 + aa2) * q;
        b1 = 2.0 * (ab0 - ab2) * q;
        b2 = (ab0 - ab1 + ab2) * q;
    }

    void copy_coeffs(const biquad_coeffs& src) noexcept
    {
        a0 = src.a0;
        a1 = src.a1;
        a2 = src.a2;
        b1 = src.b1;
        b2 = src.b2;
    }

    // z stands for z^-1.
    std::complex<double> h_z(const std::complex<double>& z) const noexcept
    {
        return (a0 + a1 * z + a2 * z * z) / (1.0 + b1 * z + b2 * z * z);
    }

    float freq_gain(float freq, float rate) const noexcept
    {
        const float w = float(double(freq) * (2.0 * std::numbers::pi / rate));
        const std::complex<double> z = 1.0 / std::exp(std::complex<double>(0.0, w));
        return float(std::abs(h_z(z)));
    }

private:
    // Whether 1 + b1 z^-1 + b2 z^-2 has both roots inside the unit circle by more than
    // rounding: a tiny frequency rounds cos(omega) to 1, a tiny q makes alpha vast, and
    // either puts a pole on the circle, where such a design is refused as a frequency of
    // zero is. (A pole 1e-12 inside would ring for years; 10 Hz at 192 kHz lies 1e-6 in.)
    static bool inside(double b1, double b2) noexcept
    {
        constexpr double margin = 1e-12;
        return 1.0 - std::fabs(b2) > margin && 1.0 + b2 - std::fabs(b1) > margin;
    }
    static bool poles_inside(double alpha, double cs) noexcept
    {
        const double inv = 1.0 / (1.0 + alpha);
        return std::isfinite(inv) && inside(-2.0 * cs * inv, (1.0 - alpha) * inv);
    }

    // Stores the feedback pair for alpha and cos(omega); returns 1/(1 + alpha).
    double set_poles(double alpha, double cs) noexcept
    {
        const double inv = 1.0 / (1.0 + alpha);
        b1 = -2.0 * cs * inv;
        b2 = (1.0 - alpha) * inv;
        return inv;
    }
};

class biquad_d1 : public biquad_coeffs {
public:
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double process(double in) noexcept
    {
        const double out = a0 * in + a1 * x1 + a2 * x2 - b1 * y1 - b2 * y2;
        x2 = x1;
        y2 = y1;
        x1 = in;
        y1 = out;
        return out;
    }

    // Step for a zero input that leaves the input history alone.
    double process_zeroin() noexcept
    {
        const double out = -b1 * y1 - b2 * y2;
        y2 = y1;
        y1 = out;
        return out;
    }

    bool empty() const noexcept { return y1 == 0.0 && y2 == 0.0; }

    void sanitize() noexcept
    {
        dsp::sanitize(x1);
        dsp::sanitize(y1);
        dsp::sanitize(x2);
        dsp::sanitize(y2);
    }

    void reset() noexcept { x1 = x2 = y1 = y2 = 0.0; }
};

// Transposed direct form II: the state holds partial sums of the recent inputs and
// outputs, so it stays of the signal's size and new coefficients take over without a
// burst. (The plain form's state grows as the poles near the unit circle, by 70 dB for
// a band-pass at 10 Hz, and only its old zeros cancel that.)
//   y = a0 x + w1,  w1' = a1 x - b1 y + w2,  w2' = a2 x - b2 y
class biquad_d2 : public biquad_coeffs {
public:
    double w1 = 0, w2 = 0;

    double process(double in) noexcept
    {
        double n = in;
        sanitize_denormal(n);
        dsp::sanitize(n);
        if (n == 0.0)
            sanitize();
        const double out = a0 * n + w1;
        w1 = a1 * n - b1 * out + w2;
        w2 = a2 * n - b2 * out;
        return out;
    }

    // A tail that has faded below `tail_floor` ends at exact zero, long before it would
    // reach the slow subnormal numbers. The states are of the signal's own size, so the
    // floor lies far below anything audible; one state alone may pass through zero while
    // the signal runs, so only both together count.
    static constexpr double tail_floor = 1e-30;
    void sanitize() noexcept
    {
        if (std::fabs(w1) < tail_floor && std::fabs(w2) < tail_floor)
            w1 = w2 = 0.0;
    }

    void reset() noexcept { w1 = w2 = 0.0; }
};

} // namespace dsp

#pragma once

// First-order section: the phaser's shared all-pass coefficients and the reverb's
// damping low-pass. Allocation-free; state flushes are the owner's job.

#include <cmath>
#include <complex>

namespace dsp {

template <class Coeff = float, class T = float>
class onepole {
public:
    T x1 = 0, y1 = 0;
    Coeff a0 = 1, a1 = 0, b1 = 0;

    onepole() noexcept { reset(); }

    // All-pass for the pre-warped angle w (radians, below pi/2); a non-finite w is refused.
    void set_ap_w(Coeff w) noexcept
    {
        if (!std::isfinite(w))
            return;
        const Coeff t = std::tan(w);
        a0 = b1 = (t - 1) / (t + 1);
        a1 = 1;
    }

    // All-pass step on state the caller keeps, so one coefficient set serves many stages.
    T process_ap(T in, T& sx1, T& sy1) const noexcept
    {
        const T out = (in - sy1) * a0 + sx1;
        sx1 = in;
        sy1 = out;
        return out;
    }

    T process(T in) noexcept
    {
        const T out = in * a0 + x1 * a1 - y1 * b1;
        x1 = in;
        y1 = out;
        return out;
    }

    // z stands for z^-1.
    std::complex<double> h_z(const std::complex<double>& z) const noexcept
    {
        return (double(a0) + double(a1) * z) / (1.0 + double(b1) * z);
    }

    void reset() noexcept { x1 = y1 = 0; }
};

} // namespace dsp

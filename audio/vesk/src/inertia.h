#pragma once

// Parameter smoothing: linear and exponential ramps of fixed length, a value that
// glides to its target along one, and the 64-step gain smoother the modulated effects use.
// Allocation-free; owned and driven by one thread.

#include <cmath>
#include <cstdint>

namespace dsp {

class linear_ramp {
public:
    explicit linear_ramp(int length) noexcept
        : ramp_len(length > 0 ? length : 1), mul(1.f / float(ramp_len))
    {
    }

    int length() const noexcept { return ramp_len; }
    void start_ramp(float start, float end) noexcept { delta = (end - start) * mul; }
    float ramp(float x) const noexcept { return x + delta; }
    float ramp_many(float x, unsigned int n) const noexcept { return x + delta * float(n); }

private:
    int ramp_len;
    float mul;
    float delta = 0.f;
};

// Ramp for values on a ratio scale (frequencies, q): equal ratios per step. A start or
// end that is not positive gives no ramp: the value jumps at the ramp's end.
class exponential_ramp {
public:
    explicit exponential_ramp(int length) noexcept : ramp_len(length > 0 ? length : 1) {}

    int length() const noexcept { return ramp_len; }
    void start_ramp(float start, float end) noexcept
    {
        const double f = std::pow(double(end) / double(start), 1.0 / ramp_len);
        factor = start > 0.f && end > 0.f && std::isfinite(f) ? f : 1.0;
    }
    float ramp(float x) const noexcept { return float(double(x) * factor); }
    float ramp_many(float x, unsigned int n) const noexcept { return float(double(x) * std::pow(factor, double(n))); }

private:
    int ramp_len;
    double factor = 1.0;
};

// A value that follows its target over Ramp::length() steps once the target changes.
template <class Ramp>
class inertia {
public:
    inertia(const Ramp& r, float start) noexcept : old_value(start), value(start), ramp(r) {}

    // A new target starts a full-length ramp from the current value, whatever the distance.
    void set_inertia(float target) noexcept
    {
        if (target != old_value) {
            ramp.start_ramp(value, target);
            count = static_cast<std::uint32_t>(ramp.length());
            old_value = target;
        }
    }

    // Jumps to the value with no glide.
    void set_now(float target) noexcept
    {
        old_value = value = target;
        count = 0;
    }

    // One step; lands exactly on the target at the end of the ramp.
    float get() noexcept
    {
        if (count == 0)
            return old_value;
        value = ramp.ramp(value);
        if (--count == 0)
            value = old_value;
        return value;
    }

    void step_many(unsigned int n) noexcept
    {
        if (n < count) {
            value = ramp.ramp_many(value, n);
            count -= n;
        } else {
            value = old_value;
            count = 0;
        }
    }

    float get_last() const noexcept { return value; }
    float target() const noexcept { return old_value; }
    bool active() const noexcept { return count != 0; }
    // Steps left in the current glide; get() returns target() once they are used up.
    std::uint32_t remaining() const noexcept { return count; }

private:
    float old_value;
    float value;
    std::uint32_t count = 0;
    Ramp ramp;
};

// Gain smoother: 64 linear steps, starting from 0.
class gain_smoothing : public inertia<linear_ramp> {
public:
    gain_smoothing() noexcept : inertia<linear_ramp>(linear_ramp(64), 0.f) {}
};

} // namespace dsp

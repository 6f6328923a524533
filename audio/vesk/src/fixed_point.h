#pragma once

// Unsigned fixed-point number with FracBits fractional bits, arithmetic modulo 2^32.
// Used for LFO phases: with 20 fractional bits a full cycle is 2^32, that is 4096
// sine-table steps of 2^20.

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace dsp {

template <class T, int FracBits>
class fixed_point {
    static_assert(std::is_same_v<T, unsigned int>, "only 32-bit unsigned storage is used");
    static_assert(FracBits > 0 && FracBits < 32);

public:
    static constexpr T one = T(1) << FracBits;

    T value = 0;

    constexpr fixed_point() noexcept = default;
    explicit fixed_point(double x) noexcept : value(from_double(x)) {}

    fixed_point& operator=(double x) noexcept
    {
        value = from_double(x);
        return *this;
    }

    void set(T v) noexcept { value = v; }
    T get() const noexcept { return value; }

    // Whole part (the table index for a phase).
    T ipart() const noexcept { return value >> FracBits; }

    // The fraction reduced to Bits bits.
    template <int Bits>
    int fpart() const noexcept
    {
        static_assert(Bits > 0 && Bits <= FracBits);
        return int((value & (one - 1)) >> (FracBits - Bits));
    }

    // a + (b - a) * fraction, in integers, with an arithmetic shift.
    template <class U, int Bits>
    U lerp_by_fract_int(U a, U b) const noexcept
    {
        const std::int64_t d = std::int64_t(b) - std::int64_t(a);
        return U(a + ((d * fpart<Bits>()) >> Bits));
    }

    fixed_point operator+(fixed_point other) const noexcept { return from_raw(T(value + other.value)); }
    fixed_point& operator+=(fixed_point other) noexcept
    {
        value = T(value + other.value);
        return *this;
    }
    fixed_point operator*(unsigned int factor) const noexcept { return from_raw(T(value * factor)); }

    static fixed_point from_raw(T v) noexcept
    {
        fixed_point f;
        f.value = v;
        return f;
    }

    // x * 2^FracBits truncated toward zero, kept to 32 bits (modulo 2^32, so negative
    // values and values of 2^(32 - FracBits) and more wrap as phases should).
    // Goes through a 64-bit integer; non-finite values give 0.
    static T from_double(double x) noexcept
    {
        const double scaled = std::trunc(x * double(one));
        if (!std::isfinite(scaled))
            return 0;
        const double wrapped = std::fmod(scaled, 4294967296.0);  // exact, |wrapped| < 2^32
        return T(std::uint64_t(std::int64_t(wrapped)));
    }
};

} // namespace dsp

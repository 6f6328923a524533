#pragma once

// Numeric helpers used in the per-sample code of every primitive and module.
// Stateless, allocation-free, no failure paths.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace dsp {

// Magnitudes below 2^-24 are treated as silence (the same threshold for float and double).
template <class T>
constexpr T small_value() noexcept
{
    static_assert(std::is_floating_point_v<T>);
    return T(1.0 / 16777216.0);
}

// Flushes values of magnitude below 2^-24 (subnormals included) to 0; inf and NaN pass.
inline void sanitize(float& value) noexcept
{
    // Every subnormal float is far below 2^-24, so one comparison covers both cases.
    value = std::fabs(value) < small_value<float>() ? 0.f : value;
}

inline void sanitize(double& value) noexcept
{
    value = std::fabs(value) < small_value<double>() ? 0.0 : value;
}

// Zero, subnormals, infinities and NaN all become 0; normal numbers stay.
inline void sanitize_denormal(double& value) noexcept
{
    if (!std::isnormal(value))
        value = 0.0;
}

inline void zero(float& value) noexcept { value = 0.f; }
inline void zero(double& value) noexcept { value = 0.0; }

template <class T>
inline void zero(T* data, unsigned int count) noexcept
{
    static_assert(std::is_trivially_copyable_v<T>);
    if (count != 0)
        std::memset(data, 0, sizeof(T) * count);
}

// a + (b - a) * t in T: t = 0 returns a exactly.
template <class T, class U>
inline T lerp(T a, T b, U t) noexcept
{
    return T(a + (b - a) * t);
}

// Arithmetic (sign-preserving) right shift.
inline int shr(int value, int bits) noexcept { return value >> (bits & 31); }

// Index modulo a power-of-two size by masking; negative indices wrap too.
template <int N>
inline int wrap_around(int index) noexcept
{
    static_assert(N > 0 && (N & (N - 1)) == 0, "size must be a power of two");
    return index & (N - 1);
}

// Round to nearest in the current rounding mode (ties to even by default).
// Values beyond the 32-bit range saturate; NaN gives 0.
inline std::int32_t fastf2i_drm(float value) noexcept
{
    if (!(std::fabs(value) < 2147483520.f))  // largest float below 2^31
        return std::isnan(value) ? 0
               : value > 0       ? std::numeric_limits<std::int32_t>::max()
                                 : std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(std::lrint(value));
}

// Truncates toward zero into [lo, hi]; NaN gives lo. For setter-time conversions
// of seconds or rates into integer sample counts, where a user value may be absurd.
inline std::int32_t trunc_clamp(double value, std::int32_t lo, std::int32_t hi) noexcept
{
    if (!(value > lo))
        return lo;
    if (!(value < hi))
        return hi;
    return static_cast<std::int32_t>(value);
}

// Fixed storage held by value, so a primitive with a delay line is one contiguous object.
// No bounds check: callers wrap their indices first.
template <int N, class T>
struct auto_buffer {
    static_assert(N > 0);
    T buf[N] = {};

    T& operator[](int i) noexcept { return buf[i]; }
    const T& operator[](int i) const noexcept { return buf[i]; }
    static constexpr int size() noexcept { return N; }
};

} // namespace dsp

#pragma once

// Hosts pass a NaN or an infinity now and then. One such sample in a filter's or a
// delay line's state would silence the effect for good, so the kernel takes them
// for silence where the input enters and checks what it gives out.
// A float is not finite when its exponent bits are all set. Render thread: reads
// four samples at a time, allocates nothing.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace finite_samples {

namespace detail {
using Bits4 = std::uint32_t __attribute__((vector_size(16)));
using Mask4 = std::int32_t __attribute__((vector_size(16)));
constexpr std::uint32_t kExponent = 0x7F800000u;

inline bool isFinite(float sample) noexcept
{
    std::uint32_t bits;
    std::memcpy(&bits, &sample, sizeof bits);
    return (bits & kExponent) != kExponent;
}
} // namespace detail

inline bool allFinite(const float* samples, std::size_t count) noexcept
{
    using namespace detail;
    Mask4 found = {};
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Bits4 bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        found |= (bits & kExponent) == kExponent;
    }
    bool finite = (found[0] | found[1] | found[2] | found[3]) == 0;
    for (; i < count; ++i)
        finite = finite && isFinite(samples[i]);
    return finite;
}

// Sets every NaN and infinity to 0; whether there was one.
inline bool silenceNonFinite(float* samples, std::size_t count) noexcept
{
    if (allFinite(samples, count))
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (!detail::isFinite(samples[i]))
            samples[i] = 0.f;
    return true;
}

} // namespace finite_samples

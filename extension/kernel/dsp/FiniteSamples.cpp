#include "extension/kernel/dsp/FiniteSamples.h"

#include <cstdint>
#include <cstring>

namespace {

// A float is not finite when its exponent bits are all set.
constexpr std::uint32_t kExponent = 0x7F800000u;

bool isFinite(float sample) noexcept
{
    std::uint32_t bits;
    std::memcpy(&bits, &sample, sizeof bits);
    return (bits & kExponent) != kExponent;
}

template <int Lanes>
struct LaneBits;
template <>
struct LaneBits<4> {
    typedef std::uint32_t type __attribute__((vector_size(16)));
};
template <>
struct LaneBits<8> {
    typedef std::uint32_t type __attribute__((vector_size(32)));
};

// Whether the first samples, a multiple of `Lanes`, are finite; `done` says how many.
template <int Lanes>
[[gnu::always_inline]] inline bool stepsFinite(const float* samples, std::size_t count, std::size_t& done) noexcept
{
    using Bits = typename LaneBits<Lanes>::type;
    Bits found = {};
    std::size_t i = 0;
    for (; i + Lanes <= count; i += Lanes) {
        Bits bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        found |= Bits((bits & kExponent) == kExponent);
    }
    done = i;
    std::uint32_t any = 0;
    for (int lane = 0; lane < Lanes; ++lane)
        any |= found[lane];
    return any == 0;
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] bool stepsFiniteWide(const float* samples, std::size_t count, std::size_t& done) noexcept
{
    return stepsFinite<8>(samples, count, done);
}

bool steps(const float* samples, std::size_t count, std::size_t& done) noexcept
{
    return __builtin_cpu_supports("avx2") ? stepsFiniteWide(samples, count, done)
                                          : stepsFinite<4>(samples, count, done);
}
#else
bool steps(const float* samples, std::size_t count, std::size_t& done) noexcept
{
    return stepsFinite<4>(samples, count, done);
}
#endif

} // namespace

bool finite_samples::allFinite(const float* samples, std::size_t count) noexcept
{
    std::size_t done = 0;
    if (!steps(samples, count, done))
        return false;
    for (; done < count; ++done)
        if (!isFinite(samples[done]))
            return false;
    return true;
}

bool finite_samples::silenceNonFinite(float* samples, std::size_t count) noexcept
{
    if (allFinite(samples, count))
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (!isFinite(samples[i]))
            samples[i] = 0.f;
    return true;
}

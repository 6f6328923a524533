/*
 * Finds samples that are NaN, infinite or larger in size than a set limit, and can replace them
 * with zero. allInRange() picks the eight-lane loop when it is built in and the processor has
 * AVX2, else the four-lane one; both come from one template and give the same answer.
 * silenceOutOfRange() scans first and writes only if that scan fails.
 */
#include "extension/kernel/dsp/FiniteSamples.h"
#include "extension/kernel/dsp/FiniteSamplesLoops.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// With the sign bit cleared, a float's bits order as its size does, and a NaN's or an
// infinity's bits lie above every finite float's: one compare finds all three.
constexpr std::uint32_t kMagnitude = 0x7FFFFFFFu;
constexpr std::uint32_t kLargestBits = std::bit_cast<std::uint32_t>(finite_samples::kLargestSample);

bool inRange(float sample) noexcept
{
    // -1.0 has bits 0xBF800000, which the mask turns into 0x3F800000, the bits of 1.0, so both
    // signs meet one limit. The limit itself is in range.
    return (std::bit_cast<std::uint32_t>(sample) & kMagnitude) <= kLargestBits;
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

template <int Lanes>
[[gnu::always_inline]] inline bool allInRangeIn(const float* samples, std::size_t count) noexcept
{
    using Bits = typename LaneBits<Lanes>::type;
    Bits found = {};
    std::size_t i = 0;
    // Ten samples make two rounds of four lanes, or one of eight, and leave two for the scalar
    // loop below.
    for (; i + Lanes <= count; i += Lanes) {
        Bits bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        // A lane that compares true becomes all ones, and the bits pile up over the whole buffer,
        // with no early exit.
        found |= Bits((bits & kMagnitude) > kLargestBits);
    }
    std::uint32_t any = 0;
    for (int lane = 0; lane < Lanes; ++lane)
        any |= found[lane];
    for (; i < count; ++i)
        any |= inRange(samples[i]) ? 0u : 1u;
    return any == 0;
}

} // namespace

bool finite_samples::loops::allInRangePortable(const float* samples, std::size_t count) noexcept
{
    return allInRangeIn<4>(samples, count);
}

#ifdef KOV_FINITE_SAMPLES_WIDE
// Callers must ask wideAvailable() first: this is compiled to AVX2 instructions, which fault on a
// processor without them.
[[gnu::target("avx2")]] bool finite_samples::loops::allInRangeWide(const float* samples, std::size_t count) noexcept
{
    return allInRangeIn<8>(samples, count);
}

bool finite_samples::loops::wideAvailable() noexcept
{
    return __builtin_cpu_supports("avx2");
}
#endif

bool finite_samples::allInRange(const float* samples, std::size_t count) noexcept
{
#ifdef KOV_FINITE_SAMPLES_WIDE
    if (loops::wideAvailable())
        return loops::allInRangeWide(samples, count);
#endif
    return loops::allInRangePortable(samples, count);
}

bool finite_samples::silenceOutOfRange(float* samples, std::size_t count) noexcept
{
    // An empty buffer counts as in range, so it gives false.
    if (allInRange(samples, count))
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (!inRange(samples[i]))
            samples[i] = 0.f;
    return true;
}

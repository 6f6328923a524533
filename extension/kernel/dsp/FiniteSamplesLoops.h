#pragma once

// The loops behind finite_samples::allInRange, named so that tests run each one
// whatever the processor they run on would pick. Not for the kernel's own use.

#include <cstddef>

namespace finite_samples::loops {

// Four samples a step, on every processor.
bool allInRangePortable(const float* samples, std::size_t count) noexcept;

#if defined(__x86_64__) && defined(__GNUC__)
#define KOV_FINITE_SAMPLES_WIDE 1
// Eight samples a step; only where the processor has AVX2.
bool allInRangeWide(const float* samples, std::size_t count) noexcept;
bool wideAvailable() noexcept;
#endif

} // namespace finite_samples::loops

#pragma once

// Hosts pass a NaN or an infinity now and then, and now and then a finite sample no
// signal comes near (the largest float). One such sample in a filter's or a delay
// line's state would silence the effect for good, or for seconds, so the kernel takes
// them for silence where the input enters and checks what it gives out.
// Render thread: no allocation; eight samples a step where the processor has AVX2.

#include <cstddef>

namespace finite_samples {

// 2^20, 120 dB above full scale: far above any real signal, and far enough below the
// float range that the filters and the feedback stay finite on what passes.
inline constexpr float kLargestSample = 0x1p20f;

// Whether every sample is a number of at most kLargestSample in size.
bool allInRange(const float* samples, std::size_t count) noexcept;

// Sets every NaN, infinity and sample beyond kLargestSample to 0; whether there was one.
bool silenceOutOfRange(float* samples, std::size_t count) noexcept;

} // namespace finite_samples

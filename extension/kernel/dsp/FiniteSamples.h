#pragma once

// Hosts pass a NaN or an infinity now and then. One such sample in a filter's or a
// delay line's state would silence the effect for good, so the kernel takes them
// for silence where the input enters and checks what it gives out.
// Render thread: no allocation; eight samples a step where the processor has AVX2.

#include <cstddef>

namespace finite_samples {

bool allFinite(const float* samples, std::size_t count) noexcept;

// Sets every NaN and infinity to 0; whether there was one.
bool silenceNonFinite(float* samples, std::size_t count) noexcept;

} // namespace finite_samples

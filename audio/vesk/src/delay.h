#pragma once

// Fixed-size delay line with linearly interpolated reads. The storage lives inside
// the object (no heap); the size is a power of two so positions wrap by masking.

#include "primitives.h"

namespace dsp {

template <int N, class T>
class simple_delay {
    static_assert(N > 1 && (N & (N - 1)) == 0, "delay size must be a power of two");

public:
    simple_delay() noexcept { reset(); }

    void reset() noexcept
    {
        zero(data.buf, N);
        pos = 0;
    }

    void put(T sample) noexcept
    {
        data[pos] = sample;
        pos = wrap_around<N>(pos + 1);
    }

    // Reads `whole` samples back (1 is the newest sample, 0 the oldest in the line),
    // then moves `fract` of the way towards the sample one older.
    T get_interp(int whole, float fract) const noexcept
    {
        const int a = wrap_around<N>(pos + N - whole);
        const int b = wrap_around<N>(a + N - 1);
        return lerp(data[a], data[b], fract);
    }

    // The same with the delay given in 1/65536 samples.
    T get_interp_1616(unsigned int delay) const noexcept
    {
        return get_interp(int(delay >> 16), float(delay & 0xFFFFu) * (1.f / 65536.f));
    }

    static constexpr int size() noexcept { return N; }
    int write_position() const noexcept { return pos; }

private:
    auto_buffer<N, T> data;
    int pos = 0;
};

} // namespace dsp

#pragma once

// Integer sine table of N + 1 entries (the extra entry lets interpolation read i + 1
// at the end of the cycle): entry i = Multiplier * sin(2 pi i / N), truncated toward zero.
// One table per instantiation, built on first use in a thread-safe way; objects of
// this type carry no data of their own.

#include <array>
#include <cmath>
#include <numbers>

namespace dsp {

template <class T, int N, int Multiplier>
class sine_table {
public:
    static const T* data() noexcept
    {
        static const std::array<T, N + 1> table = build();
        return table.data();
    }

    sine_table() noexcept { (void)data(); }

private:
    static std::array<T, N + 1> build() noexcept
    {
        std::array<T, N + 1> t{};
        for (int i = 0; i <= N; ++i)
            t[i] = T(Multiplier * std::sin(2.0 * std::numbers::pi * double(i) / double(N)));
        return t;
    }
};

} // namespace dsp

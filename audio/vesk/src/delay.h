#pragma once

// Fixed-size delay line with linearly interpolated reads. The storage lives inside
// the object (no heap); the size is a power of two so positions wrap by masking.

#include "audio/vesk/src/primitives.h"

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

    // A working copy of the write position for tight loops, so that it stays in a
    // register: take it, run samples through it, put it back with store. It reads and
    // writes this line's storage.
    class cursor {
    public:
        void put(T sample) noexcept { pos = write(buf, pos, sample); }
        T get_interp(int whole, float fract) const noexcept { return read(buf, pos, whole, fract); }

        // For loops that write several samples at once: the storage, the slot the next
        // sample goes to, and moving on after writing `n` samples from there.
        T* storage() const noexcept { return buf; }
        int position() const noexcept { return pos; }
        void advance(int n) noexcept { pos = wrap_around<N>(pos + n); }

    private:
        friend class simple_delay;
        cursor(T* b, int p) noexcept : buf(b), pos(p) {}
        T* buf;
        int pos;
    };

    cursor take() noexcept { return cursor(data.buf, pos); }
    void store(const cursor& c) noexcept { pos = c.pos; }

    void put(T sample) noexcept { pos = write(data.buf, pos, sample); }

    // Reads `whole` samples back (1 is the newest sample, 0 the oldest in the line),
    // then moves `fract` of the way towards the sample one older.
    T get_interp(int whole, float fract) const noexcept { return read(data.buf, pos, whole, fract); }

    // The same with the delay given in 1/65536 samples.
    T get_interp_1616(unsigned int delay) const noexcept
    {
        return get_interp(int(delay >> 16), float(delay & 0xFFFFu) * (1.f / 65536.f));
    }

    static constexpr int size() noexcept { return N; }
    int write_position() const noexcept { return pos; }

private:
    // The per-sample write and read, for the line and its cursor alike.
    static int write(T* buf, int pos, T sample) noexcept
    {
        buf[pos] = sample;
        return wrap_around<N>(pos + 1);
    }

    static T read(const T* buf, int pos, int whole, float fract) noexcept
    {
        const int a = wrap_around<N>(pos + N - whole);
        const int b = wrap_around<N>(a + N - 1);
        return lerp(buf[a], buf[b], fract);
    }

    auto_buffer<N, T> data;
    int pos = 0;
};

} // namespace dsp

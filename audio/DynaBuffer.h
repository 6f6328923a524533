#pragma once

#include <cstddef>

// A heap array of floats, 16-byte aligned for vector access, that grows on
// demand. allocate()/ensure() only ever grow (a growth discards the old
// contents and leaves zeros); readjust() also shrinks. Sizing allocates and is
// meant for set-up time; the accessors are plain and real-time safe.
// When no block can be obtained the buffer stays empty and the pointer is null:
// callers check getBuffer() before working.
class DynaBuffer {
public:
    static constexpr std::size_t kAlignment = 16;

    explicit DynaBuffer(int n = 0);
    virtual ~DynaBuffer();

    DynaBuffer(const DynaBuffer&) = delete;
    DynaBuffer& operator=(const DynaBuffer&) = delete;

    virtual float* getBuffer() const { return buffer; }
    virtual int getSize() const { return size; }
    virtual float* ensure(int n);
    virtual float* allocate(int n);
    virtual float* readjust(int n);
    virtual void clear();
    virtual void free();

    // No bounds check: callers keep i below getSize().
    float* operator[](int i) const { return buffer + i; }

private:
    bool obtain(int n);

    int size = 0;
    float* buffer = nullptr;
};

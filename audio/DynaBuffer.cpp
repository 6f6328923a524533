#include "audio/DynaBuffer.h"

#include <cstdlib>
#include <cstring>

DynaBuffer::DynaBuffer(int n)
{
    if (n != 0)
        allocate(n);
}

DynaBuffer::~DynaBuffer()
{
    // Not through the virtual slot: a subclass is already gone here.
    DynaBuffer::free();
}

float* DynaBuffer::ensure(int n)
{
    return allocate(n);
}

float* DynaBuffer::allocate(int n)
{
    if (n == size)
        return buffer;
    if (n < 1)
        free();
    else if (size < n)
        obtain(n);
    return buffer;
}

float* DynaBuffer::readjust(int n)
{
    if (n == size)
        return buffer;
    if (n > 0)
        obtain(n);
    else
        free();
    return buffer;
}

void DynaBuffer::clear()
{
    if (buffer)
        std::memset(buffer, 0, sizeof(float) * static_cast<std::size_t>(size));
}

void DynaBuffer::free()
{
    std::free(buffer);
    buffer = nullptr;
    size = 0;
}

// Replaces the block by a zeroed one of exactly n floats; empty on failure.
bool DynaBuffer::obtain(int n)
{
    free();
    // aligned_alloc wants a whole number of alignment units.
    const std::size_t bytes = (sizeof(float) * static_cast<std::size_t>(n) + kAlignment - 1)
        / kAlignment * kAlignment;
    void* block = std::aligned_alloc(kAlignment, bytes);
    if (!block)
        return false;
    buffer = static_cast<float*>(block);
    size = n;
    clear();
    return true;
}

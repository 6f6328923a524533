#pragma once

#include <cstdint>

// x without its sign when x is below 0 (so -0.0 stays as it is).
inline float getAbsVal(float x)
{
    return x < 0.0f ? -x : x;
}

// floor(x + 0.5) as a 32-bit integer: halves round up, also below zero
// (-2.5 gives -2). NaN gives 0; values beyond the int range saturate.
std::int32_t round1(float x);

// A linear glide from the current value to a destination over a number of
// getValue() calls. It never overshoots, and a change below 0.0001 is taken at
// once; a non-finite destination is ignored. Allocation-free; one thread
// drives it.
class Interpolator2 {
public:
    Interpolator2();

    void setInitialValue(float v);
    void setDestinationValue(float v, long n);
    float getValue();

    float getDestination() const { return destination; }
    float getCurrent() const { return current; }
    float getStep() const { return step; }
    long getSteps() const { return steps; }

private:
    float destination = 0.0f;
    float current = 0.0f;
    float step = 0.0f;
    long steps = 1024;
};

/*
 * Rounds floats to integers and runs linear glides. Setting a destination turns the distance into
 * a fixed step, and each getValue call then adds that step until the destination is reached. A
 * step of 0 means that no glide is running.
 */
#include "audio/Interpolator2.h"

#include <cmath>
#include <limits>

std::int32_t round1(float x)
{
    // In double, 0.49999997 + 0.5 stays below 1 and floors to 0; a float sum would round up to 1.
    const double r = std::floor(static_cast<double>(x) + 0.5);
    if (std::isnan(r))
        return 0;
    if (r <= std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    if (r >= std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

Interpolator2::Interpolator2()
{
    setInitialValue(0.5f);
}

void Interpolator2::setInitialValue(float v)
{
    current = v;
    destination = v;
}

void Interpolator2::setDestinationValue(float v, long n)
{
    if (v == destination || !std::isfinite(v))
        return; // a running glide goes on at its old step
    steps = n >= 1 ? n : 1;
    destination = v;
    step = destination - current;
    if (getAbsVal(step) < 0.0001f) {
        current = destination;
        step = 0.0f;
    } else {
        step = step / static_cast<float>(steps);
    }
    const int kind = std::fpclassify(step);
    if (kind == FP_ZERO || kind == FP_SUBNORMAL)
        step = 0.0f;
}

float Interpolator2::getValue()
{
    if (step == 0.0f)
        return current;
    current += step;
    // Landing on the destination itself drops the rounding error of the added steps. From 0.5 to 1
    // over 4 calls the step is 0.125, and the fourth call ends the glide.
    if ((step < 0.0f && destination >= current) || (step > 0.0f && current >= destination)) {
        current = destination;
        step = 0.0f;
    }
    return current;
}

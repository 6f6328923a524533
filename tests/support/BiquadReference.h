#pragma once

#include "audio/vesk/src/biquad.h"

namespace test_support {

// A filter section over the given coefficients, run in double precision with no
// flushing of small values: the yardstick the effects' filtered paths are held to.
struct BiquadReference {
    dsp::biquad_coeffs c;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double operator()(double x)
    {
        const double y = c.a0 * x + c.a1 * x1 + c.a2 * x2 - c.b1 * y1 - c.b2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

} // namespace test_support

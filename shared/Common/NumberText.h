#pragma once

#include <string>

// A number as the dumps print it: the shortest decimal text that reads back as
// the same value, with at least one digit after the point (0.0, 48000.0, 0.012).
// Very large or small values keep the exponent form (1e+300); non-finite ones
// print as nan, inf and -inf. The float form is the shortest for the float itself
// (0.1f prints 0.1, not the digits of its double widening).
std::string text(double number);
std::string text(float number);

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A number as the dumps print it: the shortest decimal text that reads back as
// the same value, with at least one digit after the point (0.0, 48000.0, 0.012).
// Very large or small values keep the exponent form (1e+300); non-finite ones
// print as nan, inf and -inf. The float form is the shortest for the float itself
// (0.1f prints 0.1, not the digits of its double widening).
std::string text(double number);
std::string text(float number);

// The same text for a double, written into `buffer` without allocating (for the
// render thread); the view points into the buffer.
inline constexpr std::size_t NUMBERTEXTBUFFER = 32;
std::string_view text(double number, char (&buffer)[NUMBERTEXTBUFFER]);

/*
 * Turns floating-point numbers into their shortest round-trip text and adds ".0" where that text
 * would look like an integer.
 */
#include "shared/Common/NumberText.h"

#include <charconv>
#include <cmath>

namespace {

template <class Number, std::size_t Size>
std::string_view shortestText(Number number, char (&buffer)[Size]) {
    static_assert(Size >= 32, "room for the longest shortest form and \".0\"");
    // These views point to string literals and leave the buffer untouched.
    if (!std::isfinite(number))
        return std::isnan(number) ? "nan" : (number < 0 ? "-inf" : "inf");
    // Holds back two bytes for ".0"; no NUL is written, so the length comes from the returned
    // pointer.
    const auto result = std::to_chars(buffer, buffer + Size - 2, number);
    std::string_view out(buffer, std::size_t(result.ptr - buffer));
    // 48000 becomes 48000.0, while 1e+300 already has an exponent and stays as it is.
    if (out.find_first_of(".e") == std::string_view::npos) {
        *result.ptr = '.';
        *(result.ptr + 1) = '0';
        out = std::string_view(buffer, out.size() + 2);
    }
    return out;
}

template <class Number>
std::string shortestText(Number number) {
    char buffer[NUMBERTEXTBUFFER];
    return std::string(shortestText(number, buffer));
}

} // namespace

std::string text(double number) { return shortestText(number); }
std::string text(float number) { return shortestText(number); }
std::string_view text(double number, char (&buffer)[NUMBERTEXTBUFFER]) { return shortestText(number, buffer); }

#include "shared/Common/NumberText.h"

#include <charconv>
#include <cmath>

namespace {

template <class Number>
std::string shortestText(Number number) {
    if (!std::isfinite(number))
        return std::isnan(number) ? "nan" : (number < 0 ? "-inf" : "inf");
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    std::string out(buffer, result.ptr);
    if (out.find_first_of(".e") == std::string::npos)
        out += ".0";
    return out;
}

} // namespace

std::string text(double number) { return shortestText(number); }
std::string text(float number) { return shortestText(number); }

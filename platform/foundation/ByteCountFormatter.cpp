/*
 * Turns a byte count into short text in decimal units, each 1000 times the one before. Zero, one
 * and counts below 1000 are answered directly; larger ones climb from KB until the rounded number
 * is below 1000 or the units run out.
 */
#include "platform/foundation/ByteCountFormatter.h"

#include <cmath>
#include <cstdio>

namespace platform {

std::string ByteCountFormatter::fileString(std::int64_t byteCount) {
    if (byteCount == 0) return "Zero KB";
    const std::string sign = byteCount < 0 ? "-" : "";
    // The magnitude as an unsigned number, INT64_MIN included.
    const std::uint64_t magnitude = byteCount < 0 ? 0 - static_cast<std::uint64_t>(byteCount)
                                                  : static_cast<std::uint64_t>(byteCount);
    if (magnitude == 1) return sign + "1 byte";
    if (magnitude < 1000) return sign + std::to_string(magnitude) + " bytes";

    static constexpr struct {
        const char* name;
        int decimals;
    } units[] = {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}};
    double value = static_cast<double>(magnitude) / 1000.0;
    std::size_t unit = 0;
    for (;;) {
        const double scale = std::pow(10.0, units[unit].decimals);
        const double rounded = std::round(value * scale) / scale;
        // 999,999 bytes round to 1,000 KB: show 1 MB instead.
        if (rounded < 1000.0 || unit + 1 == std::size(units)) {
            value = rounded;
            break;
        }
        // The unrounded value is divided, so rounding never adds up: 1,234,567 bytes go from
        // 1234.567 KB to 1.234567 MB, shown as 1.2 MB.
        value /= 1000.0;
        ++unit;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", units[unit].decimals, value);
    std::string number = text;
    // Only zeros after a point may go: "2.50" becomes "2.5" and "1.0" becomes "1", but "100" must
    // stay whole.
    if (number.find('.') != std::string::npos) {
        number.erase(number.find_last_not_of('0') + 1);
        if (number.back() == '.') number.pop_back();
    }
    return sign + number + " " + units[unit].name;
}

} // namespace platform

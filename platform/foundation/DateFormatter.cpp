/*
 * Turns a date into English text in local time, with the month names and the 12-hour clock worked
 * out here.
 */
#include "platform/foundation/DateFormatter.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace platform {

std::string DateFormatter::mediumDateTime(Date date) {
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const double seconds = std::floor(date.unixTime());
    // Such values have no usable time_t or calendar year, so the text is empty.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) return {};
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local {};
    if (::localtime_r(&time, &local) == nullptr) return {};
    // Hours 0 and 12 both show as 12, and 15 shows as 3.
    const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char text[64];
    std::snprintf(text, sizeof text, "%s %d, %d, %d:%02d:%02d %s", months[local.tm_mon], local.tm_mday,
                  local.tm_year + 1900, hour, local.tm_min, local.tm_sec, local.tm_hour < 12 ? "AM" : "PM");
    return text;
}

} // namespace platform

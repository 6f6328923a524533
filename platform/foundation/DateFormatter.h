#pragma once

#include "platform/foundation/Value.h"

#include <string>

namespace platform {

// Dates as people read them, in the "en_US" locale and the local time zone.
class DateFormatter {
public:
    // Medium date and medium time: "Jan 5, 2025, 3:04:05 PM".
    static std::string mediumDateTime(Date date);
};

} // namespace platform

/*
 * Turns numbers read from a preset dictionary into fixed-width integers and floats, and words the
 * reasons when that fails. Each conversion writes its output only when it returns Ok, so on the
 * other results the caller's variable keeps its old value. The text helpers build one sentence
 * from a context and a value. SkippedEntries gathers repeated reasons through note(), and print()
 * then writes them as warnings.
 */
#include "shared/Presets/PresetReading.h"
#include "platform/foundation/Console.h"

#include "shared/Common/PrintHelpers.h"
#include "shared/Presets/ConsoleValueText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace preset_reading {

namespace {
// The largest 64-bit integers have no exact double and round up to these powers, so the bounds
// below exclude the power itself with >=.
constexpr double twoTo63 = 9223372036854775808.0;
constexpr double twoTo64 = 18446744073709551616.0;
} // namespace

NumberCheck toUnsigned(const platform::Value& value, std::uint64_t maximum, std::uint64_t& out) {
    if (value.isInteger()) {
        const auto integer = value.unsignedInteger();
        if (!integer || *integer > maximum) {
            return NumberCheck::OutOfRange;
        }
        out = *integer;
        return NumberCheck::Ok;
    }
    const auto real = value.real();
    if (!real) {
        return NumberCheck::WrongKind;
    }
    // Minus zero passes and becomes 0, while -0.5 is out of range rather than not whole.
    if (!std::isfinite(*real) || *real < 0.0) {
        return NumberCheck::OutOfRange;
    }
    const double whole = std::trunc(*real);
    // For the largest 64-bit maximum, the cast rounds up to 2^64, so the second test alone would
    // let 2^64 through to an undefined conversion. With a maximum of 255, 255.5 truncates to 255
    // and goes on to NotWhole, while 256.0 stops here.
    if (whole >= twoTo64 || whole > static_cast<double>(maximum)) {
        return NumberCheck::OutOfRange;
    }
    if (whole != *real) {
        return NumberCheck::NotWhole;
    }
    out = static_cast<std::uint64_t>(whole);
    return NumberCheck::Ok;
}

NumberCheck toSigned(const platform::Value& value, std::int64_t& out) {
    if (value.isInteger()) {
        const auto integer = value.integer();
        if (!integer) {
            return NumberCheck::OutOfRange;
        }
        out = *integer;
        return NumberCheck::Ok;
    }
    const auto real = value.real();
    if (!real) {
        return NumberCheck::WrongKind;
    }
    const double whole = std::trunc(*real);
    // Truncation keeps NaN and infinity, so testing the truncated value catches both. The lower
    // bound is allowed because -2^63 is exactly representable.
    if (!std::isfinite(whole) || whole < -twoTo63 || whole >= twoTo63) {
        return NumberCheck::OutOfRange;
    }
    if (whole != *real) {
        return NumberCheck::NotWhole;
    }
    out = static_cast<std::int64_t>(whole);
    return NumberCheck::Ok;
}

NumberCheck toFloat(const platform::Value& value, float& out) {
    const auto number = value.number();
    if (!number) {
        return NumberCheck::WrongKind;
    }
    // Tested before the cast, since converting a double beyond float's range is undefined. Lost
    // precision is accepted: 0.1 becomes the nearest float.
    if (!std::isfinite(*number) || std::fabs(*number) > static_cast<double>(std::numeric_limits<float>::max())) {
        return NumberCheck::OutOfRange;
    }
    out = static_cast<float>(*number);
    return NumberCheck::Ok;
}

// The reasons a preset is refused or an entry skipped name what came from the file
// only through Console::quoted: escaped, bounded and in quotes no name can close.
// A line prints them as they stand; escaped again, a quote would show as "\x5Cx27".
std::string notA(std::string_view context, std::string_view what) {
    return "The entry " + platform::Console::quoted(context, '\'') + " is not " + std::string(what) + ".";
}

std::string notWhole(std::string_view context, const platform::Value& value) {
    return "The entry " + platform::Console::quoted(context, '\'') + " holds " + value.description() +
           ", which is not a whole number.";
}

std::string outOfRange(std::string_view context, const platform::Value& value, std::string_view lowest,
                       std::string_view highest) {
    return "The entry " + platform::Console::quoted(context, '\'') + " holds " + value.description() +
           ", which is not a whole number from " + std::string(lowest) + " to " + std::string(highest) + ".";
}

void SkippedEntries::note(std::string_view kind, std::string firstCase) {
    auto found = std::find_if(kinds_.begin(), kinds_.end(), [&](const Kind& known) { return known.name == kind; });
    if (found == kinds_.end()) {
        // The count starts at 0 because the increment below counts the first case too.
        kinds_.push_back({std::string(kind), std::move(firstCase), 0});
        // push_back may move the elements, so the iterator is taken anew.
        found = kinds_.end() - 1;
    }
    ++found->count;
}

void SkippedEntries::print() const {
    for (const Kind& kind : kinds_) {
        // note() leaves no kind with a count below 1, so this cannot wrap. A count of 3 prints the
        // first case and "2 more parameters".
        const std::size_t more = kind.count - 1;
        safeprint("KOVPreset::fromDictionary() : WARNING: " + kind.first + "; it is skipped" +
                  (more == 0 ? std::string(".")
                             : ", and so are " + std::to_string(more) + " more parameter" + (more == 1 ? "" : "s") +
                                   " for the same reason."));
    }
}

} // namespace preset_reading

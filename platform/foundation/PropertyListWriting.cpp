#include "platform/foundation/PropertyListWriting.h"

#include "platform/foundation/PropertyListRules.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::property_list {

namespace {

std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// As Python's timedelta takes float seconds: modf twice, then half to even.
std::int64_t plistlibMicroseconds(double seconds) {
    double whole = 0.0;
    const double fraction = std::modf(seconds, &whole);
    std::int64_t microseconds = std::int64_t(whole) * 1'000'000;
    double wholeMicroseconds = 0.0;
    const double left = std::modf(fraction * 1e6, &wholeMicroseconds);
    microseconds += std::int64_t(wholeMicroseconds);
    if (left != 0.0) {
        double rounded = std::round(left);
        if (std::fabs(rounded - left) == 0.5) {
            const int odd = int(microseconds & 1);
            rounded = 2.0 * std::round((left + odd) * 0.5) - odd;
        }
        microseconds += std::int64_t(rounded);
    }
    return microseconds;
}

} // namespace

// The count divided by 10^6 as Python divides integers, to the nearest double
// (one rounding, half to even). Up to 2^53 the count is a double, and one
// division is that rounding. Beyond it (more than 285 years from 2001) the
// whole seconds are a double (fewer than 2^38), and the double of the rest's
// quotient is off by at most 2^-54 s; the quotient q itself lies at least
// 2^-15 / 10^6 s from any point halfway between two doubles: q's 10^6 times is
// an integer, a halfway point's an odd multiple of 5^6 * 2^(e - 47), e (32 to
// 38) its power of two, so they differ by 2^(e - 47) at least. No halfway point
// lies between q and the sum, which rounds to q's double.
double binarySeconds(std::int64_t microseconds) {
    constexpr std::int64_t exact = std::int64_t(1) << 53;
    if (microseconds >= -exact && microseconds <= exact) return double(microseconds) / 1e6;
    return double(microseconds / 1'000'000) + double(microseconds % 1'000'000) / 1e6;
}

std::vector<std::uint8_t> listBuffer(std::size_t size) {
    constexpr std::uintptr_t kHugePage = 2 << 20;
    std::vector<std::uint8_t> buffer;
    buffer.reserve(size);
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // a hint only
    return buffer;
}

std::optional<std::int64_t> storedMicroseconds(const Date& date, std::string* error) {
    const double seconds = date.secondsSinceReferenceDate;
    if (std::isfinite(seconds) && isDateInRange(seconds)) {
        const std::int64_t microseconds = plistlibMicroseconds(seconds);
        // Rounding up from the last microsecond of 9999 reaches the year 10000.
        if (double(microseconds / 1'000'000) <= latestDate) return microseconds;
    }
    fail(error, "A date in the property list lies outside the years 1 to 9999, which a list stores.");
    return std::nullopt;
}

bool ValueExtent::measure(const Value& root) {
    known_.clear();
    const auto extent = of(root, 0, "");
    if (!extent) return false;
    root_ = *extent;
    return true;
}

bool ValueExtent::withinWhatAListMayHold(std::string* error) const {
    return ReadCost().add(values(), payloadBytes(), error);
}

std::optional<ValueExtent::Extent> ValueExtent::of(const Value& value, std::size_t level, std::string_view name) {
    if (!value.isDictionary() && !value.isArray()) {
        const std::uint64_t bytes = value.isString() ? value.string()->size() : value.isData() ? value.data()->size() : 0;
        return Extent{1, bytes, 0};
    }
    const void* identity = value.sharedIdentity();
    if (identity != nullptr) {
        if (const auto found = known_.find(identity); found != known_.end()) {
            if (level + found->second.height > PropertyList::maximumDepth) {
                nestedTooDeep(error_, name);
                return std::nullopt;
            }
            return found->second;
        }
    }
    if (level >= PropertyList::maximumDepth) {
        nestedTooDeep(error_, name);
        return std::nullopt;
    }
    Extent extent{1, 0, 0};
    const auto add = [&](const Extent& child) {
        extent.values = saturatingSum(extent.values, child.values);
        extent.bytes = saturatingSum(extent.bytes, child.bytes);
        extent.height = std::max(extent.height, child.height);
    };
    if (const auto* entries = value.dictionary()) {
        for (const auto& [key, entry] : *entries) {
            add(Extent{1, key.size(), 0});
            const auto child = of(entry, level + 1, key);
            if (!child) return std::nullopt;
            add(*child);
        }
    } else {
        for (const auto& element : *value.array()) {
            const auto child = of(element, level + 1, name);
            if (!child) return std::nullopt;
            add(*child);
        }
    }
    extent.height += 1;
    if (identity != nullptr) known_.emplace(identity, extent);
    return extent;
}

} // namespace platform::property_list

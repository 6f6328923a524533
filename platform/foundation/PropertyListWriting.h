#pragma once

// What both property-list writers hold a value to before they write it: the
// microsecond a date is stored at, and what a value sharing its containers
// expands into; and the buffer a binary list is written into (which the XML
// reader's data is read into too).

#include "platform/foundation/PropertyList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::property_list {

// A date as a list stores it: its seconds from 2001-01-01 to the microsecond,
// taken as plistlib takes a binary list's seconds (a timedelta of them: the
// whole seconds exactly, the fraction's microseconds in floating point, the rest
// rounded half to even). A date outside the years 1 to 9999, before or after
// rounding, is refused with the reason.
std::optional<std::int64_t> storedMicroseconds(const Date& date, std::string* error);

// The seconds a binary list holds for a date stored at `microseconds`, as
// plistlib writes them: the count over 10^6 to the nearest double, for any
// count of the years 1 to 9999.
double binarySeconds(std::int64_t microseconds);

// What a value expands into when every reference to a shared container is
// followed, found once for each container however often it is shared. Nesting
// deeper than PropertyList::maximumDepth wherever a reference reaches it is
// refused naming its key.
class ValueExtent {
public:
    explicit ValueExtent(std::string* error) : error_(error) {}

    // False, with the reason given, when the value breaks the rule of nesting or keys.
    bool measure(const Value& root);
    // Each container, key and scalar, as many times as it is referenced (at most 2^64 - 1).
    std::uint64_t values() const { return root_.values; }
    // Of texts (in UTF-8) and data, keys too, as many times as each is referenced.
    std::uint64_t payloadBytes() const { return root_.bytes; }
    // Whether what the value expands into is what a property list may hold, as a
    // list read is held to it: false, with the readers' reason, beyond it. Whoever
    // walks a value meets every reference, so a binary list that shares is held
    // to what it expands into, read or written, the same as XML.
    bool withinWhatAListMayHold(std::string* error) const;

private:
    struct Extent {
        std::uint64_t values = 0;
        std::uint64_t bytes = 0;
        std::size_t height = 0;  // containers, this one and the deepest below it
    };
    std::optional<Extent> of(const Value& value, std::size_t level, std::string_view name);

    std::string* error_;
    std::unordered_map<const void*, Extent> known_;  // by the container's shared identity
    Extent root_;
};

// An empty buffer with room for `size` bytes, a whole written list (or the
// bytes of data read from XML). A large one asks the system for huge pages
// before its first touch: touching tens of megabytes in pages of 4 KiB takes a
// page fault each, which costs more than the writing. Where the system gives
// none, the pages stay small.
std::vector<std::uint8_t> listBuffer(std::size_t size);

} // namespace platform::property_list

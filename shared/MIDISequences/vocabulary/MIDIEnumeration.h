#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>

// The one form of the library's typed enumerations: a value type whose cases are
// named constants of the enumeration (`MIDIStatus::NoteOn`), each with its
// `rawValue`. init(rawValue) is the failable construction from a raw value: the
// case with that value, or an empty optional. Equality, ordering and hashing go
// by the raw value.
//
// An enumeration derives from MIDIEnumeration<Itself, Raw>, declares its cases as
// static constants, and lists them all in `allCases`.
template <class Enumeration, class Raw>
class MIDIEnumeration {
public:
    using RawValue = Raw;

    Raw rawValue;

    static std::optional<Enumeration> init(Raw raw) {
        const auto& cases = Enumeration::allCases;
        const auto found = std::find_if(cases.begin(), cases.end(), [raw](const Enumeration& c) { return c.rawValue == raw; });
        if (found == cases.end()) {
            return std::nullopt;
        }
        return *found;
    }

    friend constexpr bool operator==(const Enumeration& a, const Enumeration& b) noexcept {
        return a.rawValue == b.rawValue;
    }
    friend constexpr auto operator<=>(const Enumeration& a, const Enumeration& b) noexcept {
        return a.rawValue <=> b.rawValue;
    }

protected:
    constexpr explicit MIDIEnumeration(Raw raw) noexcept : rawValue(raw) {}
};

// Hashes an enumeration by its raw value: std::unordered_set<MIDIStatus, MIDIEnumerationHash>.
struct MIDIEnumerationHash {
    template <class Enumeration>
    std::size_t operator()(const Enumeration& value) const noexcept {
        return std::hash<typename Enumeration::RawValue>{}(value.rawValue);
    }
};

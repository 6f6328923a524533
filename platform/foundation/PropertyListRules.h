#pragma once

// What both formats' readers and writers hold a property list to, and how they
// say so: one text for each refusal, one check for each rule.

#include "platform/foundation/Console.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UTF8.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform::property_list {

// Gives the reason (where one is asked for) and false.
bool fail(std::string* error, std::string text);
// A key or a text of the list as a reason names it: in single quotes, escaped
// and bounded (Console::quoted), once, so the reason can be printed as it stands.
inline std::string quotedText(std::string_view text) { return Console::quoted(text, '\''); }

bool nestedTooDeep(std::string* error, std::string_view name);
// Whether `open` containers, one inside the other, may hold one more.
inline bool mayNestDeeper(std::size_t open) { return open < PropertyList::maximumDepth; }

// What a reader makes of a list, the one bound both formats' readers hold it to
// as they go: every value it makes (the root and each element, key and value of
// each container it makes; a shared container is made once, its references
// counted once) and the bytes of texts and data it copies out of the list (a
// text or data object once however often it is referred to; a key for each
// entry that holds it, as whoever walks the value meets it there, though its
// text is made once). A list that shares, however far it would expand were every
// reference followed, costs its reader only what it makes: time linear in its
// bytes and in what is made.
class ReadCost {
public:
    // Counts what is made: whether it is still within PropertyList::maximumObjects
    // values and maximumPayloadBytes of texts and data.
    bool add(std::uint64_t values, std::uint64_t payloadBytes) {
        values_ += values;
        payloadBytes_ += payloadBytes;
        return values_ <= PropertyList::maximumObjects && payloadBytes_ <= PropertyList::maximumPayloadBytes;
    }
    // As add, giving the reason when it is beyond.
    bool add(std::uint64_t values, std::uint64_t payloadBytes, std::string* error) {
        return add(values, payloadBytes) || refuse(error);
    }
    // The refusal of what is beyond: false, naming the bound.
    bool refuse(std::string* error) const;

private:
    std::uint64_t values_ = 0;
    std::uint64_t payloadBytes_ = 0;
};
// Memory ran out while a list was read or written: nothing was made.
bool outOfMemory(std::string* error, std::string_view doing);

// A number as a refusal quotes it, as it quotes every text of the list (quotedText).
bool refuseNumber(std::string* error, std::string_view key, std::string_view kind, std::string_view written,
                  std::string_view why);
// What an integer of a property list may be: what 64 bits hold signed or unsigned.
std::string integerRange();
// The decimal text of a big-endian integer of any width, two's complement or unsigned.
std::string decimalOf(std::span<const std::uint8_t> integer, bool twosComplement = true);

bool validUTF8(std::string_view text);
// A text the format can hold: UTF-8 without NUL; for XML no other control
// character than tab, line feed and carriage return, nor U+FFFE or U+FFFF.
bool checkText(std::string_view text, PropertyList::Format format, std::string* error);
// checkText of a text measureUTF8 has measured, for the binary format.
bool checkMeasuredText(const UTF8Extent& extent, std::string* error);

// The dates a list holds: from the first day of year 1 to the last of 9999, the
// years other readers take, in seconds from 2001-01-01.
inline constexpr double earliestDate = -63113904000.0;  // 0001-01-01T00:00:00Z
inline constexpr double latestDate = 252423993599.0;    // 9999-12-31T23:59:59Z
inline bool isDateInRange(double seconds) { return seconds >= earliestDate && seconds < latestDate + 1.0; }
inline constexpr std::string_view dateOutOfRange = "The property list holds a date outside the years 1 to 9999.";

// Days from 2001-01-01 to the day (proleptic Gregorian calendar).
std::int64_t daysFrom2001(std::int64_t year, unsigned month, unsigned day);

} // namespace platform::property_list

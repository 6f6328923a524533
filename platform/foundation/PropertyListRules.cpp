/*
 * Turns refusals into a false result plus a finished sentence, and holds the number, text and date
 * arithmetic the property-list rules rest on. Reasons go through fail, so a caller can return the
 * call directly and pass null when it wants no reason. ReadCost keeps its totals in the inline add
 * and comes here only to word a refusal, while checkText chooses its checks by format and shares
 * its wording with checkMeasuredText. Nothing here keeps state between calls except a ReadCost
 * object.
 */
#include "platform/foundation/PropertyListRules.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

namespace platform::property_list {

bool fail(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
}

// An empty name selects the wording for the list as a whole instead of one entry.
bool nestedTooDeep(std::string* error, std::string_view name) {
    return fail(error, (name.empty() ? std::string("The property list") : "The value of " + quotedText(name)) +
                           " nests containers more than " + std::to_string(PropertyList::maximumDepth) +
                           " levels deep.");
}

bool ReadCost::refuse(std::string* error) const {
    // Meaningful only after add has gone over a bound. When both are exceeded, the count of values
    // is the one named.
    const bool tooManyValues = values_ > PropertyList::maximumObjects;
    return fail(error, "The property list holds more than " +
                           std::to_string(tooManyValues ? PropertyList::maximumObjects
                                                        : PropertyList::maximumPayloadBytes) +
                           (tooManyValues ? " values" : " bytes of texts and data") +
                           ", more than a property list may hold.");
}

bool outOfMemory(std::string* error, std::string_view doing) {
    // The reason itself may find no memory: then it is left empty.
    try {
        // Building this sentence allocates, so it can throw bad_alloc itself.
        return fail(error, "Memory ran out while the property list was " + std::string(doing) + ".");
    } catch (const std::bad_alloc&) {
        if (error != nullptr) error->clear();
        return false;
    }
}

// The last argument completes "which ...", so it must be a clause without a closing full stop.
bool refuseNumber(std::string* error, std::string_view key, std::string_view kind, std::string_view written,
                  std::string_view why) {
    return fail(error, "The entry " + quotedText(key) + " holds the " + std::string(kind) + " " + quotedText(written) +
                           ", which " + std::string(why) + ".");
}

// The two ends come from different types: -9223372036854775808 is the signed minimum,
// 18446744073709551615 the unsigned maximum.
std::string integerRange() {
    return std::to_string(std::numeric_limits<std::int64_t>::min()) + " to " +
           std::to_string(std::numeric_limits<std::uint64_t>::max());
}

std::string decimalOf(std::span<const std::uint8_t> integer, bool twosComplement) {
    std::vector<std::uint8_t> magnitude(integer.begin(), integer.end());
    const bool negative = twosComplement && !magnitude.empty() && (magnitude.front() & 0x80) != 0;
    // Negates in place by inverting the bits and adding one from the last byte up. FF 00 becomes
    // 01 00, printed as -256. The lowest value works too: 80 stays 80, read as unsigned 128.
    if (negative) {
        unsigned carry = 1;
        for (auto byte = magnitude.rbegin(); byte != magnitude.rend(); ++byte) {
            const unsigned sum = unsigned(std::uint8_t(~*byte)) + carry;
            *byte = std::uint8_t(sum);
            carry = sum >> 8;
        }
    }
    std::string digits;
    // Long division by ten over the bytes, one digit a round, lowest digit first. 01 00 leaves 6,
    // then 5, then 2, giving 256. Running the body at least once makes zero and an empty span
    // print "0".
    do {
        unsigned remainder = 0;
        for (auto& byte : magnitude) {
            // The remainder is at most 9, so this is at most 2559 and its tenth still fits one
            // byte.
            const unsigned current = (remainder << 8) | byte;
            byte = std::uint8_t(current / 10);
            remainder = current % 10;
        }
        digits.insert(digits.begin(), char('0' + remainder));
    } while (std::any_of(magnitude.begin(), magnitude.end(), [](std::uint8_t b) { return b != 0; }));
    return negative ? "-" + digits : digits;
}

bool validUTF8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        if (lead < 0x80) {
            ++at;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (at + length > text.size()) return false;
        for (std::size_t index = 1; index < length; ++index) {
            const auto continuation = static_cast<unsigned char>(text[at + index]);
            if ((continuation & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (continuation & 0x3F);
        }
        // Indexed by sequence length, the least code point that needs that many bytes. C0 80
        // decodes to 0, below 0x80, so this overlong form is refused, as are surrogates and values
        // above 0x10FFFF.
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        at += length;
    }
    return true;
}

namespace {
constexpr std::string_view notUTF8 = "A text in the property list is not valid UTF-8.";
constexpr std::string_view holdsNul = "A text in the property list contains a NUL character.";
} // namespace

bool checkMeasuredText(const UTF8Extent& extent, std::string* error) {
    if (!extent.valid) return fail(error, std::string(notUTF8));
    if (extent.nul) return fail(error, std::string(holdsNul));
    return true;
}

bool checkText(std::string_view text, PropertyList::Format format, std::string* error) {
    if (format == PropertyList::Format::Binary) return checkMeasuredText(measureUTF8(text), error);
    // Validity comes first, so the byte patterns searched for below can only match whole
    // characters.
    if (!validUTF8(text)) return fail(error, std::string(notUTF8));
    // U+FFFE and U+FFFF are no characters of XML: an XML reader refuses them.
    if (format == PropertyList::Format::XML &&
        (text.find("\xEF\xBF\xBE") != std::string_view::npos || text.find("\xEF\xBF\xBF") != std::string_view::npos)) {
        return fail(error, "A text in the property list contains U+FFFE or U+FFFF, which XML cannot hold.");
    }
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        // Tested before the XML control characters, so NUL gets its own reason in every format.
        if (code == 0) return fail(error, std::string(holdsNul));
        if (format == PropertyList::Format::XML && code < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            return fail(error, "A text in the property list contains a control character that XML cannot hold.");
        }
    }
    return true;
}
// Days from 2001-01-01 to the day (proleptic Gregorian calendar).
std::int64_t daysFrom2001(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, which puts a leap day at the end of its year. January and
    // February belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // Division rounds toward zero, so negative years are shifted first to round down: year -1
    // falls in era -1, as year 399 of it.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = unsigned(year - era * 400);
    // With March as month 0, (153 * m + 2) / 5 gives the days before the month: 0, 31, 61 and so
    // on.
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    constexpr std::int64_t daysTo2001 = 719468 + 11323;  // 0000-03-01 to 1970-01-01 to 2001-01-01
    // An era of 400 years has 146097 days. For 2001-01-01 the year becomes 2000: era 5, day 306,
    // so 730485 + 306 - 730791 = 0.
    return era * 146097 + std::int64_t(dayOfEra) - daysTo2001;
}

} // namespace platform::property_list

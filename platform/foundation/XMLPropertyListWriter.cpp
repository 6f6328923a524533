/*
 * Turns a Value into the text of an XML property list, delivered as a string or as bytes. The
 * value's expanded size is measured and bounded first. Then one recursive walk runs twice over it,
 * first against an output that only counts, then against one that fills a buffer of exactly that
 * count. Both passes must therefore emit the same characters, and the value must not change
 * between them. A broken rule ends the counting pass with an empty result, before the buffer is
 * made.
 */
#include "platform/foundation/XMLPropertyListWriter.h"

#include "platform/foundation/PropertyListRules.h"
#include "platform/foundation/PropertyListWriting.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace platform {

namespace property_list {
namespace {

// Where the writer puts its text: counted only, or written into a buffer of the
// size counted before, so that a list is built once and never copied or grown.
class XMLOutput {
public:
    XMLOutput() = default;  // counts
    explicit XMLOutput(char* buffer) : at_(buffer) {}

    // Room for `size` characters to write, or nullptr when only counting.
    char* take(std::size_t size) {
        // The size grows in both modes, so a counting output and a writing one report the same
        // total for the same calls.
        size_ += size;
        if (at_ == nullptr) return nullptr;
        char* room = at_;
        at_ += size;
        return room;
    }
    void put(std::string_view text) {
        // The length is counted even when nothing is copied. An empty view may hold a null
        // pointer, which memcpy must not be given, hence the second test.
        if (char* room = take(text.size()); room != nullptr && !text.empty()) std::memcpy(room, text.data(), text.size());
    }
    void repeat(std::size_t count, char c) {
        if (char* room = take(count)) std::memset(room, c, count);
    }
    std::size_t size() const { return size_; }

private:
    // Null means counting. Otherwise it is the next free character, and no bound is kept here: the
    // buffer must be as large as the earlier count.
    char* at_ = nullptr;
    std::size_t size_ = 0;
};

using ShortText = std::array<char, 96>;

// A real as Python's repr writes it: the shortest digits that read back, in
// positional notation from 1e-4 up to 1e16 (with ".0" when whole), otherwise as
// d.ddde+XX.
std::string_view reprOf(double real, ShortText& text) {
    // These names are literals, while the other results are views into `text` and last only as
    // long as the caller's array.
    if (std::isnan(real)) return "nan";
    if (std::isinf(real)) return real > 0 ? "inf" : "-inf";
    char scientific[32];
    // Without a precision, to_chars gives the fewest digits that read back to the same double. At
    // most that is 17 digits with sign, point and exponent, 24 characters in all, so the array
    // suffices.
    const auto written = std::to_chars(scientific, scientific + sizeof scientific, real, std::chars_format::scientific);
    const std::string_view form(scientific, std::size_t(written.ptr - scientific));
    const auto e = form.find('e');
    std::string_view mantissa = form.substr(0, e);
    char* out = text.data();
    if (mantissa.starts_with('-')) {
        *out++ = '-';
        mantissa.remove_prefix(1);
    }
    char digitText[24];
    std::size_t count = 0;
    for (const char c : mantissa)
        if (c != '.') digitText[count++] = c;
    const std::string_view digits(digitText, count);
    int exponent = 0;
    // from_chars accepts a minus but no plus, so a plus is stepped over: "1e+16" is read from the
    // "16", "1e-05" from the "-05".
    std::from_chars(form.data() + e + (form[e + 1] == '+' ? 2 : 1), form.data() + form.size(), exponent);
    const int point = exponent + 1;  // digits before the decimal point
    const auto append = [&out](std::string_view part) { out = std::copy(part.begin(), part.end(), out); };
    // 1e-4 has exponent -4 and point -3, so it stays positional, while 1e-5 has point -4 and does
    // not. 1e16 has point 17 and takes the exponent form as well.
    if (point <= -4 || point > 16) {
        *out++ = digits[0];
        if (count > 1) {
            *out++ = '.';
            append(digits.substr(1));
        }
        // The exponent has a sign and at least two digits, so 1e-5 becomes "1e-05". The returned
        // length leaves out the terminating null.
        out += std::snprintf(out, 16, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    } else if (point <= 0) {
        append("0.");
        // For 0.001 the digits are "1" and point is -2: "0.", two zeros, then "1".
        out = std::fill_n(out, -point, '0');
        append(digits);
    } else if (std::size_t(point) >= count) {
        append(digits);
        // For 1500 the digits are "15" and point is 4, so two zeros follow and the text is
        // "1500.0". Zero has the digit "0" and point 1, giving "0.0".
        out = std::fill_n(out, std::size_t(point) - count, '0');
        append(".0");
    } else {
        append(digits.substr(0, std::size_t(point)));
        *out++ = '.';
        // For 12.5 the digits are "125" and point is 2: "12", the point, then "5".
        append(digits.substr(std::size_t(point)));
    }
    return {text.data(), std::size_t(out - text.data())};
}

// Division rounding down, where C++ rounds toward zero. -1 / 86400 is 0 with a remainder of unlike
// sign, so the result is -1. Moments before 2001 need this to land on the right day.
std::int64_t floorDivide(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// "YYYY-MM-DDTHH:MM:SSZ" of whole seconds from 2001-01-01 (proleptic Gregorian).
std::string_view dateOf(std::int64_t seconds, ShortText& text) {
    const std::int64_t days = floorDivide(seconds, 86400);
    // Since days were rounded down, this lies in 0 to 86399 for negative input too: second -1 is
    // day -1 at 86399, or 2000-12-31T23:59:59Z.
    const std::int64_t ofDay = seconds - days * 86400;
    // From days since 0000-03-01, in eras of 400 years.
    const std::int64_t shifted = days + daysFrom2001(2001, 1, 1) - daysFrom2001(0, 3, 1);
    // 400 Gregorian years have 146097 days. Rounding down keeps the day within the era
    // non-negative, so the unsigned arithmetic below holds.
    const std::int64_t era = floorDivide(shifted, 146097);
    const auto dayOfEra = unsigned(shifted - era * 146097);
    // Years here begin on 1 March, which puts a leap day last. The corrections take out the leap
    // days before dividing by 365: day 1460 gives 1459 / 365 = 3, and its day of the year is 365,
    // which is 29 February.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // From March on, month lengths repeat in groups of five that total 153 days. Day 365 gives
    // (1825 + 2) / 153 = 11, February, and the next line gives 365 - 337 + 1 = 29.
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // January and February close a year that began the March before, so they belong to the next
    // calendar year.
    const std::int64_t year = std::int64_t(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
    const int size = std::snprintf(text.data(), text.size(), "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                                   static_cast<long long>(year), month, day, static_cast<long long>(ofDay / 3600),
                                   static_cast<long long>(ofDay / 60 % 60), static_cast<long long>(ofDay % 60));
    return {text.data(), std::size_t(size)};
}

// Base64 of `size` bytes into 4 * ceil(size / 3) characters at `out`.
void putBase64(char* out, const std::uint8_t* bytes, std::size_t size) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t at = 0;
    for (; at + 3 <= size; at += 3, out += 4) {
        const std::uint32_t bits = std::uint32_t(bytes[at]) << 16 | std::uint32_t(bytes[at + 1]) << 8 | bytes[at + 2];
        out[0] = alphabet[bits >> 18];
        out[1] = alphabet[(bits >> 12) & 0x3F];
        out[2] = alphabet[(bits >> 6) & 0x3F];
        out[3] = alphabet[bits & 0x3F];
    }
    if (at == size) return;
    const bool two = size - at == 2;
    // One or two bytes are left, and the missing ones count as zero bits. The single byte 0x4D
    // becomes "TQ==". Two bytes give three letters and one "=".
    const std::uint32_t bits = std::uint32_t(bytes[at]) << 16 | (two ? std::uint32_t(bytes[at + 1]) << 8 : 0);
    out[0] = alphabet[bits >> 18];
    out[1] = alphabet[(bits >> 12) & 0x3F];
    out[2] = two ? alphabet[(bits >> 6) & 0x3F] : '=';
    out[3] = '=';
}

// The list in two passes of one walk: the first checks every rule and counts
// the characters, the second writes them into a buffer of that size. Before
// either, what a value sharing its containers expands into is bounded: XML
// writes a shared object out wherever it is referenced.
class XMLWriter {
public:
    explicit XMLWriter(std::string* error) : error_(error) {}

    // Meant for one call per writer: `checked_` stays set afterwards, and a further call would
    // skip the text checks.
    template <class Buffer>
    std::optional<Buffer> write(const Value& value) {
        ValueExtent extent(error_);
        // This must come before the walk, which recurses once per container level and visits a
        // shared container again at each reference.
        if (!extent.measure(value)) return std::nullopt;
        if (extent.values() > PropertyList::maximumObjects)
            return beyondTheBound(extent.values(), "values", PropertyList::maximumObjects);
        if (extent.payloadBytes() > PropertyList::maximumPayloadBytes)
            return beyondTheBound(extent.payloadBytes(), "bytes of texts and data", PropertyList::maximumPayloadBytes);
        XMLOutput counted;
        if (!document(value, counted)) return std::nullopt;
        Buffer buffer;
        buffer.resize(counted.size());
        // The buffer cannot be empty, since the header alone has characters, so its pointer is not
        // null and the output really writes.
        XMLOutput output(reinterpret_cast<char*>(buffer.data()));
        checked_ = true;
        // The result can be ignored because the same walk over the same value has just succeeded.
        document(value, output);
        return buffer;
    }

private:
    // Returning nullopt_t lets `write` hand the failure on whatever its Buffer is.
    std::nullopt_t beyondTheBound(std::uint64_t expanded, std::string_view what, std::uint64_t most) {
        fail(error_, "The property list would expand into " + std::to_string(expanded) + " " + std::string(what) +
                         " written out wherever they are shared, more than the " + std::to_string(most) +
                         " a property list may hold.");
        return std::nullopt;
    }

    bool document(const Value& value, XMLOutput& out) {
        out.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                "<plist version=\"1.0\">\n");
        if (!element(value, 0, out)) return false;
        out.put("</plist>\n");
        return true;
    }

    // The markup's three characters as references, and a carriage return, which
    // a reader would take for a line feed.
    static void escaped(std::string_view text, XMLOutput& out) {
        // Start of the run not yet written. For "a<b", "a" goes out at the "<", then the
        // reference, and "b" after the loop. Going byte by byte suits UTF-8, where these
        // characters do not occur inside a longer sequence.
        std::size_t plain = 0;
        for (std::size_t at = 0; at < text.size(); ++at) {
            std::string_view reference;
            switch (text[at]) {
            case '&': reference = "&amp;"; break;
            case '<': reference = "&lt;"; break;
            case '>': reference = "&gt;"; break;
            case '\r': reference = "&#13;"; break;
            default: continue;
            }
            out.put(text.substr(plain, at - plain));
            out.put(reference);
            plain = at + 1;
        }
        out.put(text.substr(plain));
    }

    // The content goes out unescaped, so it must hold no markup; the callers pass only numbers and
    // dates.
    static void simple(std::size_t level, std::string_view name, std::string_view content, XMLOutput& out) {
        out.repeat(level, '\t');
        out.put("<");
        out.put(name);
        out.put(">");
        out.put(content);
        out.put("</");
        out.put(name);
        out.put(">\n");
    }

    // `level`: the containers around the value. Nesting and keys were checked
    // with the value's extent.
    bool element(const Value& value, std::size_t level, XMLOutput& out) {
        ShortText text;
        switch (value.kind()) {
        case Value::Kind::Dictionary: {
            const auto& entries = *value.dictionary();
            out.repeat(level, '\t');
            if (entries.empty()) {
                out.put("<dict/>\n");
                return true;
            }
            out.put("<dict>\n");
            for (const auto& [key, entry] : entries) {
                // Keys and strings are checked in the counting pass alone, before their characters
                // are counted.
                if (!checked_ && !checkText(key, PropertyList::Format::XML, error_)) return false;
                out.repeat(level + 1, '\t');
                out.put("<key>");
                escaped(key, out);
                out.put("</key>\n");
                // The value stands on the same level as its key, one deeper than the dictionary. A
                // failure below passes straight up and abandons the walk.
                if (!element(entry, level + 1, out)) return false;
            }
            out.repeat(level, '\t');
            out.put("</dict>\n");
            return true;
        }
        case Value::Kind::Array: {
            const auto& elements = *value.array();
            out.repeat(level, '\t');
            if (elements.empty()) {
                out.put("<array/>\n");
                return true;
            }
            out.put("<array>\n");
            for (const auto& item : elements)
                if (!element(item, level + 1, out)) return false;
            out.repeat(level, '\t');
            out.put("</array>\n");
            return true;
        }
        case Value::Kind::String:
            if (!checked_ && !checkText(*value.string(), PropertyList::Format::XML, error_)) return false;
            out.repeat(level, '\t');
            out.put("<string>");
            escaped(*value.string(), out);
            out.put("</string>\n");
            return true;
        case Value::Kind::Integer: {
            const auto small = value.integer();
            // An integer with no signed reading is written from its unsigned one.
            const auto end = small ? std::to_chars(text.data(), text.data() + text.size(), *small).ptr
                                   : std::to_chars(text.data(), text.data() + text.size(), *value.unsignedInteger()).ptr;
            simple(level, "integer", std::string_view(text.data(), std::size_t(end - text.data())), out);
            return true;
        }
        case Value::Kind::Real: simple(level, "real", reprOf(*value.real(), text), out); return true;
        case Value::Kind::Boolean:
            out.repeat(level, '\t');
            out.put(*value.boolean() ? "<true/>\n" : "<false/>\n");
            return true;
        case Value::Kind::Data: data(*value.data(), level, out); return true;
        case Value::Kind::Date: {
            // The second plistlib writes: its microsecond's, cut off.
            const auto microseconds = storedMicroseconds(*value.date(), error_);
            if (!microseconds) return false;
            // Rounding down matters before 2001: microsecond -1 belongs to second -1, 23:59:59 of
            // the day before, where plain division would give midnight.
            simple(level, "date", dateOf(floorDivide(*microseconds, 1'000'000), text), out);
            return true;
        }
        }
        return fail(error_, "The value has an unknown kind.");
    }

    // Base64 in lines as long as plistlib makes them at this depth, each line
    // indented as the element.
    static void data(const Value::Bytes& bytes, std::size_t level, XMLOutput& out) {
        out.repeat(level, '\t');
        out.put("<data>\n");
        // The test comes first because the unsigned subtraction would wrap at depth. Level 0 gives
        // 76 characters, level 7 gives 20, and from level 8 on it stays at 16.
        const std::size_t lineLength = level * 8 + 16 > 76 ? 16 : 76 - level * 8;
        // Four characters carry three bytes, so 76 characters take 57. Being a multiple of three,
        // this leaves padding to the last line only.
        const std::size_t bytesPerLine = lineLength / 4 * 3;
        for (std::size_t at = 0; at < bytes.size(); at += bytesPerLine) {
            const std::size_t line = std::min(bytesPerLine, bytes.size() - at);
            out.repeat(level, '\t');
            // While counting, `take` adds the length and returns null, so nothing is encoded. The
            // length rounds up to whole groups: 57 bytes make 76 characters, one byte makes 4.
            if (char* room = out.take(4 * ((line + 2) / 3))) putBase64(room, bytes.data() + at, line);
            out.put("\n");
        }
        out.repeat(level, '\t');
        out.put("</data>\n");
    }

    std::string* error_;
    // False during the counting pass, then set for the writing pass so that no text is checked
    // twice.
    bool checked_ = false;  // the texts, by the counting pass
};

template <class Buffer>
std::optional<Buffer> xmlList(const Value& value, std::string* error) {
    // Running out of memory, as when the buffer is sized, ends like any other failure: an error
    // and an empty result.
    try {
        return XMLWriter(error).write<Buffer>(value);
    } catch (const std::bad_alloc&) {
        outOfMemory(error, "written");
        return std::nullopt;
    }
}

} // namespace
} // namespace property_list

std::optional<std::string> XMLPropertyListWriter::write(const Value& value, std::string* error) {
    return property_list::xmlList<std::string>(value, error);
}

// The same walk writes straight into the vector, so the bytes equal the characters `write` gives
// and no string is made in between.
std::optional<std::vector<std::uint8_t>> XMLPropertyListWriter::bytes(const Value& value, std::string* error) {
    return property_list::xmlList<std::vector<std::uint8_t>>(value, error);
}

} // namespace platform

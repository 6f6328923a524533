#include "platform/foundation/XMLPropertyListWriter.h"

#include "platform/foundation/PropertyListRules.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <new>

namespace platform {

namespace property_list {
namespace {

// A real as Python's repr writes it: the shortest digits that read back, in
// positional notation from 1e-4 up to 1e16 (with ".0" when whole), otherwise as
// d.ddde+XX.
void appendRepr(std::string& out, double real) {
    if (std::isnan(real)) {
        out += "nan";
        return;
    }
    if (std::isinf(real)) {
        out += real > 0 ? "inf" : "-inf";
        return;
    }
    char scientific[32];
    const auto written = std::to_chars(scientific, scientific + sizeof scientific, real, std::chars_format::scientific);
    const std::string_view text(scientific, std::size_t(written.ptr - scientific));
    const auto e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    if (mantissa.starts_with('-')) {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits(mantissa.substr(0, 1));
    if (mantissa.size() > 2) digits += mantissa.substr(2);
    int exponent = 0;
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    const int point = exponent + 1;  // digits before the decimal point
    const int count = int(digits.size());
    if (point <= -4 || point > 16) {
        out += digits[0];
        if (count > 1) out.append(".").append(digits, 1);
        char power[16];
        std::snprintf(power, sizeof power, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += power;
    } else if (point <= 0) {
        out.append("0.").append(std::size_t(-point), '0').append(digits);
    } else if (point >= count) {
        out.append(digits).append(std::size_t(point - count), '0').append(".0");
    } else {
        out.append(digits, 0, std::size_t(point)).append(".").append(digits, std::size_t(point));
    }
}

// The microseconds from 2001-01-01 that plistlib makes of a binary list's
// seconds (a timedelta of them): the whole seconds exactly, the fraction's
// microseconds in floating point, the rest rounded half to even.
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

std::int64_t floorDivide(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// "YYYY-MM-DDTHH:MM:SSZ" of whole seconds from 2001-01-01 (proleptic Gregorian).
void appendDate(std::string& out, std::int64_t seconds) {
    const std::int64_t days = floorDivide(seconds, 86400);
    const std::int64_t ofDay = seconds - days * 86400;
    // From days since 0000-03-01, in eras of 400 years.
    const std::int64_t shifted = days + daysFrom2001(2001, 1, 1) - daysFrom2001(0, 3, 1);
    const std::int64_t era = floorDivide(shifted, 146097);
    const auto dayOfEra = unsigned(shifted - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const std::int64_t year = std::int64_t(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(year), month, day,
                  static_cast<long long>(ofDay / 3600), static_cast<long long>(ofDay / 60 % 60),
                  static_cast<long long>(ofDay % 60));
    out += text;
}

void appendBase64Line(std::string& out, const std::uint8_t* bytes, std::size_t size) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t at = 0; at < size; at += 3) {
        const std::size_t left = size - at;
        const std::uint32_t bits = std::uint32_t(bytes[at]) << 16 | (left > 1 ? std::uint32_t(bytes[at + 1]) << 8 : 0) |
                                   (left > 2 ? bytes[at + 2] : 0);
        out += alphabet[bits >> 18];
        out += alphabet[(bits >> 12) & 0x3F];
        out += left > 1 ? alphabet[(bits >> 6) & 0x3F] : '=';
        out += left > 2 ? alphabet[bits & 0x3F] : '=';
    }
}

class XMLWriter {
public:
    explicit XMLWriter(std::string* error) : error_(error) {}

    std::optional<std::string> write(const Value& value) {
        out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n";
        if (!element(value, 0, "")) return std::nullopt;
        out_ += "</plist>\n";
        return std::move(out_);
    }

private:
    void indent(std::size_t level) { out_.append(level, '\t'); }

    // The markup's three characters as references, and a carriage return, which
    // a reader would take for a line feed.
    void appendEscaped(std::string_view text) {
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
            out_.append(text, plain, at - plain).append(reference);
            plain = at + 1;
        }
        out_.append(text, plain);
    }

    void simple(std::size_t level, std::string_view name, std::string_view content) {
        indent(level);
        out_.append("<").append(name).append(">").append(content).append("</").append(name).append(">\n");
    }

    // `level`: the containers around the value; `name`: the key it is the value
    // of, or its array's.
    bool element(const Value& value, std::size_t level, std::string_view name) {
        if ((value.isDictionary() || value.isArray()) && level >= PropertyList::maximumDepth)
            return nestedTooDeep(error_, name);
        switch (value.kind()) {
        case Value::Kind::Dictionary: {
            const auto& entries = *value.dictionary();
            if (entries.size() > PropertyList::maximumKeys) return tooManyKeys(error_, name);
            indent(level);
            if (entries.empty()) {
                out_ += "<dict/>\n";
                return true;
            }
            out_ += "<dict>\n";
            for (const auto& [key, entry] : entries) {
                if (!checkText(key, PropertyList::Format::XML, error_)) return false;
                indent(level + 1);
                out_ += "<key>";
                appendEscaped(key);
                out_ += "</key>\n";
                if (!element(entry, level + 1, key)) return false;
            }
            indent(level);
            out_ += "</dict>\n";
            return true;
        }
        case Value::Kind::Array: {
            const auto& elements = *value.array();
            indent(level);
            if (elements.empty()) {
                out_ += "<array/>\n";
                return true;
            }
            out_ += "<array>\n";
            for (const auto& item : elements)
                if (!element(item, level + 1, name)) return false;
            indent(level);
            out_ += "</array>\n";
            return true;
        }
        case Value::Kind::String:
            if (!checkText(*value.string(), PropertyList::Format::XML, error_)) return false;
            indent(level);
            out_ += "<string>";
            appendEscaped(*value.string());
            out_ += "</string>\n";
            return true;
        case Value::Kind::Integer: {
            const auto small = value.integer();
            simple(level, "integer", small ? std::to_string(*small) : std::to_string(*value.unsignedInteger()));
            return true;
        }
        case Value::Kind::Real: {
            indent(level);
            out_ += "<real>";
            appendRepr(out_, *value.real());
            out_ += "</real>\n";
            return true;
        }
        case Value::Kind::Boolean:
            indent(level);
            out_ += *value.boolean() ? "<true/>\n" : "<false/>\n";
            return true;
        case Value::Kind::Data: return data(*value.data(), level);
        case Value::Kind::Date: {
            const double seconds = value.date()->secondsSinceReferenceDate;
            if (!std::isfinite(seconds) || !isDateInRange(seconds))
                return fail(error_, "A date in the property list lies outside the years 1 to 9999, which a list stores.");
            const std::int64_t whole = floorDivide(plistlibMicroseconds(seconds), 1'000'000);
            if (double(whole) > latestDate)
                return fail(error_, "A date in the property list lies outside the years 1 to 9999, which a list stores.");
            indent(level);
            out_ += "<date>";
            appendDate(out_, whole);
            out_ += "</date>\n";
            return true;
        }
        }
        return fail(error_, "The value has an unknown kind.");
    }

    // Base64 in lines as long as plistlib makes them at this depth, each line
    // indented as the element.
    bool data(const Value::Bytes& bytes, std::size_t level) {
        indent(level);
        out_ += "<data>\n";
        const std::size_t lineLength = level * 8 + 16 > 76 ? 16 : 76 - level * 8;
        const std::size_t bytesPerLine = lineLength / 4 * 3;
        for (std::size_t at = 0; at < bytes.size(); at += bytesPerLine) {
            indent(level);
            appendBase64Line(out_, bytes.data() + at, std::min(bytesPerLine, bytes.size() - at));
            out_ += '\n';
        }
        indent(level);
        out_ += "</data>\n";
        return true;
    }

    std::string* error_;
    std::string out_;
};

} // namespace
} // namespace property_list

std::optional<std::string> XMLPropertyListWriter::write(const Value& value, std::string* error) {
    try {
        return property_list::XMLWriter(error).write(value);
    } catch (const std::bad_alloc&) {
        property_list::outOfMemory(error, "written");
        return std::nullopt;
    }
}

} // namespace platform

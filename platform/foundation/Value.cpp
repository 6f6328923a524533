/*
 * Implements the parts of a property-list value that need more than a line: typed access,
 * dictionary lookup and editing, and rendering as text. Typed accessors look at the variant in
 * storage_ and give nothing for another kind, leaving conversions to their callers; number() alone
 * merges integers and reals. Dictionary edits check through the const lookup before they ask for
 * mutable entries, so a call that changes nothing does not copy shared contents. For text,
 * description() starts describe(), which recurses through containers and appends to a single
 * string.
 */
#include "platform/foundation/Value.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace platform {

Date Date::now() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return fromUnixTime(std::chrono::duration<double>(sinceEpoch).count());
}

std::string Date::description() const {
    // Rounds down rather than toward zero, so times before 1970 fall in the right second: -0.5
    // becomes -1, which prints as 23:59:59 of 1969-12-31.
    const double unix = std::floor(unixTime());
    // Must come before the cast, since converting a non-finite or far too large double to time_t
    // is undefined.
    if (!std::isfinite(unix) || std::fabs(unix) > 1e15) return "(invalid date)";
    const auto seconds = static_cast<std::time_t>(unix);
    std::tm parts{};
    if (gmtime_r(&seconds, &parts) == nullptr) return "(invalid date)";
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d +0000",
                  static_cast<long long>(parts.tm_year) + 1900, parts.tm_mon + 1, parts.tm_mday,
                  parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// Gives nothing for an integer held in the unsigned form, so a caller must also try
// unsignedInteger() to cover every integer.
std::optional<std::int64_t> Value::integer() const {
    if (const auto* value = std::get_if<std::int64_t>(&storage_)) return *value;
    return std::nullopt;
}

std::optional<std::uint64_t> Value::unsignedInteger() const {
    if (const auto* value = std::get_if<std::uint64_t>(&storage_)) return *value;
    if (const auto* value = std::get_if<std::int64_t>(&storage_); value && *value >= 0) {
        return static_cast<std::uint64_t>(*value);
    }
    return std::nullopt;
}

std::optional<double> Value::real() const {
    if (const auto* value = std::get_if<double>(&storage_)) return *value;
    return std::nullopt;
}

// Booleans are not numbers here. Integers beyond 2^53 may lose their last digits in the
// conversion.
std::optional<double> Value::number() const {
    if (const auto* value = std::get_if<double>(&storage_)) return *value;
    if (const auto* value = std::get_if<std::int64_t>(&storage_)) return static_cast<double>(*value);
    if (const auto* value = std::get_if<std::uint64_t>(&storage_)) return static_cast<double>(*value);
    return std::nullopt;
}

std::optional<bool> Value::boolean() const {
    if (const auto* value = std::get_if<bool>(&storage_)) return *value;
    return std::nullopt;
}

std::optional<Date> Value::date() const {
    if (const auto* value = std::get_if<platform::Date>(&storage_)) return *value;
    return std::nullopt;
}

// Null means either that this is no dictionary or that the key is missing.
const Value* Value::find(std::string_view key) const {
    const auto* entries = dictionary();
    if (entries == nullptr) return nullptr;
    const auto found = entries->find(key);
    return found == entries->end() ? nullptr : &found->second;
}

Value* Value::find(std::string_view key) {
    // Looked up first, so that a missing key copies nothing shared.
    if (static_cast<const Value*>(this)->find(key) == nullptr) return nullptr;
    auto* entries = dictionary();
    // Looked up again, because the entry found above may belong to shared contents that the
    // mutable dictionary() has just replaced with a copy.
    return &entries->find(key)->second;
}

// Replaces the value of a key that exists; false means that this is no dictionary and nothing was
// stored.
bool Value::set(std::string key, Value value) {
    auto* entries = dictionary();
    if (entries == nullptr) return false;
    entries->insert_or_assign(std::move(key), std::move(value));
    return true;
}

bool Value::remove(std::string_view key) {
    // Also guarantees that the entries exist and hold the key, so erase() below is never given
    // end().
    if (static_cast<const Value*>(this)->find(key) == nullptr) return false;
    auto* entries = dictionary();
    entries->erase(entries->find(key));
    return true;
}

const void* Value::sharedIdentity() const {
    return std::visit(
        [](const auto& held) -> const void* {
            // Decided at compile time for each type the variant can hold: those without a
            // sharedIdentity() of their own give null.
            if constexpr (requires { held.sharedIdentity(); }) {
                return held.sharedIdentity();
            } else {
                return nullptr;
            }
        },
        storage_);
}

// Counts direct entries only; texts and data give 0, like an empty container.
std::size_t Value::count() const {
    if (const auto* entries = dictionary()) return entries->size();
    if (const auto* elements = array()) return elements->size();
    return 0;
}

// A scalar or an empty container has depth 1, and a container is one deeper than its deepest
// child: a dictionary holding an array of numbers gives 3. The recursion goes as deep as the
// nesting.
std::size_t Value::depth() const {
    std::size_t deepest = 0;
    if (const auto* entries = dictionary()) {
        for (const auto& entry : *entries) deepest = std::max(deepest, entry.second.depth());
    } else if (const auto* elements = array()) {
        for (const auto& element : *elements) deepest = std::max(deepest, element.depth());
    }
    return deepest + 1;
}

std::string_view Value::kindName(Kind kind) {
    switch (kind) {
    case Kind::Dictionary: return "dictionary";
    case Kind::Array: return "array";
    case Kind::String: return "string";
    case Kind::Integer: return "integer";
    case Kind::Real: return "real";
    case Kind::Boolean: return "boolean";
    case Kind::Data: return "data";
    case Kind::Date: return "date";
    }
    return "unknown";
}

// Variants compare the held type first, so the integer 1 and the real 1.0 are unequal. A real NaN
// is not equal even to itself.
bool operator==(const Value& a, const Value& b) { return a.storage_ == b.storage_; }

namespace {

// Texts made only of these characters need no quotes in the old-style notation.
bool needsQuotes(std::string_view text) {
    // Without quotes an empty text would leave nothing to see after the equals sign.
    if (text.empty()) return true;
    // Taken as unsigned so that the bytes of non-ASCII characters compare as 0x80 and above, and
    // count as plain.
    for (const unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '.' || c == '$' || c == ':' || c == '/' || c == '-' || c >= 0x80;
        if (!plain) return true;
    }
    return false;
}

// Quotes, backslashes, newlines and tabs are escaped inside quotes; other characters pass
// unchanged.
void appendText(std::string& out, std::string_view text) {
    if (!needsQuotes(text)) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    out += '"';
}

void appendIndent(std::string& out, int indent) { out.append(static_cast<std::size_t>(indent) * 4, ' '); }

std::string realText(double real) {
    if (std::isnan(real)) return "nan";
    if (std::isinf(real)) return real > 0 ? "inf" : "-inf";
    char text[32];
    // Seventeen significant digits are enough to restore any double, so this is the fallback when
    // no shorter form does.
    std::snprintf(text, sizeof text, "%.17g", real);
    // Use the shortest text that reads back to the same double.
    for (int precision = 1; precision < 17; ++precision) {
        char shorter[32];
        // Digits are added until the text reads back exactly: 0.25 gives 0.2 with one digit, which
        // differs, then 0.25 with two. A round number can end up in exponent form, as 100.0 does
        // with 1e+02.
        std::snprintf(shorter, sizeof shorter, "%.*g", precision, real);
        if (std::strtod(shorter, nullptr) == real) return shorter;
    }
    return text;
}

} // namespace

// The caller has already indented the first line, so only the following lines are indented here:
// children one step deeper, the closing bracket at this value's own level.
void Value::describe(std::string& out, int indent) const {
    switch (kind()) {
    case Kind::Dictionary: {
        const auto& entries = *dictionary();
        if (entries.empty()) {
            out += "{\n";
            appendIndent(out, indent);
            out += "}";
            return;
        }
        out += "{\n";
        for (const auto& [key, value] : entries) {
            appendIndent(out, indent + 1);
            appendText(out, key);
            out += " = ";
            value.describe(out, indent + 1);
            out += ";\n";
        }
        appendIndent(out, indent);
        out += "}";
        return;
    }
    case Kind::Array: {
        const auto& elements = *array();
        out += "(";
        if (elements.empty()) {
            out += ")";
            return;
        }
        out += "\n";
        for (std::size_t index = 0; index < elements.size(); ++index) {
            appendIndent(out, indent + 1);
            elements[index].describe(out, indent + 1);
            // Commas stand between elements only, whereas each dictionary entry ends with a
            // semicolon.
            out += index + 1 < elements.size() ? ",\n" : "\n";
        }
        appendIndent(out, indent);
        out += ")";
        return;
    }
    case Kind::String: appendText(out, *string()); return;
    case Kind::Integer: {
        const auto small = integer();
        // When integer() gives nothing, the value is held in the unsigned form, so dereferencing
        // the second accessor is valid.
        out += small ? std::to_string(*small) : std::to_string(*unsignedInteger());
        return;
    }
    case Kind::Real: out += realText(*real()); return;
    case Kind::Boolean: out += *boolean() ? "1" : "0"; return;
    case Kind::Data: {
        static constexpr char digits[] = "0123456789abcdef";
        const auto& bytes = *data();
        out += "{length = " + std::to_string(bytes.size()) + ", bytes = 0x";
        // Long data shows its first and last bytes only, as the platform does.
        const std::size_t shown = bytes.size() <= 24 ? bytes.size() : 8;
        for (std::size_t index = 0; index < shown; ++index) {
            // A space separates groups of four bytes, without one before the first.
            if (index > 0 && index % 4 == 0) out += ' ';
            out += digits[bytes[index] >> 4];
            out += digits[bytes[index] & 0x0f];
        }
        if (shown < bytes.size()) {
            out += " ... ";
            for (std::size_t index = bytes.size() - 8; index < bytes.size(); ++index) {
                // Groups follow the position in the whole data: of 30 bytes the last 8 start at 22
                // and break at 24 and 28. The second test avoids a double space after the dots
                // when the tail itself starts on a multiple of four, as with 32 bytes.
                if (index % 4 == 0 && index != bytes.size() - 8) out += ' ';
                out += digits[bytes[index] >> 4];
                out += digits[bytes[index] & 0x0f];
            }
        }
        out += "}";
        return;
    }
    case Kind::Date: out += date()->description(); return;
    }
}

std::string Value::description() const {
    std::string out;
    describe(out, 0);
    return out;
}

} // namespace platform

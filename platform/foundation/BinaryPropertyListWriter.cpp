#include "platform/foundation/BinaryPropertyListWriter.h"

#include "platform/foundation/PropertyListRules.h"
#include "platform/foundation/UTF8.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

namespace platform {

namespace property_list {
namespace {

void appendBigEndian(std::string& out, std::uint64_t value, std::size_t size) {
    for (std::size_t shift = 8 * size; shift > 0; shift -= 8) out += char(value >> (shift - 8));
}

// The fewest bytes of 1, 2, 4 and 8 that hold `value`.
std::size_t sizeFor(std::uint64_t value) {
    return value < (1u << 8) ? 1 : value < (1u << 16) ? 2 : value < (std::uint64_t(1) << 32) ? 4 : 8;
}

// A marker with its count: in its low four bits, or after it as an integer.
void appendMarker(std::string& out, unsigned type, std::uint64_t count) {
    if (count < 15) {
        out += char(type << 4 | count);
        return;
    }
    out += char(type << 4 | 0xF);
    const std::size_t size = sizeFor(count);
    out += char(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3));
    appendBigEndian(out, count, size);
}

void appendDouble(std::string& out, char marker, double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    out += marker;
    appendBigEndian(out, bits, 8);
}

// The objects of a list as plistlib lays them out: numbered as a walk from the
// root meets them (a container before what it holds, a dictionary's keys before
// its values), each equal scalar written once (equal by its written bytes, so
// -0.0 is no 0.0), then the objects, the offset table and the trailer.
class BinaryWriter {
public:
    explicit BinaryWriter(std::string* error) : error_(error) {}

    std::optional<std::vector<std::uint8_t>> write(const Value& value) {
        if (!flatten(value, 0, "")) return std::nullopt;
        const std::size_t referenceSize = sizeFor(objects_.size());
        std::string out = "bplist00";
        std::vector<std::uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const Object& object : objects_) {
            offsets.push_back(out.size());
            out += object.bytes;
            for (const std::uint64_t reference : object.references) appendBigEndian(out, reference, referenceSize);
        }
        const std::uint64_t table = out.size();
        const std::size_t offsetSize = sizeFor(offsets.back());
        for (const std::uint64_t offset : offsets) appendBigEndian(out, offset, offsetSize);
        out.append(6, '\0');
        out += char(offsetSize);
        out += char(referenceSize);
        appendBigEndian(out, objects_.size(), 8);
        appendBigEndian(out, 0, 8);  // the root
        appendBigEndian(out, table, 8);
        return std::vector<std::uint8_t>(out.begin(), out.end());
    }

private:
    struct Object {
        std::string bytes;  // of a container: its marker, the references follow
        std::vector<std::uint64_t> references;
    };

    // A scalar's object, shared with an equal one written before.
    std::uint64_t scalar(std::string bytes) {
        const auto [found, added] = scalars_.try_emplace(bytes, objects_.size());
        if (added) objects_.push_back(Object{std::move(bytes), {}});
        return found->second;
    }

    // The number of the value's object, or nothing with the reason given.
    // `level`: the containers around it; `name`: the key it is the value of, or its array's.
    std::optional<std::uint64_t> flatten(const Value& value, std::size_t level, std::string_view name) {
        if ((value.isDictionary() || value.isArray()) && level >= PropertyList::maximumDepth) {
            nestedTooDeep(error_, name);
            return std::nullopt;
        }
        std::string bytes;
        switch (value.kind()) {
        case Value::Kind::Dictionary: {
            const auto& entries = *value.dictionary();
            if (entries.size() > PropertyList::maximumKeys) {
                tooManyKeys(error_, name);
                return std::nullopt;
            }
            const std::uint64_t number = objects_.size();
            objects_.emplace_back();
            appendMarker(objects_[number].bytes, 0xD, entries.size());
            std::vector<std::uint64_t> references;
            references.reserve(2 * entries.size());
            for (const auto& entry : entries) {
                if (!checkText(entry.first, PropertyList::Format::Binary, error_)) return std::nullopt;
                references.push_back(scalar(text(entry.first)));
            }
            for (const auto& [key, entry] : entries) {
                const auto reference = flatten(entry, level + 1, key);
                if (!reference) return std::nullopt;
                references.push_back(*reference);
            }
            objects_[number].references = std::move(references);
            return number;
        }
        case Value::Kind::Array: {
            const auto& elements = *value.array();
            const std::uint64_t number = objects_.size();
            objects_.emplace_back();
            appendMarker(objects_[number].bytes, 0xA, elements.size());
            std::vector<std::uint64_t> references;
            references.reserve(elements.size());
            for (const auto& element : elements) {
                const auto reference = flatten(element, level + 1, name);
                if (!reference) return std::nullopt;
                references.push_back(*reference);
            }
            objects_[number].references = std::move(references);
            return number;
        }
        case Value::Kind::String:
            if (!checkText(*value.string(), PropertyList::Format::Binary, error_)) return std::nullopt;
            return scalar(text(*value.string()));
        case Value::Kind::Integer:
            if (const auto small = value.integer(); small && *small < 0) {
                bytes += '\x13';
                appendBigEndian(bytes, std::uint64_t(*small), 8);
            } else if (const std::uint64_t whole = *value.unsignedInteger(); whole >> 63 != 0) {
                // Beyond the signed range: 16 bytes, as other writers store it.
                bytes += '\x14';
                appendBigEndian(bytes, 0, 8);
                appendBigEndian(bytes, whole, 8);
            } else {
                const std::size_t size = sizeFor(whole);
                bytes += char(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3));
                appendBigEndian(bytes, whole, size);
            }
            return scalar(std::move(bytes));
        case Value::Kind::Real: appendDouble(bytes, '\x23', *value.real()); return scalar(std::move(bytes));
        case Value::Kind::Boolean: return scalar(*value.boolean() ? "\x09" : "\x08");
        case Value::Kind::Data: {
            const auto& data = *value.data();
            appendMarker(bytes, 0x4, data.size());
            bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
            return scalar(std::move(bytes));
        }
        case Value::Kind::Date: {
            const double seconds = value.date()->secondsSinceReferenceDate;
            if (!std::isfinite(seconds) || !isDateInRange(seconds)) {
                fail(error_, "A date in the property list lies outside the years 1 to 9999, which a list stores.");
                return std::nullopt;
            }
            // To the nearest microsecond, as other readers take it: a fraction that
            // rounds to a whole second is the next second.
            // Divided whole, as plistlib divides a time's microseconds.
            const double whole = std::floor(seconds);
            const auto microseconds = std::int64_t(whole) * 1'000'000 + std::llround((seconds - whole) * 1e6);
            appendDouble(bytes, '\x33', double(microseconds) / 1e6);
            return scalar(std::move(bytes));
        }
        }
        fail(error_, "The value has an unknown kind.");
        return std::nullopt;
    }

    // ASCII where it is, else UTF-16 (the UTF-8 has been checked).
    static std::string text(const std::string& utf8) {
        std::string bytes;
        if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; })) {
            appendMarker(bytes, 0x5, utf8.size());
            return bytes + utf8;
        }
        std::string units;
        for (std::string_view rest = utf8; !rest.empty();) {
            const auto [character, length] = *firstCodePoint(rest);
            rest.remove_prefix(length);
            std::uint32_t code = character;
            if (code >= 0x10000) {
                code -= 0x10000;
                appendBigEndian(units, 0xD800 + (code >> 10), 2);
                code = 0xDC00 + (code & 0x3FF);
            }
            appendBigEndian(units, code, 2);
        }
        appendMarker(bytes, 0x6, units.size() / 2);
        return bytes + units;
    }

    std::string* error_;
    std::vector<Object> objects_;
    std::unordered_map<std::string, std::uint64_t> scalars_;
};

} // namespace
} // namespace property_list

std::optional<std::vector<std::uint8_t>> BinaryPropertyListWriter::write(const Value& value, std::string* error) {
    try {
        return property_list::BinaryWriter(error).write(value);
    } catch (const std::bad_alloc&) {
        property_list::outOfMemory(error, "written");
        return std::nullopt;
    }
}

} // namespace platform

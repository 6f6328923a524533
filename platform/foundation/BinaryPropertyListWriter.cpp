#include "platform/foundation/BinaryPropertyListWriter.h"

#include "platform/foundation/PropertyListRules.h"
#include "platform/foundation/PropertyListWriting.h"
#include "platform/foundation/UTF8.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

// gcc says the address sanitizer is on through a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define KOV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOV_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(KOV_ADDRESS_SANITIZER)
#include <sanitizer/common_interface_defs.h>
#endif

namespace platform {

namespace property_list {
namespace {

std::uint8_t* putBigEndian(std::uint8_t* at, std::uint64_t value, std::size_t size) {
    for (std::size_t index = size; index > 0; --index, value >>= 8) at[index - 1] = std::uint8_t(value);
    return at + size;
}

// The fewest bytes of 1, 2, 4 and 8 that hold `value`.
std::size_t sizeFor(std::uint64_t value) {
    return value < (1u << 8) ? 1 : value < (1u << 16) ? 2 : value < (std::uint64_t(1) << 32) ? 4 : 8;
}

std::uint8_t sizeCode(std::size_t size) { return size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3; }

// An object's leading bytes: the whole of a number, Boolean or date; the marker
// and count of a text, data or container.
struct Head {
    std::array<std::uint8_t, 17> bytes{};
    std::uint8_t size = 0;

    void put(std::uint8_t byte) { bytes[size++] = byte; }
    void put(std::uint64_t value, std::size_t width) { size = std::uint8_t(putBigEndian(&bytes[size], value, width) - bytes.data()); }
    std::string_view view() const { return {reinterpret_cast<const char*>(bytes.data()), size}; }

    // A marker with its count: in its low four bits, or after it as an integer.
    static Head marker(std::uint8_t type, std::uint64_t count) {
        Head head;
        if (count < 15) {
            head.put(std::uint8_t(type << 4 | count));
        } else {
            head.put(std::uint8_t(type << 4 | 0xF));
            const std::size_t size = sizeFor(count);
            head.put(std::uint8_t(0x10 | sizeCode(size)));
            head.put(count, size);
        }
        return head;
    }
};

// Texts or data by their content, viewed in the value. A long content is
// hashed only once another of its length is met: one alone in its length is
// found by its length, and costs no pass over it.
class ContentIndex {
public:
    std::optional<std::uint64_t> find(std::string_view content) const {
        if (content.size() > longestHashedAtOnce) {
            const auto alone = byLength_.find(content.size());
            if (alone == byLength_.end()) return std::nullopt;
            if (!alone->second.many) {
                if (alone->second.content != content) return std::nullopt;
                return alone->second.number;
            }
        }
        if (const auto found = byContent_.find(content); found != byContent_.end()) return found->second;
        return std::nullopt;
    }
    // A content find() found nowhere.
    std::uint64_t add(std::string_view content, std::uint64_t number) {
        if (content.size() > longestHashedAtOnce) {
            const auto [alone, added] = byLength_.try_emplace(content.size(), Alone{content, number, false});
            if (added) return number;
            if (!alone->second.many) byContent_.emplace(alone->second.content, alone->second.number);
            alone->second.many = true;
        }
        byContent_.emplace(content, number);
        return number;
    }

private:
    static constexpr std::size_t longestHashedAtOnce = 256;
    struct Alone {
        std::string_view content;
        std::uint64_t number;
        bool many;  // another of its length was met: all of that length are in byContent_
    };
    std::unordered_map<std::string_view, std::uint64_t> byContent_;
    std::unordered_map<std::size_t, Alone> byLength_;
};

// A list's bytes as they are written: the buffer holds the whole list from the
// start, and grows a piece at a time just ahead of what is written, so that
// each piece is zeroed where the cache holds it (a list's size of zeroes written
// first would cost a pass over memory of its own). Under the address sanitizer
// what lies past the room last asked for is unaddressable, though the buffer
// holds it: a write past what was asked for is reported where it is made.
class ListOutput {
public:
    static constexpr std::size_t piece = std::size_t(64) << 10;

    explicit ListOutput(std::size_t size) : bytes_(listBuffer(size)), size_(size), asked_(bytes_.capacity()) {
        ask(0);
    }
    ~ListOutput() { ask(bytes_.capacity()); }
    ListOutput(const ListOutput&) = delete;
    ListOutput& operator=(const ListOutput&) = delete;

    // Where the next `count` bytes go, and room for them (at most to the list's end).
    std::uint8_t* room(std::size_t count) {
        const std::size_t end = std::min(size_, written_ + count);
        if (end > bytes_.size()) {
            const std::size_t grown = std::min(size_, std::max(end, bytes_.size() + piece));
            ask(grown);
            bytes_.resize(grown);
        }
        ask(end);
        return bytes_.data() + written_;
    }
    void wrote(std::size_t count) { written_ += count; }
    std::vector<std::uint8_t> take() {
        ask(bytes_.capacity());
        return std::move(bytes_);
    }

private:
    // The buffer addressable up to `end`, where the address sanitizer sees it.
    void ask(std::size_t end) {
#if defined(KOV_ADDRESS_SANITIZER)
        if (const std::uint8_t* begin = bytes_.data()) {
            __sanitizer_annotate_contiguous_container(begin, begin + bytes_.capacity(), begin + asked_, begin + end);
        }
#endif
        asked_ = end;
    }

    std::vector<std::uint8_t> bytes_;
    std::size_t size_;
    std::size_t written_ = 0;
    std::size_t asked_;  // the end of what the sanitizer lets be written
};

// The objects of a list as plistlib lays them out: numbered as a walk from the
// root meets them (a container before what it holds, a dictionary's keys before
// its values), each container, text and data a value shares written once, each
// equal scalar written once (equal by its written bytes, so -0.0 is no 0.0; a
// NaN, equal to nothing, is written wherever it stands),
// then the objects, the offset table and the trailer, in one buffer of the
// list's size. The texts and data are written from the value, never copied first.
class BinaryWriter {
public:
    BinaryWriter(std::string* error, BinaryPropertyListWriter::UTF16Conversion convert)
        : error_(error), convert_(convert) {}

    std::optional<std::vector<std::uint8_t>> write(const Value& value) {
        if (ValueExtent extent(error_); !extent.measure(value) || !extent.withinWhatAListMayHold(error_))
            return std::nullopt;
        if (!flatten(value)) return std::nullopt;
        const std::size_t referenceSize = sizeFor(objects_.size());
        std::uint64_t tableOffset = 8;
        for (const Object& object : objects_) tableOffset += object.size(referenceSize);
        const std::size_t offsetSize = sizeFor(tableOffset);
        ListOutput out(tableOffset + objects_.size() * offsetSize + 32);
        std::memcpy(out.room(8), "bplist00", 8);
        out.wrote(8);
        for (const Object& object : objects_) {
            std::uint8_t* at = std::copy_n(object.head.bytes.data(), object.head.size, out.room(object.head.size));
            out.wrote(object.head.size);
            switch (object.form) {
            case Form::whole: break;
            case Form::bytes:
                for (std::string_view rest = object.payload; !rest.empty();) {
                    const std::size_t piece = std::min(rest.size(), ListOutput::piece);
                    std::memcpy(out.room(piece), rest.data(), piece);
                    out.wrote(piece);
                    rest.remove_prefix(piece);
                }
                break;
            case Form::utf16:
                if (!putUTF16(object.payload, out)) return std::nullopt;
                break;
            case Form::container:
                at = out.room(object.count * referenceSize);
                for (std::uint64_t index = 0; index < object.count; ++index)
                    at = putBigEndian(at, references_[object.first + index], referenceSize);
                out.wrote(object.count * referenceSize);
                break;
            }
        }
        std::uint8_t* table = out.room(objects_.size() * offsetSize + 32);
        std::uint64_t offset = 8;
        for (const Object& object : objects_) {
            table = putBigEndian(table, offset, offsetSize);
            offset += object.size(referenceSize);
        }
        table = std::fill_n(table, 6, 0);  // unused, and no sort version
        *table++ = std::uint8_t(offsetSize);
        *table++ = std::uint8_t(referenceSize);
        table = putBigEndian(table, objects_.size(), 8);
        table = putBigEndian(table, 0, 8);  // the root
        putBigEndian(table, tableOffset, 8);
        out.wrote(objects_.size() * offsetSize + 32);
        return out.take();
    }

private:
    enum class Form : std::uint8_t { whole, bytes, utf16, container };
    struct Object {
        Head head;
        Form form = Form::whole;
        std::string_view payload;  // of a text (UTF-8) or data, in the value
        std::uint64_t first = 0;   // of a container: its references in references_
        std::uint64_t count = 0;   // of a container: its references; of UTF-16: its units

        std::uint64_t size(std::size_t referenceSize) const {
            switch (form) {
            case Form::whole: return head.size;
            case Form::bytes: return head.size + payload.size();
            case Form::utf16: return head.size + 2 * count;
            case Form::container: return head.size + count * referenceSize;
            }
            return head.size;
        }
    };

    // A text counted by text() as big-endian UTF-16, a piece at a time, each
    // piece ending before a character's first byte (a text that is no UTF-8 may
    // have none there, and is refused all the same). A piece refused is a text
    // refused: its reason is measured, and were the text found valid after all,
    // the save is refused still, not written short.
    bool putUTF16(std::string_view utf8, ListOutput& out) {
        const std::string_view whole = utf8;
        while (!utf8.empty()) {
            std::size_t piece = std::min(utf8.size(), ListOutput::piece / 2);
            for (int back = 0; back < 3 && piece < utf8.size() && (utf8[piece] & 0xC0) == 0x80; ++back) --piece;
            // A unit at most for each byte, and the 16 bytes a block may write past them.
            std::uint8_t* at = out.room(2 * piece + 16);
            const std::uint8_t* end = convert_(utf8.substr(0, piece), at);
            if (end == nullptr) {
                if (checkMeasuredText(measureUTF8(whole), error_))
                    fail(error_, "A text in the property list could not be written as UTF-16.");
                return false;
            }
            out.wrote(std::size_t(end - at));
            utf8.remove_prefix(piece);
        }
        return true;
    }

    std::uint64_t add(Object object) {
        objects_.push_back(object);
        return objects_.size() - 1;
    }

    // A number, Boolean or date, shared with an equal one written before.
    std::uint64_t scalar(const Head& head) {
        const auto [found, added] = scalars_.try_emplace(std::string(head.view()), objects_.size());
        if (added) add(Object{head, Form::whole, {}, 0, 0});
        return found->second;
    }

    // A text or data by its content, shared with an equal one written before.
    std::optional<std::uint64_t> text(std::string_view utf8) {
        if (const auto found = texts_.find(utf8)) return found;
        // Counted here and checked as it is written: the text is read twice, not three times.
        const UTF8Count count = countUTF8(utf8);
        if (count.nul) {
            checkMeasuredText(measureUTF8(utf8), error_);  // no UTF-8 where it is none, else holding NUL
            return std::nullopt;
        }
        Object object;
        object.payload = utf8;
        if (!count.ascii) {
            object.head = Head::marker(0x6, count.utf16Units);
            object.form = Form::utf16;
            object.count = count.utf16Units;
        } else {
            object.head = Head::marker(0x5, utf8.size());
            object.form = Form::bytes;
        }
        return texts_.add(utf8, add(object));
    }
    std::uint64_t data(const Value::Bytes& bytes) {
        const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (const auto found = data_.find(content)) return *found;
        return data_.add(content, add(Object{Head::marker(0x4, bytes.size()), Form::bytes, content, 0, 0}));
    }

    // The number of the value's object, or nothing with the reason given.
    std::optional<std::uint64_t> flatten(const Value& value) {
        const void* identity = value.sharedIdentity();
        if (identity != nullptr) {
            if (const auto found = identities_.find(identity); found != identities_.end()) return found->second;
        }
        const auto number = object(value);
        if (number && identity != nullptr) identities_.emplace(identity, *number);
        return number;
    }

    std::optional<std::uint64_t> object(const Value& value) {
        Head head;
        switch (value.kind()) {
        case Value::Kind::Dictionary: {
            const auto& entries = *value.dictionary();
            const std::uint64_t first = references_.size();
            const std::uint64_t number = add(Object{Head::marker(0xD, entries.size()), Form::container, {}, first,
                                                    2 * entries.size()});
            references_.resize(first + 2 * entries.size());
            std::uint64_t index = first;
            for (const auto& entry : entries) {
                const auto key = text(entry.first);
                if (!key) return std::nullopt;
                references_[index++] = *key;
            }
            for (const auto& entry : entries) {
                const auto reference = flatten(entry.second);
                if (!reference) return std::nullopt;
                references_[index++] = *reference;
            }
            return number;
        }
        case Value::Kind::Array: {
            const auto& elements = *value.array();
            const std::uint64_t first = references_.size();
            const std::uint64_t number =
                add(Object{Head::marker(0xA, elements.size()), Form::container, {}, first, elements.size()});
            references_.resize(first + elements.size());
            for (std::size_t index = 0; index < elements.size(); ++index) {
                const auto reference = flatten(elements[index]);
                if (!reference) return std::nullopt;
                references_[first + index] = *reference;
            }
            return number;
        }
        case Value::Kind::String: return text(*value.string());
        case Value::Kind::Data: return data(*value.data());
        case Value::Kind::Integer:
            if (const auto small = value.integer(); small && *small < 0) {
                head.put(0x13);
                head.put(std::uint64_t(*small), 8);
            } else if (const std::uint64_t whole = *value.unsignedInteger(); whole >> 63 != 0) {
                // Beyond the signed range: 16 bytes, as other writers store it.
                head.put(0x14);
                head.put(0, 8);
                head.put(whole, 8);
            } else {
                const std::size_t size = sizeFor(whole);
                head.put(std::uint8_t(0x10 | sizeCode(size)));
                head.put(whole, size);
            }
            return scalar(head);
        case Value::Kind::Real: {
            const double real = *value.real();
            // plistlib finds an equal scalar by its value, and a NaN equals none.
            if (std::isnan(real)) return add(Object{realHead(0x23, real), Form::whole, {}, 0, 0});
            return scalar(realHead(0x23, real));
        }
        case Value::Kind::Boolean: head.put(*value.boolean() ? 0x09 : 0x08); return scalar(head);
        case Value::Kind::Date: {
            const auto microseconds = storedMicroseconds(*value.date(), error_);
            if (!microseconds) return std::nullopt;
            return scalar(realHead(0x33, binarySeconds(*microseconds)));
        }
        }
        fail(error_, "The value has an unknown kind.");
        return std::nullopt;
    }

    static Head realHead(std::uint8_t marker, double value) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        Head head;
        head.put(marker);
        head.put(bits, 8);
        return head;
    }

    std::string* error_;
    BinaryPropertyListWriter::UTF16Conversion convert_;
    std::vector<Object> objects_;
    std::vector<std::uint64_t> references_;                           // of every container, each its own run
    std::unordered_map<const void*, std::uint64_t> identities_;        // shared containers, texts and data
    ContentIndex texts_, data_;
    std::unordered_map<std::string, std::uint64_t> scalars_;            // by their bytes
};

} // namespace
} // namespace property_list

namespace {

// putBigEndianUTF16 is chosen for the processor as the library loads; a pointer
// to it would have the loader run that choice before the thread sanitizer's
// runtime is ready, so the writer points here instead.
std::uint8_t* bigEndianUTF16(std::string_view utf8, std::uint8_t* out) { return putBigEndianUTF16(utf8, out); }

} // namespace

std::optional<std::vector<std::uint8_t>> BinaryPropertyListWriter::write(const Value& value, std::string* error) {
    return write(value, error, bigEndianUTF16);
}

std::optional<std::vector<std::uint8_t>> BinaryPropertyListWriter::write(const Value& value, std::string* error,
                                                                          UTF16Conversion convert) {
    try {
        return property_list::BinaryWriter(error, convert).write(value);
    } catch (const std::bad_alloc&) {
        property_list::outOfMemory(error, "written");
        return std::nullopt;
    }
}

} // namespace platform

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// A binary property list built object by object, as other writers may lay it
// out (shared objects, odd sizes, forms no Value holds). Each call adds one
// object and returns its number; bytes() gives the list with the root
// named. References are four bytes and offsets eight, or as few as given (one
// each for the smallest lists, as writers make them).
class BinaryPropertyList {
public:
    explicit BinaryPropertyList(int referenceSize = 4, int offsetSize = 8)
        : referenceSize_(referenceSize), offsetSize_(offsetSize) {}

    std::uint32_t boolean(bool value) { return add(std::string(1, value ? '\x09' : '\x08')); }
    std::uint32_t integer(std::int64_t value) {
        std::string object(1, '\x13');
        append(object, std::uint64_t(value), 8);
        return add(std::move(object));
    }
    // An integer in 16 bytes, two's complement: the high and the low 64 bits.
    std::uint32_t integer128(std::uint64_t high, std::uint64_t low) { return wideInteger({high, low}); }
    // An integer in 16, 32 or more bytes (a power of two), two's complement: its
    // 64-bit words, most significant first.
    std::uint32_t wideInteger(const std::vector<std::uint64_t>& words) {
        int power = 3;
        while ((std::size_t(1) << power) < words.size() * 8) ++power;
        std::string object(1, char(0x10 | power));
        for (const auto word : words) append(object, word, 8);
        return add(std::move(object));
    }
    // An archive's object reference, in the fewest bytes that hold it.
    std::uint32_t uid(std::uint64_t value) {
        int size = 1;
        while (size < 8 && (value >> (8 * size)) != 0) ++size;
        std::string object(1, char(0x80 | (size - 1)));
        append(object, value, size);
        return add(std::move(object));
    }
    // Seconds since 2001-01-01.
    std::uint32_t date(double seconds) { return eightByteDouble('\x33', seconds); }
    std::uint32_t real(double value) { return eightByteDouble('\x23', value); }
    // An ASCII string of these bytes as they stand, high ones too.
    std::uint32_t text(const std::string& ascii) { return add(withLength(0x5, ascii.size()) + ascii); }
    // A UTF-16 string of these code units as they stand, lone surrogates too.
    std::uint32_t utf16(const std::u16string& units) {
        std::string object = withLength(0x6, units.size());
        for (const char16_t unit : units) append(object, unit, 2);
        return add(std::move(object));
    }
    // Data of `length` bytes; referred to by nothing, it pads a list to a size.
    std::uint32_t data(std::size_t length) { return add(withLength(0x4, length) + std::string(length, '\x5A')); }
    std::uint32_t array(const std::vector<std::uint32_t>& elements) {
        std::string object = withLength(0xA, elements.size());
        appendReferences(object, elements);
        return add(std::move(object));
    }
    // A set, which the format documents and no property-list value holds.
    std::uint32_t set(const std::vector<std::uint32_t>& elements) {
        std::string object = withLength(0xC, elements.size());
        appendReferences(object, elements);
        return add(std::move(object));
    }
    std::uint32_t dictionary(const std::vector<std::uint32_t>& keys, const std::vector<std::uint32_t>& values) {
        std::string object = withLength(0xD, keys.size());
        appendReferences(object, keys);
        appendReferences(object, values);
        return add(std::move(object));
    }
    std::string bytes(std::uint32_t root) const {
        std::size_t size = 8;
        for (const auto& object : objects_) size += object.size();
        std::string out;
        out.reserve(size + objects_.size() * std::size_t(offsetSize_) + 32);
        out = "bplist00";
        std::vector<std::uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const auto& object : objects_) {
            offsets.push_back(out.size());
            out += object;
        }
        const std::uint64_t table = out.size();
        out.resize(table + offsets.size() * std::size_t(offsetSize_));
        char* place = out.data() + table;
        for (const auto offset : offsets)
            for (int shift = 8 * (offsetSize_ - 1); shift >= 0; shift -= 8) *place++ = char(offset >> shift);
        out += std::string(6, '\0') + char(offsetSize_) + char(referenceSize_);
        append(out, objects_.size(), 8);
        append(out, root, 8);
        append(out, table, 8);
        return out;
    }

private:
    static void append(std::string& out, std::uint64_t value, int size) {
        for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) out += char(value >> shift);
    }
    // Written in place: lists of millions of references are built in a blink
    // even where nothing is optimised.
    void appendReferences(std::string& out, const std::vector<std::uint32_t>& references) const {
        const std::size_t at = out.size();
        out.resize(at + references.size() * std::size_t(referenceSize_));
        char* place = out.data() + at;
        for (const std::uint32_t reference : references)
            for (int shift = 8 * (referenceSize_ - 1); shift >= 0; shift -= 8) *place++ = char(reference >> shift);
    }
    std::uint32_t eightByteDouble(char marker, double value) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        std::string object(1, marker);
        append(object, bits, 8);
        return add(std::move(object));
    }
    static std::string withLength(unsigned type, std::size_t length) {
        if (length < 15) return std::string(1, char(type << 4 | length));
        std::string marker{char(type << 4 | 0xF), '\x13'};
        append(marker, length, 8);
        return marker;
    }
    std::uint32_t add(std::string object) {
        objects_.push_back(std::move(object));
        return std::uint32_t(objects_.size() - 1);
    }
    int referenceSize_;
    int offsetSize_;
    std::vector<std::string> objects_;
};

enum class FannedLevels { arrays, dictionaries, mixed };

// A list that refers to shared objects again and again: `levels` containers,
// each referring to the one below `fanOut` times, above an array of 13
// references to one Boolean; references and offsets of one byte, the smallest
// writers make (18 levels of arrays referring twice: 129 bytes, 3,932,159
// values). Its root, or {"value": its root} where `named`.
inline std::string fannedOutList(int levels, std::size_t fanOut, FannedLevels kind, bool named = false) {
    BinaryPropertyList list(1, 1);
    std::uint32_t below = list.array(std::vector<std::uint32_t>(13, list.boolean(true)));
    std::vector<std::uint32_t> keys;
    for (std::size_t key = 0; kind != FannedLevels::arrays && key < fanOut; ++key)
        keys.push_back(list.text(std::string(1, char('a' + key))));
    for (int level = 0; level < levels; ++level) {
        const std::vector<std::uint32_t> references(fanOut, below);
        const bool dictionary =
            kind == FannedLevels::dictionaries || (kind == FannedLevels::mixed && level % 2 == 1);
        below = dictionary ? list.dictionary(keys, references) : list.array(references);
    }
    return list.bytes(named ? list.dictionary({list.text("value")}, {below}) : below);
}

// {"value": `levels` arrays, each referring to the one below twice, above one
// text of `length` letters}; offsets of two bytes.
inline std::string fannedOutText(int levels, std::size_t length) {
    BinaryPropertyList list(1, 2);
    std::uint32_t below = list.text(std::string(length, 'f'));
    for (int level = 0; level < levels; ++level) below = list.array({below, below});
    return list.bytes(list.dictionary({list.text("value")}, {below}));
}

} // namespace test_support

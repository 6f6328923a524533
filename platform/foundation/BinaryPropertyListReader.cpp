#include "platform/foundation/BinaryPropertyListReader.h"

#include "platform/foundation/PropertyListRules.h"
#include "platform/foundation/PropertyListWriting.h"
#include "platform/foundation/UTF8.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace platform {

namespace property_list {
namespace {

std::uint64_t bigEndian(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < size; ++index) value = (value << 8) | bytes[index];
    return value;
}

// What keeps a binary text from being one a property list holds.
enum class TextFault { none, nul, highByte, loneSurrogate };

// As "a text with ..." goes on.
std::string_view faultText(TextFault fault) {
    switch (fault) {
    case TextFault::nul: return "a NUL character, which no property-list text holds";
    case TextFault::highByte: return "a byte above 127 in ASCII, which no ASCII text holds";
    case TextFault::loneSurrogate: return "a lone surrogate, which is no Unicode text";
    case TextFault::none: break;
    }
    return "nothing amiss";
}

// An integer of 16 bytes or more, two's complement as other writers store the
// values beyond the signed 64-bit range: the value of its low 8 bytes, when
// that is all it holds.
std::optional<Value> narrowedInteger(std::span<const std::uint8_t> integer) {
    const auto high = integer.first(integer.size() - 8);
    const std::uint64_t low = bigEndian(integer.data() + integer.size() - 8, 8);
    const bool lowSign = (low >> 63) != 0;
    if (std::all_of(high.begin(), high.end(), [](std::uint8_t b) { return b == 0; })) return Value(low);
    if (lowSign && std::all_of(high.begin(), high.end(), [](std::uint8_t b) { return b == 0xFF; }))
        return Value(static_cast<std::int64_t>(low));
    return std::nullopt;
}

// The reading of one list: the objects' places from the trailer and offset
// table, then a walk from the root that enters each object once (a stack, so no
// depth of the file reaches the call stack) and makes its value when all it
// refers to is made, sharing the values of objects referred to again. What it
// makes is counted as it goes (ReadCost): each reference of an object entered,
// and the bytes of each text and data entered and of each key referred to.
class BinaryObjects {
public:
    BinaryObjects(std::span<const std::uint8_t> bytes, std::string* error)
        : bytes_(bytes), error_(error) {}

    std::optional<Value> read() {
        if (!readTrailer()) return std::nullopt;
        // What the trailer claims is bounded by the table's size; only the
        // objects the walk reaches cost more than a slot.
        slots_.resize(objectCount_);
        Children rootChildren;
        if (!childrenOf(rootObject_, rootChildren)) {
            damaged("an object lies outside the data");
            return std::nullopt;
        }
        if (!cost_.add(1, 0, error_) || !enter(rootObject_, rootChildren, noKey)) return std::nullopt;
        while (!stack_.empty()) {
            if (!step()) return std::nullopt;
        }
        // What was made is within the bound; what it expands into, each shared
        // object counted wherever it is referenced, is held to the same bound.
        Value root = known(rootObject_).value;
        if (ValueExtent extent(error_); !extent.measure(root) || !extent.withinWhatAListMayHold(error_))
            return std::nullopt;
        return root;
    }

private:
    static constexpr std::size_t headerSize = 8;
    static constexpr std::size_t trailerSize = 32;
    static constexpr std::uint64_t noKey = std::numeric_limits<std::uint64_t>::max();

    struct Children {
        std::uint64_t count = 0;
        std::uint64_t at = 0;    // byte position of the first reference
        std::uint64_t keys = 0;  // of a dictionary: the first `keys` references are its keys
        bool container = false;
    };
    enum class State : std::uint8_t { unvisited, inProgress, done };
    // An object the walk has reached: its value once made.
    struct Known {
        Value value;
        std::uint32_t depth = 0;  // containers, this one and the deepest below it
        State state = State::unvisited;
    };
    struct Frame {
        std::uint64_t object;
        Children children;
        std::uint64_t key;  // the key object it is the value of, or its array's; noKey at the top
        std::uint64_t ownBytes = 0;  // of a text in UTF-8, or of data
        std::uint64_t next = 0;
        std::uint32_t deepestChild = 0;
    };
    // A key object checked, and made where a key shares its text: made once
    // however many entries hold it.
    struct KnownKey {
        Value::Key key;
        std::uint64_t bytes = 0;  // in UTF-8
    };

    bool damaged(const char* why) {
        return fail(error_, std::string("The binary property list is damaged: ") + why + ".");
    }
    bool refused(std::string text) { return fail(error_, std::move(text)); }

    // The walk's record of an object it has reached.
    Known& known(std::uint64_t object) { return known_[slots_[object] - 1]; }
    // A key object made once, or none.
    const KnownKey* knownKey(std::uint64_t object) const {
        return keySlots_.empty() || keySlots_[object] == 0 ? nullptr : &keys_[keySlots_[object] - 1];
    }

    bool readTrailer() {
        if (bytes_.size() < headerSize + 1 + trailerSize) return damaged("it is too short");
        const std::uint8_t* trailer = bytes_.data() + bytes_.size() - trailerSize;
        offsetSize_ = trailer[6];
        referenceSize_ = trailer[7];
        objectCount_ = bigEndian(trailer + 8, 8);
        rootObject_ = bigEndian(trailer + 16, 8);
        tableOffset_ = bigEndian(trailer + 24, 8);
        const std::uint64_t tableEnd = bytes_.size() - trailerSize;
        if (offsetSize_ < 1 || offsetSize_ > 8 || referenceSize_ < 1 || referenceSize_ > 8)
            return damaged("bad field sizes");
        if (objectCount_ == 0 || rootObject_ >= objectCount_) return damaged("bad object count");
        if (tableOffset_ < headerSize || tableOffset_ > tableEnd ||
            (tableEnd - tableOffset_) / offsetSize_ < objectCount_)
            return damaged("bad offset table");
        return true;
    }

    std::uint64_t offsetOf(std::uint64_t object) const {
        return bigEndian(bytes_.data() + tableOffset_ + object * offsetSize_, offsetSize_);
    }
    std::uint64_t reference(const Children& children, std::uint64_t index) const {
        return bigEndian(bytes_.data() + children.at + index * referenceSize_, referenceSize_);
    }
    // Whether `size` bytes from `at` lie within the objects.
    bool within(std::uint64_t at, std::uint64_t size) const { return at <= tableOffset_ && size <= tableOffset_ - at; }

    // An object's length (from its marker, or the integer after it) and where its
    // content starts; false when the length runs past the objects.
    bool lengthOf(std::uint64_t offset, std::uint64_t& length, std::uint64_t& at) const {
        length = bytes_[offset] & 0x0F;
        at = offset + 1;
        if (length != 0x0F) return true;
        if (at >= tableOffset_) return false;
        const std::uint8_t countMarker = bytes_[at];
        const std::size_t countSize = std::size_t{1} << (countMarker & 0x0F);
        if ((countMarker >> 4) != 0x1 || countSize > 8 || at + 1 + countSize > tableOffset_) return false;
        length = bigEndian(bytes_.data() + at + 1, countSize);
        at += 1 + countSize;
        return true;
    }
    // Where a string object's units lie; false when it is no string or runs past the objects.
    bool textOf(std::uint64_t offset, std::uint64_t& at, std::uint64_t& length, std::uint64_t& unit) const {
        const unsigned type = bytes_[offset] >> 4;
        if (type != 0x5 && type != 0x6) return false;
        unit = type == 0x5 ? 1 : 2;
        return lengthOf(offset, length, at) && length <= (tableOffset_ - at) / unit;
    }
    // What keeps the text at `at` (`length` units of `unit` bytes) from being one
    // a property list holds: NUL, a byte above 127 in ASCII, a lone surrogate in
    // UTF-16; without one, the bytes of its UTF-8 in `utf8Bytes`. The units lie
    // within the objects.
    TextFault textFault(std::uint64_t at, std::uint64_t length, std::uint64_t unit, std::uint64_t& utf8Bytes) const {
        const std::uint8_t* units = bytes_.data() + at;
        utf8Bytes = 0;
        if (unit == 1) {
            // Eight bytes at a time, as far as none is NUL or above 127.
            constexpr std::uint64_t ones = 0x0101010101010101, highBits = 0x8080808080808080;
            std::uint64_t index = 0;
            for (std::uint64_t word = 0; index + 8 <= length; index += 8) {
                std::memcpy(&word, units + index, sizeof word);
                if (((word - ones) | word) & highBits) break;
            }
            for (; index < length; ++index) {
                if (units[index] == 0) return TextFault::nul;
                if (units[index] > 0x7F) return TextFault::highByte;
            }
            utf8Bytes = length;
            return TextFault::none;
        }
        const UTF16Extent extent = measureBigEndianUTF16(units, length);
        utf8Bytes = extent.utf8Bytes;
        switch (extent.fault) {
        case UTF16Extent::Fault::nul: return TextFault::nul;
        case UTF16Extent::Fault::loneSurrogate: return TextFault::loneSurrogate;
        case UTF16Extent::Fault::none: break;
        }
        return TextFault::none;
    }
    // The UTF-8 of a text textFault found no fault in, of `utf8Bytes` bytes.
    std::string textAt(std::uint64_t at, std::uint64_t length, std::uint64_t unit, std::uint64_t utf8Bytes) const {
        const std::uint8_t* units = bytes_.data() + at;
        if (unit == 1) return std::string(reinterpret_cast<const char*>(units), length);
        return utf8Text(units, length, utf8Bytes);
    }
    // Where a key object's text lies; false when it is no text within the objects.
    bool keyTextOf(std::uint64_t object, std::uint64_t& at, std::uint64_t& length, std::uint64_t& unit) const {
        const std::uint64_t offset = object < objectCount_ ? offsetOf(object) : 0;
        return offset >= headerSize && offset < tableOffset_ && textOf(offset, at, length, unit);
    }
    // The text of a key, for refusals: ASCII as it is, UTF-16 with every
    // character beyond ASCII shown as "?".
    std::string keyName(std::uint64_t object) const {
        std::string text;
        std::uint64_t at = 0, length = 0, unit = 0;
        if (object == noKey || !keyTextOf(object, at, length, unit)) return text;
        for (std::uint64_t index = 0; index < length; ++index) {
            const std::uint64_t code = bigEndian(bytes_.data() + at + index * unit, unit);
            text += code < 0x80 ? char(code) : '?';
        }
        return text;
    }

    bool childrenOf(std::uint64_t object, Children& children) const {
        const std::uint64_t offset = offsetOf(object);
        if (offset < headerSize || offset >= tableOffset_) return false;
        const unsigned type = bytes_[offset] >> 4;
        if (type != 0xA && type != 0xC && type != 0xD) {
            children = {};
            return true;
        }
        std::uint64_t count = 0;
        std::uint64_t at = 0;
        if (!lengthOf(offset, count, at)) return false;
        std::uint64_t keys = 0;
        if (type == 0xD) {
            if (count > std::numeric_limits<std::uint64_t>::max() / 2) return false;
            keys = count;
            count *= 2;  // keys, then values
        }
        if (count > (tableOffset_ - at) / referenceSize_) return false;
        children = {count, at, keys, true};
        return true;
    }

    // Checks an object as it is first met, before anything below it: false with
    // the reason given.
    bool enter(std::uint64_t object, const Children& children, std::uint64_t key) {
        const std::uint64_t offset = offsetOf(object);
        const std::uint8_t marker = bytes_[offset];
        std::uint64_t ownBytes = 0;
        switch (marker >> 4) {
        case 0x1:
            if ((marker & 0x0F) >= 4) {
                const std::uint64_t size = std::uint64_t(1) << (marker & 0x0F);
                if (!within(offset + 1, size)) return damaged("an object lies outside the data");
                const auto integer = bytes_.subspan(offset + 1, size);
                if (narrowedInteger(integer)) break;
                // Writers give no integer more than 32 bytes; its decimal text would cost
                // the square of its bytes, so a wider one is named by its size.
                constexpr std::uint64_t widestQuoted = 32;
                if (size > widestQuoted) {
                    return refused("The entry " + quotedText(keyName(key)) + " holds an integer of " + std::to_string(size) +
                                   " bytes, which lies outside the range of a property-list integer, " +
                                   integerRange() + ".");
                }
                return refuseNumber(error_, keyName(key), "integer", decimalOf(integer),
                                    "lies outside the range of a property-list integer, " + integerRange());
            }
            break;
        case 0x4: {
            std::uint64_t at = 0;
            if (!lengthOf(offset, ownBytes, at) || !within(at, ownBytes))
                return damaged("an object lies outside the data");
            break;
        }
        case 0x5:
        case 0x6: {
            std::uint64_t at = 0, length = 0, unit = 0;
            if (!textOf(offset, at, length, unit)) return damaged("an object lies outside the data");
            if (const TextFault fault = textFault(at, length, unit, ownBytes); fault != TextFault::none) {
                return refused((key == noKey ? std::string("A text in the property list holds")
                                             : "The entry " + quotedText(keyName(key)) + " holds a text with") +
                               " " + std::string(faultText(fault)) + ".");
            }
            break;
        }
        case 0x8: {
            const std::uint64_t size = (marker & 0x0F) + 1u;
            if (!within(offset + 1, size)) return damaged("an object lies outside the data");
            const std::string written = "UID(" + decimalOf(bytes_.subspan(offset + 1, size), false) + ")";
            return refuseNumber(error_, keyName(key), "archive reference", written, "no property-list value holds");
        }
        case 0xC:
            return refused((key == noKey ? std::string("The property list") : "The entry " + quotedText(keyName(key))) +
                           " holds a set, which no property-list value holds.");
        default: break;
        }
        // Its texts and data are made once, however often it is referred to; its
        // references were counted as they were followed (no more objects than them).
        if (!cost_.add(0, ownBytes, error_)) return false;
        known_.emplace_back();
        known_.back().state = State::inProgress;
        slots_[object] = std::uint32_t(known_.size());
        containers_ += children.container ? 1 : 0;
        stack_.push_back(Frame{object, children, key, ownBytes});
        return true;
    }

    // One reference of the frame on top followed, or the frame finished.
    bool step() {
        Frame& frame = stack_.back();
        if (frame.next == frame.children.count) return finish();
        const std::uint64_t index = frame.next++;
        const std::uint64_t child = reference(frame.children, index);
        if (child >= objectCount_) return damaged("an object reference is out of range");
        if (index < frame.children.keys) {
            // Each entry holding a key counts its bytes, as whoever walks the
            // value meets them there; a key object is checked once.
            if (const KnownKey* checked = knownKey(child)) return cost_.add(1, checked->bytes, error_);
            std::uint64_t at = 0, length = 0, unit = 0, keyBytes = 0;
            if (!keyTextOf(child, at, length, unit)) {
                const std::uint64_t offset = offsetOf(child);
                const unsigned type = offset >= headerSize && offset < tableOffset_ ? bytes_[offset] >> 4 : 0;
                const bool string = type == 0x5 || type == 0x6;
                return damaged(string ? "an object lies outside the data" : "a dictionary key is no string");
            }
            // A key holding NUL is whole: it holds a text no list holds, as any other such key.
            if (const TextFault fault = textFault(at, length, unit, keyBytes); fault != TextFault::none) {
                const std::string name = keyName(frame.key);
                return refused((name.empty() ? std::string("A dictionary") : "The dictionary " + quotedText(name)) +
                               " holds a key with " + std::string(faultText(fault)) + ".");
            }
            if (!cost_.add(1, keyBytes, error_)) return false;
            // A key that shares its text is made here, once: a short one is
            // checked and made again for each entry, which costs what a lookup would.
            if (keyBytes > Value::Key::longestInPlace) {
                if (keySlots_.empty()) keySlots_.resize(objectCount_);
                keys_.push_back(KnownKey{Value::Key(textAt(at, length, unit, keyBytes)), keyBytes});
                keySlots_[child] = std::uint32_t(keys_.size());
            }
            return true;
        }
        if (!cost_.add(1, 0, error_)) return false;
        const std::uint64_t key = frame.children.keys == 0 ? frame.key
                                                           : reference(frame.children, index - frame.children.keys);
        if (slots_[child] != 0) {
            const Known& known = this->known(child);
            if (known.state == State::inProgress) return damaged("object references form a cycle");
            if (containers_ + known.depth > PropertyList::maximumDepth) return nestedTooDeep(error_, keyName(key));
            frame.deepestChild = std::max(frame.deepestChild, known.depth);
            return true;
        }
        Children children;
        if (!childrenOf(child, children)) return damaged("an object lies outside the data");
        if (children.container && containers_ >= PropertyList::maximumDepth) return nestedTooDeep(error_, keyName(key));
        return enter(child, children, key);
    }

    bool finish() {
        const Frame finished = stack_.back();
        stack_.pop_back();
        containers_ -= finished.children.container ? 1 : 0;
        Known& known = this->known(finished.object);
        known.state = State::done;
        known.depth = finished.deepestChild + (finished.children.container ? 1 : 0);
        if (!make(finished, known.value)) return false;
        if (!stack_.empty()) stack_.back().deepestChild = std::max(stack_.back().deepestChild, known.depth);
        return true;
    }

    // The value of an object all of whose references are made.
    bool make(const Frame& frame, Value& value) {
        const std::uint64_t offset = offsetOf(frame.object);
        const std::uint8_t marker = bytes_[offset];
        const Children& children = frame.children;
        const auto fixed = [&](std::uint64_t size) { return within(offset + 1, size); };
        switch (marker >> 4) {
        case 0x0:
            if (marker != 0x08 && marker != 0x09) break;
            value = Value(marker == 0x09);
            return true;
        case 0x1: {
            const std::uint64_t size = std::uint64_t(1) << (marker & 0x0F);
            if (!fixed(size)) return damaged("an object lies outside the data");
            if (size >= 16) {
                value = *narrowedInteger(bytes_.subspan(offset + 1, size));
            } else {
                // Fewer than 8 bytes are unsigned, 8 two's complement.
                const std::uint64_t bits = bigEndian(bytes_.data() + offset + 1, size);
                value = size == 8 ? Value(static_cast<std::int64_t>(bits)) : Value(bits);
            }
            return true;
        }
        case 0x2:
        case 0x3: {
            const unsigned size = 1u << (marker & 0x0F);
            if (marker != 0x22 && marker != 0x23 && marker != 0x33) break;
            if (!fixed(size)) return damaged("an object lies outside the data");
            const std::uint64_t bits = bigEndian(bytes_.data() + offset + 1, size);
            double real = 0.0;
            if (size == 4) {
                float single = 0.0f;
                const auto narrow = std::uint32_t(bits);
                std::memcpy(&single, &narrow, sizeof single);
                real = single;
            } else {
                std::memcpy(&real, &bits, sizeof real);
            }
            if (marker != 0x33) {
                value = Value(real);
                return true;
            }
            if (!std::isfinite(real) || !isDateInRange(real)) return refused(std::string(dateOutOfRange));
            value = Value(Date{real});
            return true;
        }
        case 0x4: {
            std::uint64_t length = 0, at = 0;
            lengthOf(offset, length, at);
            value = Value(Value::Bytes(bytes_.begin() + std::ptrdiff_t(at), bytes_.begin() + std::ptrdiff_t(at + length)));
            return true;
        }
        case 0x5:
        case 0x6: {
            std::uint64_t at = 0, length = 0, unit = 0;
            textOf(offset, at, length, unit);
            value = Value(textAt(at, length, unit, frame.ownBytes));
            return true;
        }
        case 0xA: {
            Value::Array elements;
            elements.reserve(children.count);
            for (std::uint64_t index = 0; index < children.count; ++index)
                elements.push_back(known(reference(children, index)).value);
            value = Value(std::move(elements));
            return true;
        }
        case 0xD: {
            Value::Dictionary entries;
            for (std::uint64_t index = 0; index < children.keys; ++index) {
                const std::uint64_t keyObject = reference(children, index);
                const Value& entry = known(reference(children, children.keys + index)).value;
                // The last of equal keys wins, as other readers have it.
                if (const KnownKey* made = knownKey(keyObject)) {
                    entries.insert_or_assign(made->key, entry);
                    continue;
                }
                std::uint64_t at = 0, length = 0, unit = 0, keyBytes = 0;
                keyTextOf(keyObject, at, length, unit);
                textFault(at, length, unit, keyBytes);
                entries.insert_or_assign(textAt(at, length, unit, keyBytes), entry);
            }
            value = Value(std::move(entries));
            return true;
        }
        default: break;
        }
        return damaged("an object is of no kind a property list holds");
    }

    std::span<const std::uint8_t> bytes_;
    std::string* error_;
    std::size_t offsetSize_ = 0;
    std::size_t referenceSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t rootObject_ = 0;
    std::uint64_t tableOffset_ = 0;
    ReadCost cost_;
    // For each object of the table, 0 until it is made as a key that shares its
    // text, then its place in keys_ plus one; empty until one is.
    std::vector<std::uint32_t> keySlots_;
    std::vector<KnownKey> keys_;
    // For each object of the table, 0 until the walk reaches it, then its place in known_ plus one.
    std::vector<std::uint32_t> slots_;
    std::vector<Known> known_;
    std::vector<Frame> stack_;
    std::size_t containers_ = 0;  // on the stack
};

} // namespace
} // namespace property_list

std::optional<Value> BinaryPropertyListReader::read(std::span<const std::uint8_t> bytes, std::string* error) {
    try {
        return property_list::BinaryObjects(bytes, error).read();
    } catch (const std::bad_alloc&) {
        property_list::outOfMemory(error, "read");
        return std::nullopt;
    }
}

} // namespace platform

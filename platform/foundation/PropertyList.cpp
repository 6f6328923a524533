#include "platform/foundation/PropertyList.h"

#include <expat.h>
#include <plist/plist.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

namespace platform {

namespace {

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPointer = std::unique_ptr<void, PlistDeleter>;

// What libplist hands out to be released with free: iterators and keys.
struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};
using FreedPointer = std::unique_ptr<void, FreeDeleter>;

// An integer node that libplist stores unsigned, in 16 bytes in binary and as
// unsigned decimal in XML. libplist 2.2 makes every integer it is given a
// signed one, and has no call that makes or tells the unsigned kind: only its
// XML reader makes it, and node comparison tells it apart.
PlistPointer unsignedNode(std::uint64_t value) {
    const std::string xml = "<plist><integer>" + std::to_string(value) + "</integer></plist>";
    plist_t node = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &node);
    return PlistPointer(node);
}

bool fail(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
}

bool validUTF8(std::string_view text);

// ---------------------------------------------------------------- rules of a property list

bool tooManyKeys(std::string* error, std::string_view dictionary) {
    return fail(error, (dictionary.empty() ? std::string("A dictionary")
                                           : "The dictionary '" + std::string(dictionary) + "'") +
                           " holds more than " + std::to_string(PropertyList::maximumKeys) +
                           " keys, more than a property list may hold.");
}

bool nestedTooDeep(std::string* error, std::string_view name) {
    return fail(error, (name.empty() ? std::string("The property list") : "The value of '" + std::string(name) + "'") +
                           " nests containers more than " + std::to_string(PropertyList::maximumDepth) +
                           " levels deep.");
}

// A number as a refusal quotes it: whole (any 32-byte integer's decimals fit), or
// its first 80 characters and its length in characters (UTF-8 has been checked).
bool refuseNumber(std::string* error, std::string_view key, std::string_view kind, std::string_view written,
                  std::string_view why) {
    constexpr std::size_t quotedCharacters = 80;
    std::size_t characters = 0;
    std::size_t quoted = written.size();  // bytes of the first quotedCharacters characters
    for (std::size_t at = 0; at < written.size(); ++at) {
        if ((static_cast<unsigned char>(written[at]) & 0xC0) == 0x80) continue;  // inside a character
        if (characters++ == quotedCharacters) quoted = at;
    }
    const std::string text = characters <= quotedCharacters
                                 ? "'" + std::string(written) + "'"
                                 : "'" + std::string(written.substr(0, quoted)) + "\u2026' of " +
                                       std::to_string(characters) + " characters";
    return fail(error, "The entry '" + std::string(key) + "' holds the " + std::string(kind) + " " + text +
                           ", which " + std::string(why) + ".");
}

// What an integer of a property list may be: what 64 bits hold signed or unsigned.
std::string integerRange() {
    return std::to_string(std::numeric_limits<std::int64_t>::min()) + " to " +
           std::to_string(std::numeric_limits<std::uint64_t>::max());
}

std::uint64_t readBigEndian(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < size; ++index) value = (value << 8) | bytes[index];
    return value;
}

// An object libplist must be handed in another form, in its place (objects are
// found through the offset table, so a shorter form leaves the rest as it was).
// An integer of 16 bytes or more, two's complement, as other writers store
// values beyond the signed 64-bit range: libplist reads only the low 8 bytes of
// a 16-byte one, as unsigned, and none wider, so each is handed over in the
// form that holds its value (`marker`, the low 8 bytes after it; 0x14 with 8
// zero bytes first) or refused beyond 64 bits. An empty UTF-16 text, which
// libplist refuses: as the empty ASCII text (`marker` 0x50).
struct Rewrite {
    std::uint64_t offset;
    std::uint8_t marker;
};

constexpr std::uint8_t emptyASCIIText = 0x50;

// The marker of the form that holds the integer, or 0 when none does.
std::uint8_t narrowedMarker(std::span<const std::uint8_t> integer) {
    const auto high = integer.first(integer.size() - 8);
    const bool negative = (integer.front() & 0x80) != 0;
    const bool lowSign = (integer[integer.size() - 8] & 0x80) != 0;
    if (std::all_of(high.begin(), high.end(), [](std::uint8_t b) { return b == 0; })) return lowSign ? 0x14 : 0x13;
    if (negative && lowSign && std::all_of(high.begin(), high.end(), [](std::uint8_t b) { return b == 0xFF; })) {
        return 0x13;
    }
    return 0;
}

// The decimal text of a big-endian integer of any width, two's complement or unsigned.
std::string decimalOf(std::span<const std::uint8_t> integer, bool twosComplement = true) {
    std::vector<std::uint8_t> magnitude(integer.begin(), integer.end());
    const bool negative = twosComplement && !magnitude.empty() && (magnitude.front() & 0x80) != 0;
    if (negative) {
        unsigned carry = 1;
        for (auto byte = magnitude.rbegin(); byte != magnitude.rend(); ++byte) {
            const unsigned sum = unsigned(std::uint8_t(~*byte)) + carry;
            *byte = std::uint8_t(sum);
            carry = sum >> 8;
        }
    }
    std::string digits;
    do {
        unsigned remainder = 0;
        for (auto& byte : magnitude) {
            const unsigned current = (remainder << 8) | byte;
            byte = std::uint8_t(current / 10);
            remainder = current % 10;
        }
        digits.insert(digits.begin(), char('0' + remainder));
    } while (std::any_of(magnitude.begin(), magnitude.end(), [](std::uint8_t b) { return b != 0; }));
    return negative ? "-" + digits : digits;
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

// Binary: libplist follows object references recursively and expands shared
// objects into copies, so the reference graph is checked first: references in
// range, no cycle, bounded depth and bounded expanded size. Objects that
// libplist must be given in another form go to `rewrites`. An archive's object
// reference (UID) is refused: no value holds one, and read as an integer it
// would be written back as another kind.
bool checkBinary(std::span<const std::uint8_t> bytes, std::vector<Rewrite>& rewrites, std::string* error) {
    constexpr std::size_t headerSize = 8;
    constexpr std::size_t trailerSize = 32;
    const auto invalid = [error](const char* why) {
        return fail(error, std::string("The binary property list is damaged: ") + why + ".");
    };
    if (bytes.size() < headerSize + 1 + trailerSize) return invalid("it is too short");
    const std::uint8_t* trailer = bytes.data() + bytes.size() - trailerSize;
    const std::size_t offsetSize = trailer[6];
    const std::size_t referenceSize = trailer[7];
    const std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
    const std::uint64_t rootObject = readBigEndian(trailer + 16, 8);
    const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    const std::uint64_t tableEnd = bytes.size() - trailerSize;
    if (offsetSize < 1 || offsetSize > 8 || referenceSize < 1 || referenceSize > 8) return invalid("bad field sizes");
    if (objectCount == 0 || rootObject >= objectCount) return invalid("bad object count");
    if (tableOffset < headerSize || tableOffset > tableEnd || (tableEnd - tableOffset) / offsetSize < objectCount) {
        return invalid("bad offset table");
    }

    struct Children {
        std::uint64_t count = 0;
        std::uint64_t at = 0;  // byte position of the first reference
        std::uint64_t keys = 0;  // of a dictionary: the first `keys` references are its keys
        bool container = false;
    };
    const auto offsetOf = [&](std::uint64_t object) {
        return readBigEndian(bytes.data() + tableOffset + object * offsetSize, offsetSize);
    };
    // An object's length (from its marker, or the integer after it) and where its
    // content starts; false when the length runs past the objects.
    const auto lengthOf = [&](std::uint64_t offset, std::uint64_t& length, std::uint64_t& at) -> bool {
        length = bytes[offset] & 0x0F;
        at = offset + 1;
        if (length != 0x0F) return true;
        if (at >= tableOffset) return false;
        const std::uint8_t countMarker = bytes[at];
        const std::size_t countSize = std::size_t{1} << (countMarker & 0x0F);
        if ((countMarker >> 4) != 0x1 || countSize > 8 || at + 1 + countSize > tableOffset) return false;
        length = readBigEndian(bytes.data() + at + 1, countSize);
        at += 1 + countSize;
        return true;
    };
    // What keeps the text at `at` (`length` units of `unit` bytes) from being one a
    // property list holds: NUL (the library hands a text out cut there), a byte
    // above 127 in ASCII, a lone surrogate in UTF-16 (the library drops it, so two
    // keys could become one). The units lie within the objects.
    const auto textFault = [&](std::uint64_t at, std::uint64_t length, std::uint64_t unit) {
        const auto code = [&](std::uint64_t index) { return readBigEndian(bytes.data() + at + index * unit, unit); };
        for (std::uint64_t index = 0; index < length; ++index) {
            const std::uint64_t current = code(index);
            if (current == 0) return TextFault::nul;
            if (unit == 1 && current > 0x7F) return TextFault::highByte;
            if (unit == 2 && current >= 0xD800 && current <= 0xDFFF) {
                if (current >= 0xDC00 || index + 1 == length) return TextFault::loneSurrogate;
                const std::uint64_t low = code(++index);
                if (low < 0xDC00 || low > 0xDFFF) return TextFault::loneSurrogate;
            }
        }
        return TextFault::none;
    };
    // Where a string object's units lie; false when it is no string or runs past the objects.
    const auto textOf = [&](std::uint64_t offset, std::uint64_t& at, std::uint64_t& length, std::uint64_t& unit) {
        const unsigned type = bytes[offset] >> 4;
        if (type != 0x5 && type != 0x6) return false;
        unit = type == 0x5 ? 1 : 2;
        return lengthOf(offset, length, at) && length <= (tableOffset - at) / unit;
    };
    // A key must be a string without NUL: the library asserts on anything else.
    const auto keyFault = [&](std::uint64_t object, TextFault& fault) -> bool {
        const std::uint64_t offset = offsetOf(object);
        std::uint64_t at = 0, length = 0, unit = 0;
        if (offset < headerSize || offset >= tableOffset || !textOf(offset, at, length, unit)) return false;
        fault = textFault(at, length, unit);
        return true;
    };
    // The text of a key keyFault accepted, for refusals: ASCII as it is, UTF-16
    // with every character beyond ASCII shown as "?".
    const auto keyText = [&](std::uint64_t object) {
        std::string text;
        if (object >= objectCount) return text;
        const std::uint64_t offset = offsetOf(object);
        std::uint64_t length = 0;
        std::uint64_t at = 0;
        lengthOf(offset, length, at);
        const std::uint64_t unit = (bytes[offset] >> 4) == 0x5 ? 1 : 2;
        for (std::uint64_t index = 0; index < length; ++index) {
            const std::uint64_t code = readBigEndian(bytes.data() + at + index * unit, unit);
            text += code < 0x80 ? char(code) : '?';
        }
        return text;
    };
    const auto childrenOf = [&](std::uint64_t object, Children& children) -> bool {
        const std::uint64_t offset = offsetOf(object);
        if (offset < headerSize || offset >= tableOffset) return false;
        const std::uint8_t marker = bytes[offset];
        const unsigned type = marker >> 4;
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
        if (count > (tableOffset - at) / referenceSize) return false;
        children = {count, at, keys, true};
        return true;
    };

    // libplist refuses an empty UTF-16 text, as a value and as a key, where other
    // readers read the empty text.
    for (std::uint64_t object = 0; object < objectCount; ++object) {
        const std::uint64_t offset = offsetOf(object);
        std::uint64_t at = 0, length = 0, unit = 0;
        if (offset >= headerSize && offset < tableOffset && textOf(offset, at, length, unit) && unit == 2 &&
            length == 0)
            rewrites.push_back({offset, emptyASCIIText});
    }

    enum : std::uint8_t { unvisited, inProgress, done };
    constexpr std::uint64_t noKey = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint8_t> state(objectCount, unvisited);
    std::vector<std::uint32_t> depthOf(objectCount, 0);  // containers, this one and the deepest below it
    std::vector<std::uint64_t> sizeOf(objectCount, 0);
    std::vector<std::uint64_t> bytesOf(objectCount, 0);  // of texts and data, each copy counted
    constexpr std::uint64_t mostBytes = PropertyList::maximumPayloadBytes;
    struct Frame {
        std::uint64_t object;
        Children children;
        std::uint64_t key;  // the key object it is the value of, or its array's; noKey at the top
        std::uint64_t next = 0;
        std::uint32_t deepestChild = 0;
        std::uint64_t size = 1;
        std::uint64_t bytes = 0;
    };
    std::vector<Frame> stack;
    std::size_t containers = 0;  // on the stack
    const auto nameOf = [&](std::uint64_t key) { return key == noKey ? std::string() : keyText(key); };
    const auto tooManyBytes = [error] {
        return fail(error, "The binary property list holds more than " + std::to_string(mostBytes) +
                               " bytes of texts and data, more than a property list may hold.");
    };
    // The bytes of the key text `object`; 0 for an object that is no key text,
    // which the walk refuses.
    const auto keyBytes = [&](std::uint64_t object) -> std::uint64_t {
        const std::uint64_t offset = object < objectCount ? offsetOf(object) : 0;
        std::uint64_t at = 0, length = 0, unit = 0;
        if (offset < headerSize || offset >= tableOffset || !textOf(offset, at, length, unit)) return 0;
        return length * unit;
    };
    // The keys a dictionary holds, a text written again counted once, up to one
    // more than a list may hold (a key object that is no text counts as one
    // more). Each text is compared whole at most once, within the bytes rule.
    const auto distinctKeys = [&](const Children& children, std::uint64_t& keys) -> bool {
        const auto keyAt = [&](std::uint64_t index) {
            return readBigEndian(bytes.data() + children.at + index * referenceSize, referenceSize);
        };
        std::uint64_t total = 0;
        for (std::uint64_t index = 0; index < children.keys; ++index)
            if ((total += keyBytes(keyAt(index))) > mostBytes) return tooManyBytes();
        std::unordered_set<std::uint64_t> offsets;
        std::unordered_set<std::u16string> texts;
        keys = 0;
        for (std::uint64_t index = 0; index < children.keys && keys <= PropertyList::maximumKeys; ++index) {
            const std::uint64_t object = keyAt(index);
            const std::uint64_t offset = object < objectCount ? offsetOf(object) : 0;
            std::uint64_t at = 0, length = 0, unit = 0;
            if (offset < headerSize || offset >= tableOffset || !textOf(offset, at, length, unit)) {
                ++keys;
                continue;
            }
            if (!offsets.insert(offset).second) continue;
            std::u16string text(length, u'\0');
            for (std::uint64_t unitAt = 0; unitAt < length; ++unitAt)
                text[unitAt] = char16_t(readBigEndian(bytes.data() + at + unitAt * unit, unit));
            if (texts.insert(std::move(text)).second) ++keys;
        }
        return true;
    };

    // false with the reason given.
    const auto enter = [&](std::uint64_t object, const Children& children, std::uint64_t key) -> bool {
        if (children.keys > PropertyList::maximumKeys) {
            std::uint64_t keys = 0;
            if (!distinctKeys(children, keys)) return false;
            if (keys > PropertyList::maximumKeys) return tooManyKeys(error, nameOf(key));
        }
        const std::uint64_t offset = offsetOf(object);
        const std::uint8_t marker = bytes[offset];
        std::uint64_t ownBytes = 0;
        if ((marker >> 4) == 0x1 && (marker & 0x0F) >= 4) {
            const std::uint64_t size = std::uint64_t(1) << (marker & 0x0F);
            if (size > tableOffset - offset - 1) return invalid("an object lies outside the data");
            const auto integer = bytes.subspan(offset + 1, size);
            const std::uint8_t form = narrowedMarker(integer);
            // Writers give no integer more than 32 bytes; its decimal text would cost
            // the square of its bytes, so a wider one is named by its size.
            constexpr std::uint64_t widestQuoted = 32;
            if (form == 0 && size > widestQuoted) {
                return fail(error, "The entry '" + nameOf(key) + "' holds an integer of " + std::to_string(size) +
                                       " bytes, which lies outside the range of a property-list integer, " +
                                       integerRange() + ".");
            }
            if (form == 0) {
                return refuseNumber(error, nameOf(key), "integer", decimalOf(integer),
                                    "lies outside the range of a property-list integer, " + integerRange());
            }
            if (form != 0x14 || size != 16) rewrites.push_back({offset, form});
        }
        if ((marker >> 4) == 0x5 || (marker >> 4) == 0x6) {
            std::uint64_t at = 0, length = 0, unit = 0;
            if (!textOf(offset, at, length, unit)) return invalid("an object lies outside the data");
            ownBytes = length * unit;
            if (const TextFault fault = textFault(at, length, unit); fault != TextFault::none) {
                return fail(error, (key == noKey ? std::string("A text in the property list holds")
                                                 : "The entry '" + nameOf(key) + "' holds a text with") +
                                       " " + std::string(faultText(fault)) + ".");
            }
        }
        if ((marker >> 4) == 0x4) {
            std::uint64_t at = 0;
            if (!lengthOf(offset, ownBytes, at) || ownBytes > tableOffset - at) {
                return invalid("an object lies outside the data");
            }
        }
        if ((marker >> 4) == 0xC) {
            return fail(error, (key == noKey ? std::string("The property list") : "The entry '" + nameOf(key) + "'") +
                                   " holds a set, which no property-list value holds.");
        }
        if ((marker >> 4) == 0x8) {
            const std::uint64_t size = (marker & 0x0F) + 1u;
            if (size > tableOffset - offset - 1) return invalid("an object lies outside the data");
            const std::string written = "UID(" + decimalOf(bytes.subspan(offset + 1, size), false) + ")";
            return refuseNumber(error, nameOf(key), "archive reference", written, "no property-list value holds");
        }
        state[object] = inProgress;
        containers += children.container ? 1 : 0;
        stack.push_back(Frame{object, children, key});
        stack.back().bytes = ownBytes;
        return true;
    };
    Children rootChildren;
    if (!childrenOf(rootObject, rootChildren)) return invalid("an object lies outside the data");
    if (!enter(rootObject, rootChildren, noKey)) return false;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.children.count) {
            const std::uint64_t index = frame.next++;
            const std::uint64_t child =
                readBigEndian(bytes.data() + frame.children.at + index * referenceSize, referenceSize);
            if (child >= objectCount) return invalid("an object reference is out of range");
            if (index < frame.children.keys) {
                // Counted before its text is looked at: a long key shared by many
                // references is refused before it is read again and again.
                frame.bytes = std::min(frame.bytes + keyBytes(child), mostBytes + 1);
                if (frame.bytes > mostBytes) return tooManyBytes();
                TextFault fault = TextFault::none;
                if (!keyFault(child, fault) || fault == TextFault::nul) {
                    return invalid("a dictionary key is no string or holds NUL");
                }
                if (fault != TextFault::none) {
                    const std::string name = nameOf(frame.key);
                    return fail(error, (name.empty() ? std::string("A dictionary") : "The dictionary '" + name + "'") +
                                           " holds a key with " + std::string(faultText(fault)) + ".");
                }
                frame.size = std::min(frame.size + 1, PropertyList::maximumObjects + 1);
                continue;
            }
            const std::uint64_t key =
                frame.children.keys == 0
                    ? frame.key
                    : readBigEndian(bytes.data() + frame.children.at + (index - frame.children.keys) * referenceSize,
                                    referenceSize);
            if (state[child] == inProgress) return invalid("object references form a cycle");
            if (state[child] == done) {
                if (containers + depthOf[child] > PropertyList::maximumDepth) {
                    return nestedTooDeep(error, nameOf(key));
                }
                frame.deepestChild = std::max(frame.deepestChild, depthOf[child]);
                frame.size = std::min(frame.size + sizeOf[child], PropertyList::maximumObjects + 1);
                frame.bytes = std::min(frame.bytes + bytesOf[child], mostBytes + 1);
                if (frame.bytes > mostBytes) return tooManyBytes();
                continue;
            }
            Children children;
            if (!childrenOf(child, children)) return invalid("an object lies outside the data");
            if (children.container && containers >= PropertyList::maximumDepth) {
                return nestedTooDeep(error, nameOf(key));
            }
            if (!enter(child, children, key)) return false;
            continue;
        }
        const Frame finished = frame;
        stack.pop_back();
        containers -= finished.children.container ? 1 : 0;
        state[finished.object] = done;
        depthOf[finished.object] = finished.deepestChild + (finished.children.container ? 1 : 0);
        sizeOf[finished.object] = finished.size;
        bytesOf[finished.object] = finished.bytes;
        if (finished.size > PropertyList::maximumObjects) {
            return fail(error, "The binary property list holds more than " +
                                   std::to_string(PropertyList::maximumObjects) +
                                   " values, more than a property list may hold.");
        }
        if (finished.bytes > mostBytes) return tooManyBytes();
        if (!stack.empty()) {
            Frame& parent = stack.back();
            parent.deepestChild = std::max(parent.deepestChild, depthOf[finished.object]);
            parent.size = std::min(parent.size + finished.size, PropertyList::maximumObjects + 1);
            parent.bytes = std::min(parent.bytes + finished.bytes, mostBytes + 1);
        }
    }
    // Sharing stores an equal value once, but libplist reads each reference as a
    // copy: a few hundred bytes could ask for millions of values.
    const auto beyondItsSize = [&](std::uint64_t expanded, std::string_view what, std::uint64_t most) {
        return fail(error, "The binary property list is damaged: its " + std::to_string(bytes.size()) +
                               " bytes would expand into " + std::to_string(expanded) + " " + std::string(what) +
                               ", where a list of its size expands into at most " + std::to_string(most) + ".");
    };
    if (const auto most = PropertyList::mostValuesFor(bytes.size()); sizeOf[rootObject] > most)
        return beyondItsSize(sizeOf[rootObject], "values", most);
    if (const auto most = PropertyList::mostPayloadBytesFor(bytes.size()); bytesOf[rootObject] > most)
        return beyondItsSize(bytesOf[rootObject], "bytes of texts and data", most);
    return true;
}

// What the bytes are when they are no XML in an encoding we read.
bool checkKind(std::string_view text, std::string* error) {
    const auto byte = [&](std::size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0x100u; };
    if ((byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0xFF && byte(1) == 0xFE) || byte(0) == 0 ||
        byte(1) == 0) {
        return fail(error, "The data is not a property list in a supported encoding: it looks like UTF-16 or "
                           "UTF-32; property lists are read as UTF-8 or ISO-8859-1.");
    }
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return fail(error, "The data is not a property list: it holds only blanks.");
    const char first = text[start];
    if (first == '{' || first == '[' || first == '(' || first == '"') {
        return fail(error, "The data is not a property list: it looks like JSON or an old-style text list, which "
                           "are not supported.");
    }
    if (first != '<') return fail(error, "The data is not a property list.");
    return true;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// An integer is decimal (a leading zero makes no octal) or 0x-hexadecimal without
// a sign, within -2^63 ... 2^64 - 1; anything else is refused naming the key.
// Blanks around it are read past, but other readers take "0x" only first.
std::optional<Value> integerValue(std::string_view written, const std::string& key, std::string* error) {
    const std::string_view number = trimmed(written);
    const auto refuse = [&](const std::string& why) {
        refuseNumber(error, key, "integer", number, why);
        return std::optional<Value>();
    };
    if (number.empty()) return refuse("is empty");
    std::size_t index = 0;
    bool negative = false;
    if (number[index] == '+' || number[index] == '-') negative = number[index++] == '-';
    unsigned base = 10;
    if (number.size() > index + 2 && number[index] == '0' && (number[index + 1] == 'x' || number[index + 1] == 'X')) {
        // Other readers take no sign before "0x".
        if (index != 0) return refuse("is hexadecimal with a sign, which is no property-list integer");
        if (number.data() != written.data()) {
            return refuse("is hexadecimal behind a blank, which is no property-list integer");
        }
        base = 16;
        index += 2;
    }
    if (index >= number.size()) return refuse("is not a decimal or 0x-hexadecimal number");
    const auto outside = [&] { return refuse("lies outside the range of a property-list integer, " + integerRange()); };
    std::uint64_t magnitude = 0;
    for (; index < number.size(); ++index) {
        const char c = number[index];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = unsigned(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
        else return refuse("is not a decimal or 0x-hexadecimal number");
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / base) return outside();
        magnitude = magnitude * base + digit;
    }
    if (!negative) return Value(magnitude);
    if (magnitude > std::uint64_t(1) << 63) return outside();
    return Value(static_cast<std::int64_t>(0 - magnitude));
}

// A real is decimal with an optional exponent, or an infinity or NaN, never empty
// or followed by stray characters.
std::optional<Value> realValue(std::string_view number, const std::string& key, std::string* error) {
    if (number.empty()) {
        refuseNumber(error, key, "real", number, "is empty");
        return std::nullopt;
    }
    // from_chars takes a "-" but no "+".
    const std::string_view digits = number.starts_with('+') ? number.substr(1) : number;
    double value = 0.0;
    const auto [end, code] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars takes a NaN's payload, "nan(123)", which other readers do not.
    if (digits.empty() || (digits.size() < number.size() && digits.starts_with('-')) ||
        end != digits.data() + digits.size() || code == std::errc::invalid_argument ||
        digits.find('(') != std::string_view::npos) {
        refuseNumber(error, key, "real", number, "is not a decimal number");
        return std::nullopt;
    }
    if (code == std::errc::result_out_of_range) {
        refuseNumber(error, key, "real", number, "lies outside the range of a double");
        return std::nullopt;
    }
    return Value(value);
}

// The dates a list holds: from the first day of year 1 to the last of 9999, the
// years other readers take, in seconds from 2001-01-01.
constexpr double earliestDate = -63113904000.0;  // 0001-01-01T00:00:00Z
constexpr double latestDate = 252423993599.0;    // 9999-12-31T23:59:59Z

bool isDateInRange(double seconds) { return seconds >= earliestDate && seconds < latestDate + 1.0; }

// Days from 2001-01-01 to the day (proleptic Gregorian calendar).
std::int64_t daysFrom2001(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = unsigned(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    constexpr std::int64_t daysTo2001 = 719468 + 11323;  // 0000-03-01 to 1970-01-01 to 2001-01-01
    return era * 146097 + std::int64_t(dayOfEra) - daysTo2001;
}

// An XML date as other readers take it: four digits of year, "-" and two of
// month, "-" and two of day, optionally "T" and two of hour, ":" and two of
// minute, ":" and two of second, then "Z" (what follows it is not read). Each
// field within its range. Its seconds from 2001-01-01, or nothing.
std::optional<double> xmlDateSeconds(std::string_view text) {
    std::size_t at = 0;
    const auto field = [&](std::size_t digits, char before) -> std::optional<unsigned> {
        if (before != 0 && (at >= text.size() || text[at] != before)) return std::nullopt;
        const std::size_t start = at + (before != 0 ? 1 : 0);
        if (start + digits > text.size()) return std::nullopt;
        unsigned value = 0;
        for (std::size_t index = start; index < start + digits; ++index) {
            if (text[index] < '0' || text[index] > '9') return std::nullopt;
            value = value * 10 + unsigned(text[index] - '0');
        }
        at = start + digits;
        return value;
    };
    const auto year = field(4, 0);
    const auto month = year ? field(2, '-') : std::nullopt;
    const auto day = month ? field(2, '-') : std::nullopt;
    if (!day) return std::nullopt;
    std::optional<unsigned> hour, minute, second;
    if ((hour = field(2, 'T')) && (minute = field(2, ':'))) second = field(2, ':');
    if (at >= text.size() || text[at] != 'Z') return std::nullopt;
    const bool leap = *year % 4 == 0 && (*year % 100 != 0 || *year % 400 == 0);
    static constexpr unsigned monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (*year < 1 || *month < 1 || *month > 12 || *day < 1 ||
        *day > monthDays[*month - 1] + (*month == 2 && leap ? 1 : 0) || hour.value_or(0) > 23 ||
        minute.value_or(0) > 59 || second.value_or(0) > 59) {
        return std::nullopt;
    }
    return double(daysFrom2001(*year, *month, *day)) * 86400.0 +
           double(hour.value_or(0) * 3600 + minute.value_or(0) * 60 + second.value_or(0));
}

// Base64 as other readers take it, and only so: letters, digits, "+" and "/",
// blanks anywhere, "=" filling the last group and nothing after it.
std::optional<Value::Bytes> base64Bytes(std::string_view text) {
    Value::Bytes bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    std::size_t characters = 0;
    std::size_t padding = 0;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        std::uint32_t sextet;
        if (c >= 'A' && c <= 'Z') sextet = std::uint32_t(c - 'A');
        else if (c >= 'a' && c <= 'z') sextet = std::uint32_t(c - 'a' + 26);
        else if (c >= '0' && c <= '9') sextet = std::uint32_t(c - '0' + 52);
        else if (c == '+') sextet = 62;
        else if (c == '/') sextet = 63;
        else return std::nullopt;
        if (padding != 0) return std::nullopt;
        bits = (bits << 6) | sextet;
        if (++characters % 4 == 0) {
            bytes.insert(bytes.end(), {std::uint8_t(bits >> 16), std::uint8_t(bits >> 8), std::uint8_t(bits)});
            bits = 0;
        }
    }
    // A last group of 2 or 3 characters gives 1 or 2 bytes and is filled to 4.
    const std::size_t rest = characters % 4;
    if (rest == 1 || (rest == 0 ? padding != 0 : padding != 4 - rest)) return std::nullopt;
    if (rest == 2) bytes.push_back(std::uint8_t(bits >> 4));
    if (rest == 3) bytes.insert(bytes.end(), {std::uint8_t(bits >> 10), std::uint8_t(bits >> 2)});
    return bytes;
}

// The UTF-8 character at `at` is cut or malformed.
bool brokenCharacterAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return lead >= 0x80 && !validUTF8(text.substr(at, length));
}

// Reads an XML property list with expat, the one parser that sees the text, and
// holds what it delivers to the rules of a property list. The open containers
// are a stack, so no depth of the file reaches the call stack. Entities declared
// in a document type are never expanded: a reference to one is refused.
class XMLReader {
public:
    std::optional<Value> read(std::string_view text, std::string* error) {
        text_ = text;
        const std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr),
                                                                             XML_ParserFree);
        if (!parser) {
            fail(error, "The property list could not be read: no memory for the XML parser.");
            return std::nullopt;
        }
        parser_ = parser.get();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, startElement, endElement);
        XML_SetCharacterDataHandler(parser_, characters);
        // A default handler turns off the expansion of declared entities: the
        // references to those declared inside reach skippedEntity, to those
        // declared outside the default handler.
        XML_SetDefaultHandler(parser_, unexpanded);
        XML_SetSkippedEntityHandler(parser_, skippedEntity);
        XML_SetAttlistDeclHandler(parser_, attributeDeclaration);
        XML_SetUnknownEncodingHandler(parser_, unknownEncoding, this);
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
        constexpr std::size_t chunk = std::size_t(1) << 30;
        for (std::size_t at = 0;;) {
            const std::size_t size = std::min(chunk, text.size() - at);
            const bool last = at + size == text.size();
            if (XML_Parse(parser_, text.data() + at, int(size), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
                fail(error, failure_.empty() ? malformed() : failure_);
                return std::nullopt;
            }
            if (last) break;
            at += size;
        }
        return std::move(root_);
    }

private:
    enum class Element { Key, String, Integer, Real, Date, Data, True, False };

    struct Container {
        bool dictionary;
        std::string name;  // the key it is the value of, or its array's
        Value::Array elements;
        Value::Dictionary entries;
        std::optional<std::string> key;  // read, waiting for its value
        unsigned long keyLine = 0;
    };

    static XMLReader& self(void* data) { return *static_cast<XMLReader*>(data); }

    // "line 3, column 7" of what the parser reads now.
    std::string here() const {
        return "line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
               std::to_string(XML_GetCurrentColumnNumber(parser_) + 1);
    }

    // The key of the value being read, or its array's: what a refusal names.
    std::string label() const {
        if (open_.empty()) return {};
        const Container& top = open_.back();
        return top.dictionary && top.key ? *top.key : top.name;
    }

    std::string owner() const {
        const std::string name = label();
        return name.empty() && open_.empty() ? "The property list" : "The entry '" + name + "'";
    }

    void stop(std::string reason) {
        if (failure_.empty()) failure_ = std::move(reason);
        XML_StopParser(parser_, XML_FALSE);
    }

    bool stopped() const { return !failure_.empty(); }

    // A value may begin here: the list holds one, a dictionary's values follow keys.
    bool mayBegin() {
        if (open_.empty() && root_) {
            stop("The property list holds a second value at " + here() + ", where it holds one.");
            return false;
        }
        if (!open_.empty() && open_.back().dictionary && !open_.back().key) {
            const std::string& name = open_.back().name;
            stop("The property list holds a value that follows no key at " + here() +
                 (name.empty() ? std::string() : ", in the dictionary '" + name + "'") + ".");
            return false;
        }
        return true;
    }

    void place(Value value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return;
        }
        Container& top = open_.back();
        if (top.dictionary) {
            // The last of equal keys wins, as other readers have it.
            top.entries.insert_or_assign(std::move(*top.key), std::move(value));
            top.key.reset();
        } else {
            top.elements.push_back(std::move(value));
        }
    }

    // The parser expands references in attributes whatever handlers are set, so a
    // reference to a declared entity is looked for in the tag as written.
    void refuseDeclaredReferences(std::string_view markup, std::string_view where) {
        for (auto amp = markup.find('&'); amp != std::string_view::npos; amp = markup.find('&', amp + 1)) {
            const auto semicolon = markup.find(';', amp);
            if (semicolon == std::string_view::npos) return;  // no reference: the parser refuses it
            const std::string_view name = markup.substr(amp + 1, semicolon - amp - 1);
            if (name.starts_with('#') || name == "amp" || name == "lt" || name == "gt" || name == "quot" ||
                name == "apos")
                continue;
            return stop(owner() + " holds '&" + std::string(name) + ";' in " + std::string(where) + " at " + here() +
                        ": " + std::string(kUndefined) + ".");
        }
    }

    static void startElement(void* data, const XML_Char* name, const XML_Char**) {
        XMLReader& reader = self(data);
        if (reader.stopped()) return;
        const XML_Index tagAt = XML_GetCurrentByteIndex(reader.parser_);
        const int tagLength = XML_GetCurrentByteCount(reader.parser_);
        if (tagAt >= 0 && tagLength > 0 && std::size_t(tagAt) < reader.text_.size()) {
            reader.refuseDeclaredReferences(reader.text_.substr(std::size_t(tagAt), std::size_t(tagLength)),
                                            "an attribute");
            if (reader.stopped()) return;
        }
        const std::string_view element(name);
        if (!reader.inList_) {
            if (element != "plist") {
                reader.stop("The data is XML but not a property list: its root element is <" + std::string(element) +
                            ">.");
                return;
            }
            reader.inList_ = true;
            return;
        }
        if (reader.scalar_) {
            reader.stop("The element <" + std::string(element) + "> at " + reader.here() + " lies inside <" +
                        std::string(reader.scalarName_) + ">, which holds only text.");
            return;
        }
        if (element == "dict" || element == "array") {
            if (!reader.mayBegin()) return;
            if (reader.open_.size() >= PropertyList::maximumDepth) {
                std::string reason;
                nestedTooDeep(&reason, reader.label());
                reader.stop(std::move(reason));
                return;
            }
            reader.open_.push_back(Container{element == "dict", reader.label(), {}, {}, {}, 0});
            return;
        }
        static constexpr std::pair<std::string_view, Element> kScalars[] = {
            {"key", Element::Key},   {"string", Element::String}, {"integer", Element::Integer},
            {"real", Element::Real}, {"date", Element::Date},     {"data", Element::Data},
            {"true", Element::True}, {"false", Element::False}};
        const auto scalar = std::find_if(std::begin(kScalars), std::end(kScalars),
                                         [&](const auto& known) { return known.first == element; });
        if (scalar == std::end(kScalars)) {
            reader.stop("The property list holds the element <" + std::string(element) + "> at " + reader.here() +
                        ", which no property list holds.");
            return;
        }
        if (scalar->second == Element::Key) {
            Container* dictionary = reader.open_.empty() || !reader.open_.back().dictionary ? nullptr
                                                                                              : &reader.open_.back();
            if (dictionary == nullptr) {
                reader.stop("The property list holds a key outside a dictionary at " + reader.here() + ".");
                return;
            }
            if (dictionary->key) {
                reader.stop("The key '" + *dictionary->key + "' at line " + std::to_string(dictionary->keyLine) +
                            " has no value: another key follows at " + reader.here() + ".");
                return;
            }
            dictionary->keyLine = XML_GetCurrentLineNumber(reader.parser_);
        } else if (!reader.mayBegin()) {
            return;
        }
        reader.scalar_ = scalar->second;
        reader.scalarName_ = scalar->first;
        reader.scalarLine_ = XML_GetCurrentLineNumber(reader.parser_);
        reader.scalarColumn_ = XML_GetCurrentColumnNumber(reader.parser_) + 1;
        reader.characters_.clear();
    }

    static void characters(void* data, const XML_Char* text, int length) {
        XMLReader& reader = self(data);
        if (!reader.stopped() && reader.scalar_) reader.characters_.append(text, std::size_t(length));
    }

    static void endElement(void* data, const XML_Char* name) {
        XMLReader& reader = self(data);
        if (reader.stopped()) return;
        if (reader.scalar_) {
            const Element scalar = *reader.scalar_;
            reader.scalar_.reset();
            reader.endScalar(scalar);
            return;
        }
        const std::string_view element(name);
        if (element == "plist") {
            if (!reader.root_) reader.stop("The property list holds no value.");
            return;
        }
        Container finished = std::move(reader.open_.back());
        reader.open_.pop_back();
        if (finished.dictionary && finished.key) {
            reader.stop("The key '" + *finished.key + "' at line " + std::to_string(finished.keyLine) +
                        " has no value.");
            return;
        }
        reader.place(finished.dictionary ? Value(std::move(finished.entries)) : Value(std::move(finished.elements)));
    }

    void endScalar(Element scalar) {
        std::string reason;
        std::optional<Value> value;
        switch (scalar) {
        case Element::Key: {
            // A key written again is the same key: only another one counts.
            Container& dictionary = open_.back();
            if (dictionary.entries.size() >= PropertyList::maximumKeys && !dictionary.entries.contains(characters_)) {
                tooManyKeys(&reason, dictionary.name);
                return stop(std::move(reason));
            }
            dictionary.key = std::move(characters_);
            return;
        }
        case Element::String: value = Value(std::move(characters_)); break;
        case Element::True: value = Value(true); break;
        case Element::False: value = Value(false); break;
        case Element::Integer: value = integerValue(characters_, label(), &reason); break;
        case Element::Real: value = realValue(trimmed(characters_), label(), &reason); break;
        case Element::Date:
            if (const auto seconds = xmlDateSeconds(characters_)) {
                value = Value(Date{*seconds});
            } else {
                reason = owner() + " holds the date '" + characters_ +
                         "', which is none: a date is written YYYY-MM-DDTHH:MM:SSZ in UTC, each field within its "
                         "range.";
            }
            break;
        case Element::Data:
            if (auto bytes = base64Bytes(characters_)) {
                value = Value(std::move(*bytes));
            } else {
                reason = owner() + " holds data that is no base64: letters, digits, \"+\" and \"/\" in groups of "
                                   "four, \"=\" filling the last and nothing after it.";
            }
            break;
        }
        if (!value) {
            // Where the element began, before the sentence's end.
            const std::string where = " (line " + std::to_string(scalarLine_) + ", column " +
                                      std::to_string(scalarColumn_) + ")";
            reason.insert(reason.ends_with('.') ? reason.size() - 1 : reason.size(), where);
            return stop(std::move(reason));
        }
        place(std::move(*value));
    }

    static void skippedEntity(void* data, const XML_Char* name, int parameter) {
        XMLReader& reader = self(data);
        if (reader.stopped() || parameter != 0) return;
        reader.stop(reader.owner() + " holds '&" + std::string(name) + ";', " + std::string(kUndefined) + " (" +
                    reader.here() + ").");
    }

    static void unexpanded(void* data, const XML_Char* text, int length) {
        XMLReader& reader = self(data);
        if (reader.stopped() || !reader.inList_ || length < 2 || text[0] != '&') return;
        reader.stop(reader.owner() + " holds '" + std::string(text, std::size_t(length)) + "', " +
                    std::string(kUndefined) + " (" + reader.here() + ").");
    }

    // A default given in the document type lands in the attributes of the
    // element it is declared for, expanded: its literal (where the parser stands)
    // is looked at as written.
    static void attributeDeclaration(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                     const XML_Char* defaultValue, int) {
        XMLReader& reader = self(data);
        const XML_Index at = XML_GetCurrentByteIndex(reader.parser_);
        if (reader.stopped() || defaultValue == nullptr || at < 0 || std::size_t(at) >= reader.text_.size()) return;
        const std::string_view rest = reader.text_.substr(std::size_t(at));
        const char quote = rest.front();
        const auto end = rest.find(quote, 1);
        if ((quote != '"' && quote != '\'') || end == std::string_view::npos) return;
        reader.refuseDeclaredReferences(rest.substr(0, end), "an attribute's default");
    }

    static int unknownEncoding(void* data, const XML_Char* name, XML_Encoding*) {
        self(data).encoding_ = name;
        return XML_STATUS_ERROR;
    }

    static constexpr std::string_view kUndefined =
        "an entity reference that a property list does not define: only &amp;, &lt;, &gt;, &quot;, &apos; and "
        "character references are read";

    // The refusal of a text the parser does not take, saying where.
    std::string malformed() const {
        const XML_Error code = XML_GetErrorCode(parser_);
        const std::string where = "line " + std::to_string(XML_GetErrorLineNumber(parser_)) + ", column " +
                                  std::to_string(XML_GetErrorColumnNumber(parser_) + 1);
        const auto index = std::size_t(std::max<XML_Index>(0, XML_GetErrorByteIndex(parser_)));
        if (code == XML_ERROR_UNKNOWN_ENCODING && !encoding_.empty()) {
            return "The property list is encoded in '" + encoding_ +
                   "', which is not supported: it must be UTF-8 or ISO-8859-1.";
        }
        if (index >= text_.size() || code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN ||
            code == XML_ERROR_PARTIAL_CHAR || code == XML_ERROR_UNCLOSED_CDATA_SECTION) {
            return "The property list is incomplete: it does not end with </plist> (" + where + ").";
        }
        if (code == XML_ERROR_INVALID_TOKEN && brokenCharacterAt(text_, index)) {
            return "The property list is not valid UTF-8 at " + where + ".";
        }
        // A reference: from its "&" over the characters of a name.
        constexpr std::string_view nameCharacters =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789#._:-";
        std::size_t begin = index;
        while (begin > 0 && text_[begin] != '&' && nameCharacters.find(text_[begin - 1]) != std::string_view::npos)
            --begin;
        if (begin > 0 && text_[begin] != '&' && text_[begin - 1] == '&') --begin;
        if (text_[begin] == '&') {
            auto end = text_.find_first_not_of(nameCharacters, begin + 1);
            if (end != std::string_view::npos && text_[end] == ';') ++end;
            const std::string reference(text_.substr(begin, std::min(end, text_.size()) - begin));
            const std::string why = code == XML_ERROR_UNDEFINED_ENTITY ? std::string(kUndefined)
                                    : code == XML_ERROR_BAD_CHAR_REF
                                        ? "a reference to a character that XML cannot hold"
                                        : "which is no well-formed reference: a \"&\" is written \"&amp;\"";
            return owner() + " holds '" + reference + "', " + why + " (" + where + ").";
        }
        // The markup around the fault, when it is short.
        constexpr std::size_t longest = 80;
        std::string quote;
        const auto open = text_.rfind('<', index);
        const auto close = text_.find('>', index);
        if (open != std::string_view::npos && close != std::string_view::npos && close - open < longest &&
            text_.substr(open + 1, close - open).find('<') == std::string_view::npos &&
            validUTF8(text_.substr(open, close + 1 - open))) {
            quote = " at '" + std::string(text_.substr(open, close + 1 - open)) + "'";
        }
        const std::string name = label();
        return "The property list is no well-formed XML at " + where +
               (name.empty() ? std::string() : ", in the entry '" + name + "'") + ": " + XML_ErrorString(code) +
               quote + ".";
    }

    XML_Parser parser_ = nullptr;
    std::string_view text_;
    std::string failure_;
    std::string encoding_;
    bool inList_ = false;
    std::vector<Container> open_;
    std::optional<Element> scalar_;
    std::string_view scalarName_;
    unsigned long scalarLine_ = 0;
    unsigned long scalarColumn_ = 0;
    std::string characters_;
    std::optional<Value> root_;
};

// ---------------------------------------------------------------- libplist to Value

// The seconds a date node holds, whole: libplist hands them out only as whole
// seconds truncated toward zero and the magnitude of the rest, which loses the
// sign between -1 and 0, so they are taken from its binary form (a 0x33 marker
// and a big-endian double after the 8-byte header). Empty for a date too far
// from 2001-01-01 for a list to store.
std::optional<double> dateSeconds(plist_t node) {
    char* output = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node, &output, &length);
    const std::unique_ptr<char, void (*)(char*)> binary(output, plist_to_bin_free);
    constexpr std::uint32_t at = 8;
    if (output == nullptr || length < at + 9 || static_cast<std::uint8_t>(output[at]) != 0x33) return std::nullopt;
    const std::uint64_t bits = readBigEndian(reinterpret_cast<const std::uint8_t*>(output) + at + 1, 8);
    double seconds = 0.0;
    std::memcpy(&seconds, &bits, sizeof seconds);
    if (!std::isfinite(seconds) || !isDateInRange(seconds)) return std::nullopt;
    return seconds;
}

// A date node for seconds that plist_new_date, which takes 32 bits, cannot
// hold: read from a one-object binary list, whose dates are 8-byte reals.
PlistPointer wideDateNode(double seconds) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &seconds, sizeof bits);
    std::vector<std::uint8_t> list{'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x33};
    for (int shift = 56; shift >= 0; shift -= 8) list.push_back(std::uint8_t(bits >> shift));
    list.push_back(8);  // the offset table: the one object at byte 8
    const std::uint8_t trailer[32] = {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 17};
    list.insert(list.end(), std::begin(trailer), std::end(trailer));
    plist_t node = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(list.data()), std::uint32_t(list.size()), &node);
    return PlistPointer(node);
}

std::optional<Value> fromNode(plist_t node, std::string* error) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return Value(value != 0);
    }
    case PLIST_UINT: {
        // libplist keeps every integer as 64 unsigned bits; negative ones come back
        // through their two's-complement pattern, unsigned ones beyond the signed
        // range are told apart by how they were stored.
        std::uint64_t value = 0;
        plist_get_uint_val(node, &value);
        if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max()) &&
            plist_compare_node_value(node, unsignedNode(value).get()) != 0) {
            return Value(value);
        }
        return Value(static_cast<std::int64_t>(value));
    }
    case PLIST_REAL: {
        double value = 0.0;
        plist_get_real_val(node, &value);
        return Value(value);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        std::string string(text != nullptr ? text : "", text != nullptr ? length : 0);
        // A binary list's strings are not checked by the library: text that is no
        // UTF-8 or holds NUL is refused here, as in XML, since it could never be
        // written again.
        if (!validUTF8(string)) {
            fail(error, "A text in the property list is not valid UTF-8.");
            return std::nullopt;
        }
        if (string.find('\0') != std::string::npos) {
            fail(error, "A text in the property list contains a NUL character.");
            return std::nullopt;
        }
        return Value(std::move(string));
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(plist_get_data_ptr(node, &length));
        return Value(bytes != nullptr ? Value::Bytes(bytes, bytes + length) : Value::Bytes{});
    }
    case PLIST_DATE: {
        const auto seconds = dateSeconds(node);
        if (!seconds) {
            fail(error, "The property list holds a date outside the years 1 to 9999.");
            return std::nullopt;
        }
        return Value(Date{*seconds});
    }
    case PLIST_ARRAY: {
        // Walked with the iterator: taking the elements by index costs the array's
        // length each on arrays from the binary parser.
        Value::Array elements;
        elements.reserve(plist_array_get_size(node));
        plist_array_iter raw = nullptr;
        plist_array_new_iter(node, &raw);
        const FreedPointer iterator(raw);
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, iterator.get(), &item);
            if (item == nullptr) return Value(std::move(elements));
            auto element = fromNode(item, error);
            if (!element) return std::nullopt;
            elements.push_back(std::move(*element));
        }
    }
    case PLIST_DICT: {
        Value::Dictionary entries;
        plist_dict_iter raw = nullptr;
        plist_dict_new_iter(node, &raw);
        const FreedPointer iterator(raw);
        for (;;) {
            char* rawKey = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iterator.get(), &rawKey, &item);
            const FreedPointer key(rawKey);
            if (item == nullptr) return Value(std::move(entries));
            auto entry = fromNode(item, error);
            if (!entry) return std::nullopt;
            const std::string name(rawKey != nullptr ? rawKey : "");
            if (!validUTF8(name)) {
                fail(error, "A text in the property list is not valid UTF-8.");
                return std::nullopt;
            }
            entries.insert_or_assign(name, std::move(*entry));
        }
    }
    default:
        fail(error, "The property list holds a value of an unsupported kind.");
        return std::nullopt;
    }
}

// ---------------------------------------------------------------- Value to libplist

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
        if (at + length > text.size()) return false;
        for (std::size_t index = 1; index < length; ++index) {
            const auto continuation = static_cast<unsigned char>(text[at + index]);
            if ((continuation & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (continuation & 0x3F);
        }
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        at += length;
    }
    return true;
}

bool checkText(std::string_view text, PropertyList::Format format, std::string* error) {
    if (!validUTF8(text)) return fail(error, "A text in the property list is not valid UTF-8.");
    // U+FFFE and U+FFFF are no characters of XML: an XML reader refuses them.
    if (format == PropertyList::Format::XML &&
        (text.find("\xEF\xBF\xBE") != std::string_view::npos || text.find("\xEF\xBF\xBF") != std::string_view::npos)) {
        return fail(error, "A text in the property list contains U+FFFE or U+FFFF, which XML cannot hold.");
    }
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (code == 0) return fail(error, "A text in the property list contains a NUL character.");
        if (format == PropertyList::Format::XML && code < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            return fail(error, "A text in the property list contains a control character that XML cannot hold.");
        }
    }
    return true;
}

// `containers`: how many enclose the value; `name`: the key it is the value of,
// or its array's.
PlistPointer toNode(const Value& value, PropertyList::Format format, std::size_t containers, std::string_view name,
                    std::string* error) {
    if ((value.isDictionary() || value.isArray()) && containers >= PropertyList::maximumDepth) {
        nestedTooDeep(error, name);
        return nullptr;
    }
    switch (value.kind()) {
    case Value::Kind::Dictionary: {
        if (value.count() > PropertyList::maximumKeys) {
            tooManyKeys(error, name);
            return nullptr;
        }
        PlistPointer node(plist_new_dict());
        for (const auto& [key, entry] : *value.dictionary()) {
            if (!checkText(key, format, error)) return nullptr;
            auto child = toNode(entry, format, containers + 1, key, error);
            if (!child) return nullptr;
            plist_dict_set_item(node.get(), key.c_str(), child.release());
        }
        return node;
    }
    case Value::Kind::Array: {
        PlistPointer node(plist_new_array());
        for (const auto& element : *value.array()) {
            auto child = toNode(element, format, containers + 1, name, error);
            if (!child) return nullptr;
            plist_array_append_item(node.get(), child.release());
        }
        return node;
    }
    case Value::Kind::String:
        if (!checkText(*value.string(), format, error)) return nullptr;
        return PlistPointer(plist_new_string(value.string()->c_str()));
    case Value::Kind::Integer:
        if (const auto integer = value.integer()) {
            return PlistPointer(plist_new_uint(static_cast<std::uint64_t>(*integer)));
        }
        return unsignedNode(*value.unsignedInteger());
    case Value::Kind::Real: return PlistPointer(plist_new_real(*value.real()));
    case Value::Kind::Boolean: return PlistPointer(plist_new_bool(*value.boolean() ? 1 : 0));
    case Value::Kind::Data: {
        const auto& bytes = *value.data();
        return PlistPointer(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    case Value::Kind::Date: {
        const double seconds = value.date()->secondsSinceReferenceDate;
        if (!std::isfinite(seconds) || !isDateInRange(seconds)) {
            fail(error, "A date in the property list lies outside the years 1 to 9999, which a list stores.");
            return nullptr;
        }
        double whole = std::floor(seconds);
        std::int32_t microseconds = 0;
        if (format == PropertyList::Format::Binary) {
            // To the nearest microsecond, as other readers take it: a fraction that
            // rounds to a whole second is the next second.
            microseconds = static_cast<std::int32_t>(std::lround((seconds - whole) * 1e6));
            if (microseconds == 1'000'000) {
                whole += 1.0;
                microseconds = 0;
            }
        }
        if (whole <= std::numeric_limits<std::int32_t>::min() || whole > std::numeric_limits<std::int32_t>::max())
            return wideDateNode(format == PropertyList::Format::Binary ? seconds : whole);
        return PlistPointer(plist_new_date(static_cast<std::int32_t>(whole), microseconds));
    }
    }
    fail(error, "The value has an unknown kind.");
    return nullptr;
}

// libplist writes a year before 1000 in fewer than the four digits a date has.
void padDateYears(std::vector<std::uint8_t>& xml) {
    constexpr std::string_view open = "<date>";
    std::string text(xml.begin(), xml.end());
    bool padded = false;
    for (auto at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const std::size_t year = at + open.size();
        const std::size_t dash = text.find('-', year);
        if (dash != std::string::npos && dash - year < 4) {
            text.insert(year, 4 - (dash - year), '0');
            padded = true;
        }
    }
    if (padded) xml.assign(text.begin(), text.end());
}

// libplist writes -0.0 as "0.0", which reads as +0.0. It writes the reals in the
// order toNode walks the value, so the n-th <real> of the text is the n-th real
// of the value; a text holds no "<real>" of its own (it is written "&lt;").
void signNegativeZeros(const Value& value, std::vector<std::uint8_t>& xml) {
    std::vector<std::size_t> negative;  // among the reals, in order
    std::size_t reals = 0;
    const auto walk = [&](const auto& self, const Value& node) -> void {
        if (const auto* array = node.array()) {
            for (const auto& element : *array) self(self, element);
        } else if (const auto* dictionary = node.dictionary()) {
            for (const auto& entry : *dictionary) self(self, entry.second);
        } else if (const auto real = node.real()) {
            if (*real == 0.0 && std::signbit(*real)) negative.push_back(reals);
            ++reals;
        }
    };
    walk(walk, value);
    if (negative.empty()) return;
    constexpr std::string_view open = "<real>";
    std::string text(xml.begin(), xml.end());
    std::size_t ordinal = 0, next = 0, at = 0;
    while (next < negative.size() && (at = text.find(open, at)) != std::string::npos) {
        at += open.size();
        if (ordinal++ != negative[next]) continue;
        if (text.compare(at, 1, "-") != 0) text.insert(at, 1, '-');
        ++next;
    }
    xml.assign(text.begin(), text.end());
}

// libplist writes a carriage return as it stands, which every XML reader takes
// for a line feed; as a reference it stays what it is. No markup of its writing
// holds one, so each one is a text's or a key's.
void referenceCarriageReturns(std::vector<std::uint8_t>& xml) {
    const auto returns = std::count(xml.begin(), xml.end(), std::uint8_t('\r'));
    if (returns == 0) return;
    constexpr std::string_view reference = "&#13;";
    std::vector<std::uint8_t> written;
    written.reserve(xml.size() + std::size_t(returns) * (reference.size() - 1));
    for (const std::uint8_t byte : xml) {
        if (byte == '\r') written.insert(written.end(), reference.begin(), reference.end());
        else written.push_back(byte);
    }
    xml = std::move(written);
}

} // namespace

std::optional<Value> PropertyList::parse(std::span<const std::uint8_t> bytes, std::string* error) {
    if (bytes.empty()) {
        fail(error, "The property list is empty.");
        return std::nullopt;
    }
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        fail(error, "The property list is too large.");
        return std::nullopt;
    }
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    const auto length = static_cast<std::uint32_t>(bytes.size());
    if (plist_is_binary(text, length) == 0) {
        std::string_view view(text, length);
        if (view.starts_with("bplist")) {
            fail(error, "The data is a binary property list of an unsupported version.");
            return std::nullopt;
        }
        if (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);  // a UTF-8 byte-order mark
        if (!checkKind(view, error)) return std::nullopt;
        return XMLReader().read(view, error);
    }
    std::vector<Rewrite> rewrites;
    if (!checkBinary(bytes, rewrites, error)) return std::nullopt;
    plist_t parsed = nullptr;
    if (rewrites.empty()) {
        plist_from_bin(text, length, &parsed);
    } else {
        std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
        for (const auto& [offset, marker] : rewrites) {
            const auto object = copy.begin() + std::ptrdiff_t(offset);
            if (marker == emptyASCIIText) {
                *object = marker;
                continue;
            }
            const auto low = object + 1 + (std::ptrdiff_t(1) << (*object & 0x0F)) - 8;
            *object = marker;
            const auto into = marker == 0x14 ? std::fill_n(object + 1, 8, std::uint8_t(0)) : object + 1;
            std::copy_n(low, 8, into);
        }
        plist_from_bin(reinterpret_cast<const char*>(copy.data()), length, &parsed);
    }
    if (parsed == nullptr) {
        fail(error, "The binary property list is damaged.");
        return std::nullopt;
    }
    const PlistPointer root(parsed);
    return fromNode(root.get(), error);
}

std::optional<Value> PropertyList::parse(std::string_view text, std::string* error) {
    return parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), error);
}

std::optional<std::vector<std::uint8_t>> PropertyList::serialize(const Value& value, Format format,
                                                                  std::string* error) {
    const auto root = toNode(value, format, 0, "", error);
    if (!root) return std::nullopt;
    char* output = nullptr;
    std::uint32_t length = 0;
    if (format == Format::XML) {
        plist_to_xml(root.get(), &output, &length);
    } else {
        plist_to_bin(root.get(), &output, &length);
    }
    if (output == nullptr) {
        fail(error, "The value could not be written as a property list.");
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(output, output + length);
    if (format == Format::XML) {
        plist_to_xml_free(output);
        padDateYears(bytes);
        referenceCarriageReturns(bytes);
        signNegativeZeros(value, bytes);
    } else {
        plist_to_bin_free(output);
    }
    return bytes;
}

std::optional<std::string> PropertyList::xmlText(const Value& value, std::string* error) {
    auto bytes = serialize(value, Format::XML, error);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::optional<Value> PropertyList::readFile(const URL& path, std::string* error) {
    const auto bytes = FileManager::defaultManager().readBytes(path, error);
    if (!bytes) return std::nullopt;
    std::string reason;
    auto value = parse(*bytes, &reason);
    if (!value) fail(error, "Could not read the property list \"" + path.string() + "\": " + reason);
    return value;
}

bool PropertyList::writeFile(const Value& value, const URL& path, Format format, std::string* error) {
    std::string reason;
    const auto bytes = serialize(value, format, &reason);
    if (!bytes) return fail(error, "Could not write the property list \"" + path.string() + "\": " + reason);
    return FileManager::defaultManager().writeBytes(path, *bytes, error);
}

} // namespace platform

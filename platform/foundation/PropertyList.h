#pragma once

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Property-list serialisation of Value: one reader and one writer for each
// format (XMLPropertyListReader with expat, BinaryPropertyListReader of our own,
// XMLPropertyListWriter and BinaryPropertyListWriter as plistlib writes), each
// holding the rules below as it goes. Memory running out while a list is read or
// written refuses it, saying so.
//
// XML is read by one conforming XML parser, and every rule below is held to what
// it delivers, so what is checked is what is used. A text it refuses is refused
// saying where (line and column). UTF-8 (a byte-order mark is skipped) and a
// declared ISO-8859-1 are read, other encodings refused. The root element is
// <plist> holding one value; an element no property list holds, an element
// inside a text, a key without a value or a value without a key is refused with
// its line; the last of equal keys wins. Integers are decimal (signed or not; a
// leading zero makes no octal) or 0x-hexadecimal (unsigned, the "0x" first) from
// -2^63 to 2^64 - 1; reals are decimal (with an exponent), an infinity or NaN
// (without a payload), never empty or followed by stray characters; data is
// base64 with blanks, nothing else. References are the five named entities and
// character references to characters XML may hold: an entity declared in a
// document type is never expanded, and a reference to it, in a text or in an
// attribute, is refused; nothing is fetched. Each refusal names its key, and a
// refused number, date or data its line and column. Input that is no XML
// property list is refused saying what it looks like. One rule holds for both
// readers and the writer, each refusal naming the key it concerns: at most
// maximumDepth containers nest (scalars not counted). A binary list's
// 16- and 32-byte integers are read whole, refused beyond 64 bits; an archive's
// object reference (UID) and a set, which no Value holds, are refused, and so is
// a text that is no Unicode (ASCII holding a byte above 127, UTF-16 holding a
// lone surrogate; an empty UTF-16 text is the empty text); its object references
// must stay in range and form no cycle, and what its trailer claims is checked
// against its bytes before it is used: an object the walk never reaches costs
// a few bytes. Each object is read once and shared by its references, so what
// a list costs its reader is what it makes (property_list::ReadCost): at most
// maximumObjects values made (keys counted; a shared container made once) and
// maximumPayloadBytes of texts and data made (in UTF-8; a shared text or data
// object once, a key for each entry holding it), each refusal naming the bound.
// What a list expands into were every reference followed is held to the same
// bound, the same for both formats, read or written (ValueExtent): whoever
// walks a value read (describing, comparing, writing XML) meets each reference,
// so a few bytes that share never expand into a walk without end. A list within
// the bound is written in binary as it shares, and reads back. How many keys
// one dictionary holds is bounded by that alone: its read is linear.
//
// An XML date is read as other readers read it: YYYY-MM-DD, optionally THH,
// :MM and :SS, then Z (in UTC; what follows the Z is not read), each field in its
// range; anything else is refused naming its key.
//
// Formats store what they can, and a date as plistlib keeps it: a binary date is
// read as the seconds it holds, and written, of any seconds, as plistlib writes
// the date it reads of them (taken to the microsecond, half a microsecond to the
// even one; in binary the double nearest that microsecond's count over 10^6, in
// XML its whole second from 2001-01-01, the rest cut off), within the years 1 to
// 9999; a real keeps its sign, -0.0 too; integers above the signed 64-bit range
// are stored unsigned (16 bytes in binary, as other writers store them), so
// every integer a Value holds round-trips; texts must be UTF-8
// without NUL characters (a binary text holding one is refused naming its key, never
// cut there), and XML takes no other control characters but tab, line feed and
// carriage return (written as a reference, which every reader keeps), nor U+FFFE
// or U+FFFF.
class PropertyList {
public:
    enum class Format { XML, Binary };

    static constexpr std::size_t maximumDepth = 512;
    // The values a reader makes of a list: its root and each element, key and
    // value of each container it makes, a shared container made once. XML, which
    // shares nothing, is written only where it would read back within it.
    static constexpr std::uint64_t maximumObjects = 4'000'000;
    // The bytes of texts and data a reader makes of a list: as much as the
    // largest file read as a document holds.
    static constexpr std::uint64_t maximumPayloadBytes = std::uint64_t(256) << 20;

    // Reads XML or binary, told apart by the binary header "bplist00".
    static std::optional<Value> parse(std::span<const std::uint8_t> bytes, std::string* error = nullptr);
    static std::optional<Value> parse(std::string_view text, std::string* error = nullptr);

    static std::optional<std::vector<std::uint8_t>> serialize(const Value& value, Format format,
                                                              std::string* error = nullptr);
    static std::optional<std::string> xmlText(const Value& value, std::string* error = nullptr);

    static std::optional<Value> readFile(const URL& path, std::string* error = nullptr);
    // Replaces the file atomically (FileManager::writeBytes); the old file stays
    // as it was when serialising or writing fails.
    static bool writeFile(const Value& value, const URL& path, Format format = Format::XML,
                          std::string* error = nullptr);
};

} // namespace platform

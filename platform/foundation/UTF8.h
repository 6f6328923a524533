#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// The code point UTF-8 text begins with and its length in bytes; none when it
// begins with none (empty, or a stray, overlong, surrogate or too large sequence).
std::optional<std::pair<char32_t, std::size_t>> firstCodePoint(std::string_view text);

// Conversions between UTF-8 and big-endian UTF-16, as a binary property list
// holds its texts, sixteen bytes or more at a time where a block is all of one
// width (ASCII, two, three bytes in UTF-8) or of any widths up to three, and
// character by character elsewhere.

// What UTF-8 text holds, as a writer of UTF-16 needs to know it.
struct UTF8Extent {
    bool valid = true;  // no stray, overlong, surrogate, too large or cut sequence
    bool nul = false;   // of valid text
    bool ascii = true;  // of valid text
    std::uint64_t utf16Units = 0;  // of valid text
};
UTF8Extent measureUTF8(std::string_view text);
// What a writer of UTF-16 needs of a text before writing it, in a pass that
// only counts: its units were it valid UTF-8, whether it holds NUL, whether it
// is all ASCII. putBigEndianUTF16 checks the rest as it writes.
struct UTF8Count {
    std::uint64_t utf16Units = 0;
    bool nul = false;
    bool ascii = true;
};
UTF8Count countUTF8(std::string_view text);
// UTF-8 text as big-endian UTF-16 at `out`, which holds the units countUTF8
// counted and 16 bytes more (a block may write past its units); the end of what
// was written, or none where the text is no valid UTF-8 (stray, overlong,
// surrogate, too large or cut sequence). NUL is valid.
std::uint8_t* putBigEndianUTF16(std::string_view utf8, std::uint8_t* out);

// What `length` big-endian UTF-16 units hold: NUL, a surrogate that is no half
// of a pair, or neither and the bytes of their UTF-8. The fault met first.
struct UTF16Extent {
    enum class Fault : std::uint8_t { none, nul, loneSurrogate };
    Fault fault = Fault::none;
    std::uint64_t utf8Bytes = 0;  // without fault
};
UTF16Extent measureBigEndianUTF16(const std::uint8_t* units, std::uint64_t length);
// Units measured without fault as UTF-8 at `out`, which holds their bytes; the
// end of what was written.
std::uint8_t* putUTF8(const std::uint8_t* units, std::uint64_t length, std::uint8_t* out);
// Units measured without fault, of `utf8Bytes` bytes in UTF-8, as UTF-8 text.
std::string utf8Text(const std::uint8_t* units, std::uint64_t length, std::uint64_t utf8Bytes);

} // namespace platform

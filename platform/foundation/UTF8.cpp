#include "platform/foundation/UTF8.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace platform {

std::optional<std::pair<char32_t, std::size_t>> firstCodePoint(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                               : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || length > text.size())
        return std::nullopt;
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t index = 1; index < length; ++index) {
        const auto next = static_cast<unsigned char>(text[index]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        point = (point << 6) | (next & 0x3F);
    }
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return std::nullopt;
    return std::pair(point, length);
}

} // namespace platform

namespace platform {

namespace {

// Sixteen bytes, eight units, four words: what one SSE2 or NEON register holds,
// the compiler lowering each operation to what its target has. A comparison
// gives lanes of all ones where it holds.
using Bytes = std::uint8_t __attribute__((vector_size(16)));
using Units = std::uint16_t __attribute__((vector_size(16)));
using HalfBytes = std::uint8_t __attribute__((vector_size(8)));
using WideUnits = std::uint16_t __attribute__((vector_size(32)));  // two registers where AVX2 is missing
using WideBytes = std::uint8_t __attribute__((vector_size(32)));

// The blocks' stores lay lanes out as a little-endian machine does; elsewhere
// every character goes the one-by-one way.
constexpr bool blocksStoreInOrder = std::endian::native == std::endian::little;

template <class Vector>
Vector load(const std::uint8_t* at) {
    Vector vector;
    std::memcpy(&vector, at, sizeof vector);
    return vector;
}
template <class Vector>
void store(std::uint8_t* at, Vector vector) {
    std::memcpy(at, &vector, sizeof vector);
}
// Whether no bit of the vector is set.
template <class Vector>
bool none(const Vector& vector) {
    std::uint64_t words[sizeof vector / 8];
    std::memcpy(words, &vector, sizeof words);
    std::uint64_t any = 0;
    for (std::uint64_t word : words) any |= word;
    return any == 0;
}
// The sum of the vector's bytes.
template <class Vector>
std::uint64_t sumOfBytes(const Vector& vector) {
    std::uint64_t words[sizeof vector / 8];
    std::memcpy(words, &vector, sizeof words);
    std::uint64_t sum = 0;
    for (std::uint64_t word : words) {
        word = (word & 0x00FF00FF00FF00FF) + (word >> 8 & 0x00FF00FF00FF00FF);
        sum += (word * 0x0001000100010001) >> 48;
    }
    return sum;
}
// Eight big-endian units as numbers.
Units unitsAt(const std::uint8_t* at) {
    const Units units = load<Units>(at);
    if constexpr (std::endian::native == std::endian::little) return Units(units << 8 | units >> 8);
    return units;
}
std::uint16_t unitAt(const std::uint8_t* at) { return std::uint16_t(at[0] << 8 | at[1]); }
std::uint8_t* putUnit(std::uint8_t* at, std::uint32_t unit) {
    at[0] = std::uint8_t(unit >> 8);
    at[1] = std::uint8_t(unit);
    return at + 2;
}

// Bytes of `bytes` in the order of `pattern`'s lanes, each below sixteen: one
// instruction where the processor has one (SSSE3, NEON).
[[gnu::always_inline]] inline Bytes shuffled(Bytes bytes, Bytes pattern) {
#if defined(__clang__)
    Bytes result;
    for (int lane = 0; lane < 16; ++lane) result[lane] = bytes[pattern[lane]];
    return result;
#else
    return __builtin_shuffle(bytes, pattern);
#endif
}

// Two bits for each of eight units, the first lowest, set where the unit is
// set (all ones) and clear where it is clear.
[[gnu::always_inline]] inline unsigned unitBits(Units flags) {
#if defined(__x86_64__)
    return unsigned(__builtin_ia32_pmovmskb128(reinterpret_cast<char __attribute__((vector_size(16)))>(flags)));
#else
    unsigned bits = 0;
    for (int unit = 0; unit < 8; ++unit) bits |= (flags[unit] & 3u) << 2 * unit;
    return bits;
#endif
}

// For four characters of one to three bytes in UTF-8, their widths less one
// two bits each, the first lowest: the lanes of their bytes that make them one
// run, each character's in a word of its own, its lead byte highest; and the
// run's length.
struct Compaction {
    std::uint8_t lanes[256][16];
    std::uint8_t length[256];
};
constexpr Compaction makeCompaction() {
    Compaction compaction{};
    for (unsigned widths = 0; widths < 256; ++widths) {
        unsigned at = 0;
        for (unsigned character = 0; character < 4; ++character) {
            const unsigned width = std::min(3u, 1 + (widths >> 2 * character & 3));
            for (unsigned byte = width; byte-- > 0;) compaction.lanes[widths][at++] = std::uint8_t(4 * character + byte);
        }
        compaction.length[widths] = std::uint8_t(at);
    }
    return compaction;
}
constexpr Compaction compaction = makeCompaction();

// A vector the compiler may not see through: made once before a loop, it stays
// in a register (or one load) where the compiler would make it again in every
// branch of the loop that uses it.
template <class Vector>
[[gnu::always_inline]] inline Vector held(Vector vector) {
#if defined(__x86_64__)
    asm("" : "+x"(vector));
#elif defined(__aarch64__)
    asm("" : "+w"(vector));
#endif
    return vector;
}
// The constants of the conversions of units to UTF-8, in every lane.
struct UTF8Constants {
    Units sixBits = held(Units{} + 0x3F), seventhBit = held(Units{} + 0x40), continuation = held(Units{} + 0x80);
    Units leadOfTwo = held(Units{} + 0xC0), leadOfThree = held(Units{} + 0xE0), midBits = held(Units{} + 0x3F00);
    Units leadOfTwoMark = held(Units{} + 0x4000), marksOfTwo = held(Units{} + 0xC080);
};

// Eight characters as UTF-8 at `out`, which may be written up to twelve bytes
// past their bytes: each one's last byte and the one before it in `low`, its
// lead of three in `lead`, and its width less one in two bits of `widths`.
[[gnu::always_inline]] inline std::uint8_t* putCompacted(Units low, Units lead, unsigned widths, std::uint8_t* out) {
    const Bytes first = Bytes(__builtin_shufflevector(low, lead, 0, 8, 1, 9, 2, 10, 3, 11));
    const Bytes second = Bytes(__builtin_shufflevector(low, lead, 4, 12, 5, 13, 6, 14, 7, 15));
    store(out, shuffled(first, load<Bytes>(compaction.lanes[widths & 0xFF])));
    out += compaction.length[widths & 0xFF];
    store(out, shuffled(second, load<Bytes>(compaction.lanes[widths >> 8])));
    return out + compaction.length[widths >> 8];
}

// Eight units, none a surrogate, as UTF-8 at `out`, which may be written up to
// twelve bytes past their bytes; `ascii` and `narrow` the units below 0x80 and
// below 0x800, as vectors and as unitBits. Each character's bytes lie in a word
// of its own, last byte lowest (garbage where a narrower one has none), and
// each four words are then run together. Inlined, it is built for the
// processor of the conversion calling it.
[[gnu::always_inline]] inline std::uint8_t* putMixedWidths(Units unit, Units ascii, Units narrow, unsigned asciiBits,
                                                           unsigned narrowBits, const UTF8Constants& c,
                                                           std::uint8_t* out) {
    // The last byte and the one before it: six bits and six, with the marks of
    // continuations and of a lead of two; ASCII whole.
    const Units marks = (ascii & unit & c.seventhBit) | ((~ascii & c.marksOfTwo) ^ (~narrow & c.leadOfTwoMark));
    const Units low = (unit & c.sixBits) | (unit << 2 & c.midBits) | marks;
    const Units lead = unit >> 12 | c.leadOfThree;
    // Each unit's width less one, two bits each.
    return putCompacted(low, lead, (~asciiBits & 0x5555) + (~narrowBits & 0x5555), out);
}

// The blocks' gathers and unsigned comparisons are single instructions where
// the processor has them (AVX2), and several where it has SSE2 alone: each
// conversion is built for both and the loader picks.
#if defined(__x86_64__)
#define KOV_BLOCK_CONVERSION __attribute__((target_clones("avx2", "default")))
#else
#define KOV_BLOCK_CONVERSION
#endif

} // namespace

KOV_BLOCK_CONVERSION UTF8Extent measureUTF8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t size = text.size();
    // Each byte judged against the three before it (the block before lends
    // them): a continuation exactly where a lead before asks for one, no byte
    // that is never UTF-8, no overlong, surrogate or too large second byte. A
    // block of ASCII after ASCII looks for NUL only. The text ends in a block of
    // spaces, so a sequence cut at its end is one continuation short.
    Bytes previous{}, bad{}, nul{}, high{}, units{};
    std::uint64_t utf16Units = 0;
    bool previousASCII = true;
    int counted = 0;
    Bytes last;
    std::memset(&last, ' ', sizeof last);
    const std::size_t whole = size / 16 * 16;
    if (size > whole) std::memcpy(&last, bytes + whole, size - whole);
    for (std::size_t at = 0; at <= whole; at += 16) {
        const Bytes current = at < whole ? load<Bytes>(bytes + at) : last;
        const bool ascii = none(current & 0x80);
        nul |= Bytes(current == 0);
        if (ascii && previousASCII) {
            utf16Units += 16;
            previous = current;
            continue;
        }
        const Bytes one = __builtin_shufflevector(previous, current, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                                  26, 27, 28, 29, 30);
        const Bytes two = __builtin_shufflevector(previous, current, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                                                  25, 26, 27, 28, 29);
        const Bytes three = __builtin_shufflevector(previous, current, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                                    23, 24, 25, 26, 27, 28);
        const Bytes continuation = Bytes((current & 0xC0) == 0x80);
        const Bytes expected = Bytes(one >= 0xC0) | Bytes(two >= 0xE0) | Bytes(three >= 0xF0);
        bad |= (expected ^ continuation) | Bytes(current >= 0xF5) | Bytes((current & 0xFE) == 0xC0) |
               (Bytes(one == 0xE0) & Bytes(current < 0xA0)) | (Bytes(one == 0xED) & Bytes(current >= 0xA0)) |
               (Bytes(one == 0xF0) & Bytes(current < 0x90)) | (Bytes(one == 0xF4) & Bytes(current >= 0x90));
        high |= current;
        // A unit for each character, two for one of four bytes.
        units -= ~continuation;
        units -= Bytes(current >= 0xF0);
        if (++counted == 64) {
            utf16Units += sumOfBytes(units);
            units = Bytes{};
            counted = 0;
        }
        previous = current;
        previousASCII = ascii;
    }
    // The spaces are no units of the text.
    const std::uint64_t spaces = 16 - (size - whole);
    UTF8Extent extent;
    extent.valid = none(bad);
    if (!extent.valid) return extent;
    extent.nul = !none(nul);
    extent.ascii = none(high & 0x80);
    extent.utf16Units = utf16Units + sumOfBytes(units) - spaces;
    return extent;
}

KOV_BLOCK_CONVERSION UTF8Count countUTF8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t whole = text.size() / 32 * 32;
    // A unit for each byte that is no continuation, another for a lead of four:
    // at most two a lane each block, summed before a lane's byte would overflow.
    WideBytes nul{}, high{};
    UTF8Count count;
    for (std::size_t at = 0; at < whole;) {
        WideBytes units{};
        for (const std::size_t stop = std::min(whole, at + 32 * 127); at < stop; at += 32) {
            WideBytes current;  // loaded here: a function would return it as AVX only
            std::memcpy(&current, bytes + at, sizeof current);
            nul |= WideBytes(current == 0);
            high |= current;
            units -= WideBytes((current & 0xC0) != 0x80) + WideBytes((current & 0xF0) == 0xF0);
        }
        count.utf16Units += sumOfBytes(units);
    }
    count.nul = !none(nul);
    count.ascii = none(high & 0x80);
    for (std::size_t at = whole; at < text.size(); ++at) {
        const std::uint8_t byte = bytes[at];
        count.nul |= byte == 0;
        count.ascii &= byte < 0x80;
        count.utf16Units += ((byte & 0xC0) != 0x80) + ((byte & 0xF0) == 0xF0);
    }
    return count;
}

namespace {

// One character of UTF-8 at `byte`, before `end`, as big-endian UTF-16; the
// byte after it, or none where no valid character begins there.
const std::uint8_t* putCheckedCharacter(const std::uint8_t* byte, const std::uint8_t* end, std::uint8_t*& out) {
    const auto character =
        firstCodePoint(std::string_view(reinterpret_cast<const char*>(byte), std::size_t(end - byte)));
    if (!character) return nullptr;
    const char32_t code = character->first;
    if (code < 0x10000) {
        out = putUnit(out, code);
    } else {
        out = putUnit(putUnit(out, 0xD800 + ((code - 0x10000) >> 10)), 0xDC00 + (code & 0x3FF));
    }
    return byte + character->second;
}

// Sixteen bytes' top bits, the first lowest.
[[gnu::always_inline]] inline std::uint64_t byteBits(Bytes bytes) {
#if defined(__x86_64__)
    return unsigned(__builtin_ia32_pmovmskb128(reinterpret_cast<char __attribute__((vector_size(16)))>(bytes)));
#else
    std::uint64_t bits = 0;
    for (int lane = 0; lane < 16; ++lane) bits |= std::uint64_t(bytes[lane] >> 7) << lane;
    return bits;
#endif
}
// The top bits of what `lanes` makes of each of four blocks, as one mask of 64.
template <class Lanes>
[[gnu::always_inline]] inline std::uint64_t windowBits(const Bytes (&blocks)[4], Lanes lanes) {
    return byteBits(lanes(blocks[0])) | byteBits(lanes(blocks[1])) << 16 | byteBits(lanes(blocks[2])) << 32 |
           byteBits(lanes(blocks[3])) << 48;
}

// For where the characters of the next twelve bytes end (a bit each, the first
// lowest), the lanes that put the first four characters, each of one to three
// bytes, in a word of its own: its last byte lowest, then the two before it;
// a lane with no byte of its character has its top bit set.
struct WordLanes {
    std::uint8_t of[4096][16];
};
constexpr WordLanes makeWordLanes() {
    WordLanes lanes{};
    for (unsigned ends = 0; ends < 4096; ++ends) {
        unsigned first = 0, character = 0;
        for (unsigned bit = 0; bit < 12 && character < 4; ++bit) {
            if ((ends >> bit & 1) == 0) continue;
            for (unsigned lane = 0; lane < 4; ++lane)
                lanes.of[ends][4 * character + lane] = std::uint8_t(bit >= first + lane && lane < 3 ? bit - lane : 0x80);
            first = bit + 1;
            ++character;
        }
    }
    return lanes;
}
constexpr WordLanes wordLanes = makeWordLanes();

using Words = std::uint32_t __attribute__((vector_size(16)));

} // namespace

KOV_BLOCK_CONVERSION std::uint8_t* putBigEndianUTF16(std::string_view utf8, std::uint8_t* out) {
    const auto* byte = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto* const end = byte + utf8.size();
    // From a character's start: sixteen bytes of ASCII, eight characters of two
    // bytes or of three, each block checked by itself; else a window of 64
    // bytes, checked whole from masks of its bytes' top bits (a continuation
    // exactly where a lead before asks for one, no lead C0 or C1, no E0 before
    // A0 (overlong) nor ED before A0 or above (a surrogate)) and converted in
    // steps of six or four characters of any widths up to three. A window
    // holding a fault or a lead of four goes character by character past it,
    // where a fault is refused.
    if constexpr (blocksStoreInOrder) {
        // Each block's conversion, where the block is of its kind: true when it is.
        const auto ascii = [&]() __attribute__((always_inline)) {
            const Bytes bytes = load<Bytes>(byte);
            if (!none(bytes & 0x80)) return false;
            const Bytes zero{};
            store(out, __builtin_shufflevector(zero, bytes, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
            store(out + 16,
                  __builtin_shufflevector(zero, bytes, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31));
            out += 32;
            byte += 16;
            return true;
        };
        const auto twos = [&]() __attribute__((always_inline)) {
            const Units pairs = load<Units>(byte);  // a lead, then its continuation
            const Units code = Units((pairs & 0x1F) << 6 | (pairs >> 8 & 0x3F));
            if (!none(Units((pairs & 0xC0E0) != 0x80C0) | Units(code < 0x80))) return false;
            store(out, Units(code >> 8 | code << 8));
            out += 16;
            byte += 16;
            return true;
        };
        const auto threes = [&]() __attribute__((always_inline)) {
            // Each four characters a word lane apiece, the lead third lowest; the
            // fourth byte of a lane is any.
            const auto words = [](Bytes bytes) {
                return Words(__builtin_shufflevector(bytes, bytes, 2, 1, 0, 0, 5, 4, 3, 3, 8, 7, 6, 6, 11, 10, 9, 9));
            };
            const Words low = words(load<Bytes>(byte)), high = words(load<Bytes>(byte + 12));
            const auto code = [](Words word) { return (word >> 4 & 0xF000) | (word >> 2 & 0x0FC0) | (word & 0x3F); };
            const Words lowCode = code(low), highCode = code(high);
            const auto wrong = [](Words word, Words code) {
                const Words top = code & 0xF800;  // none (overlong) or a surrogate's
                return Words((word & 0xF0C0C0) != 0xE08080) | Words(top == 0) | Words(top == 0xD800);
            };
            if (!none(wrong(low, lowCode) | wrong(high, highCode))) return false;
            store(out, __builtin_shufflevector(Bytes(lowCode), Bytes(highCode), 1, 0, 5, 4, 9, 8, 13, 12, 17, 16, 21,
                                               20, 25, 24, 29, 28));
            out += 16;
            byte += 24;
            return true;
        };
        // After a window of any widths the next is taken as a window too, not tried block by block.
        bool mixed = false;
        while (end - byte >= 64) {
            if (!mixed) {
                if (ascii()) {
                    while (end - byte >= 64 && ascii()) {}
                    continue;
                }
                if (twos()) {
                    while (end - byte >= 64 && twos()) {}
                    continue;
                }
                if (threes()) {
                    while (end - byte >= 64 && threes()) {}
                    continue;
                }
            }
            const Bytes first = load<Bytes>(byte);
            const Bytes blocks[4] = {first, load<Bytes>(byte + 16), load<Bytes>(byte + 32), load<Bytes>(byte + 48)};
            const std::uint64_t top = windowBits(blocks, [](Bytes b) { return b; });
            mixed = top != 0;
            if (!mixed) continue;  // ASCII: the blocks take it
            const std::uint64_t second = windowBits(blocks, [](Bytes b) { return Bytes(b << 1); });
            const std::uint64_t third = windowBits(blocks, [](Bytes b) { return Bytes(b << 2); });
            const std::uint64_t continuation = top & ~second, lead = top & second, leadOfThree = lead & third;
            // Leads that a fault may follow, or of four: rare, and looked at closer where met.
            std::uint64_t faults = continuation ^ (lead << 1 | leadOfThree << 2);
            const std::uint64_t rare = windowBits(blocks, [](Bytes b) {
                return Bytes((b & 0xFE) == 0xC0) | Bytes(b == 0xE0) | Bytes(b == 0xED) | Bytes((b & 0xF0) == 0xF0);
            });
            if (rare != 0) {
                const std::uint64_t fourth = windowBits(blocks, [](Bytes b) { return Bytes(b << 3); });
                const std::uint64_t overlongLead = windowBits(blocks, [](Bytes b) { return Bytes((b & 0xFE) == 0xC0); });
                const std::uint64_t e0 = windowBits(blocks, [](Bytes b) { return Bytes(b == 0xE0); });
                const std::uint64_t ed = windowBits(blocks, [](Bytes b) { return Bytes(b == 0xED); });
                faults |= (leadOfThree & fourth) | overlongLead | (e0 << 1 & ~third) | (ed << 1 & third);
            }
            if (faults != 0) {
                for (const auto* past = byte + (64 - std::countl_zero(faults)); byte < past;)
                    if (!(byte = putCheckedCharacter(byte, end, out))) return nullptr;
                continue;
            }
            // A window all of two bytes or of three is the blocks' again.
            if ((lead == 0x5555555555555555 && leadOfThree == 0) || (~continuation & 0xFFFFFFFFFFFF) == 0x249249249249) {
                mixed = false;
                continue;
            }
            // Four characters a step. The last byte of the window may be a
            // character's first: none ends there. Where each step ends comes
            // from the mask alone, so steps do not wait on each other's loads.
            const std::uint64_t ends = ~continuation >> 1;
            std::uint64_t rest = ends;  // the ends of characters not yet put
            unsigned at = 0;
            for (;;) {
                std::uint64_t fourth = rest & (rest - 1);
                fourth &= fourth - 1;
                fourth &= fourth - 1;
                if (fourth == 0 || at > 48) break;
                const Bytes lanes = load<Bytes>(wordLanes.of[ends >> at & 0xFFF]);
                const Bytes bytes = shuffled(load<Bytes>(byte + at), lanes & 0x0F) & Bytes(lanes < 0x80);
                // Seven bits of the last byte (a continuation's seventh is clear), six of the
                // one before (a lead of two's sixth is clear) and four of the third.
                const Words word = Words(bytes);
                const Words code = (word >> 4 & 0xF000) | (word >> 2 & 0x0FC0) | (word & 0x7F);
                store(out, HalfBytes(__builtin_shufflevector(Bytes(code), Bytes(code), 1, 0, 5, 4, 9, 8, 13, 12)));
                out += 8;
                at = unsigned(std::countr_zero(fourth)) + 1;
                rest = fourth & (fourth - 1);
            }
            byte += at;
        }
    }
    while (byte < end)
        if (!(byte = putCheckedCharacter(byte, end, out))) return nullptr;
    return out;
}

KOV_BLOCK_CONVERSION UTF16Extent measureBigEndianUTF16(const std::uint8_t* units, std::uint64_t length) {
    using Fault = UTF16Extent::Fault;
    UTF16Extent extent;
    const auto secondHalf = [units](std::uint64_t index) { return unsigned(unitAt(units + 2 * index)) - 0xDC00 < 0x400; };
    // Blocks of 64 units holding neither NUL nor surrogate counted sixteen at
    // a time, as they lie in memory (a big-endian pattern swapped to match);
    // any other block unit by unit, a pair across its end taken whole.
    constexpr auto inMemory = [](std::uint16_t unit) {
        return std::endian::native == std::endian::little ? std::uint16_t(unit >> 8 | unit << 8) : unit;
    };
    constexpr std::uint64_t block = 64;
    std::uint64_t index = 0;
    while (index < length) {
        if (index + block <= length) {
            // Less one for each unit below 0x80 and again below 0x800: its bytes are three less these.
            WideUnits special{}, narrower{};
            for (std::uint64_t offset = 0; offset < block; offset += 16) {
                WideUnits unit;  // loaded here: a function would return it as AVX only
                std::memcpy(&unit, units + 2 * (index + offset), sizeof unit);
                const WideUnits lead = unit & inMemory(0xF800);
                special |= WideUnits(unit == 0) | WideUnits(lead == inMemory(0xD800));
                narrower += WideUnits((unit & inMemory(0xFF80)) == 0) + WideUnits(lead == 0);
            }
            if (none(special)) {
                const WideUnits less = -narrower;  // at most eight a lane
                extent.utf8Bytes += 3 * block - sumOfBytes(less);
                index += block;
                continue;
            }
        }
        for (const std::uint64_t end = std::min(length, index + block); index < end; ++index) {
            const unsigned current = unitAt(units + 2 * index);
            if (current == 0) return {Fault::nul, 0};
            if (current < 0xD800 || current > 0xDFFF) {
                extent.utf8Bytes += 1 + (current >= 0x80) + (current >= 0x800);
                continue;
            }
            if (current >= 0xDC00 || index + 1 == length || !secondHalf(index + 1)) return {Fault::loneSurrogate, 0};
            ++index;
            extent.utf8Bytes += 4;
        }
    }
    return extent;
}

KOV_BLOCK_CONVERSION std::uint8_t* putUTF8(const std::uint8_t* units, std::uint64_t length, std::uint8_t* out) {
    std::uint64_t index = 0;
    const UTF8Constants c;
    // Eight units a block: of ASCII, of two bytes in UTF-8, of three, or of any
    // widths (the last three in a loop of their own, ended by a block of ASCII
    // or a surrogate, where units of two and three bytes without ASCII go
    // sixteen a step); a block holding a surrogate unit by unit, a pair across
    // its end taken whole. A block of any widths writes sixteen bytes for each
    // four units, so it needs twelve units after it, each of a byte at least.
    // Units are told apart as they lie in memory (a big-endian pattern swapped
    // to match).
    constexpr auto inMemory = [](std::uint16_t unit) {
        return std::endian::native == std::endian::little ? std::uint16_t(unit >> 8 | unit << 8) : unit;
    };
    while (index < length) {
        if (index + 8 <= length) {
            Units raw = load<Units>(units + 2 * index);
            Units ascii = Units((raw & inMemory(0xFF80)) == 0);
            unsigned asciiBits = unitBits(ascii);
            if (asciiBits == 0xFFFF) {
                const Units unit = unitsAt(units + 2 * index);
                store(out, HalfBytes(__builtin_shufflevector(Bytes(unit), Bytes(unit), 0, 2, 4, 6, 8, 10, 12, 14)));
                out += 8;
                index += 8;
                continue;
            }
            if constexpr (blocksStoreInOrder) {
                const std::uint64_t start = index;
                while (index + 20 <= length) {
                    const Units lead = raw & inMemory(0xF800);
                    if (unitBits(Units(lead == inMemory(0xD800))) != 0) break;
                    const Units narrow = Units(lead == 0);
                    const unsigned narrowBits = unitBits(narrow);
                    const Units unit = unitsAt(units + 2 * index);
                    if (asciiBits == 0 && narrowBits == 0xFFFF) {
                        store(out, Units((unit >> 6 | c.leadOfTwo) | ((unit & c.sixBits) | c.continuation) << 8));
                        out += 16;
                    } else if (narrowBits == 0) {
                        // A run of three bytes each goes on in a loop of its own, which
                        // asks of the next sixteen or eight only whether they are of three too.
                        const auto putThrees = [&](Bytes leads, Bytes lasts) __attribute__((always_inline)) {
                            store(out, __builtin_shufflevector(leads, lasts, 0, 1, 16, 2, 3, 18, 4, 5, 20, 6, 7, 22, 8,
                                                               9, 24, 10));
                            store(out + 16,
                                  HalfBytes(__builtin_shufflevector(leads, lasts, 11, 26, 12, 13, 28, 14, 15, 30)));
                            out += 24;
                        };
                        Units run = unit;
                        for (;;) {
                            putThrees(Bytes(Units(run >> 12 | c.leadOfThree) |
                                            Units((run >> 6 & c.sixBits) | c.continuation) << 8),
                                      Bytes(Units((run & c.sixBits) | c.continuation)));
                            while (index + 44 <= length) {
                                WideUnits wide;  // loaded here: a function would return it as AVX only
                                std::memcpy(&wide, units + 2 * (index + 8), sizeof wide);
                                wide = wide << 8 | wide >> 8;
                                const WideUnits top = wide & 0xF800;
                                if (!none(WideUnits(top == 0) | WideUnits(top == 0xD800))) break;
                                const WideUnits leads = (wide >> 12 | 0xE0) | ((wide >> 6 & 0x3F) | 0x80) << 8;
                                const WideUnits lasts = (wide & 0x3F) | 0x80;
                                putThrees(Bytes(Units(__builtin_shufflevector(leads, leads, 0, 1, 2, 3, 4, 5, 6, 7))),
                                          Bytes(Units(__builtin_shufflevector(lasts, lasts, 0, 1, 2, 3, 4, 5, 6, 7))));
                                putThrees(
                                    Bytes(Units(__builtin_shufflevector(leads, leads, 8, 9, 10, 11, 12, 13, 14, 15))),
                                    Bytes(Units(__builtin_shufflevector(lasts, lasts, 8, 9, 10, 11, 12, 13, 14, 15))));
                                index += 16;
                            }
                            if (index + 28 > length) break;
                            run = unitsAt(units + 2 * (index + 8));
                            const Units high = run & 0xF800;
                            if (!none(Units(high == 0) | Units(high == 0xD800))) break;
                            index += 8;
                        }
                    } else if (asciiBits != 0) {
                        out = putMixedWidths(unit, ascii, narrow, asciiBits, narrowBits, c, out);
                    } else {
                        // Units of two bytes and of three, no ASCII, go on sixteen a
                        // step while the next sixteen are so and not all of one width.
                        out = putMixedWidths(unit, Units{}, narrow, 0, narrowBits, c, out);
                        while (index + 36 <= length) {
                            WideUnits wide;  // loaded here: a function would return it as AVX only
                            std::memcpy(&wide, units + 2 * (index + 8), sizeof wide);
                            wide = wide << 8 | wide >> 8;
                            const WideUnits top = wide & 0xF800;
                            const WideUnits other = WideUnits((wide & 0xFF80) == 0) | WideUnits(top == 0xD800);
                            const WideUnits narrowWide = WideUnits(top == 0);
                            const unsigned firstBits = unitBits(
                                Units(__builtin_shufflevector(narrowWide, narrowWide, 0, 1, 2, 3, 4, 5, 6, 7)));
                            const unsigned secondBits = unitBits(
                                Units(__builtin_shufflevector(narrowWide, narrowWide, 8, 9, 10, 11, 12, 13, 14, 15)));
                            const unsigned otherBits =
                                unitBits(Units(__builtin_shufflevector(other, other, 0, 1, 2, 3, 4, 5, 6, 7) |
                                               __builtin_shufflevector(other, other, 8, 9, 10, 11, 12, 13, 14, 15)));
                            if (otherBits != 0 || (firstBits & secondBits) == 0xFFFF || (firstBits | secondBits) == 0)
                                break;
                            // putMixedWidths's bytes, of all sixteen at once; a width less
                            // one is 1 where a unit is narrow and 2 where it is not.
                            const WideUnits low = (wide & 0x3F) | (wide << 2 & 0x3F00) | (narrowWide & 0x4000) | 0x8080;
                            const WideUnits lead = wide >> 12 | 0xE0;
                            out = putCompacted(__builtin_shufflevector(low, low, 0, 1, 2, 3, 4, 5, 6, 7),
                                               __builtin_shufflevector(lead, lead, 0, 1, 2, 3, 4, 5, 6, 7),
                                               0xAAAA ^ firstBits, out);
                            out = putCompacted(__builtin_shufflevector(low, low, 8, 9, 10, 11, 12, 13, 14, 15),
                                               __builtin_shufflevector(lead, lead, 8, 9, 10, 11, 12, 13, 14, 15),
                                               0xAAAA ^ secondBits, out);
                            index += 16;
                        }
                    }
                    index += 8;
                    raw = load<Units>(units + 2 * index);
                    ascii = Units((raw & inMemory(0xFF80)) == 0);
                    asciiBits = unitBits(ascii);
                    if (asciiBits == 0xFFFF) break;
                }
                if (index != start) continue;
            }
        }
        for (const std::uint64_t end = std::min(length, index + 8); index < end; ++index) {
            std::uint32_t code = unitAt(units + 2 * index);
            if (code < 0x80) {
                *out++ = std::uint8_t(code);
            } else if (code < 0x800) {
                out[0] = std::uint8_t(0xC0 | code >> 6);
                out[1] = std::uint8_t(0x80 | (code & 0x3F));
                out += 2;
            } else if (code < 0xD800 || code > 0xDFFF) {
                out[0] = std::uint8_t(0xE0 | code >> 12);
                out[1] = std::uint8_t(0x80 | (code >> 6 & 0x3F));
                out[2] = std::uint8_t(0x80 | (code & 0x3F));
                out += 3;
            } else {
                code = 0x10000 + ((code - 0xD800) << 10) + (unitAt(units + 2 * ++index) - 0xDC00u);
                out[0] = std::uint8_t(0xF0 | code >> 18);
                out[1] = std::uint8_t(0x80 | (code >> 12 & 0x3F));
                out[2] = std::uint8_t(0x80 | (code >> 6 & 0x3F));
                out[3] = std::uint8_t(0x80 | (code & 0x3F));
                out += 4;
            }
        }
    }
    return out;
}

std::string utf8Text(const std::uint8_t* units, std::uint64_t length, std::uint64_t utf8Bytes) {
    // Converted a piece at a time straight into the text, grown to each piece
    // just before it is written: the piece is zeroed where the cache holds it,
    // where a text made whole first would be written twice, cleared and then
    // converted. A piece ends after a pair; a block writes up to twelve bytes
    // past its piece.
    constexpr std::uint64_t pieceUnits = 2048, slack = 12;
    std::string text;
    text.reserve(utf8Bytes + slack);
    std::size_t written = 0;
    for (std::uint64_t index = 0; index < length;) {
        std::uint64_t count = std::min(pieceUnits, length - index);
        if (index + count < length && unsigned(unitAt(units + 2 * (index + count - 1))) - 0xD800 < 0x400) --count;
        text.resize(std::min(written + 3 * count, utf8Bytes) + slack);
        auto* at = reinterpret_cast<std::uint8_t*>(text.data()) + written;
        written += std::size_t(putUTF8(units + 2 * index, count, at) - at);
        index += count;
    }
    text.resize(written);
    return text;
}

} // namespace platform

#include "shared/Presets/PresetName.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/UTF8.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace preset_name {

namespace {

constexpr std::size_t longestFileName = 255;  // NAME_MAX, in bytes
constexpr char32_t zeroWidthJoiner = 0x200D, cancelTag = 0xE007F, emojiSelector = 0xFE0F, textSelector = 0xFE0E;

} // namespace

std::optional<std::pair<char32_t, std::size_t>> firstCodePoint(std::string_view text) {
    return platform::firstCodePoint(text);
}

namespace {

// The code points of UTF-8 text; nothing when the text is no UTF-8.
std::optional<std::vector<char32_t>> codePoints(std::string_view text) {
    std::vector<char32_t> points;
    for (std::size_t at = 0; at < text.size();) {
        const auto first = firstCodePoint(text.substr(at));
        if (!first) return std::nullopt;
        points.push_back(first->first);
        at += first->second;
    }
    return points;
}

bool has(char32_t point, UProperty property) { return u_hasBinaryProperty(UChar32(point), property); }

// Marks, embeddings, overrides and isolates that reorder what is shown, so that
// "invoice\u202Efdp.exe" shows as "invoiceexe.pdf".
bool isBidirectionalControl(char32_t point) {
    return point == 0x061C || point == 0x200E || point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069);
}

bool isSelector(char32_t point) {
    return (point >= 0xFE00 && point <= 0xFE0F) || (point >= 0xE0100 && point <= 0xE01EF) ||
           (point >= 0x180B && point <= 0x180D) || point == 0x180F;
}

// Letters and symbols by their category that draw nothing: the Hangul fillers,
// the blank Braille pattern and the Khmer inherent vowels.
bool isFiller(char32_t point) {
    return point == 0x115F || point == 0x1160 || point == 0x3164 || point == 0xFFA0 || point == 0x2800 ||
           point == 0x17B4 || point == 0x17B5;
}

// Whether `selector` chooses a form of `base`: emoji have text and emoji forms,
// ideographs registered variants, Mongolian letters their positional forms, and
// the scripts and mathematical symbols with standardized variants the rest.
bool varies(char32_t selector, char32_t base) {
    if (selector == textSelector || selector == emojiSelector) return has(base, UCHAR_EMOJI);
    if (selector >= 0xE0100) return has(base, UCHAR_IDEOGRAPHIC);
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(UChar32(base), &status);
    if (selector < 0xFE00) return script == USCRIPT_MONGOLIAN && u_isalpha(UChar32(base));
    return base >= 0x80 && (has(base, UCHAR_IDEOGRAPHIC) || u_charType(UChar32(base)) == U_MATH_SYMBOL ||
                            script == USCRIPT_MYANMAR || script == USCRIPT_PHAGS_PA || script == USCRIPT_MANICHAEAN);
}

constexpr bool drawsNothing(Kind kind) {
    switch (kind) {
    case Kind::blank:
    case Kind::blankControl:
    case Kind::mark:
    case Kind::selector:
    case Kind::graphemeJoiner:
    case Kind::joiner:
    case Kind::tag:
    case Kind::bidiControl:
    case Kind::filler:
    case Kind::invisible: return true;
    default: return false;
    }
}

// A name's code points, each with its kind; the rules of where a kind may
// stand, which look at its neighbours.
class ClassifiedName {
public:
    explicit ClassifiedName(std::vector<char32_t> codePoints) : points(std::move(codePoints)) {
        kinds.reserve(points.size());
        std::transform(points.begin(), points.end(), std::back_inserter(kinds), kind);
    }

    bool all(bool (*test)(Kind)) const { return std::all_of(kinds.begin(), kinds.end(), test); }
    bool any(Kind wanted) const { return std::find(kinds.begin(), kinds.end(), wanted) != kinds.end(); }
    std::size_t size() const { return points.size(); }
    char32_t point(std::size_t at) const { return points[at]; }
    Kind kindAt(std::size_t at) const { return kinds[at]; }

    // Why the code point at `at` changes nothing visible where it stands; empty
    // when it draws or shapes what is drawn.
    std::string undrawn(std::size_t at) const {
        switch (kinds[at]) {
        case Kind::noncharacter: return "a noncharacter, which text may not hold";
        case Kind::unassigned: return "a code point to which Unicode assigns no character";
        case Kind::privateUse: return "a private-use character, which no font is sure to draw";
        case Kind::filler: return "a filler, which is not drawn";
        case Kind::invisible: return notDrawn;
        case Kind::selector: return at > 0 && varies(points[at], points[at - 1]) ? "" : notDrawn;
        case Kind::graphemeJoiner: return at > 0 && at + 1 < size() && kinds[at + 1] == Kind::mark ? "" : notDrawn;
        case Kind::joiner: return joins(at) ? "" : notDrawn;
        case Kind::tag: return closesAFlag(at) ? "" : notDrawn;
        default: return "";
        }
    }

private:
    static constexpr const char* notDrawn = "a character that is not drawn";

    bool isDrawnBeyondASCII(std::size_t at) const {
        return at < size() && kinds[at] == Kind::drawn && points[at] >= 0x80;
    }

    // The character that the marks and selectors just before `at` sit on.
    std::optional<std::size_t> baseBefore(std::size_t at) const {
        while (at > 0) {
            --at;
            if (kinds[at] != Kind::mark && kinds[at] != Kind::selector) return at;
        }
        return std::nullopt;
    }

    // A joiner shapes only where a font joins or splits what it stands between:
    // after a virama (a conjunct's form; the zero-width joiner also a half form or
    // a chillu where nothing follows, and before a virama a reph or ya-phala), in
    // an emoji sequence (the zero-width joiner between two pictographs), and
    // beside letters of a script whose letters join (Arabic, Syriac, Mongolian,
    // ...), by each letter's Joining_Type: the zero-width joiner gives the letter
    // before it the form that joins what follows, if that letter joins on that
    // side, and the letter after it the form that joins what precedes, likewise,
    // so it shapes a letter at a name's end or start too; the non-joiner keeps
    // apart only two letters that would join each other. Beside letters that
    // never join on that side it changes nothing shown.
    bool joins(std::size_t at) const {
        const bool zeroWidth = points[at] == zeroWidthJoiner;
        const auto base = baseBefore(at);
        const bool after = base && isDrawnBeyondASCII(*base);
        const bool before = isDrawnBeyondASCII(at + 1);
        if (after && isVirama(points[at - 1])) return zeroWidth || before;
        const bool followed = before || (at + 1 < size() && kinds[at + 1] == Kind::mark);
        if (after && followed) {
            const char32_t next = points[at + 1];
            if (zeroWidth && isVirama(next)) return true;
            if (zeroWidth && has(points[pictographBefore(at)], UCHAR_EXTENDED_PICTOGRAPHIC) &&
                has(next, UCHAR_EXTENDED_PICTOGRAPHIC))
                return true;
        }
        const bool joinsBefore = after && joinsOn(points[*base], Side::following);
        const bool joinsAfter = before && joinsOn(points[at + 1], Side::preceding);
        return zeroWidth ? joinsBefore || joinsAfter : joinsBefore && joinsAfter;
    }

    // Viramas and the invisible stackers that make conjuncts.
    static bool isVirama(char32_t point) {
        const auto category = u_getIntPropertyValue(UChar32(point), UCHAR_INDIC_SYLLABIC_CATEGORY);
        return u_getCombiningClass(UChar32(point)) == 9 || category == U_INSC_VIRAMA ||
               category == U_INSC_INVISIBLE_STACKER;
    }

    enum class Side { preceding, following };

    // A letter that takes a joining form towards the character on that side in
    // reading order: dual-joining and join-causing ones on both sides,
    // right-joining ones (in a right-to-left script the right is where the text
    // came from) only towards the preceding, left-joining ones only towards the
    // following.
    static bool joinsOn(char32_t point, Side side) {
        const auto type = u_getIntPropertyValue(UChar32(point), UCHAR_JOINING_TYPE);
        if (type == U_JT_DUAL_JOINING || type == U_JT_JOIN_CAUSING) return true;
        return type == (side == Side::preceding ? U_JT_RIGHT_JOINING : U_JT_LEFT_JOINING);
    }

    // The pictograph an emoji sequence's element before `at` is made of, past its
    // selectors and skin-tone modifier.
    std::size_t pictographBefore(std::size_t at) const {
        while (at > 0) {
            --at;
            if (kinds[at] != Kind::mark && kinds[at] != Kind::selector && !has(points[at], UCHAR_EMOJI_MODIFIER))
                return at;
        }
        return 0;
    }

    // Tags belong to the emoji before them when they end with the cancel tag,
    // as a subdivision's flag does.
    bool closesAFlag(std::size_t at) const {
        std::size_t first = at, end = at;
        while (first > 0 && kinds[first - 1] == Kind::tag) --first;
        while (end < size() && kinds[end] == Kind::tag) ++end;
        const auto base = baseBefore(first);
        const auto cancel = std::find(points.begin() + std::ptrdiff_t(first), points.begin() + std::ptrdiff_t(end),
                                      cancelTag);
        return base && has(points[*base], UCHAR_EMOJI) && end - first >= 2 &&
               cancel == points.begin() + std::ptrdiff_t(end - 1);
    }

    std::vector<char32_t> points;
    std::vector<Kind> kinds;
};

// "U+00AD", "U+10FFFF".
std::string codePointName(char32_t point) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", unsigned(point));
    return text;
}

} // namespace

std::size_t characterLength(std::string_view text) {
    const auto first = firstCodePoint(text);
    return first ? first->second : 0;
}

Kind kind(char32_t point) {
    const auto character = UChar32(point);
    if (has(point, UCHAR_NONCHARACTER_CODE_POINT)) return Kind::noncharacter;
    const auto category = UCharCategory(u_charType(character));
    if (category == U_UNASSIGNED || category == U_SURROGATE) return Kind::unassigned;
    if (category == U_PRIVATE_USE_CHAR) return Kind::privateUse;
    if (point == '/' || point == '\\') return Kind::pathSeparator;
    if (isBidirectionalControl(point)) return Kind::bidiControl;
    if (point == 0x200C || point == zeroWidthJoiner) return Kind::joiner;
    if (point == 0x034F) return Kind::graphemeJoiner;
    if (isSelector(point)) return Kind::selector;
    if (point >= 0xE0020 && point <= cancelTag) return Kind::tag;
    // The line and paragraph separators break a line as a line feed does.
    if (category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR) return Kind::blankControl;
    if (u_isUWhiteSpace(character)) return category == U_CONTROL_CHAR ? Kind::blankControl : Kind::blank;
    if (category == U_CONTROL_CHAR) return Kind::control;
    if (isFiller(point)) return Kind::filler;
    if (category == U_FORMAT_CHAR || has(point, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return Kind::invisible;
    if (category == U_NON_SPACING_MARK || category == U_COMBINING_SPACING_MARK || category == U_ENCLOSING_MARK)
        return Kind::mark;
    return Kind::drawn;
}

std::size_t longest() {
    return longestFileName - extension.size() - platform::FileManager::temporaryNameExtra;
}

std::optional<std::string> refusal(std::string_view name) {
    if (name.empty()) return "The name is empty.";
    auto points = codePoints(name);
    if (!points) return "The name is not valid UTF-8 text.";
    const ClassifiedName text(std::move(*points));
    if (text.all([](Kind each) { return each == Kind::blank || each == Kind::blankControl; }))
        return "The name is blank.";
    if (text.all(drawsNothing)) return "The name shows nothing: it holds only characters that are not drawn.";
    if (text.any(Kind::bidiControl))
        return "The name may not contain bidirectional control characters, which make it show other than it reads.";
    for (const char separator : {'/', '\\'})
        if (name.find(separator) != std::string_view::npos)
            return std::string("The name may not contain \"") + separator + "\".";
    for (std::size_t at = 0; at < text.size(); ++at)
        if (text.kindAt(at) == Kind::control || text.kindAt(at) == Kind::blankControl)
            return "The name may not contain control characters or line breaks (here " +
                   codePointName(text.point(at)) + ").";
    for (std::size_t at = 0; at < text.size(); ++at)
        if (const std::string why = text.undrawn(at); !why.empty())
            return "The name holds " + codePointName(text.point(at)) + ", " + why +
                   ": it would look the same as a name without it.";
    for (const std::size_t end : {std::size_t(0), text.size() - 1})
        if (text.kindAt(end) == Kind::blank)
            return "The name may not begin or end with a blank (here " + codePointName(text.point(end)) +
                   "): it would look the same as a name without it.";
    if (name.front() == '.') return "The name may not begin with a dot.";
    if (const std::size_t size = normalized(name).size(); size > longest())
        return "The name is " + std::to_string(size) + " bytes long; a preset name may have at most " +
               std::to_string(longest()) + " bytes.";
    return std::nullopt;
}

std::string normalized(std::string_view name) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* composition = icu::Normalizer2::getNFCInstance(status);
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), std::int32_t(name.size())));
    const icu::UnicodeString composed = U_SUCCESS(status) ? composition->normalize(text, status) : text;
    std::string bytes;
    return (U_SUCCESS(status) ? composed : text).toUTF8String(bytes);
}

} // namespace preset_name

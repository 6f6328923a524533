#include "shared/Presets/PresetName.h"

#include "platform/foundation/FileManager.h"

#include <QChar>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <vector>

namespace preset_name {

namespace {

constexpr std::size_t longestFileName = 255;  // NAME_MAX, in bytes

// The code points of UTF-8 text; nothing when the text is no UTF-8.
std::optional<std::vector<char32_t>> codePoints(std::string_view text) {
    std::vector<char32_t> points;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                                   : (lead & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || at + length > text.size()) return std::nullopt;
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t index = 1; index < length; ++index) {
            const auto next = static_cast<unsigned char>(text[at + index]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            point = (point << 6) | (next & 0x3F);
        }
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
        points.push_back(point);
        at += length;
    }
    return points;
}

// White space of any script, and the characters that show nothing at all.
bool isBlank(char32_t point) {
    return (point >= 0x09 && point <= 0x0D) || point == 0x20 || point == 0x85 || point == 0xA0 ||
           point == 0x1680 || (point >= 0x2000 && point <= 0x200D) || point == 0x2028 || point == 0x2029 ||
           point == 0x202F || point == 0x205F || point == 0x2060 || point == 0x3000 || point == 0xFEFF;
}

bool isControl(char32_t point) { return point < 0x20 || (point >= 0x7F && point <= 0x9F); }

// The fillers and the blank pattern, letters or symbols only by their category.
bool isFiller(char32_t point) {
    return point == 0x115F || point == 0x1160 || point == 0x3164 || point == 0xFFA0 || point == 0x2800 ||
           point == 0x17B4 || point == 0x17B5;
}

// Characters that draw nothing of their own: format characters, marks with no
// letter to sit on, variation selectors and the fillers and blank pattern that
// are letters or symbols only by their category.
bool drawsNothing(char32_t point) {
    switch (QChar::category(point)) {
    case QChar::Other_Format:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing: return true;
    default: break;
    }
    return isFiller(point) || (point >= 0x180B && point <= 0x180F);
}

// Why a character inside a name draws nothing, so that the name would look the
// same without it; empty when it draws. The joiners shape the scripts and emoji
// sequences that use them and count as drawn between two characters beyond
// ASCII that are; between letters of ASCII they change nothing.
std::string undrawn(const std::vector<char32_t>& points, std::size_t at) {
    const char32_t point = points[at];
    if (QChar::isNonCharacter(point)) return "a noncharacter, which text may not hold";
    switch (QChar::category(point)) {
    case QChar::Other_NotAssigned: return "a code point to which Unicode assigns no character";
    case QChar::Other_PrivateUse: return "a private-use character, which no font is sure to draw";
    case QChar::Other_Format: {
        const auto drawnBeyondASCII = [&](std::size_t index) {
            return index < points.size() && points[index] >= 0x80 && !isBlank(points[index]) &&
                   !drawsNothing(points[index]);
        };
        const bool joiner = point == 0x200C || point == 0x200D;
        if (joiner && at > 0 && drawnBeyondASCII(at - 1) && drawnBeyondASCII(at + 1)) return {};
        return "a character that is not drawn";
    }
    default: break;
    }
    if (isFiller(point))
        return "a filler, which is not drawn";
    return {};
}

// "U+00AD", "U+10FFFF".
std::string codePointName(char32_t point) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", unsigned(point));
    return text;
}

// Marks, embeddings, overrides and isolates that reorder what is shown, so that
// "invoice\u202Efdp.exe" shows as "invoiceexe.pdf".
bool isBidirectionalControl(char32_t point) {
    return point == 0x061C || point == 0x200E || point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069);
}

} // namespace

std::size_t longest() {
    return longestFileName - extension.size() - platform::FileManager::temporaryNameExtra;
}

std::optional<std::string> refusal(std::string_view name) {
    if (name.empty()) return "The name is empty.";
    const auto points = codePoints(name);
    if (!points) return "The name is not valid UTF-8 text.";
    if (std::all_of(points->begin(), points->end(), isBlank)) return "The name is blank.";
    if (std::all_of(points->begin(), points->end(), [](char32_t point) { return isBlank(point) || drawsNothing(point); }))
        return "The name shows nothing: it holds only characters that are not drawn.";
    if (std::any_of(points->begin(), points->end(), isBidirectionalControl))
        return "The name may not contain bidirectional control characters, which make it show other than it reads.";
    for (const char separator : {'/', '\\'})
        if (name.find(separator) != std::string_view::npos)
            return std::string("The name may not contain \"") + separator + "\".";
    if (std::any_of(points->begin(), points->end(), isControl))
        return "The name may not contain control characters.";
    for (std::size_t at = 0; at < points->size(); ++at)
        if (const std::string why = undrawn(*points, at); !why.empty())
            return "The name holds " + codePointName((*points)[at]) + ", " + why +
                   ": it would look the same as a name without it.";
    if (isBlank(points->front()) || isBlank(points->back()))
        return "The name may not begin or end with a blank: it would look the same as a name without it.";
    if (name.front() == '.') return "The name may not begin with a dot.";
    if (const std::size_t size = normalized(name).size(); size > longest())
        return "The name is " + std::to_string(size) + " bytes long; a preset name may have at most " +
               std::to_string(longest()) + " bytes.";
    return std::nullopt;
}

std::string normalized(std::string_view name) {
    const QByteArray composed = QString::fromUtf8(name.data(), qsizetype(name.size()))
                                    .normalized(QString::NormalizationForm_C)
                                    .toUtf8();
    return std::string(composed.constData(), std::size_t(composed.size()));
}

} // namespace preset_name

#include "shared/Presets/PresetName.h"

#include "platform/foundation/FileManager.h"

#include <algorithm>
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

} // namespace

std::size_t longest() {
    return longestFileName - extension.size() - platform::FileManager::temporaryNameExtra;
}

std::optional<std::string> refusal(std::string_view name) {
    if (name.empty()) return "The name is empty.";
    const auto points = codePoints(name);
    if (!points) return "The name is not valid UTF-8 text.";
    if (std::all_of(points->begin(), points->end(), isBlank)) return "The name is blank.";
    for (const char separator : {'/', '\\'})
        if (name.find(separator) != std::string_view::npos)
            return std::string("The name may not contain \"") + separator + "\".";
    if (std::any_of(points->begin(), points->end(), isControl))
        return "The name may not contain control characters.";
    if (name.front() == '.') return "The name may not begin with a dot.";
    if (name.size() > longest())
        return "The name is " + std::to_string(name.size()) + " bytes long; a preset name may have at most " +
               std::to_string(longest()) + " bytes.";
    return std::nullopt;
}

} // namespace preset_name

/*
 * Maps a font name and a size onto a Qt font through a fixed table. The factories keep the name as
 * given, along with whether the table holds it; qfont looks the name up again on each call and
 * builds the QFont from the entry found, or from plain DejaVu Sans when there is none.
 */
#include "platform/ui/UIFont.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace platform {

namespace {

struct FontEntry {
    std::string_view name;
    const char* family;
    QFont::Weight weight;
    bool italic;
    // Percent of the family's width: DejaVu has no black condensed face, and its
    // bold one runs much wider than the faces the panel's texts were set in.
    int stretch = QFont::Unstretched;
};

constexpr const char* sans = "DejaVu Sans";
constexpr const char* condensed = "DejaVu Sans Condensed";
constexpr const char* mono = "DejaVu Sans Mono";
constexpr const char* serif = "DejaVu Serif";

constexpr std::array fontTable{
    FontEntry{".SFUI-Regular", sans, QFont::Normal, false},
    FontEntry{"HelveticaNeue", sans, QFont::Normal, false},
    FontEntry{"HelveticaNeue-Light", sans, QFont::ExtraLight, false},
    FontEntry{"HelveticaNeue-Medium", sans, QFont::Medium, false},
    FontEntry{"HelveticaNeue-Bold", sans, QFont::Bold, false},
    FontEntry{"HelveticaNeue-Italic", sans, QFont::Normal, true},
    FontEntry{"HelveticaNeue-CondensedBold", condensed, QFont::Bold, false},
    FontEntry{"HelveticaNeue-CondensedBlack", condensed, QFont::Black, false, 72},
    FontEntry{"Helvetica", sans, QFont::Normal, false},
    FontEntry{"Helvetica-Bold", sans, QFont::Bold, false},
    FontEntry{"Arial", sans, QFont::Normal, false},
    FontEntry{"Arial-BoldMT", sans, QFont::Bold, false},
    FontEntry{"Courier", mono, QFont::Normal, false},
    FontEntry{"Menlo-Regular", mono, QFont::Normal, false},
    FontEntry{"TimesNewRomanPSMT", serif, QFont::Normal, false},
    FontEntry{"Georgia", serif, QFont::Normal, false},
};

constexpr std::string_view systemName = ".SFUI-Regular";
constexpr std::string_view boldSystemName = "HelveticaNeue-Bold";

// Compares whole names, case included, so "helvetica" finds nothing though "Helvetica" does. The
// pointer leads into the constant table, so it stays valid while the program runs.
const FontEntry* find(std::string_view name) {
    const auto it = std::find_if(fontTable.begin(), fontTable.end(), [&](const FontEntry& e) { return e.name == name; });
    return it == fontTable.end() ? nullptr : &*it;
}

} // namespace

// A size that is zero, negative, infinite or NaN becomes 12, because Qt refuses a point size that
// is not above zero.
UIFont::UIFont(std::string name, double size, bool known)
    : fontName_(std::move(name)), pointSize_(std::isfinite(size) && size > 0.0 ? size : 12.0), known_(known) {}

UIFont UIFont::fontWithName(std::string_view name, double size) {
    return UIFont(std::string(name), size, find(name) != nullptr);
}

// Both system fonts pass true for known without a lookup, which holds only as long as their names
// stay in the table.
UIFont UIFont::systemFontOfSize(double size) { return UIFont(std::string(systemName), size, true); }
UIFont UIFont::boldSystemFontOfSize(double size) { return UIFont(std::string(boldSystemName), size, true); }

QFont UIFont::qfont() const {
    const FontEntry* entry = find(fontName_);
    QFont font(entry ? entry->family : sans);
    font.setWeight(entry ? entry->weight : QFont::Normal);
    font.setItalic(entry && entry->italic);
    // An entry with no stretch of its own keeps the family's width; HelveticaNeue-CondensedBlack
    // is drawn at 72 percent of it.
    font.setStretch(entry ? entry->stretch : QFont::Unstretched);
    font.setPointSizeF(pointSize_);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

} // namespace platform

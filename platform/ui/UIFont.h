#pragma once

#include <QFont>

#include <string>
#include <string_view>

namespace platform {

// A font by the system's names, mapped through a table onto the DejaVu
// families; an unknown name falls back to DejaVu Sans. Sizes are in canvas
// units (points of the drawing space), never scaled by the screen's DPI.
class UIFont {
public:
    static UIFont fontWithName(std::string_view name, double size);
    static UIFont systemFontOfSize(double size);
    static UIFont boldSystemFontOfSize(double size);

    const std::string& fontName() const { return fontName_; }
    double pointSize() const { return pointSize_; }
    // Whether the name was in the table (false: the fallback is used).
    bool isKnownName() const { return known_; }

    // The Qt font; its point size equals the canvas size at 72 dots per inch,
    // which is how the text functions lay it out.
    QFont qfont() const;

private:
    UIFont(std::string name, double size, bool known);
    std::string fontName_;
    double pointSize_ = 12.0;
    bool known_ = false;
};

} // namespace platform

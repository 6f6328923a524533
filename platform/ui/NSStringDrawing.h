#pragma once

#include "platform/foundation/Geometry.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIFont.h"

#include <string_view>

namespace platform {

enum class NSTextAlignment { left, center, right, natural };

struct NSParagraphStyle {
    NSTextAlignment alignment = NSTextAlignment::natural;
};

// The attributes a text is drawn with.
struct NSStringAttributes {
    UIFont font = UIFont::systemFontOfSize(12.0);
    UIColor foregroundColor = UIColor::blackColor();
    NSParagraphStyle paragraphStyle;
};

enum NSStringDrawingOptions : unsigned {
    NSStringDrawingUsesLineFragmentOrigin = 1,
};

// The size of the text wrapped at size.width (with the line-fragment-origin
// option; without it the text is one line per paragraph), from the origin.
CGRect boundingRectWithSize(std::string_view text, CGSize size, unsigned options, const NSStringAttributes& attributes);

// Draws the text into the rectangle of the current context: wrapped at its
// width, aligned by the paragraph style, from its top; a line that does not
// fit wholly inside the rectangle's height is not drawn, nor any after it.
void drawInRect(std::string_view text, const CGRect& rect, const NSStringAttributes& attributes);

} // namespace platform

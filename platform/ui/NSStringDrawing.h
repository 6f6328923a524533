#pragma once

#include "platform/foundation/Geometry.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIFont.h"

#include <string>
#include <string_view>

namespace platform {

enum class NSTextAlignment { left, center, right, natural };

// Wrapping keeps every word; the truncating modes keep the text on one line and
// put an ellipsis where they cut it to the width.
enum class NSLineBreakMode { byWordWrapping, byTruncatingTail, byTruncatingMiddle };

struct NSParagraphStyle {
    NSTextAlignment alignment = NSTextAlignment::natural;
    NSLineBreakMode lineBreakMode = NSLineBreakMode::byWordWrapping;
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
// option and the wrapping mode; otherwise the text is one line per paragraph,
// cut to size.width in the truncating modes), from the origin.
CGRect boundingRectWithSize(std::string_view text, CGSize size, unsigned options, const NSStringAttributes& attributes);

// Draws the text into the rectangle of the current context, clipped to it:
// wrapped at its width (cut with an ellipsis in the truncating modes), aligned by
// the paragraph style, from its top. The first line is drawn whatever its height;
// a later line that does not fit wholly inside the rectangle's height is not
// drawn, nor any after it.
void drawInRect(std::string_view text, const CGRect& rect, const NSStringAttributes& attributes);

// The text as a truncating mode shows it on one line of `width`: whole when it
// fits, else cut where the mode says, with an ellipsis in its place.
std::string truncatedToWidth(std::string_view text, double width, const NSStringAttributes& attributes);

} // namespace platform

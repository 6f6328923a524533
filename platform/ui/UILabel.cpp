#include "platform/ui/UILabel.h"

#include <limits>

namespace platform {

UILabel::UILabel(const CGRect& frame) : UIView(frame) { setUserInteractionEnabled(false); }

void UILabel::setText(std::string text) {
    text_ = std::move(text);
    setNeedsDisplay();
}

void UILabel::setFont(const UIFont& font) {
    attributes_.font = font;
    setNeedsDisplay();
}

void UILabel::setTextColor(const UIColor& color) {
    attributes_.foregroundColor = color;
    setNeedsDisplay();
}

void UILabel::setTextAlignment(NSTextAlignment alignment) {
    attributes_.paragraphStyle.alignment = alignment;
    setNeedsDisplay();
}

void UILabel::setLineBreakMode(NSLineBreakMode mode) {
    attributes_.paragraphStyle.lineBreakMode = mode;
    setNeedsDisplay();
}

// The text is centred down the label; what is taller than the label is cut at
// the label's edges, so that a line of a tall font still shows its middle.
void UILabel::draw(const CGRect&) {
    const CGRect b = bounds();
    const CGRect measured = boundingRectWithSize(
        text_, {b.width(), std::numeric_limits<double>::infinity()}, NSStringDrawingUsesLineFragmentOrigin, attributes_);
    drawInRect(text_, {0.0, (b.height() - measured.height()) / 2.0, b.width(), measured.height()}, attributes_);
}

} // namespace platform

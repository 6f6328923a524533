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

void UILabel::draw(const CGRect&) {
    const CGRect b = bounds();
    const CGRect measured = boundingRectWithSize(
        text_, {b.width(), std::numeric_limits<double>::infinity()}, NSStringDrawingUsesLineFragmentOrigin, attributes_);
    const double height = std::min(measured.height(), b.height());
    drawInRect(text_, {0.0, (b.height() - height) / 2.0, b.width(), height}, attributes_);
}

} // namespace platform

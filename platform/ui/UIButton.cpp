/*
 * Draws a title centred in the button's bounds; the setters only store values and ask for a
 * repaint.
 */
#include "platform/ui/UIButton.h"

#include <limits>

namespace platform {

UIButton::UIButton(const CGRect& frame) : UIControl(frame, Presses::own) { setCursor(Qt::PointingHandCursor); }

void UIButton::setTitle(std::string title) {
    title_ = std::move(title);
    setNeedsDisplay();
}

void UIButton::setTitleColor(const UIColor& color) {
    attributes_.foregroundColor = color;
    setNeedsDisplay();
}

void UIButton::setFont(const UIFont& font) {
    attributes_.font = font;
    setNeedsDisplay();
}

void UIButton::draw(const CGRect&) {
    const CGRect b = bounds();
    // Dimming works on a copy, so the stored colour survives the press.
    NSStringAttributes attributes = attributes_;
    if (isHighlighted() || !isEnabled())
        attributes.foregroundColor = attributes.foregroundColor.colorWithAlphaComponent(0.4);
    // Unlimited height lets the title wrap within the width and report its full height.
    const CGRect measured = boundingRectWithSize(
        title_, {b.width(), std::numeric_limits<double>::infinity()}, NSStringDrawingUsesLineFragmentOrigin, attributes);
    // Text 20 high in a button 50 high starts at 15; taller text is cut to the bounds.
    const double height = std::min(measured.height(), b.height());
    drawInRect(title_, {0.0, (b.height() - height) / 2.0, b.width(), height}, attributes);
}

} // namespace platform

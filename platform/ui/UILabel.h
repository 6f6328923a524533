/*
 * Keeps a string and its drawing attributes for a view that shows text. The setters change this
 * state and ask for a redraw, and draw reads it to measure and place the text; the frame is not
 * fitted to the text.
 */
#pragma once

#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UIView.h"

#include <string>

namespace platform {

// Text drawn in the view, wrapped at its width and centred vertically.
class UILabel : public UIView {
public:
    explicit UILabel(const CGRect& frame = {});

    const std::string& text() const { return text_; }
    void setText(std::string text);
    const UIFont& font() const { return attributes_.font; }
    void setFont(const UIFont& font);
    const UIColor& textColor() const { return attributes_.foregroundColor; }
    void setTextColor(const UIColor& color);
    NSTextAlignment textAlignment() const { return attributes_.paragraphStyle.alignment; }
    void setTextAlignment(NSTextAlignment alignment);
    NSLineBreakMode lineBreakMode() const { return attributes_.paragraphStyle.lineBreakMode; }
    void setLineBreakMode(NSLineBreakMode mode);

protected:
    void draw(const CGRect& rect) override;

private:
    std::string text_;
    // Until set otherwise, text is black in the 17-point system font.
    NSStringAttributes attributes_{UIFont::systemFontOfSize(17.0), UIColor::blackColor(), {}};
};

} // namespace platform

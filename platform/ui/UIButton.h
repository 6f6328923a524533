/*
 * Declares a push button that adds a title and its text attributes to UIControl, which handles the
 * touches.
 */
#pragma once

#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UIControl.h"

#include <string>

namespace platform {

// A control with a centred title; darker while highlighted.
class UIButton : public UIControl {
public:
    explicit UIButton(const CGRect& frame = {});

    const std::string& currentTitle() const { return title_; }
    void setTitle(std::string title);
    void setTitleColor(const UIColor& color);
    void setFont(const UIFont& font);
    const NSStringAttributes& titleAttributes() const { return attributes_; }

protected:
    void draw(const CGRect& rect) override;

private:
    std::string title_;
    // The centre alignment places the title horizontally, since draw computes only the vertical
    // offset.
    NSStringAttributes attributes_{UIFont::systemFontOfSize(15.0), UIColor(0.0, 0.48, 1.0), {NSTextAlignment::center}};
};

} // namespace platform

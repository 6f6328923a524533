/*
 * Fits and paints the rounded grey plate, storing the fitting's scale in the instance as a side
 * effect.
 */
#include "extension/interface/PluginFrameBaseEx.h"

#include "platform/ui/CGContext.h"
#include "platform/ui/UIBezierPath.h"

platform::CGRect apply(PluginFrameBaseEx::ResizingBehavior behavior, const platform::CGRect& rect,
                       const platform::CGRect& target, PluginFrameBaseEx& instance) {
    const auto fit = fitRect(behavior, rect, target);
    // No scale is reported when the target equals the design or is the zero rectangle; viewScale
    // then keeps its earlier value.
    if (fit.scale)
        instance.viewScale = *fit.scale;
    return fit.rect;
}

void PluginFrameBaseEx::draw(const platform::CGRect& frame, ResizingBehavior resizing) {
    auto* context = platform::UIGraphicsGetCurrentContext();
    // Zero sizes must stop here because the scaling below divides by them.
    if (!context || frame.size.width == 0.0 || frame.size.height == 0.0)
        return;
    context->saveGState();
    const auto resized = apply(resizing, {0, 0, frame.size.width, frame.size.height}, frame, *this);
    context->translateBy(resized.origin.x, resized.origin.y);
    context->scaleBy(resized.size.width / frame.size.width, resized.size.height / frame.size.height);
    platform::UIColor(contrast, contrast, contrast, 1.0).setFill();
    // A 512 x 384 frame gives a plate of 508 x 380 at (2, 2).
    platform::UIBezierPath::bezierPathWithRoundedRect({2, 2, frame.size.width - 4, frame.size.height - 4}, 4).fill();
    context->restoreGState();
}

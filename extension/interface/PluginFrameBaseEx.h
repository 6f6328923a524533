#pragma once

#include "extension/interface/ResizingBehavior.h"

#include "platform/foundation/Geometry.h"
#include "platform/ui/UIColor.h"

// Paints the framing view's plate: a rounded rectangle inset by 2 points, in
// the grey given by contrast.
class PluginFrameBaseEx {
public:
    enum class ResizingBehavior { aspectFit = 0, aspectFill = 1, stretch = 2, center = 3 };

    double contrast = 0.25;
    platform::UIColor mainColor = platform::UIColor::lightGrayColor();
    // The scales of the last fitting that changed anything.
    platform::CGSize viewScale{1.0, 1.0};

    // Needs a current drawing context; does nothing without one.
    void draw(const platform::CGRect& frame = {0, 0, 512, 384}, ResizingBehavior resizing = ResizingBehavior::aspectFit);
};

// Fits rect into target and records the chosen scales in the instance.
platform::CGRect apply(PluginFrameBaseEx::ResizingBehavior behavior, const platform::CGRect& rect,
                       const platform::CGRect& target, PluginFrameBaseEx& instance);

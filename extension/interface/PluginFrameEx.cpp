#include "extension/interface/PluginFrameEx.h"

#include "platform/ui/CGContext.h"
#include "platform/ui/UIBezierPath.h"
#include "platform/ui/UIColor.h"

PluginFrameEx::PluginFrameEx(const platform::CGRect& frame) : platform::UIView(frame) {}

// Draws into the bounds: the dirty rectangle may be a part of the view.
void PluginFrameEx::draw(const platform::CGRect&) {
    const double grey = 1.0 - contrast;
    platform::UIColor(grey, grey, grey, 1.0).setFill();
    platform::UIBezierPath::bezierPathWithRect(bounds()).fill();
}

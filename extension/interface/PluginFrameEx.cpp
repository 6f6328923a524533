#include "extension/interface/PluginFrameEx.h"

PluginFrameEx::PluginFrameEx(const platform::CGRect& frame) : platform::UIControl(frame) {}

// Draws into the bounds: the dirty rectangle may be a part of the view.
void PluginFrameEx::draw(const platform::CGRect&) {
    baseClass_.contrast = double(contrast);
    baseClass_.mainColor = mainColor;
    baseClass_.draw(bounds(), PluginFrameBaseEx::ResizingBehavior::aspectFit);
}

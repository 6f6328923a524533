#pragma once

#include "platform/ui/UIView.h"

// The framing view behind the plug-in view: a plate in the editor's contrast.
class PluginFrameEx : public platform::UIView {
public:
    explicit PluginFrameEx(const platform::CGRect& frame = {});

    // 0 to 1, set by the brightness slider.
    double contrast = 0.93;

    void draw(const platform::CGRect& rect) override;
};

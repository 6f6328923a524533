#pragma once

#include "extension/interface/PluginFrameBaseEx.h"

#include "platform/ui/UIControl.h"

// The framing view behind the plug-in view: a plate in the grey the brightness
// slider sets. It sends no control events.
class PluginFrameEx : public platform::UIControl {
public:
    explicit PluginFrameEx(const platform::CGRect& frame = {});

    float contrast = 0.15f;
    platform::UIColor mainColor = platform::UIColor::lightGrayColor();

    const PluginFrameBaseEx& baseClass() const { return baseClass_; }

    void draw(const platform::CGRect& rect) override;

private:
    PluginFrameBaseEx baseClass_;
};

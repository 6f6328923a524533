#pragma once

#include "platform/ui/UIImage.h"

#include <memory>

// The preset browser's row icons, drawn once at 64 × 64 pixels (two pixels to
// the point) and shared.
class PresetBrowserIcons {
public:
    static std::shared_ptr<platform::UIImage> folder();
    static std::shared_ptr<platform::UIImage> preset();
    static std::shared_ptr<platform::UIImage> unsupported();
};

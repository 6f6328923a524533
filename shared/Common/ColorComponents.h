#pragma once

#include "platform/ui/UIColor.h"

// The components of a colour, each from 0 to 1.
inline double redValue(const platform::UIColor& color) { return color.red(); }
inline double greenValue(const platform::UIColor& color) { return color.green(); }
inline double blueValue(const platform::UIColor& color) { return color.blue(); }
inline double alphaValue(const platform::UIColor& color) { return color.alpha(); }

/*
 * Keeps colour components in range, converts to and from QColor, and applies a colour to the
 * current graphics context, if there is one.
 */
#include "platform/ui/UIColor.h"

#include "platform/ui/CGContext.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {
// Clamping would let NaN through, so non-finite values become 0, and that includes positive
// infinity.
double component(double value) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0; }
} // namespace

UIColor::UIColor(double red, double green, double blue, double alpha)
    : red_(component(red)), green_(component(green)), blue_(component(blue)), alpha_(component(alpha)) {}

UIColor UIColor::fromQColor(const QColor& color) {
    return {color.redF(), color.greenF(), color.blueF(), color.alphaF()};
}

void UIColor::setFill() const {
    if (auto* context = UIGraphicsGetCurrentContext()) context->setFillColor(*this);
}

void UIColor::setStroke() const {
    if (auto* context = UIGraphicsGetCurrentContext()) context->setStrokeColor(*this);
}

void UIColor::set() const {
    setFill();
    setStroke();
}

QColor UIColor::qcolor() const {
    // Narrowing to float loses digits, so a colour that returns through fromQColor may not compare
    // equal.
    return QColor::fromRgbF(static_cast<float>(red_), static_cast<float>(green_), static_cast<float>(blue_),
                            static_cast<float>(alpha_));
}

} // namespace platform

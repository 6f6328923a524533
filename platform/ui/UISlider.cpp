/*
 * Keeps a value within a range, draws it as a thumb on a track and follows touches along that
 * track. Tracking turns the touch position into a value and sends the value-changed event, while
 * the setters only clamp and redraw.
 */
#include "platform/ui/UISlider.h"

#include "platform/ui/UIBezierPath.h"

#include <algorithm>
#include <cmath>

namespace platform {

UISlider::UISlider(const CGRect& frame) : UIControl(frame, Presses::own) {}

void UISlider::setValue(float value, bool) {
    if (!std::isfinite(value)) return;
    // clamp needs its lower bound not to exceed the upper, which the inner max ensures.
    value_ = std::clamp(value, minimum_, std::max(minimum_, maximum_));
    setNeedsDisplay();
}

void UISlider::setMinimumValue(float value) {
    if (!std::isfinite(value)) return;
    minimum_ = value;
    // A minimum above the maximum pushes the maximum up with it; the value is then clamped again.
    maximum_ = std::max(maximum_, minimum_);
    setValue(value_);
}

void UISlider::setMaximumValue(float value) {
    if (!std::isfinite(value)) return;
    maximum_ = value;
    minimum_ = std::min(maximum_, minimum_);
    setValue(value_);
}

void UISlider::takeValueFrom(const UITouch& touch) {
    const double track = bounds().width() - 2.0 * thumbRadius;
    // The track is shorter than the view by a thumb radius at each end. A touch at its middle
    // gives 0.5, which is 5 in a range of 0 to 10.
    const double fraction = track > 0.0 ? std::clamp((touch.locationInView(this).x - thumbRadius) / track, 0.0, 1.0) : 0.0;
    const float value = static_cast<float>(minimum_ + fraction * (maximum_ - minimum_));
    // A touch that leaves the value as it was sends no event.
    if (value == value_) return;
    value_ = value;
    setNeedsDisplay();
    sendActionsForControlEvents(UIControlEventValueChanged);
}

bool UISlider::beginTrackingWithTouch(const UITouch& touch) {
    takeValueFrom(touch);
    return true;
}

bool UISlider::continueTrackingWithTouch(const UITouch& touch) {
    takeValueFrom(touch);
    return true;
}

void UISlider::draw(const CGRect&) {
    const CGRect b = bounds();
    const double span = maximum_ - minimum_;
    // An empty range puts the thumb at the left end instead of dividing by zero.
    const double fraction = span > 0.0 ? (value_ - minimum_) / span : 0.0;
    const double x = thumbRadius + fraction * std::max(0.0, b.width() - 2.0 * thumbRadius);
    const double y = b.height() / 2.0;
    UIColor(0.0, 0.48, 1.0).setFill();
    UIBezierPath::bezierPathWithRoundedRect({thumbRadius, y - 2.0, x - thumbRadius, 4.0}, 2.0).fill();
    UIColor::lightGrayColor().setFill();
    UIBezierPath::bezierPathWithRoundedRect({x, y - 2.0, b.width() - thumbRadius - x, 4.0}, 2.0).fill();
    UIColor::whiteColor().setFill();
    UIColor::grayColor().setStroke();
    auto thumb = UIBezierPath::bezierPathWithOvalInRect({x - thumbRadius + 1, y - thumbRadius + 1, 2 * thumbRadius - 2, 2 * thumbRadius - 2});
    thumb.fill();
    thumb.setLineWidth(0.5);
    thumb.stroke();
}

} // namespace platform

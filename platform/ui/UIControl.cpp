/*
 * Turns a touch sequence into highlight and tracking state and sends control events to the
 * registered actions. The touch handlers settle the state first and send the event last, because
 * an action may free the control. Subclasses steer tracking through the hooks called on the way.
 */
#include "platform/ui/UIControl.h"

#include "platform/ui/UIGestureRecognizer.h"

#include <QPointer>

namespace platform {

UIControl::UIControl(const CGRect& frame, Presses presses) : UIView(frame), presses_(presses) {}

bool UIControl::gestureRecognizerShouldBegin(const UIGestureRecognizer& recognizer) const {
    // With Presses::own only recognisers attached to this control may begin.
    return presses_ == Presses::shared || recognizer.view() == this;
}

int UIControl::addTarget(Action action, std::uint32_t events) {
    // An empty action uses up a number too but is not stored, so removing it later does nothing.
    const int number = nextNumber_++;
    if (action) targets_.push_back({number, std::move(action), events});
    return number;
}

void UIControl::removeTarget(int number) {
    std::erase_if(targets_, [number](const Target& target) { return target.number == number; });
}

void UIControl::sendActionsForControlEvents(std::uint32_t events) {
    // A copy: an action may add or remove targets, or free this control.
    const auto targets = targets_;
    // Turns null if an action destroys the control, which ends the loop before the next use of it.
    // A target removed by an earlier action still runs in this round.
    QPointer<UIControl> self(this);
    for (const auto& target : targets) {
        // One target can listen to several events: a mask of 1 | 64 runs for touch down and for
        // touch up inside.
        if ((target.events & events) == 0) continue;
        target.action(*this);
        if (!self) return;
    }
}

void UIControl::setEnabled(bool enabled) {
    enabled_ = enabled;
    // The touch is a blank one, as the base touchesCancelled does not read it. Actions run by this
    // already see the control disabled.
    if (!enabled && tracking_) touchesCancelled(UITouch{});
    setNeedsDisplay();
}

void UIControl::setSelected(bool selected) {
    selected_ = selected;
    setNeedsDisplay();
}

bool UIControl::isInside(const UITouch& touch) const {
    const CGPoint p = touch.locationInView(this);
    const CGRect b = bounds();
    // All four edges count as inside.
    return p.x >= b.minX() && p.x <= b.maxX() && p.y >= b.minY() && p.y <= b.maxY();
}

void UIControl::touchesBegan(const UITouch& touch) {
    if (!enabled_) {
        UIView::touchesBegan(touch);
        return;
    }
    tracking_ = beginTrackingWithTouch(touch);
    highlighted_ = true;
    setNeedsDisplay();
    sendActionsForControlEvents(UIControlEventTouchDown);
}

void UIControl::touchesMoved(const UITouch& touch) {
    if (!highlighted_ && !tracking_) return;
    const bool inside = isInside(touch);
    if (tracking_) tracking_ = continueTrackingWithTouch(touch);
    highlighted_ = inside;
    sendActionsForControlEvents(inside ? UIControlEventTouchDragInside : UIControlEventTouchDragOutside);
}

void UIControl::touchesEnded(const UITouch& touch) {
    // Read before the end hook, which may change the control's geometry.
    const bool inside = isInside(touch);
    if (tracking_) endTrackingWithTouch(touch);
    tracking_ = false;
    highlighted_ = false;
    setNeedsDisplay();
    sendActionsForControlEvents(inside ? UIControlEventTouchUpInside : UIControlEventTouchUpOutside);
}

void UIControl::touchesCancelled(const UITouch&) {
    if (tracking_) cancelTrackingWithEvent();
    tracking_ = false;
    highlighted_ = false;
    setNeedsDisplay();
    sendActionsForControlEvents(UIControlEventTouchCancel);
}

} // namespace platform

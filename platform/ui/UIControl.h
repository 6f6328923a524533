#pragma once

#include "platform/ui/UIView.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

enum UIControlEvents : std::uint32_t {
    UIControlEventTouchDown = 1u << 0,
    UIControlEventTouchDragInside = 1u << 2,
    UIControlEventTouchDragOutside = 1u << 3,
    UIControlEventTouchUpInside = 1u << 6,
    UIControlEventTouchUpOutside = 1u << 7,
    UIControlEventTouchCancel = 1u << 8,
    UIControlEventValueChanged = 1u << 12,
    UIControlEventEditingChanged = 1u << 17,
};

// A view that turns its touches into target-actions. Actions are plain
// callables; whatever they capture is the caller's to keep alive, and a
// controller's action should capture the controller weakly.
class UIControl : public UIView {
public:
    using Action = std::function<void(UIControl& sender)>;
    // Whether a press that begins on the control may also be a gesture of a view it
    // lies in, or is the control's alone (buttons, sliders: another view's
    // recognisers leave it, however long it is held).
    enum class Presses { shared, own };

    explicit UIControl(const CGRect& frame = {}, Presses presses = Presses::shared);

    // Returns a number for removeTarget.
    int addTarget(Action action, std::uint32_t events);
    void removeTarget(int number);
    void sendActionsForControlEvents(std::uint32_t events);

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool isHighlighted() const { return highlighted_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool isTracking() const { return tracking_; }

    void touchesBegan(const UITouch& touch) override;
    void touchesMoved(const UITouch& touch) override;
    void touchesEnded(const UITouch& touch) override;
    void touchesCancelled(const UITouch& touch) override;
    bool gestureRecognizerShouldBegin(const UIGestureRecognizer& recognizer) const override;

protected:
    // Hooks for subclasses; the default tracks nothing beyond the touch.
    virtual bool beginTrackingWithTouch(const UITouch&) { return true; }
    virtual bool continueTrackingWithTouch(const UITouch&) { return true; }
    virtual void endTrackingWithTouch(const UITouch&) {}
    virtual void cancelTrackingWithEvent() {}
    bool isInside(const UITouch& touch) const;

private:
    struct Target {
        int number;
        Action action;
        std::uint32_t events;
    };
    std::vector<Target> targets_;
    int nextNumber_ = 1;
    Presses presses_;
    bool enabled_ = true;
    bool highlighted_ = false;
    bool selected_ = false;
    bool tracking_ = false;
};

} // namespace platform

#pragma once

#include "platform/ui/UIControl.h"

namespace platform {

// A horizontal slider. Dragging sends valueChanged continuously; a value set
// in code sends nothing.
class UISlider : public UIControl {
public:
    explicit UISlider(const CGRect& frame = {});

    float value() const { return value_; }
    void setValue(float value, bool animated = false);
    float minimumValue() const { return minimum_; }
    void setMinimumValue(float value);
    float maximumValue() const { return maximum_; }
    void setMaximumValue(float value);

    // The thumb's centre runs from this far inside the left edge to as far inside the right.
    static constexpr double thumbRadius = 12.0;

protected:
    bool beginTrackingWithTouch(const UITouch& touch) override;
    bool continueTrackingWithTouch(const UITouch& touch) override;
    void draw(const CGRect& rect) override;

private:
    void takeValueFrom(const UITouch& touch);
    float value_ = 0.0f;
    float minimum_ = 0.0f;
    float maximum_ = 1.0f;
};

} // namespace platform

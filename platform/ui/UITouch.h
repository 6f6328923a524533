#pragma once

#include "platform/foundation/Geometry.h"

#include <QPointF>
#include <QPointer>

namespace platform {

class UIView;

enum class UITouchPhase { began, moved, stationary, ended, cancelled };

// One finger (or the mouse): where it is and where it was, in window-global
// pixels, read in any view's coordinates.
struct UITouch {
    QPointF globalPosition;
    QPointF previousGlobalPosition;
    UITouchPhase phase = UITouchPhase::began;
    QPointer<UIView> view;
    int tapCount = 1;

    CGPoint locationInView(const UIView* target) const;
    CGPoint previousLocationInView(const UIView* target) const;
};

} // namespace platform

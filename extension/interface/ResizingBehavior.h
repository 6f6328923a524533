#pragma once

#include "platform/foundation/Geometry.h"

#include <cmath>
#include <optional>

// How a fixed design rectangle is fitted into a target rectangle. The symbols use
// ResizingBehavior; the panel and its hit-area layer use ResizingBehavior0, whose
// fitting also records the chosen scale (see KOVQZChorusViewBase).
enum class ResizingBehavior { aspectFit = 0, aspectFill = 1, stretch = 2, center = 3 };
enum class ResizingBehavior0 { aspectFit = 0, aspectFill = 1, stretch = 2, center = 3 };

template <typename Behavior>
constexpr std::optional<Behavior> resizingBehaviorFromRawValue(long long raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<Behavior>(raw);
}

template <typename Behavior>
constexpr long long rawValue(Behavior behavior) {
    return static_cast<long long>(behavior);
}

// The outcome of one fitting: the fitted rectangle, and the scale when one was
// chosen (a target equal to the design or the zero rectangle returns the design as is).
struct ResizingFit {
    platform::CGRect rect;
    std::optional<platform::CGSize> scale;
};

template <typename Behavior>
ResizingFit fitRect(Behavior behavior, const platform::CGRect& rect, const platform::CGRect& target) {
    if (rect == target || target == platform::CGRect{}) return {rect, std::nullopt};
    double sx = std::fabs(target.size.width / rect.size.width);
    double sy = std::fabs(target.size.height / rect.size.height);
    switch (static_cast<int>(behavior)) {
    case 0: sx = sy = std::min(sx, sy); break;
    case 1: sx = sy = std::max(sx, sy); break;
    case 2: break;
    default: sx = sy = 1.0; break;
    }
    const platform::CGRect design = rect.standardized();
    const double width = design.size.width * sx;
    const double height = design.size.height * sy;
    return {{target.minX() + (target.width() - width) / 2, target.minY() + (target.height() - height) / 2, width, height},
            platform::CGSize{sx, sy}};
}

// Symbol fitting: no side effect.
inline platform::CGRect apply(ResizingBehavior behavior, const platform::CGRect& rect, const platform::CGRect& target) {
    return fitRect(behavior, rect, target).rect;
}

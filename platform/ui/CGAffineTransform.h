/*
 * Maps points and rectangles between coordinate spaces with six plain numbers, where a
 * default-built value leaves everything in place. The factories build single steps, and
 * concatenating is the one place where two transforms are multiplied. The translate, scale and
 * rotate methods each pass it a new step followed by this transform, and return a new value.
 */
#pragma once

#include "platform/foundation/Geometry.h"

#include <cmath>

namespace platform {

// x' = a·x + c·y + tx, y' = b·x + d·y + ty. In view coordinates (y downward) a
// positive rotation turns clockwise on screen.
struct CGAffineTransform {
    double a = 1.0, b = 0.0, c = 0.0, d = 1.0, tx = 0.0, ty = 0.0;

    static CGAffineTransform identity() { return {}; }
    static CGAffineTransform makeTranslation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static CGAffineTransform makeScale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static CGAffineTransform makeRotation(double angle) {
        const double cosine = std::cos(angle), sine = std::sin(angle);
        return {cosine, sine, -sine, cosine, 0, 0};
    }

    // Exact comparison: a rotation by a full turn can miss it by a rounding error in the sine.
    bool isIdentity() const { return *this == CGAffineTransform{}; }

    // This transform followed by `next`.
    CGAffineTransform concatenating(const CGAffineTransform& next) const {
        return {a * next.a + b * next.c,   a * next.b + b * next.d,
                c * next.a + d * next.c,   c * next.b + d * next.d,
                tx * next.a + ty * next.c + next.tx, tx * next.b + ty * next.d + next.ty};
    }
    // The new step acts on the point first, then this transform: a scale by 2 translated by (10,
    // 0) takes x = 1 to (1 + 10) · 2 = 22, not 12.
    CGAffineTransform translatedBy(double x, double y) const { return makeTranslation(x, y).concatenating(*this); }
    CGAffineTransform scaledBy(double sx, double sy) const { return makeScale(sx, sy).concatenating(*this); }
    CGAffineTransform rotated(double angle) const { return makeRotation(angle).concatenating(*this); }

    CGPoint apply(CGPoint p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // The bounding rectangle of the transformed rectangle.
    CGRect apply(const CGRect& rect) const {
        // With no negative sizes left, the four corners come from the minima and maxima. A quarter
        // turn takes (0, 0, 10, 20) to about (-20, 0, 20, 10).
        const CGRect r = rect.standardized();
        const CGPoint corners[4] = {apply(CGPoint{r.minX(), r.minY()}), apply(CGPoint{r.maxX(), r.minY()}),
                                    apply(CGPoint{r.minX(), r.maxY()}), apply(CGPoint{r.maxX(), r.maxY()})};
        double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
        for (const auto& p : corners) {
            x0 = std::min(x0, p.x); x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y); y1 = std::max(y1, p.y);
        }
        return {x0, y0, x1 - x0, y1 - y0};
    }

    friend bool operator==(const CGAffineTransform&, const CGAffineTransform&) = default;
};

} // namespace platform

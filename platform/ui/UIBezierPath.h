#pragma once

#include "platform/foundation/Geometry.h"
#include "platform/ui/CGAffineTransform.h"
#include "platform/ui/CGContext.h"

#include <QPainterPath>

#include <memory>
#include <vector>

namespace platform {

// A path with its own line style. Copies share one path, as references do.
// Angles are in radians measured from +x towards +y (downward); `clockwise`
// means increasing angle, which is clockwise on screen. Filling and
// containsPoint use the non-zero winding rule unless usesEvenOddFillRule is set.
class UIBezierPath {
public:
    UIBezierPath();

    static UIBezierPath bezierPathWithRect(const CGRect& rect);
    static UIBezierPath bezierPathWithRoundedRect(const CGRect& rect, double cornerRadius);
    static UIBezierPath bezierPathWithOvalInRect(const CGRect& rect);
    static UIBezierPath bezierPathWithArcCenter(CGPoint center, double radius, double startAngle, double endAngle,
                                                bool clockwise);
    // A closed polygon through the points.
    static UIBezierPath bezierPathWithPolygon(const std::vector<CGPoint>& points);

    void moveToPoint(CGPoint point);
    void addLineToPoint(CGPoint point);
    void addCurveToPoint(CGPoint end, CGPoint control1, CGPoint control2);
    void addQuadCurveToPoint(CGPoint end, CGPoint control);
    // Draws a line from the current point to the arc's start when there is one.
    void addArcWithCenter(CGPoint center, double radius, double startAngle, double endAngle, bool clockwise);
    void closePath();
    void appendPath(const UIBezierPath& other);
    void applyTransform(const CGAffineTransform& transform);
    void removeAllPoints();

    double lineWidth() const;
    void setLineWidth(double width);
    CGLineCap lineCapStyle() const;
    void setLineCapStyle(CGLineCap cap);
    CGLineJoin lineJoinStyle() const;
    void setLineJoinStyle(CGLineJoin join);
    bool usesEvenOddFillRule() const;
    void setUsesEvenOddFillRule(bool evenOdd);

    // With the current context's fill or stroke colour; nothing outside a context.
    void fill() const;
    void stroke() const;
    // Intersects the current context's clip with the path.
    void addClip() const;

    // Points on the boundary count as inside.
    bool containsPoint(CGPoint point) const;
    bool isEmpty() const;
    CGRect bounds() const;
    CGPoint currentPoint() const;

    const QPainterPath& qpath() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform

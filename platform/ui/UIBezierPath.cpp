/*
 * Builds vector paths on a QPainterPath and fills, strokes, clips or hit-tests them. A handle
 * holds only a pointer to its State, so an edit through one copy shows in the others. The
 * factories start from an empty path and add to it, and the drawing methods hand the finished path
 * to the current graphics context, doing nothing when there is none. The fill rule lives both in
 * State and in the Qt path, and the two have to change together.
 */
#include "platform/ui/UIBezierPath.h"

#include <QLineF>

#include <algorithm>
#include <cmath>

namespace platform {

struct UIBezierPath::State {
    QPainterPath path;
    double lineWidth = 1.0;
    CGLineCap cap = CGLineCap::butt;
    CGLineJoin join = CGLineJoin::miter;
    bool evenOdd = false;
    // Tells an arc whether there is a point to join. Qt's own position cannot, since an empty path
    // reports (0, 0), just like a real point at the origin.
    bool hasCurrentPoint = false;
};

// A QPainterPath starts with the odd-even rule, so winding is set here to agree with evenOdd being
// false.
UIBezierPath::UIBezierPath() : state_(std::make_shared<State>()) { state_->path.setFillRule(Qt::WindingFill); }

UIBezierPath UIBezierPath::bezierPathWithRect(const CGRect& rect) {
    const CGRect r = rect.standardized();
    UIBezierPath result;
    // The corners run clockwise on screen. The direction matters once paths are appended: under
    // the winding rule, a rectangle inside another that runs the same way is filled, not a hole.
    result.moveToPoint({r.minX(), r.minY()});
    result.addLineToPoint({r.maxX(), r.minY()});
    result.addLineToPoint({r.maxX(), r.maxY()});
    result.addLineToPoint({r.minX(), r.maxY()});
    result.closePath();
    return result;
}

UIBezierPath UIBezierPath::bezierPathWithRoundedRect(const CGRect& rect, double cornerRadius) {
    const CGRect r = rect.standardized();
    // The radius stops at half the shorter side: 30 on a 100 by 40 rectangle becomes 20. Negative,
    // infinite and NaN values give square corners.
    const double radius = std::isfinite(cornerRadius)
        ? std::clamp(cornerRadius, 0.0, std::min(r.width(), r.height()) / 2.0) : 0.0;
    UIBezierPath result;
    // Set by hand because the shape goes straight into the Qt path, past moveToPoint.
    result.state_->hasCurrentPoint = true;
    result.state_->path.addRoundedRect(QRectF(r.minX(), r.minY(), r.width(), r.height()), radius, radius);
    return result;
}

UIBezierPath UIBezierPath::bezierPathWithOvalInRect(const CGRect& rect) {
    const CGRect r = rect.standardized();
    UIBezierPath result;
    result.state_->hasCurrentPoint = true;
    result.state_->path.addEllipse(QRectF(r.minX(), r.minY(), r.width(), r.height()));
    return result;
}

UIBezierPath UIBezierPath::bezierPathWithArcCenter(CGPoint center, double radius, double startAngle,
                                                   double endAngle, bool clockwise) {
    UIBezierPath result;
    result.addArcWithCenter(center, radius, startAngle, endAngle, clockwise);
    return result;
}

UIBezierPath UIBezierPath::bezierPathWithPolygon(const std::vector<CGPoint>& points) {
    UIBezierPath result;
    // The first point moves and the rest draw lines; no points leave the path empty.
    for (std::size_t i = 0; i < points.size(); ++i)
        i == 0 ? result.moveToPoint(points[i]) : result.addLineToPoint(points[i]);
    if (!points.empty()) result.closePath();
    return result;
}

void UIBezierPath::moveToPoint(CGPoint p) {
    state_->path.moveTo(p.x, p.y);
    state_->hasCurrentPoint = true;
}
void UIBezierPath::addLineToPoint(CGPoint p) { state_->path.lineTo(p.x, p.y); }
void UIBezierPath::addCurveToPoint(CGPoint end, CGPoint c1, CGPoint c2) {
    state_->path.cubicTo(c1.x, c1.y, c2.x, c2.y, end.x, end.y);
}
void UIBezierPath::addQuadCurveToPoint(CGPoint end, CGPoint c) { state_->path.quadTo(c.x, c.y, end.x, end.y); }

void UIBezierPath::addArcWithCenter(CGPoint center, double radius, double startAngle, double endAngle,
                                    bool clockwise) {
    // A non-finite radius or angle leaves the path untouched, without even the joining line.
    if (!std::isfinite(radius) || !std::isfinite(startAngle) || !std::isfinite(endAngle)) return;
    constexpr double turn = 2.0 * M_PI;
    const double difference = endAngle - startAngle;
    // Clockwise sweeps end up in 0 to 2π, the others in -2π to 0. Clockwise from 3π/2 to π/2 the
    // difference is -π, and adding a turn gives π. Counter-clockwise from 0 to π/2 it is π/2, and
    // taking a turn off gives -3π/2. A difference of a whole turn or more in the asked direction
    // is caught before fmod, which would reduce 2π to nothing.
    double sweep;  // in the direction of increasing angle when positive
    if (clockwise) {
        sweep = difference >= turn ? turn : std::fmod(difference, turn);
        if (sweep < 0.0) sweep += turn;
    } else {
        sweep = difference <= -turn ? -turn : std::fmod(difference, turn);
        if (sweep > 0.0) sweep -= turn;
    }
    const QRectF box(center.x - radius, center.y - radius, 2.0 * radius, 2.0 * radius);
    const CGPoint start{center.x + radius * std::cos(startAngle), center.y + radius * std::sin(startAngle)};
    auto& path = state_->path;
    // On an empty path Qt would draw the line from the origin, so the first arc moves to its start
    // instead.
    if (!state_->hasCurrentPoint) {
        path.moveTo(start.x, start.y);
        state_->hasCurrentPoint = true;
    } else {
        path.lineTo(start.x, start.y);
    }
    // Qt counts angles counter-clockwise on screen, so both signs flip.
    if (sweep != 0.0) path.arcTo(box, -startAngle * 180.0 / M_PI, -sweep * 180.0 / M_PI);
}

void UIBezierPath::closePath() { state_->path.closeSubpath(); }

void UIBezierPath::appendPath(const UIBezierPath& other) {
    // The other path may share this state, or be this very object, so the source is held apart
    // while the target grows.
    const QPainterPath copy = other.state_->path;
    state_->path.addPath(copy);
    state_->hasCurrentPoint = state_->hasCurrentPoint || other.state_->hasCurrentPoint;
}

void UIBezierPath::applyTransform(const CGAffineTransform& t) {
    // A point maps to x' = a·x + c·y + tx and y' = b·x + d·y + ty. The line width is not scaled.
    state_->path = QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty).map(state_->path);
    // The rule is set again from evenOdd, so it does not depend on what the mapped path carries.
    state_->path.setFillRule(state_->evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
}

void UIBezierPath::removeAllPoints() {
    state_->path.clear();
    // The next arc then starts with a move. Line width, cap and join stay as they were.
    state_->hasCurrentPoint = false;
}

double UIBezierPath::lineWidth() const { return state_->lineWidth; }
void UIBezierPath::setLineWidth(double width) {
    // A negative or non-finite width is ignored and the former one kept; zero is accepted.
    if (std::isfinite(width) && width >= 0.0) state_->lineWidth = width;
}
CGLineCap UIBezierPath::lineCapStyle() const { return state_->cap; }
void UIBezierPath::setLineCapStyle(CGLineCap cap) { state_->cap = cap; }
CGLineJoin UIBezierPath::lineJoinStyle() const { return state_->join; }
void UIBezierPath::setLineJoinStyle(CGLineJoin join) { state_->join = join; }
bool UIBezierPath::usesEvenOddFillRule() const { return state_->evenOdd; }
void UIBezierPath::setUsesEvenOddFillRule(bool evenOdd) {
    state_->evenOdd = evenOdd;
    // Filling, clipping and containsPoint pass on or ask only the Qt path, so it has to know the
    // rule too.
    state_->path.setFillRule(evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
}

void UIBezierPath::fill() const {
    if (auto* context = UIGraphicsGetCurrentContext()) context->fillPath(state_->path);
}

void UIBezierPath::stroke() const {
    if (auto* context = UIGraphicsGetCurrentContext())
        context->strokePath(state_->path, state_->lineWidth, state_->cap, state_->join);
}

void UIBezierPath::addClip() const {
    if (auto* context = UIGraphicsGetCurrentContext()) context->clipToPath(state_->path);
}

bool UIBezierPath::containsPoint(CGPoint point) const {
    const QPointF p(point.x, point.y);
    // Qt's own test is undecided on edges; an edge counts as inside here.
    const QRectF box = state_->path.boundingRect();
    // The tolerance grows with the path: 1e-6 for a box 1000 wide, and no less than 1e-9 for small
    // ones.
    const double tolerance = 1e-9 * std::max({1.0, box.width(), box.height()});
    // Curves are flattened here, so their edges are tested as short straight segments.
    for (const QPolygonF& polygon : state_->path.toSubpathPolygons()) {
        for (qsizetype i = 0; i < polygon.size(); ++i) {
            const QPointF a = polygon[i];
            // The modulo joins the last point to the first, so an open subpath also has its
            // closing edge, as it does when filled.
            const QPointF b = polygon[(i + 1) % polygon.size()];
            const QPointF ab = b - a;
            const double lengthSquared = QPointF::dotProduct(ab, ab);
            // Projects the point onto the segment. From (0, 0) to (10, 0) with the point (4, 3), t
            // is 40 / 100 = 0.4, the nearest point is (4, 0) and the distance 3. A segment of no
            // length uses its start, and the clamp keeps the nearest point between the ends.
            double t = lengthSquared > 0.0 ? QPointF::dotProduct(p - a, ab) / lengthSquared : 0.0;
            t = std::clamp(t, 0.0, 1.0);
            const QPointF nearest = a + t * ab;
            if (QLineF(nearest, p).length() <= tolerance) return true;
        }
    }
    return state_->path.contains(p);
}

// Qt also calls a path empty when it holds nothing but a move.
bool UIBezierPath::isEmpty() const { return state_->path.isEmpty(); }

CGRect UIBezierPath::bounds() const {
    // The box covers the outline itself; the line width is not added.
    const QRectF box = state_->path.boundingRect();
    return {box.x(), box.y(), box.width(), box.height()};
}

CGPoint UIBezierPath::currentPoint() const {
    // Gives (0, 0) for an empty path.
    const QPointF p = state_->path.currentPosition();
    return {p.x(), p.y()};
}

// The reference lasts as long as some handle keeps the state, and later edits show through it.
const QPainterPath& UIBezierPath::qpath() const { return state_->path; }

} // namespace platform

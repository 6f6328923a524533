/*
 * Shared drawing steps for fitted boxes, labels, outlined paths and arrows. The label and arrow
 * steps restore the graphics state they change, whereas the fitting and the plain path steps leave
 * their transform or colours in the context, so their callers must save and restore around them.
 */
#include "extension/interface/PanelDrawing.h"

#include <limits>
#include <vector>

namespace panel_drawing {

double enterFittedBox(platform::CGContext& context, const CGRect& fitted, double width, double height) {
    const double sx = fitted.size.width / width;
    const double sy = fitted.size.height / height;
    // The translation must precede the scaling, or the origin would be scaled too. Fitting 116 x
    // 104 into (10, 20, 232, 208) doubles everything: design point (23, 94) lands at (56, 208).
    // Width and height must not be zero.
    context.translateBy(fitted.minX(), fitted.minY());
    context.scaleBy(sx, sy);
    return std::min(sx, sy);
}

void drawMeasuredLabel(std::string_view text, const CGRect& box, const platform::UIFont& font, platform::NSTextAlignment alignment, const UIColor& color) {
    auto* context = platform::UIGraphicsGetCurrentContext();
    if (!context) return;
    platform::NSStringAttributes attributes{font, color, {alignment}};
    // The unlimited height lets the text wrap at the box width and report its full height. Text 11
    // high in a box 14 high starts 1.5 down; text 20 high starts 3 above the box and is clipped
    // equally at both ends.
    const double height = platform::boundingRectWithSize(text, {box.size.width, std::numeric_limits<double>::infinity()},
                                                         platform::NSStringDrawingUsesLineFragmentOrigin, attributes)
                              .size.height;
    context->saveGState();
    context->clipToRect(box);
    platform::drawInRect(text, {box.origin.x, box.origin.y + (box.size.height - height) / 2, box.size.width, height},
                         attributes);
    context->restoreGState();
}

void fillAndStroke(const platform::UIBezierPath& path, const UIColor& fill, const UIColor& stroke, double lineWidth) {
    auto* context = platform::UIGraphicsGetCurrentContext();
    if (!context) return;
    context->setFillColor(fill);
    // The fill goes first because the stroke is centred on the path and its inner half must cover
    // the fill's edge.
    context->fillPath(path.qpath());
    context->setStrokeColor(stroke);
    context->strokePath(path.qpath(), lineWidth, platform::CGLineCap::butt, platform::CGLineJoin::miter);
}

void strokeOnly(const platform::UIBezierPath& path, const UIColor& stroke, double lineWidth, bool round) {
    auto* context = platform::UIGraphicsGetCurrentContext();
    if (!context) return;
    context->setStrokeColor(stroke);
    context->strokePath(path.qpath(), lineWidth, round ? platform::CGLineCap::round : platform::CGLineCap::butt,
                        round ? platform::CGLineJoin::round : platform::CGLineJoin::miter);
}

void drawArrow(platform::CGContext& context, CGPoint centre, double angle, std::initializer_list<CGPoint> corners,
               const UIColor& color, double lineWidth) {
    context.saveGState();
    // Moving to the centre before turning makes the corners rotate about it. The stroke adds half
    // of lineWidth all round, so the arrow is larger than its corners.
    context.translateBy(centre.x, centre.y);
    if (angle != 0.0) context.rotateBy(angle);
    const auto path = platform::UIBezierPath::bezierPathWithPolygon(std::vector<CGPoint>(corners));
    context.setFillColor(color);
    context.fillPath(path.qpath());
    context.setStrokeColor(color);
    context.strokePath(path.qpath(), lineWidth, platform::CGLineCap::round, platform::CGLineJoin::round);
    context.restoreGState();
}

} // namespace panel_drawing

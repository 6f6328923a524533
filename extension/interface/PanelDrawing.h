#pragma once

#include "platform/foundation/Geometry.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UIBezierPath.h"
#include "platform/ui/UIColor.h"

#include <initializer_list>
#include <string_view>

// Drawing steps that the panel and its symbols share. All take the current context.
namespace panel_drawing {

using platform::CGPoint;
using platform::CGRect;
using platform::UIColor;

// Places a symbol: about its anchor, grown by 20 % while touched, clipped to
// its box, drawn into a frame the size of the box.
template <typename Draw>
void placeSymbol(platform::CGContext& context, CGPoint anchor, const CGRect& box, bool highlighted, Draw&& draw) {
    const double highlightScale = highlighted ? 1.2 : 1.0;
    context.saveGState();
    context.translateBy(anchor.x, anchor.y);
    context.scaleBy(highlightScale, highlightScale);
    context.saveGState();
    context.clipToRect(box);
    context.translateBy(box.origin.x, box.origin.y);
    draw(CGRect{0, 0, box.size.width, box.size.height});
    context.restoreGState();
    context.restoreGState();
}

// Translates and scales the context so that the design box (0, 0, width, height)
// fills the fitted rectangle; returns the smaller of the two scales.
double enterFittedBox(platform::CGContext& context, const CGRect& fitted, double width, double height);

// A text centred vertically in its box by measuring it first, clipped to the box.
void drawMeasuredLabel(std::string_view text, const CGRect& box, const platform::UIFont& font, platform::NSTextAlignment alignment, const UIColor& color);

void fillAndStroke(const platform::UIBezierPath& path, const UIColor& fill, const UIColor& stroke, double lineWidth);
void strokeOnly(const platform::UIBezierPath& path, const UIColor& stroke, double lineWidth, bool round);

// A closed triangle about a centre, filled and stroked round in one colour.
void drawArrow(platform::CGContext& context, CGPoint centre, double angle, std::initializer_list<CGPoint> corners,
               const UIColor& color, double lineWidth);

} // namespace panel_drawing

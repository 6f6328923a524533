/*
 * Draws the chorus panel's knobs, handles and button into the current graphics context. Each
 * symbol is laid out in fixed design units, fitted into the caller's frame and drawn between a
 * saved and a restored graphics state; without a current context nothing is drawn. The two knob
 * sizes pass their own geometry, image strip, frame width and strip traits to one shared drawing
 * method. That method paints the fixed parts, the moving parts or both, so whatever depends on the
 * knob value has to stay in the moving branches.
 */
#include "extension/interface/KOVQZChorusViewBase.h"

#include "extension/interface/PanelDrawing.h"

#include "platform/ui/CGContext.h"
#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UIFont.h"

#include <cmath>
#include <numbers>

using platform::CGContext;
using platform::NSTextAlignment;
using platform::UIBezierPath;
using platform::UIColor;
using platform::UIFont;

namespace {

constexpr double degrees(double value) { return value * std::numbers::pi / 180.0; }

const char* const symbolFontName = "HelveticaNeue-CondensedBlack";

} // namespace

// Measures of one knob size. The tables that fill it are positional, so a field added or moved
// here must be added or moved in both of them. Boxes and centres are in design units from the top
// left of the design box.
struct KOVQZChorusViewBase::KnobGeometry {
    CGSize design;
    CGRect plate;
    CGRect body;
    double ringWidth;
    // The strip is drawn in its own units: windowOrigin places the window in the design box, and
    // windowScale shrinks it to a side of frameWidth * windowScale.
    CGPoint windowOrigin;
    double windowScale;
    CGPoint arcCentre;
    double arcRadius;
    double arcWidth;
    CGRect numberBox;
    CGRect midiTag;
    CGRect nameBox;
    CGPoint downArrow;
    // Tips and bases are offsets from the arrow's centre with y growing downwards, so a positive
    // tip points down and a negative one up.
    double downTip;
    CGPoint downBase;  // ± x, y
    CGPoint upArrow;
    double upTip;
    CGPoint upBase;
    double arrowWidth;
    CGRect readoutBox;
};

void KOVQZChorusViewBase::drawSymbolKnobSmall(const CGRect& frame, ResizingBehavior resizing,
                                              const std::string& parameterName, std::int64_t valueController,
                                              double valueKnob, bool isAlternate, bool isControllerActive) {
    // The arc clears the ring: the ring covers radii 27.5 to 30.5 (29 ± 1.5), the arc 32.75 to
    // 35.25 (34 ± 1.25). The number box ends at 48 + 27.5 = 75.5, exactly where the MIDI tag
    // begins.
    static const KnobGeometry small{{116, 104},      {1.25, 1.25, 114, 102}, {44.75, 15.25, 58, 58}, 3,
                                    {49.75, 19.25}, 0.4,                    {73.5, 44.5},          34,
                                    2.5,            {9, 48, 28, 27.5},      {9, 75.5, 28, 14},     {43.75, 80.25, 60, 14},
                                    {23, 94},       2.37,                   {3.36, -1.19},         {23, 43.5},
                                    -2.38,          {3.36, 1.19},           2.5,                   {10, 10, 92, 19}};
    drawKnob(small, knob2.get(), kNOB2_WIDTH, knob2Traits_, frame, resizing, parameterName, valueController, valueKnob, isAlternate,
             isControllerActive);
}

void KOVQZChorusViewBase::drawSymbolKnobLarge(const CGRect& frame, ResizingBehavior resizing,
                                              const std::string& parameterName, std::int64_t valueController,
                                              double valueKnob, bool isAlternate, bool isControllerActive) {
    // Same layout, not a uniform enlargement of the small one. Here the ring covers radii 42.5 to
    // 47.5 and the arc 49.5 to 52.5, and the number box meets the MIDI tag at y = 103.
    static const KnobGeometry large{{150, 140},     {1.25, 1.25, 148, 138}, {46.75, 18.75, 90, 90}, 5,
                                    {53.75, 25.75}, 0.7,                    {92, 64},              51,
                                    3,              {12, 75.5, 28, 27.5},   {12, 103, 28, 14},     {47, 117, 90, 14},
                                    {25.5, 121.5},  3,                      {4.44, -1.5},          {25.5, 70.5},
                                    -3,             {4.44, 1.5},            3,                     {12, 19, 92, 19}};
    drawKnob(large, knob1.get(), kNOB1_WIDTH, knob1Traits_, frame, resizing, parameterName, valueController, valueKnob, isAlternate,
             isControllerActive);
}

// The fixed parts depend on the name, the controller number and both flags, so a change to any of
// these calls for them to be drawn anew; valueKnob affects only the strip frame, the arc and the
// readout. A null strip leaves out the window but still draws the rest.
void KOVQZChorusViewBase::drawKnob(const KnobGeometry& g, const platform::UIImage* strip, std::int64_t frameWidth,
                                   const StripTraits& traits, const CGRect& frame, ResizingBehavior resizing, const std::string& parameterName,
                                   std::int64_t valueController, double valueKnob, bool isAlternate,
                                   bool isControllerActive) {
    CGContext* context = platform::UIGraphicsGetCurrentContext();
    if (!context) return;
    context->saveGState();
    const CGRect fitted = ::apply(resizing, {0, 0, g.design.width, g.design.height}, frame);
    const double shadowScale = panel_drawing::enterFittedBox(*context, fitted, g.design.width, g.design.height);

    // One computation supplies both the strip offset and the arc sweep, which keeps the frame, the
    // arc and the readout in step.
    const KnobFace face = knobFace(valueKnob, frameWidth);
    const UIColor controllerColor = isControllerActive ? colorEmphasize : colorContrast;

    if (drawsFixedParts()) {
        panel_drawing::fillAndStroke(UIBezierPath::bezierPathWithRoundedRect(g.plate, 6),
                                     isAlternate ? colorEmphasize.colorWithAlphaComponent(0.1) : colorMain,
                                     colorContrast, 0.5);
        const auto body = UIBezierPath::bezierPathWithOvalInRect(g.body);
        context->setFillColor(colorMain);
        context->fillPath(body.qpath());
        panel_drawing::strokeOnly(body, UIColor::blackColor(), g.ringWidth, true);
    }

    // The window's shadow goes with the fixed parts when every frame casts the same
    // one; the frame it shows always moves.
    const bool drawsShadow = drawing_ == Parts::all || (drawsFixedParts() == traits.castsFixedShadow);
    const bool drawsFrame = drawsMovingParts();
    if (strip && (drawsShadow || drawsFrame)) {
        const double window = static_cast<double>(frameWidth);
        context->saveGState();
        context->translateBy(g.windowOrigin.x, g.windowOrigin.y);
        context->scaleBy(g.windowScale, g.windowScale);
        context->saveGState();
        if (drawsShadow) {
            // Offset and blur are multiplied by the fitting scale so that the shadow shrinks with
            // the symbol: at half the design size they become 3 and 4.5.
            context->setShadow({6 * shadowScale, 6 * shadowScale}, 9 * shadowScale, UIColor::blackColor());
            // The layer makes the clipped frame cast one shadow as a whole. It is opened before
            // the clip is set and closed after the clip is undone, because a clip still in force
            // would cut off the shadow outside the window.
            context->beginTransparencyLayer();
        }
        context->saveGState();
        // A frame drawn into the window's square shows nothing the rounded corners would cut.
        if (!traits.staysInsideWindow)
            context->clipToPath(UIBezierPath::bezierPathWithRoundedRect({0, 0, window, window}, window / 3).qpath());
        // Only the part of the strip under the window can show; drawing just that part
        // gives the same pixels as the whole strip at (−offset, 0).
        const double scale = strip->scale();
        // The size is in the strip's logical units, while the source rectangle below is in image
        // pixels, hence the multiplication by scale there.
        const platform::CGSize size = strip->size();
        const double offset = static_cast<double>(face.stripOffset);
        // Both edges are limited to the strip. With a window of 100 and a strip 250 wide, offset
        // 200 gives left 200 and right 250, so 50 units are drawn at x = 0; offset 250 or more
        // gives an empty range and nothing is painted.
        const double left = std::min(offset, size.width);
        const double right = std::min(offset + window, size.width);
        const double height = std::min(window, size.height);
        if (right > left && height > 0) {
            context->paint([&](QPainter& painter) {
                painter.drawImage(QRectF(left - offset, 0, right - left, height), strip->qimage(),
                                  QRectF(left * scale, 0, (right - left) * scale, height * scale));
            });
        }
        context->restoreGState();
        if (drawsShadow) {
            // When only the shadow is due, the frame was painted just to give the layer its shape;
            // the frame itself comes with the moving parts.
            if (drawsFrame)
                context->endTransparencyLayer();
            else
                context->endTransparencyLayerCastingShadowOnly();
        }
        context->restoreGState();
        context->restoreGState();
    }

    if (drawsMovingParts()) {
        // The value arc: from 7:30 clockwise, 270° at the top of the range.
        context->saveGState();
        context->translateBy(g.arcCentre.x, g.arcCentre.y);
        // The quarter turn moves the arc's start from 45° to 135°, which is the lower left with y
        // downwards. A sweep of 270° ends at 405°, that is 45°, the lower right.
        context->rotateBy(degrees(90));
        const auto arc = UIBezierPath::bezierPathWithArcCenter({0, 0}, g.arcRadius, degrees(45),
                                                               degrees(45 + face.arcSweepDegrees), true);
        panel_drawing::strokeOnly(arc, colorEmphasize, g.arcWidth, true);
        context->restoreGState();
    }

    if (drawsFixedParts()) {
        const auto numberBox = UIBezierPath::bezierPathWithRoundedRect(g.numberBox, 3);
        panel_drawing::strokeOnly(numberBox, controllerColor, 0.5, true);
        panel_drawing::drawMeasuredLabel(std::to_string(valueController), g.numberBox,
                                         UIFont::fontWithName(symbolFontName, 11), NSTextAlignment::center,
                                         colorEmphasize);

        panel_drawing::strokeOnly(UIBezierPath::bezierPathWithRoundedRect(g.nameBox, 3), colorContrast, 0.5, false);
        panel_drawing::drawMeasuredLabel(parameterName, g.nameBox, UIFont::fontWithName("HelveticaNeue", 9),
                                         NSTextAlignment::center, colorContrast);

        panel_drawing::strokeOnly(UIBezierPath::bezierPathWithRoundedRect(g.midiTag, 3), controllerColor, 0.5, false);
        panel_drawing::drawMeasuredLabel("MIDI", g.midiTag, UIFont::fontWithName(symbolFontName, 10),
                                         NSTextAlignment::center, controllerColor);

        const UIColor arrows = UIColor::lightGrayColor();
        panel_drawing::drawArrow(*context, g.downArrow, 0,
                                 {{0, g.downTip}, {-g.downBase.x, g.downBase.y}, {g.downBase.x, g.downBase.y}}, arrows,
                                 g.arrowWidth);
        panel_drawing::drawArrow(*context, g.upArrow, 0,
                                 {{0, g.upTip}, {-g.upBase.x, g.upBase.y}, {g.upBase.x, g.upBase.y}}, arrows,
                                 g.arrowWidth);
    }

    // The readout shows the strip offset, not valueKnob itself, and changes with it, so it is kept
    // out of the fixed parts.
    if (drawsMovingParts())
        panel_drawing::drawMeasuredLabel(std::to_string(face.stripOffset), g.readoutBox, UIFont::systemFontOfSize(8),
                                         NSTextAlignment::left, colorContrast);
    context->restoreGState();
}

// The inner arrow, at x = 19, points right and the outer one, at x = 7, points left; the right
// handle mirrors this.
void KOVQZChorusViewBase::drawSymbolHandleLeft(const CGRect& frame, ResizingBehavior resizing) {
    drawHandle(frame, resizing, {19, 33.5}, degrees(90), {7, 33.5}, degrees(-90));
}

void KOVQZChorusViewBase::drawSymbolHandleRight(const CGRect& frame, ResizingBehavior resizing) {
    drawHandle(frame, resizing, {7, 32.5}, degrees(-90), {19, 32.5}, degrees(90));
}

void KOVQZChorusViewBase::drawHandle(const CGRect& frame, ResizingBehavior resizing, CGPoint inner, double innerAngle,
                                     CGPoint outer, double outerAngle) {
    CGContext* context = platform::UIGraphicsGetCurrentContext();
    if (!context) return;
    context->saveGState();
    panel_drawing::enterFittedBox(*context, ::apply(resizing, {0, 0, 26, 66}, frame), 26, 66);
    // At angle 0 the triangle points up. Turned by 90° about x = 19 its tip lies at x = 24, and
    // half the 3.5 stroke takes it to 25.75, just inside the 26-unit box; a larger arrow or stroke
    // would leave the box.
    const std::initializer_list<CGPoint> arrow{{0, -5}, {-7.36, 2.5}, {7.36, 2.5}};
    panel_drawing::drawArrow(*context, inner, innerAngle, arrow, colorEmphasize, 3.5);
    panel_drawing::drawArrow(*context, outer, outerAngle, arrow, colorContrast, 3.5);
    context->restoreGState();
}

void KOVQZChorusViewBase::drawSymbolButton(const CGRect& frame, ResizingBehavior resizing, bool isActive,
                                           const std::string& labelButton, bool isSelected) {
    CGContext* context = platform::UIGraphicsGetCurrentContext();
    if (!context) return;
    context->saveGState();
    panel_drawing::enterFittedBox(*context, ::apply(resizing, {0, 0, 80, 28}, frame), 80, 28);
    const CGRect body{1, 1, 78, 26};
    // The two flags are independent: isActive colours the border, isSelected the label.
    panel_drawing::fillAndStroke(UIBezierPath::bezierPathWithRoundedRect(body, 3), colorMain,
                                 isActive ? colorEmphasize : colorContrast, 0.5);
    panel_drawing::drawMeasuredLabel(labelButton, body, UIFont::fontWithName(symbolFontName, 12), NSTextAlignment::center,
                                     isSelected ? colorEmphasize : colorContrast);
    context->restoreGState();
}

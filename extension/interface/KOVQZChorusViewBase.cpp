/*
 * Paints the panel in design units, fitted into the view, and records the hit areas that touches
 * are tested against. drawMain computes the fit and keeps two pictures: fixedParts_, redrawn when
 * its key or fit changes, and composed_, the fixed picture with the moving parts on top, where
 * composeMovingParts replaces just the parts that need it. drawParts is the common painter,
 * steered by drawing_ and movingShown_, which must be back at everything after use. When a picture
 * cannot be used, the pass paints directly. Hit areas are stored in every pass, even without a
 * graphics context.
 */
#include "extension/interface/KOVQZChorusViewBase.h"

#include "extension/interface/PanelDrawing.h"

#include "platform/ui/CGContext.h"
#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UIFont.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <tuple>

using platform::CGContext;
using platform::NSTextAlignment;
using platform::UIBezierPath;
using platform::UIColor;

namespace {

using V = KOVQZChorusViewBase;

// Must agree with knobFace, whose frame index runs from 0 to 98.
constexpr std::int64_t stripFrames = 99;

// A colour laid over an opaque one.
platform::UIColor overlaid(const platform::UIColor& top, const platform::UIColor& below) {
    // The result is given alpha 1, which is right only over an opaque lower colour; drawParts
    // checks that first. A black top at alpha 0.25 over grey 0.8 gives 0.6.
    const double a = top.alpha();
    return {a * top.red() + (1 - a) * below.red(), a * top.green() + (1 - a) * below.green(),
            a * top.blue() + (1 - a) * below.blue(), 1.0};
}

// Strict comparisons: areas that merely share an edge, such as 0 to 10 and 10 to 20, do not
// overlap and need not be redrawn together.
bool overlap(const platform::CGRect& a, const platform::CGRect& b) {
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

// Whether every frame of a film strip has the alpha of its first one, so that
// whichever frame the knob window shows casts the same shadow.
bool framesShareOutline(const platform::UIImage* strip, std::int64_t frameWidth) {
    // A missing image draws nothing, so it counts as meeting the condition.
    if (!strip) return true;
    const QImage alpha = strip->qimage().convertToFormat(QImage::Format_Alpha8);
    // Frames lie side by side and are measured in pixels here: a width of 50 points at scale 2
    // gives 100 pixels, so the strip must be at least 9900 wide. The width test also keeps the
    // comparison below inside each scan line.
    const auto side = static_cast<std::int64_t>(std::lround(static_cast<double>(frameWidth) * strip->scale()));
    // A short strip shows nothing for its missing frames.
    if (side <= 0 || alpha.width() < side * stripFrames) return false;
    const int rows = static_cast<int>(std::min<std::int64_t>(side, alpha.height()));
    for (int y = 0; y < rows; ++y) {
        const uchar* line = alpha.constScanLine(y);
        // Compares one row of each later frame with the same row of frame 0, byte for byte; a
        // single differing alpha value decides against the strip.
        for (std::int64_t frame = 1; frame < stripFrames; ++frame)
            if (std::memcmp(line, line + frame * side, static_cast<std::size_t>(side)) != 0) return false;
    }
    return true;
}

// Whether the first frame is transparent wherever the knob window's rounded corners
// (radius a third of the frame) cut off, a pixel counted as cut off when any of it is.
bool firstFrameStaysInsideWindow(const platform::UIImage* strip, std::int64_t frameWidth) {
    if (!strip) return true;
    const QImage alpha = strip->qimage().convertToFormat(QImage::Format_Alpha8);
    const double scale = strip->scale();
    const double width = static_cast<double>(frameWidth), radius = width / 3.0;
    const double pixelReach = std::sqrt(0.5) / scale;  // from a pixel's centre to its corners, in points
    const int side = static_cast<int>(std::min<std::int64_t>(std::lround(width * scale), alpha.height()));
    for (int y = 0; y < side; ++y) {
        const uchar* line = alpha.constScanLine(y);
        for (int x = 0; x < side && x < alpha.width(); ++x) {
            const double px = (x + 0.5) / scale, py = (y + 0.5) / scale;
            // The nearest point of the inner rectangle, one radius in from each side. With width
            // 60 and scale 1, the pixel at the corner has its centre at 0.5, 0.5 and its nearest
            // point at 20, 20, a distance of 27.6; that exceeds 20 − 0.7, so the pixel has to be
            // fully transparent.
            const double cx = std::clamp(px, radius, width - radius), cy = std::clamp(py, radius, width - radius);
            if (line[x] != 0 && std::hypot(px - cx, py - cy) > radius - pixelReach) return false;
        }
    }
    return true;
}

} // namespace

// The traits are computed from the images, and members initialise in declaration order, so knob1
// and knob2 must stay declared ahead of knob1Traits_ and knob2Traits_. The pixel scan runs once
// here instead of in each drawing pass.
KOVQZChorusViewBase::KOVQZChorusViewBase()
    : knob1(platform::UIImage::imageNamed("knob1.png")), knob2(platform::UIImage::imageNamed("knob2.png")),
      knob1Traits_(traitsOf(knob1.get(), kNOB1_WIDTH)), knob2Traits_(traitsOf(knob2.get(), kNOB2_WIDTH)) {}

KOVQZChorusViewBase::StripTraits KOVQZChorusViewBase::traitsOf(const platform::UIImage* strip,
                                                               std::int64_t frameWidth) {
    StripTraits traits;
    traits.castsFixedShadow = framesShareOutline(strip, frameWidth);
    // Looking at the first frame is enough only because all frames share its alpha; without a
    // fixed shadow the second trait is therefore false.
    traits.staysInsideWindow = traits.castsFixedShadow && firstFrameStaysInsideWindow(strip, frameWidth);
    return traits;
}

std::shared_ptr<KOV_QZ_Flanger_Extension_AudioUnit> KOVQZChorusViewBase::audioUnit() const {
    if (const auto controller = viewController.lock()) return controller->audioUnit();
    return nullptr;
}

// Fits the rectangle and passes the scale on to the instance. A fit that carries no scale leaves
// viewScale at its old value, which is why drawMain sets it again from the fitted size.
platform::CGRect apply(ResizingBehavior0 behavior, const platform::CGRect& rect, const platform::CGRect& target,
                       KOVQZChorusViewBase& instance) {
    const ResizingFit fit = fitRect(behavior, rect, target);
    if (fit.scale) instance.viewScale = *fit.scale;
    return fit.rect;
}

// Turns a knob value into what is drawn: 0.5 gives frame 49, an offset of 49 frame widths into the
// strip and an arc of 135 degrees. A value that is not finite is treated as 0, so the index cannot
// leave the strip.
KOVQZChorusViewBase::KnobFace KOVQZChorusViewBase::knobFace(double valueKnob, std::int64_t frameWidth) {
    KnobFace face;
    face.value = std::isfinite(valueKnob) ? std::clamp(valueKnob, 0.0, 1.0) : 0.0;
    face.frameIndex = std::llround(face.value * 98.0);
    face.stripOffset = face.frameIndex * frameWidth;
    face.arcSweepDegrees = 270.0 * face.value;
    return face;
}

void KOVQZChorusViewBase::drawMain(const CGRect& frame, ResizingBehavior0 resizing) {
    // The fit of this pass always reaches viewScale, the design size included:
    // touches are converted with it.
    const CGRect fitted = ::apply(resizing, designRect(), frame, *this);
    // Scale and origin have to come from the same fitted rectangle, as
    // KOVQZChorusView::designLocation uses both to undo the fit.
    viewScale = {fitted.size.width / designWidth, fitted.size.height / designHeight};
    viewOrigin = {fitted.minX(), fitted.minY()};

    // Taken once, so both handle areas and the range between them rest on the same pair of
    // positions.
    const double positionSplitLP = splitPosition(valueSplitLP);
    const double positionSplitHP = splitPosition(valueSplitHP);

    CGContext* context = platform::UIGraphicsGetCurrentContext();
    // With nothing to paint on, the hit areas are still brought up to date, so touches match the
    // current page and values.
    if (!context) {
        drawSymbolHotspots(designRect(), ResizingBehavior0::stretch);
        storeDynamicHotspots(positionSplitLP, positionSplitHP);
        return;
    }
    context->saveGState();
    if (!keepsFixedParts) {
        drawParts(Parts::all, fitted);
    } else {
        const FixedPartsKey key = fixedPartsKey(fitted);
        bool fixedPartsChanged = false;
        // A changed key means the fixed parts look different; a failed fits means the picture does
        // not suit this context or rectangle. Either one calls for a redraw.
        if (!(key == fixedPartsKeyDrawn_) || !fixedParts_.fits(*context, fitted)) {
            fixedPartsChanged = true;
            if (CGContext* picture = fixedParts_.beginDrawing(*context, fitted)) {
                platform::UIGraphicsPushContext(picture);
                drawParts(Parts::fixedOnly, fitted);
                platform::UIGraphicsPopContext();
                fixedParts_.endDrawing();
                // Stored only after the picture was really drawn, so a failed beginDrawing is
                // tried again in the next pass.
                fixedPartsKeyDrawn_ = key;
            }
        }
        // Asked again after the attempt: still no usable picture means painting everything
        // straight into the context.
        if (!fixedParts_.fits(*context, fitted)) {
            drawParts(Parts::all, fitted);
        } else if (!movingPartsStayInTheirAreas()) {
            // Parts that leave their areas cannot be wiped area by area, so they are painted over
            // the fixed picture each time. composed_ is not updated on this path and is dropped
            // instead of being reused with old content.
            composed_.clear();
            fixedParts_.drawInto(*context);
            drawParts(Parts::movingOnly, fitted);
        } else {
            const MovingInputs inputs = movingInputs();
            if (fixedPartsChanged || !composed_.fits(*context, fitted)) {
                // The picture may start undefined because the copy of the fixed parts covers the
                // whole fitted box before any moving part is drawn.
                if (composed_.beginDrawing(*context, fitted, platform::CGLayer::Start::undefined)) {
                    composed_.endDrawing();
                    composed_.copyPixels(fixedParts_, fitted);
                    composeMovingParts(MovingParts().set(), true, fitted);
                }
            } else {
                // The usual case while a value changes: fixed parts are unchanged, so just the
                // parts whose inputs differ from the last pass are replaced.
                composeMovingParts(changedParts(inputs, movingInputsDrawn_), false, fitted);
            }
            // Recorded together with the composition, as the next pass compares against what
            // composed_ shows.
            movingInputsDrawn_ = inputs;
            if (composed_.fits(*context, fitted)) {
                composed_.drawInto(*context);
            } else {
                fixedParts_.drawInto(*context);
                drawParts(Parts::movingOnly, fitted);
            }
        }
    }

    context->saveGState();
    context->clipToRect({0, -1, 1024, 400});
    context->translateBy(0, -1);
    // The stored areas are plain design coordinates, so the clip and the shift of the context do
    // not reach them.
    drawSymbolHotspots(designRect(), ResizingBehavior0::stretch);
    context->restoreGState();

    storeDynamicHotspots(positionSplitLP, positionSplitHP);
    context->restoreGState();
}

// Paints the fixed parts, the moving parts or both into the current context, which must exist.
// drawing_ holds the choice for the methods called from here and is set back to all at the end.
void KOVQZChorusViewBase::drawParts(Parts parts, const CGRect& fitted) {
    CGContext& context = *platform::UIGraphicsGetCurrentContext();
    drawing_ = parts;
    context.saveGState();
    panel_drawing::enterFittedBox(context, fitted, designWidth, designHeight);

    if (drawsFixedParts()) {
        panel_drawing::fillAndStroke(UIBezierPath::bezierPathWithRoundedRect({19, 22, 988, 355}, 6), colorMain,
                                     UIColor::grayColor(), 4);
    }

    // Display field: top-aligned text, cut where it leaves the field, under a faint
    // overlay. Only the text moves. Over an opaque text colour, the overlay laid on
    // the text comes to the same as the text drawn in the overlaid colour over the
    // overlaid field, so the field and its overlay go with the fixed parts then.
    const bool textThroughOverlay = drawing_ != Parts::all && colorContrast.alpha() >= 1.0;
    // With opaque text, the field belongs to the fixed parts and a new text leaves it alone. With
    // translucent text, field, text and overlay have to be redrawn together as the moving display
    // part.
    const bool drawsField = textThroughOverlay ? drawsFixedParts() : drawsMovingPart(displayPart);
    const bool drawsText = drawsMovingPart(displayPart);
    if (drawsField || drawsText) {
        context.saveGState();
        // After shift and scale the text box covers about x 64 to 519 and y 312 to 345. It lies
        // within the overlay drawn below, x 50 to 532 and y 304 to 355, and the pre-mixed text
        // colour depends on that.
        context.translateBy(50.72, 329.43);
        context.scaleBy(1.1, 1.1);
        if (drawsField)
            panel_drawing::fillAndStroke(UIBezierPath::bezierPathWithRoundedRect({-1.72, -25.43, 441, 50}, 6),
                                         colorGrey, UIColor::grayColor(), 0.5);
        if (drawsText)
            platform::drawInRect(textDisplay, {12.28, -15.43, 413, 30},
                                 {platform::UIFont::fontWithName("HelveticaNeue-Medium", 11),
                                  textThroughOverlay ? overlaid(colorOverlay, colorContrast) : colorContrast,
                                  {NSTextAlignment::left}});
        context.restoreGState();
    }
    // Follows the field, so in a full pass the overlay also tints the text drawn just before it.
    if (drawsField) {
        context.setFillColor(colorOverlay);
        context.fillPath(UIBezierPath::bezierPathWithRoundedRect({50, 304, 482, 51}, 6).qpath());
    }

    // Order is depth here: the header is painted after the band split, and that after the pages.
    drawPages();
    drawBandSplit(splitPosition(valueSplitLP), splitPosition(valueSplitHP));
    drawHeader();
    context.restoreGState();
    drawing_ = Parts::all;
}

// Brings composed_ up to date for the given parts. With fixedPartsChanged set, the caller has
// copied the whole fixed picture and passes every part, so both the growing of the set and the
// wiping are skipped.
void KOVQZChorusViewBase::composeMovingParts(MovingParts parts, bool fixedPartsChanged, const CGRect& fitted) {
    // Wiping a part's area wipes whatever of another part lies in it: that part is
    // wiped and drawn again as well.
    for (bool grown = true; grown && !fixedPartsChanged;) {
        grown = false;
        // Repeats until nothing is added, because overlap passes on: if A changed and touches B,
        // and B touches C, all three are redrawn. Each round adds at least one part or ends the
        // loop, so it stops.
        for (std::size_t part = 0; part < movingPartCount; ++part) {
            if (parts[part]) continue;
            for (std::size_t other = 0; other < movingPartCount; ++other)
                if (parts[other] && overlap(movingPartArea(part), movingPartArea(other))) {
                    parts.set(part);
                    grown = true;
                    break;
                }
        }
    }
    // Nothing changed, so composed_ is still right as it is.
    if (parts.none()) return;
    if (!fixedPartsChanged) {
        const double sx = fitted.width() / designWidth, sy = fitted.height() / designHeight;
        // All areas are wiped before any part is drawn; wiping and drawing in turn would let a
        // later wipe erase a neighbour just finished.
        for (std::size_t part = 0; part < movingPartCount; ++part) {
            if (!parts[part]) continue;
            const CGRect area = movingPartArea(part);
            // Part areas are in design units and the pictures in view units, hence the conversion
            // with the fit's scale and origin.
            composed_.copyPixels(fixedParts_, {fitted.minX() + area.minX() * sx, fitted.minY() + area.minY() * sy,
                                               area.width() * sx, area.height() * sy});
        }
    }
    CGContext* picture = composed_.continueDrawing();
    if (!picture) return;
    platform::UIGraphicsPushContext(picture);
    movingShown_ = parts;
    drawParts(Parts::movingOnly, fitted);
    // Set back to all parts, since later calls of drawParts outside this method count on nothing
    // being left out.
    movingShown_.set();
    platform::UIGraphicsPopContext();
    composed_.endDrawing();
}

// Collects the state that the fixed picture depends on. A field that starts to affect the fixed
// parts has to be added here, or the old picture stays on screen after it changes. Knob values and
// the display text are absent, so changing them does not force the fixed parts to be redrawn.
KOVQZChorusViewBase::FixedPartsKey KOVQZChorusViewBase::fixedPartsKey(const CGRect& fitted) const {
    static constexpr bool KOVQZChorusViewBase::*highlightFlags[] = {
        &V::isButtonBypassActive,      &V::isButtonPresetsActive,      &V::isButtonMainActive,
        &V::isButtonLFOActive,         &V::isRangeActive,              &V::isHandleLeftActive,
        &V::isHandleRightActive,       &V::isKnobDryWetActive,         &V::isKnobFrequencyActive,
        &V::isKnobRandomizeActive,     &V::isKnobShapeActive,          &V::isKnobStereoActive,
        &V::isKnobDepthActive,         &V::isKnobDelayActive,          &V::isKnobFeedbackActive,
        &V::isKnobCrossActive,         &V::isKnobPanningActive,        &V::isControllerLPActive,
        &V::isControllerHPActive,      &V::isControllerDryWetActive,   &V::isControllerFrequencyActive,
        &V::isControllerRandomizeActive, &V::isControllerShapeActive,  &V::isControllerStereoActive,
        &V::isControllerDepthActive,   &V::isControllerDelayActive,    &V::isControllerFeedbackActive,
        &V::isControllerCrossActive,   &V::isControllerPanningActive,
    };
    static constexpr std::int64_t KOVQZChorusViewBase::*controllerNumbers[] = {
        &V::controllerLP,         &V::controllerHP,       &V::controllerDryWet, &V::controllerFrequency,
        &V::controllerRandomize,  &V::controllerShape,    &V::controllerStereo, &V::controllerDepth,
        &V::controllerDelay,      &V::controllerFeedback, &V::controllerCross,  &V::controllerPanning,
    };
    FixedPartsKey key;
    // The assertions tie both lists to the array sizes of the key, 29 highlights and 12
    // controllers, so the loops below fill every entry. They check the count, not whether an entry
    // is listed twice.
    static_assert(std::size(highlightFlags) == std::tuple_size_v<decltype(key.highlights)>);
    static_assert(std::size(controllerNumbers) == std::tuple_size_v<decltype(key.controllers)>);
    key.fitted = fitted;
    key.colours = {colorEmphasize, colorMain, colorContrast, colorGrey, colorOverlay};
    key.isMainVisible = isMainVisible;
    key.isBypassActive = isBypassActive;
    for (std::size_t i = 0; i < key.highlights.size(); ++i) key.highlights[i] = this->*highlightFlags[i];
    for (std::size_t i = 0; i < key.controllers.size(); ++i) key.controllers[i] = this->*controllerNumbers[i];
    return key;
}

// Stores the hit areas that do not depend on values, in design units. The split handles and their
// range follow the values and are placed by storeDynamicHotspots.
void KOVQZChorusViewBase::drawSymbolHotspots(const CGRect& frame, ResizingBehavior0 resizing) {
    // Only the fitting's scale and the stored areas matter: nothing is painted.
    ::apply(resizing, designRect(), frame, *this);
    const bool mainShown = isMainVisible;
    const auto rect = [](double x, double y, double width, double height) {
        return UIBezierPath::bezierPathWithRect({x, y, width, height});
    };

    hotspotCaptionPath = rect(49, 49, 235, 22);
    hotspotButtonBypassPath = rect(299, 45, 88, 30);
    hotspotButtonPresetsPath = rect(896, 44, 88, 30);
    hotspotControllerLPPath = rect(64, 104, 28, 42);
    hotspotControllerHPPath = rect(933, 106, 28, 42);
    hotspotButtonMainPath = rect(587, 313, 88, 30);
    hotspotButtonLFOPath = rect(675, 313, 88, 30);
    hotspotDisplayPath = rect(53, 308, 432, 42);
    hotspotDryWetPath = rect(870, 212, 100, 100);
    hotspotControllerDryWetPath = rect(840, 274, 28, 42);

    // Rectangles are refreshed for the shown page only; the other page keeps its earlier ones.
    // Both pages use the same places, for example 340, 193 for feedback and for random, so every
    // lookup has to filter by page.
    if (mainShown) {
        hotspotKnobDepthPath = rect(87, 191, 72, 72);
        hotspotControllerDepthPath = rect(59, 234, 28, 42);
        hotspotKnobDelayPath = rect(214, 193, 72, 72);
        hotspotControllerDelayPath = rect(186, 236, 28, 42);
        hotspotKnobFeedbackPath = rect(340, 193, 72, 72);
        hotspotControllerFeedbackPath = rect(312, 236, 28, 42);
        hotspotKnobCrossPath = rect(467, 193, 72, 72);
        hotspotControllerCrossPath = rect(439, 236, 28, 42);
        hotspotKnobPanningPath = rect(594, 191, 72, 72);
        hotspotControllerPanningPath = rect(566, 234, 28, 42);
    } else {
        hotspotKnobLFOFrequencyPath = rect(213, 193, 72, 72);
        hotspotControllerLFOFrequencyPath = rect(185, 236, 28, 42);
        hotspotKnobLFORandomPath = rect(340, 193, 72, 72);
        hotspotControllerLFORandomPath = rect(312, 236, 28, 42);
        hotspotKnobLFOTypePath = rect(467, 193, 72, 72);
        hotspotControllerLFOTypePath = rect(439, 236, 28, 42);
        hotspotKnobLFOStereoPath = rect(594, 193, 72, 72);
        hotspotControllerLFOStereoPath = rect(566, 236, 28, 42);
    }
}

// Places the handle and range areas around the current split positions. With LP at 200 and HP at
// 500, the handles cover x 182.8 to 216.8 and 482.8 to 516.8, and the range 218 to 481, so the
// three do not overlap.
void KOVQZChorusViewBase::storeDynamicHotspots(double positionSplitLP, double positionSplitHP) {
    const double widthRange = positionSplitHP - positionSplitLP;
    dynamicHotspotLPPath = UIBezierPath::bezierPathWithRect({positionSplitLP - 17.2, 86, 34, 80});
    // Handles too close together or crossed leave no range to touch.
    dynamicHotspotRangePath = widthRange - 37 < 0
        ? UIBezierPath()
        : UIBezierPath::bezierPathWithRect({positionSplitLP + 18, 90, widthRange - 37, 71});
    dynamicHotspotHPPath = UIBezierPath::bezierPathWithRect({positionSplitHP - 17.2, 86, 34, 80});
}

/*
 * Draws the knob pages, the band split track and the header on the design canvas, and works out
 * which moving parts need drawing again. Two tables of member pointers describe the small knobs,
 * so drawing, value snapshots and wipe areas all read the same rows. movingInputs() takes a
 * snapshot, changedParts() compares two of them, and movingPartArea() gives the rectangle a part
 * occupies. The drawing methods need a current graphics context and obey the pass set in drawing_
 * and movingShown_.
 */
#include "extension/interface/KOVQZChorusViewBase.h"

#include "extension/interface/PanelDrawing.h"

#include "platform/ui/CGContext.h"
#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UIFont.h"

#include <array>

using platform::CGContext;
using platform::NSTextAlignment;
using platform::UIBezierPath;
using platform::UIColor;
using platform::UIFont;
using panel_drawing::placeSymbol;

namespace {

const char* const condensedBlack = "HelveticaNeue-CondensedBlack";
// Shared by both pages. A touched knob reaches from 229 − 55.2 = 173.8 down to 298.6, just clear
// of the band split area, which ends at 172, and the display area, which starts at 299.
constexpr double knobRow = 229;
const KOVQZChorusViewBase::CGRect smallKnobBox{-73, -46, 116, 104};
const KOVQZChorusViewBase::CGRect buttonBox{-40, -14, 80, 28};

// One knob of a page. The member pointers are applied with this->*, so the tables hold no state
// and serve any instance. knobActive enlarges the knob; controllerActive is only handed on to its
// symbol.
struct SmallKnob {
    double anchorX;
    const char* name;
    std::int64_t KOVQZChorusViewBase::*controller;
    double KOVQZChorusViewBase::*value;
    bool isAlternate;
    bool KOVQZChorusViewBase::*controllerActive;
    bool KOVQZChorusViewBase::*knobActive;
};

using V = KOVQZChorusViewBase;

// These anchors must equal those of mainPage rows 1 to 4: movingPartArea() takes the anchor from
// mainPage on both pages, so a knob moved here alone would be drawn outside its area.
const std::array<SmallKnob, 4> lfoPage{{
    {249, "frequency", &V::controllerFrequency, &V::valueFrequency, true, &V::isControllerFrequencyActive,
     &V::isKnobFrequencyActive},
    {376, "random", &V::controllerRandomize, &V::valueRandomize, false, &V::isControllerRandomizeActive,
     &V::isKnobRandomizeActive},
    {503, "shape", &V::controllerShape, &V::valueShape, true, &V::isControllerShapeActive, &V::isKnobShapeActive},
    {630, "stereo", &V::controllerStereo, &V::valueStereo, false, &V::isControllerStereoActive, &V::isKnobStereoActive},
}};

// Row order is place order: row i is moving part firstPagePart + i and slot 1 + i of
// MovingInputs::knobs, which has room for just these five after dry/wet.
const std::array<SmallKnob, 5> mainPage{{
    {122, "depth", &V::controllerDepth, &V::valueDepth, true, &V::isControllerDepthActive, &V::isKnobDepthActive},
    {249, "delay", &V::controllerDelay, &V::valueDelay, false, &V::isControllerDelayActive, &V::isKnobDelayActive},
    {376, "feedback", &V::controllerFeedback, &V::valueFeedback, true, &V::isControllerFeedbackActive,
     &V::isKnobFeedbackActive},
    {503, "cross", &V::controllerCross, &V::valueCross, false, &V::isControllerCrossActive, &V::isKnobCrossActive},
    {630, "panning", &V::controllerPanning, &V::valuePanning, true, &V::isControllerPanningActive,
     &V::isKnobPanningActive},
}};


// The canvas area of a symbol placed at an anchor, grown while touched.
KOVQZChorusViewBase::CGRect placedArea(double anchorX, double anchorY, const KOVQZChorusViewBase::CGRect& box,
                                       bool highlighted) {
    // The box grows about the anchor, not about its corner. A touched small knob at 249 starts at
    // 249 − 73 × 1.2 = 161.4 and is 139.2 wide. The result must cover what placeSymbol draws for
    // the same arguments, or traces of the old drawing would survive a wipe.
    const double scale = highlighted ? 1.2 : 1.0;
    return {anchorX + box.minX() * scale, anchorY + box.minY() * scale, box.width() * scale, box.height() * scale};
}

const KOVQZChorusViewBase::CGRect dryWetBox{-91, -66, 150, 140};

} // namespace

KOVQZChorusViewBase::MovingInputs KOVQZChorusViewBase::movingInputs() const {
    MovingInputs inputs;
    inputs.text = textDisplay;
    inputs.knobs[0] = valueDryWet;
    // Slots follow places, so the LFO page starts at slot 2 with frequency. Slot 1 keeps its 0
    // there and compares equal from one LFO snapshot to the next.
    if (isMainVisible)
        for (std::size_t i = 0; i < mainPage.size(); ++i) inputs.knobs[1 + i] = this->*mainPage[i].value;
    else
        for (std::size_t i = 0; i < lfoPage.size(); ++i) inputs.knobs[2 + i] = this->*lfoPage[i].value;
    inputs.splitLP = valueSplitLP;
    inputs.splitHP = valueSplitHP;
    return inputs;
}

// Compares place by place without knowing the page: after a switch, delay is compared with
// frequency, and equal values count as unchanged. A page switch therefore has to be noticed
// elsewhere, through isMainVisible in FixedPartsKey.
KOVQZChorusViewBase::MovingParts KOVQZChorusViewBase::changedParts(const MovingInputs& now,
                                                                   const MovingInputs& before) const {
    MovingParts changed;
    changed[displayPart] = now.text != before.text;
    // Not equal also for NaN: such a knob is drawn again on every pass.
    changed[dryWetPart] = !(now.knobs[0] == before.knobs[0]);
    for (std::size_t place = 0; place < 5; ++place)
        changed[firstPagePart + place] = !(now.knobs[1 + place] == before.knobs[1 + place]);
    // The bar and both handles overlap, so they share one bit and moving either handle redraws all
    // three.
    changed[bandSplitPart] = !(now.splitLP == before.splitLP && now.splitHP == before.splitHP);
    return changed;
}

bool KOVQZChorusViewBase::movingPartsStayInTheirAreas() const {
    // Knob areas do not depend on the values, so only the splits are tested. A split of 1.05 would
    // lie at 54 + 964.95 = 1018.95, past the area's right edge at 996. NaN fails the comparisons
    // and gives false.
    return valueSplitLP >= 0.0 && valueSplitLP <= 1.0 && valueSplitHP >= 0.0 && valueSplitHP <= 1.0;
}

// The part must be below movingPartCount, since a larger number would index past the end of
// mainPage. Knob areas follow the highlight flags as they are at the time of the call.
KOVQZChorusViewBase::CGRect KOVQZChorusViewBase::movingPartArea(std::size_t part) const {
    if (part == displayPart) return {46, 299, 490, 60};
    if (part == dryWetPart) return placedArea(919, 264, dryWetBox, isKnobDryWetActive);
    // At the track's ends, 54 and 973, a touched handle reaches 15.6 further, to 38.4 and 988.6,
    // which stays within 32 to 996.
    if (part == bandSplitPart) return {32, 82, 964, 90};  // the bar and both handles, touched, anywhere on the track
    // Knob places go by the MAIN page's anchors; the LFO page leaves the first empty.
    const SmallKnob& place = mainPage[part - firstPagePart];
    // The comparison must come before the index: for the empty first place, 2 − 2 − 1 would wrap
    // around to a huge std::size_t.
    const bool touched = isMainVisible ? this->*place.knobActive
                                       : part > firstPagePart && this->*lfoPage[part - firstPagePart - 1].knobActive;
    return placedArea(place.anchorX, knobRow, smallKnobBox, touched);
}

void KOVQZChorusViewBase::drawPages() {
    CGContext& context = *platform::UIGraphicsGetCurrentContext();
    const bool isLFOVisible = !isMainVisible;

    // Knobs have fixed and moving pieces, so their symbols are called in either kind of pass,
    // unlike the buttons below.
    if (drawsFixedParts() || drawsMovingPart(dryWetPart))
        placeSymbol(context, {919, 264}, dryWetBox, isKnobDryWetActive, [&](const CGRect& frame) {
            drawSymbolKnobLarge(frame, ResizingBehavior::stretch, "dry/wet mix", controllerDryWet, valueDryWet, true,
                                isControllerDryWetActive);
        });
    if (drawsFixedParts()) {
        // The highlight follows the touch, the selection follows the page shown, so exactly one of
        // these two buttons is drawn selected.
        placeSymbol(context, {719, 328.1}, buttonBox, isButtonLFOActive, [&](const CGRect& frame) {
            drawSymbolButton(frame, ResizingBehavior::stretch, isButtonLFOActive, "LFO", isLFOVisible);
        });
        placeSymbol(context, {633, 328.1}, buttonBox, isButtonMainActive, [&](const CGRect& frame) {
            drawSymbolButton(frame, ResizingBehavior::stretch, isButtonMainActive, "MAIN", isMainVisible);
        });
    }

    // Places count from the MAIN page's first knob; the LFO page's knobs stand in places 1 to 4.
    const auto drawPage = [&](const auto& knobs, std::size_t firstPlace, const char* title, const CGRect& titleBox) {
        std::size_t place = firstPlace;
        for (const SmallKnob& knob : knobs) {
            // The short circuit means place advances only in a moving-only pass, the one pass that
            // reads it. The increment must happen for skipped knobs too, or later knobs would test
            // the wrong bit.
            if (!drawsFixedParts() && !drawsMovingPart(firstPagePart + place++)) continue;
            placeSymbol(context, {knob.anchorX, knobRow}, smallKnobBox, this->*knob.knobActive, [&](const CGRect& frame) {
                drawSymbolKnobSmall(frame, ResizingBehavior::stretch, knob.name, this->*knob.controller,
                                    this->*knob.value, knob.isAlternate, this->*knob.controllerActive);
            });
        }
        if (drawsFixedParts())
            panel_drawing::drawMeasuredLabel(title, titleBox, UIFont::fontWithName(condensedBlack, 17),
                                             NSTextAlignment::center, colorContrast);
    };
    // The LFO title stands in the place its page leaves empty; the MAIN title stands right of the
    // fifth knob, whose touched area ends at 681.6.
    if (isLFOVisible) drawPage(lfoPage, 1, "LFO", {73, 222, 64, 27});
    if (isMainVisible) drawPage(mainPage, 0, "MAIN", {713, 222, 64, 27});
}

// Does not check the pass itself, so the caller must ask drawsFixedParts() first.
void KOVQZChorusViewBase::drawControllerBox(std::int64_t number, bool isActive, const CGRect& numberBox,
                                            const CGRect& midiTag, CGPoint downArrow, CGPoint upArrow) {
    CGContext& context = *platform::UIGraphicsGetCurrentContext();
    const UIColor controllerColor = isActive ? colorEmphasize : colorContrast;
    panel_drawing::strokeOnly(UIBezierPath::bezierPathWithRoundedRect(numberBox, 3), controllerColor, 0.5, true);
    // The number is printed as it is, so an unassigned controller reads "-1". It keeps the
    // emphasis colour whether active or not.
    panel_drawing::drawMeasuredLabel(std::to_string(number), numberBox, UIFont::fontWithName(condensedBlack, 11),
                                     NSTextAlignment::center, colorEmphasize);
    panel_drawing::strokeOnly(UIBezierPath::bezierPathWithRoundedRect(midiTag, 3), controllerColor, 0.5, false);
    panel_drawing::drawMeasuredLabel("MIDI", midiTag, UIFont::fontWithName(condensedBlack, 10), NSTextAlignment::center,
                                     controllerColor);
    // The corners are offsets around the arrow's centre. With y growing downwards, the tip at
    // +2.37 points down, and the one at −2.38 below points up.
    panel_drawing::drawArrow(context, downArrow, 0, {{0, 2.37}, {-3.36, -1.19}, {3.36, -1.19}},
                             UIColor::lightGrayColor(), 2.5);
    panel_drawing::drawArrow(context, upArrow, 0, {{0, -2.38}, {-3.36, 1.19}, {3.36, 1.19}}, UIColor::lightGrayColor(),
                             2.5);
}

// Takes positions on the canvas, as splitPosition() gives them, not values from 0 to 1.
void KOVQZChorusViewBase::drawBandSplit(double positionSplitLP, double positionSplitHP) {
    CGContext& context = *platform::UIGraphicsGetCurrentContext();
    const double widthRange = positionSplitHP - positionSplitLP;

    if (drawsFixedParts()) {
        drawControllerBox(controllerLP, isControllerLPActive, {64, 104.88, 28, 27.5}, {64, 132.38, 28, 14},
                          {78, 150.88}, {78, 100.38});
        drawControllerBox(controllerHP, isControllerHPActive, {933, 106, 28, 27.5}, {933, 133.5, 28, 14}, {947, 152},
                          {947, 101.5});

        // The track is laid over the controller boxes, which show through only because colorGrey
        // and colorOverlay are translucent by default; opaque colours would hide them.
        panel_drawing::fillAndStroke(UIBezierPath::bezierPathWithRoundedRect({49, 86, 929, 78}, 6), colorGrey,
                                     colorContrast, 0.5);
        context.setFillColor(colorOverlay);
        context.fillPath(UIBezierPath::bezierPathWithRoundedRect({52, 90, 923, 70}, 6).qpath());
    }
    if (!drawsMovingPart(bandSplitPart)) return;

    // Crossed handles leave no bar to draw.
    if (widthRange >= 0) {
        // Splits of 0.25 and 0.75 give a bar from 283.75 that is 459.5 wide.
        const CGRect bar{positionSplitLP, 90, widthRange, 71};
        context.saveGState();
        // The group's offscreen picture is as large as the clip: keep it to the bar and its outline.
        context.clipToRect({bar.minX() - 4, bar.minY() - 4, bar.width() + 8, bar.height() + 8});
        // Set before the layer begins, the alpha applies once to the finished group, so the fill
        // does not show through the outline or the label.
        context.setAlpha(0.7);
        context.beginTransparencyLayer();
        const auto path = UIBezierPath::bezierPathWithRoundedRect(bar, 6);
        // Untouched, the fill's own 0.7 multiplies with the group's to about 0.49; touched, an
        // opaque colorEmphasize ends at 0.7.
        context.setFillColor(isRangeActive ? colorEmphasize : colorEmphasize.colorWithAlphaComponent(0.7));
        context.fillPath(path.qpath());
        panel_drawing::strokeOnly(path, colorContrast, 4, true);
        panel_drawing::drawMeasuredLabel("selective range", bar, UIFont::fontWithName("HelveticaNeue", 11),
                                         NSTextAlignment::center, UIColor::whiteColor());
        context.endTransparencyLayer();
        context.restoreGState();
    }

    const CGRect handleBox{-13, -33, 26, 66};
    placeSymbol(context, {positionSplitLP, 126}, handleBox, isHandleLeftActive,
                [&](const CGRect& frame) { drawSymbolHandleLeft(frame, ResizingBehavior::stretch); });
    // Drawn last, so the right handle covers the left one where they meet.
    placeSymbol(context, {positionSplitHP, 127}, handleBox, isHandleRightActive,
                [&](const CGRect& frame) { drawSymbolHandleRight(frame, ResizingBehavior::stretch); });
}

void KOVQZChorusViewBase::drawHeader() {
    // Nothing in the header moves with the values, so a moving-only pass skips it whole.
    if (!drawsFixedParts()) return;
    CGContext& context = *platform::UIGraphicsGetCurrentContext();
    placeSymbol(context, {940, 59}, buttonBox, isButtonPresetsActive, [&](const CGRect& frame) {
        drawSymbolButton(frame, ResizingBehavior::stretch, isButtonPresetsActive, "Presets", false);
    });
    // isButtonBypassActive is the touch, isBypassActive the bypass state, which keeps the button
    // selected after the touch ends.
    placeSymbol(context, {343, 59}, buttonBox, isButtonBypassActive, [&](const CGRect& frame) {
        drawSymbolButton(frame, ResizingBehavior::stretch, isButtonBypassActive, "Bypass", isBypassActive);
    });
    panel_drawing::drawMeasuredLabel("MIDI CONTROLLED - SELECTIVE FREQUENCY RANGE AUDIO PROCESSORS", {460, 53, 394, 11},
                                     UIFont::fontWithName("HelveticaNeue-Medium", 10), NSTextAlignment::center,
                                     colorContrast);
    panel_drawing::drawMeasuredLabel("CHORUS", {203, 49, 119, 22}, UIFont::fontWithName(condensedBlack, 24),
                                     NSTextAlignment::left, colorEmphasize);
    panel_drawing::drawMeasuredLabel("KOV QZ SERIES", {49, 49, 154, 22}, UIFont::fontWithName(condensedBlack, 24),
                                     NSTextAlignment::left, colorContrast);
}

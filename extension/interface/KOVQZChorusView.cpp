/*
 * Takes parameter values into the panel and turns touches on its hot spots into edits.
 * setParameter stores an incoming value in baseClass and asks for a redraw; draw lets baseClass
 * paint, and that pass also refreshes the fit and the hit areas the touch code reads. A touch-down
 * converts its point to design units, resolves it to a row of the modes table and saves the
 * starting value. Moves recompute the value from that start and report it to the delegate; the end
 * or a cancel drops the lock and the highlight. Nothing can be hit before the first drawing pass.
 */
#include "extension/interface/KOVQZChorusView.h"

#include "extension/interface/AudioUnitViewController.h"
#include "extension/unit/KOV_QZ_Flanger_Extension_AudioUnit.h"

#include "platform/foundation/Console.h"
#include "platform/ui/UITouch.h"
#include "shared/Common/NumberText.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using Base = KOVQZChorusViewBase;

// Selects what touchesBegan saves or triggers and whether dragStep reacts at all: handle, range,
// knob and controller can be dragged, the others act at touch-down or do nothing.
enum class Kind { label, bypass, presets, page, handle, range, knob, controller };
enum class Page { both, main, lfo };

// One touchable element. Pointers to members let the constant table serve every panel instance,
// and nullptr marks a field the element lacks.
struct HotspotMode {
    // The text kept in hotspotMode_ during a touch and looked up again by findMode, so it must be
    // unique among the rows that one page can see.
    const char* name;
    platform::UIBezierPath Base::*path;
    Page page;
    Kind kind;
    bool Base::*highlight;
    // Dereferenced without a check for handles and knobs, so each row of these kinds must set it.
    double Base::*value;
    // The same holds for rows of kind controller, whose assigned number this points to.
    std::int64_t Base::*controller;
    // Read by dragStep for handles, knobs and controllers. The bypass, the presets button and the
    // range report through literal addresses in the touch code, so changing those rows here does
    // not change what is sent.
    std::int64_t address;
};

// In test order: the page-independent list, then the MAIN page's, then the LFO
// page's. The dry/wet box is drawn on both pages, so it heads both page lists.
const std::array<HotspotMode, 32> modes{{
    {"caption", &Base::hotspotCaptionPath, Page::both, Kind::label, nullptr, nullptr, nullptr, -1},
    {"bypass", &Base::hotspotButtonBypassPath, Page::both, Kind::bypass, &Base::isButtonBypassActive, nullptr, nullptr, 1},
    {"presets", &Base::hotspotButtonPresetsPath, Page::both, Kind::presets, &Base::isButtonPresetsActive, nullptr, nullptr, 1000},
    {"main", &Base::hotspotButtonMainPath, Page::both, Kind::page, &Base::isButtonMainActive, nullptr, nullptr, -1},
    {"lfo", &Base::hotspotButtonLFOPath, Page::both, Kind::page, &Base::isButtonLFOActive, nullptr, nullptr, -1},
    {"display", &Base::hotspotDisplayPath, Page::both, Kind::label, nullptr, nullptr, nullptr, -1},
    {"vSplitLP", &Base::dynamicHotspotLPPath, Page::both, Kind::handle, &Base::isHandleLeftActive, &Base::valueSplitLP, nullptr, 5},
    {"cSplitLP", &Base::hotspotControllerLPPath, Page::both, Kind::controller, &Base::isControllerLPActive, nullptr, &Base::controllerLP, 17},
    {"vSplitHP", &Base::dynamicHotspotHPPath, Page::both, Kind::handle, &Base::isHandleRightActive, &Base::valueSplitHP, nullptr, 6},
    {"cSplitHP", &Base::hotspotControllerHPPath, Page::both, Kind::controller, &Base::isControllerHPActive, nullptr, &Base::controllerHP, 18},
    {"vSplitRange", &Base::dynamicHotspotRangePath, Page::both, Kind::range, &Base::isRangeActive, nullptr, nullptr, 5},
    {"vDryWet", &Base::hotspotDryWetPath, Page::both, Kind::knob, &Base::isKnobDryWetActive, &Base::valueDryWet, nullptr, 16},
    {"cDryWet", &Base::hotspotControllerDryWetPath, Page::main, Kind::controller, &Base::isControllerDryWetActive, nullptr, &Base::controllerDryWet, 28},
    {"vDepth", &Base::hotspotKnobDepthPath, Page::main, Kind::knob, &Base::isKnobDepthActive, &Base::valueDepth, nullptr, 7},
    {"cDepth", &Base::hotspotControllerDepthPath, Page::main, Kind::controller, &Base::isControllerDepthActive, nullptr, &Base::controllerDepth, 19},
    {"vDelay", &Base::hotspotKnobDelayPath, Page::main, Kind::knob, &Base::isKnobDelayActive, &Base::valueDelay, nullptr, 8},
    {"cDelay", &Base::hotspotControllerDelayPath, Page::main, Kind::controller, &Base::isControllerDelayActive, nullptr, &Base::controllerDelay, 20},
    {"vFeedback", &Base::hotspotKnobFeedbackPath, Page::main, Kind::knob, &Base::isKnobFeedbackActive, &Base::valueFeedback, nullptr, 9},
    {"cFeedback", &Base::hotspotControllerFeedbackPath, Page::main, Kind::controller, &Base::isControllerFeedbackActive, nullptr, &Base::controllerFeedback, 21},
    {"vCross", &Base::hotspotKnobCrossPath, Page::main, Kind::knob, &Base::isKnobCrossActive, &Base::valueCross, nullptr, 10},
    {"cCross", &Base::hotspotControllerCrossPath, Page::main, Kind::controller, &Base::isControllerCrossActive, nullptr, &Base::controllerCross, 22},
    {"vPanning", &Base::hotspotKnobPanningPath, Page::main, Kind::knob, &Base::isKnobPanningActive, &Base::valuePanning, nullptr, 11},
    {"cPanning", &Base::hotspotControllerPanningPath, Page::main, Kind::controller, &Base::isControllerPanningActive, nullptr, &Base::controllerPanning, 23},
    {"cDryWet", &Base::hotspotControllerDryWetPath, Page::lfo, Kind::controller, &Base::isControllerDryWetActive, nullptr, &Base::controllerDryWet, 28},
    {"vFrequency", &Base::hotspotKnobLFOFrequencyPath, Page::lfo, Kind::knob, &Base::isKnobFrequencyActive, &Base::valueFrequency, nullptr, 12},
    {"cFrequency", &Base::hotspotControllerLFOFrequencyPath, Page::lfo, Kind::controller, &Base::isControllerFrequencyActive, nullptr, &Base::controllerFrequency, 24},
    {"vRandomize", &Base::hotspotKnobLFORandomPath, Page::lfo, Kind::knob, &Base::isKnobRandomizeActive, &Base::valueRandomize, nullptr, 13},
    {"cRandomize", &Base::hotspotControllerLFORandomPath, Page::lfo, Kind::controller, &Base::isControllerRandomizeActive, nullptr, &Base::controllerRandomize, 25},
    {"vType", &Base::hotspotKnobLFOTypePath, Page::lfo, Kind::knob, &Base::isKnobShapeActive, &Base::valueShape, nullptr, 14},
    {"cType", &Base::hotspotControllerLFOTypePath, Page::lfo, Kind::controller, &Base::isControllerShapeActive, nullptr, &Base::controllerShape, 26},
    {"vStereo", &Base::hotspotKnobLFOStereoPath, Page::lfo, Kind::knob, &Base::isKnobStereoActive, &Base::valueStereo, nullptr, 15},
    {"cStereo", &Base::hotspotControllerLFOStereoPath, Page::lfo, Kind::controller, &Base::isControllerStereoActive, nullptr, &Base::controllerStereo, 27},
}};

// Finds the row for a name on the given page, or null when none matches, as after hotspotMode_ was
// cleared. The page matters for "cDryWet", which has one row per page: with mainVisible false, the
// LFO row passes because (page == main) is false too.
const HotspotMode* findMode(const std::string& name, bool mainVisible) {
    for (const auto& mode : modes)
        if (name == mode.name && (mode.page == Page::both || (mode.page == Page::main) == mainVisible))
            return &mode;
    return nullptr;
}

// Value fields and controller fields by parameter address.
double Base::*valueField(std::int64_t address) {
    switch (address) {
    case 5: return &Base::valueSplitLP;
    case 6: return &Base::valueSplitHP;
    case 7: return &Base::valueDepth;
    case 8: return &Base::valueDelay;
    case 9: return &Base::valueFeedback;
    case 10: return &Base::valueCross;
    case 11: return &Base::valuePanning;
    case 12: return &Base::valueFrequency;
    case 13: return &Base::valueRandomize;
    case 14: return &Base::valueShape;
    case 15: return &Base::valueStereo;
    case 16: return &Base::valueDryWet;
    default: return nullptr;
    }
}

// Controller addresses run parallel to the value addresses, 12 higher: the depth value is 7 and
// its controller 19. The array must keep address order, since the index is address minus 17; 24
// gives index 7, controllerFrequency.
std::int64_t Base::*controllerField(std::int64_t address) {
    static constexpr std::int64_t Base::*fields[] = {
        &Base::controllerLP,        &Base::controllerHP,        &Base::controllerDepth,  &Base::controllerDelay,
        &Base::controllerFeedback,  &Base::controllerCross,     &Base::controllerPanning, &Base::controllerFrequency,
        &Base::controllerRandomize, &Base::controllerShape,     &Base::controllerStereo, &Base::controllerDryWet};
    return address >= 17 && address <= 28 ? fields[address - 17] : nullptr;
}

// Texts and outlines stay at least this far from the plate's grey at every contrast.
constexpr double minimumTextGap = 0.375;

// The grey of texts and outlines on a plate of the given grey: the plate's opposite,
// pushed away from it where the two meet around the middle grey.
double textGrey(double plate) {
    const double opposite = 1.0 - plate;
    // The gap takes over for plates between 0.3125 and 0.6875. A plate of 0.9 gets its plain
    // opposite 0.1, but 0.5 gets 0.125 rather than 0.5, and 0.4 gets 0.775 rather than 0.6.
    const double grey =
        plate >= 0.5 ? std::min(opposite, plate - minimumTextGap) : std::max(opposite, plate + minimumTextGap);
    return std::clamp(grey, 0.0, 1.0);
}

// Drag distance per unit of value: with the halving in dragStep and all scales at 1, a knob needs
// 200 design units along one axis for its full range, a split handle 1000.
constexpr double knobDivisor = 100.0;
constexpr double splitDivisor = 500.0;

} // namespace

KOVQZChorusView::KOVQZChorusView(const platform::CGRect& frame) : platform::UIControl(frame) {}

// The view and the panel base each need the controller, the base under its provider type. Both
// must be set together, or the base would ask another unit than the view.
void KOVQZChorusView::setViewController(const std::shared_ptr<AudioUnitViewController>& controller) {
    viewController_ = controller;
    baseClass.viewController = std::static_pointer_cast<AudioUnitProvider>(controller);
}

// Null once the controller is gone or while none has been set, so callers have to check.
std::shared_ptr<KOV_QZ_Flanger_Extension_AudioUnit> KOVQZChorusView::audioUnit() const {
    auto controller = viewController();
    return controller ? controller->audioUnit() : nullptr;
}

// The focus state itself is not stored; a change of focus just redraws.
void KOVQZChorusView::setFocus(bool) { setNeedsDisplay(); }

void KOVQZChorusView::setContrast(double contrast) {
    const double text = textGrey(contrast);
    baseClass.colorContrast = platform::UIColor(text, text, text, 1.0);
    baseClass.colorMain = platform::UIColor(contrast, contrast, contrast, 1.0);
    setNeedsDisplay();
}

// Addresses that match no branch, such as 1000, change nothing and merely cause a redraw. This
// path does not report parameters back to the delegate, so a value arriving here does not echo as
// an edit.
void KOVQZChorusView::setParameter(std::int64_t address, float value) {
    platform::Console::writeLine("editor received parameter : address: " + std::to_string(address) +
                                 ", value: " + text(value));
    // Checked before any branch because std::clamp would let a NaN through into the stored fields.
    if (!std::isfinite(value)) {
        setNeedsDisplay();
        return;
    }
    if (address == 0) {
        setContrast(double(value));
        if (auto receiver = delegate.lock())
            receiver->onKOVQZChorusViewOption(0, value);
    } else if (address == 1) {
        // The kernel bypasses at any value but 0.
        baseClass.isBypassActive = value != 0.0f;
    } else if (auto field = valueField(address)) {
        // The field pointer selects the member, so one line serves all twelve value addresses.
        baseClass.*field = std::clamp(double(value), 0.0, 1.0);
        // The display text follows value parameters alone; contrast, bypass and controller numbers
        // leave it as it was.
        updateDisplay(address);
    } else if (auto controllerNumber = controllerField(address)) {
        // Clamped before the cast, which cuts off the fraction: 63.9 is stored as 63, and 200 as
        // 127. The value −1 stands for no assignment, as in dragStep.
        baseClass.*controllerNumber = static_cast<std::int64_t>(std::clamp(value, -1.0f, 127.0f));
    }
    setNeedsDisplay();
}

// Builds the text from the parameter tree, not from the field just stored, so name and number come
// from the same parameter. With no controller, unit, tree or such parameter the text is emptied
// rather than left showing an older one.
void KOVQZChorusView::updateDisplay(std::int64_t address) {
    auto unit = audioUnit();
    auto tree = unit ? unit->parameterTree() : nullptr;
    auto parameter = tree ? tree->parameterWithAddress(AUParameterAddress(address)) : nullptr;
    if (!parameter) {
        baseClass.textDisplay.clear();
        setNeedsDisplay();
        return;
    }
    const float value = parameter->value();
    // The bounds keep the cast to an integer defined even for a huge parameter value. The cast
    // truncates: 0.5 gives 63.5 and is shown as 63.
    const float scaled = std::clamp(value * 127.0f, -1.0e9f, 1.0e9f);
    baseClass.textDisplay = parameter->displayName() + "\nfloat: " + text(value) +
                            " | midi: " + std::to_string(static_cast<std::int64_t>(scaled));
    setNeedsDisplay();
}

// Ignores the given rectangle and fits the panel to the full bounds, because the fit also defines
// how touches are converted; a partial rectangle would shift them. While hidden, the fit and hit
// areas of the last pass stay in place.
void KOVQZChorusView::draw(const platform::CGRect&) {
    if (isHidden())
        return;
    baseClass.drawMain(bounds(), ResizingBehavior0::aspectFit);
}

// --- Touches -------------------------------------------------------------------

platform::CGPoint KOVQZChorusView::designLocation(platform::CGPoint viewLocation) const {
    // Inverts the fit: with origin (0, 10) and scale 0.5, the view point (435, 116) becomes (870,
    // 212). A zero scale divides to infinity or NaN, which callers must test for.
    return {(viewLocation.x - baseClass.viewOrigin.x) / baseClass.viewScale.width,
            (viewLocation.y - baseClass.viewOrigin.y) / baseClass.viewScale.height};
}

std::vector<platform::CGRect> KOVQZChorusView::touchAreas() const {
    std::vector<platform::CGRect> areas;
    const Page shown = baseClass.isMainVisible ? Page::main : Page::lfo;
    const auto origin = baseClass.viewOrigin;
    const auto scale = baseClass.viewScale;
    for (const auto& mode : modes) {
        // The paths of the page not shown still hold the rectangles of its last drawing, so they
        // must be filtered by page and not by being empty.
        if (mode.page != Page::both && mode.page != shown)
            continue;
        const platform::CGRect area = (baseClass.*mode.path).bounds();
        // Drops paths without an area, such as the range between two handles that stand too close.
        if (area.width() <= 0.0 || area.height() <= 0.0)
            continue;
        // The opposite of designLocation: at scale 0.5 and origin (0, 10), the dry/wet box 870,
        // 212, 100, 100 becomes 435, 116, 50, 50.
        const platform::CGRect placed{origin.x + area.minX() * scale.width, origin.y + area.minY() * scale.height,
                                      area.width() * scale.width, area.height() * scale.height};
        if (std::find(areas.begin(), areas.end(), placed) == areas.end())
            areas.push_back(placed);
    }
    return areas;
}

// Two priorities apply. Among page-independent rows the first hit wins, so table order decides; a
// hit on a row of the shown page then replaces it and ends the search. This relies on the
// page-independent rows coming first in the table.
std::string KOVQZChorusView::resolveHotspotMode(platform::CGPoint location) const {
    // Before the first drawing pass the scale is zero and the point not finite.
    if (!std::isfinite(location.x) || !std::isfinite(location.y))
        return {};
    std::string found;
    const Page shown = baseClass.isMainVisible ? Page::main : Page::lfo;
    for (const auto& mode : modes) {
        // A later page-independent row may not replace an earlier hit, while page rows are still
        // tested.
        if (mode.page == Page::both && !found.empty())
            continue;
        if (mode.page != Page::both && mode.page != shown)
            continue;
        if ((baseClass.*mode.path).containsPoint(location)) {
            found = mode.name;
            if (mode.page != Page::both)
                break;
        }
    }
    return found;
}

void KOVQZChorusView::setHotspotMode(platform::CGPoint location) {
    hotspotMode_ = resolveHotspotMode(location);
    platform::Console::writeLine(hotspotMode_);
}

// Sends an edit outward if the delegate is still alive. The panel's own field has already been
// changed by then.
void KOVQZChorusView::report(std::int64_t address, float value) const {
    if (auto receiver = delegate.lock())
        receiver->onKOVQZChorusViewParameter(address, value);
}

// The flag is raised when a touch lands on a hot spot and lowered when it ends, is cancelled or
// misses, so each way out of a touch must pass here.
void KOVQZChorusView::setTouchesLocked(bool locked) const {
    if (auto controller = viewController())
        controller->touchesLocked = locked;
}

// Looks the element up through hotspotMode_, so it must run before that name is cleared.
void KOVQZChorusView::setHighlight(bool on) {
    if (const auto* mode = findMode(hotspotMode_, baseClass.isMainVisible); mode && mode->highlight)
        baseClass.*mode->highlight = on;
}

void KOVQZChorusView::touchesBegan(const platform::UITouch& touch) {
    if (!viewController() || !delegate.lock())
        return;
    // The start is kept in design units because dragStep measures every move from it, not from the
    // previous move.
    startLocation_ = designLocation(touch.locationInView(this));
    setHotspotMode(startLocation_);
    const auto* mode = findMode(hotspotMode_, baseClass.isMainVisible);
    if (!mode) {
        holdingHotspot_ = false;
        setTouchesLocked(false);
        return;
    }
    // Labels lock as well: any resolved element claims the touch, even if it has nothing to
    // change.
    setTouchesLocked(true);
    holdingHotspot_ = true;
    if (mode->highlight)
        baseClass.*mode->highlight = true;
    switch (mode->kind) {
    case Kind::label:
        break;
    case Kind::bypass:
        // Flipped locally first, so the redraw shows the new state without waiting for the value
        // to come back through setParameter.
        baseClass.isBypassActive = !baseClass.isBypassActive;
        report(1, baseClass.isBypassActive ? 1.0f : 0.0f);
        break;
    case Kind::presets:
        if (auto receiver = delegate.lock())
            receiver->onKOVQZChorusViewOption(1000, 1.0f);
        break;
    case Kind::page:
        // Either page button flips the page. The mode name was resolved on the old page, which is
        // why dragStep looks on both.
        baseClass.isMainVisible = !baseClass.isMainVisible;
        break;
    case Kind::handle:
    case Kind::knob:
        savedValue = baseClass.*mode->value;
        break;
    case Kind::range:
        // Both ends are saved, as the range drag moves them by one common offset.
        savedValue = baseClass.valueSplitLP;
        savedValue2 = baseClass.valueSplitHP;
        break;
    case Kind::controller:
        // Brings the number to the 0 to 1 scale of the drag. An unassigned −1 becomes about
        // −0.008, so a tap without movement stays below 0 and remains unassigned.
        savedValue = double(baseClass.*mode->controller) / 127.0;
        break;
    }
    setNeedsDisplay();
    sendActionsForControlEvents(platform::UIControlEventTouchDown);
}

void KOVQZChorusView::touchesMoved(const platform::UITouch& touch) {
    if (!viewController() || !delegate.lock() || hotspotMode_.empty())
        return;
    dragStep(touch.locationInView(this));
    setNeedsDisplay();
    sendActionsForControlEvents(platform::UIControlEventValueChanged);
}

void KOVQZChorusView::dragStep(platform::CGPoint viewLocation) {
    // The page may have flipped at touch-down: the mode was found on the page shown then.
    const auto* mode = findMode(hotspotMode_, baseClass.isMainVisible);
    if (!mode && (mode = findMode(hotspotMode_, !baseClass.isMainVisible)) == nullptr)
        return;
    // Labels and buttons stop at the next test, so touchesMoved still sends its event for them but
    // no value changes.
    const bool splitting = mode->kind == Kind::handle || mode->kind == Kind::range;
    if (!splitting && mode->kind != Kind::knob && mode->kind != Kind::controller)
        return;

    const auto& scale = baseClass.viewScale;
    const auto location = designLocation(viewLocation);
    const double dx = (location.x - startLocation_.x) / scale.width * scaler;
    const double dy = (location.y - startLocation_.y) / scale.height * scaler;
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return;
    const double divisor = splitting ? splitDivisor : knobDivisor;
    // Up and right raise the value, since the change is subtracted below. With all scales at 1,
    // moving a knob 50 units up gives dy = −50, a change of −50 / 2 / 100 = −0.25, and so adds
    // 0.25 to the saved value.
    float change = static_cast<float>(dy - dx) / 2.0f / static_cast<float>(divisor) * baseClass.getScalingFactor();
    change = std::clamp(change, -1.0f, 1.0f);
    // Kept unclamped next to v because a controller needs to know that the drag went below 0,
    // which v can no longer tell.
    const double candidate = savedValue - double(change);
    const double v = std::clamp(candidate, 0.0, 1.0);

    switch (mode->kind) {
    case Kind::knob:
        baseClass.*mode->value = v;
        report(mode->address, float(v));
        break;
    case Kind::controller: {
        // Dragging below 0 removes the assignment.
        const std::int64_t number = candidate < 0.0 ? -1 : static_cast<std::int64_t>(127.0 * v);
        baseClass.*mode->controller = number;
        report(mode->address, float(number));
        break;
    }
    case Kind::handle:
        // A position that would bring the handles closer than the minimum gap is dropped, not
        // moved to the limit: with HP at 0.6, LP can reach 0.55, and a jump to 0.58 leaves it
        // where it was and reports nothing.
        if (mode->address == 5) {
            if (v > baseClass.valueSplitHP - minimumSplitGap)
                return;
            baseClass.valueSplitLP = v;
        } else {
            if (v < baseClass.valueSplitLP + minimumSplitGap)
                return;
            baseClass.valueSplitHP = v;
        }
        report(mode->address, float(v));
        break;
    case Kind::range: {
        // Both ends move by one offset, held so that neither leaves 0 to 1.
        const double offset = std::clamp(-double(change), -savedValue, 1.0 - savedValue2);
        // The gap survives at the limits: with 0.2 and 0.7 saved, a drag asking for +0.5 is held
        // to +0.3 and gives 0.5 and 1.0.
        baseClass.valueSplitLP = savedValue + offset;
        baseClass.valueSplitHP = savedValue2 + offset;
        report(5, float(baseClass.valueSplitLP));
        report(6, float(baseClass.valueSplitHP));
        break;
    }
    default:
        break;
    }
}

void KOVQZChorusView::touchesEnded(const platform::UITouch& touch) {
    if (!viewController())
        return;
    // Applies the final position first, while hotspotMode_ and the start point are still valid;
    // listeners thus get the last value change before the touch-up event.
    touchesMoved(touch);
    setHighlight(false);
    hotspotMode_.clear();
    holdingHotspot_ = false;
    setTouchesLocked(false);
    setNeedsDisplay();
    const auto b = bounds();
    const auto end = touch.locationInView(this);
    // Left and top edges count as inside, right and bottom ones as outside, so a release at x
    // equal to the width is outside.
    const bool inside = end.x >= b.origin.x && end.y >= b.origin.y && end.x < b.origin.x + b.size.width &&
                        end.y < b.origin.y + b.size.height;
    sendActionsForControlEvents(inside ? platform::UIControlEventTouchUpInside : platform::UIControlEventTouchUpOutside);
}

// Ends the touch without a last drag step. Values already reported stay; the saved start value is
// not put back.
void KOVQZChorusView::touchesCancelled(const platform::UITouch&) {
    if (!viewController())
        return;
    setTouchesLocked(false);
    setHighlight(false);
    holdingHotspot_ = false;
    setNeedsDisplay();
    sendActionsForControlEvents(platform::UIControlEventTouchCancel);
}

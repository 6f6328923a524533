#pragma once

#include "extension/interface/ResizingBehavior.h"

#include "platform/foundation/Geometry.h"
#include "platform/ui/CGLayer.h"
#include "platform/ui/UIBezierPath.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIImage.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>

class KOV_QZ_Flanger_Extension_AudioUnit;

// What the panel reads of the controller that owns it. The panel never keeps
// its owner alive: it holds it weakly.
class AudioUnitProvider {
public:
    virtual ~AudioUnitProvider() = default;
    virtual std::shared_ptr<KOV_QZ_Flanger_Extension_AudioUnit> audioUnit() const = 0;
};

// The effect panel's visual state and the drawing of its 1024 × 400 design
// canvas. Assignments have no side effects: whoever changes the state asks for
// the redraw. Drawing reads the state and writes back only the fitted scale and
// origin and the hit areas, all in design-canvas points.
class KOVQZChorusViewBase {
public:
    using ResizingBehavior = ::ResizingBehavior;
    using ResizingBehavior0 = ::ResizingBehavior0;
    using CGRect = platform::CGRect;
    using CGPoint = platform::CGPoint;
    using CGSize = platform::CGSize;
    using UIColor = platform::UIColor;
    using UIBezierPath = platform::UIBezierPath;

    static constexpr double designWidth = 1024.0;
    static constexpr double designHeight = 400.0;
    static CGRect designRect() { return {0, 0, designWidth, designHeight}; }

    // Loads the two film strips; a missing one prints an error line and its
    // knobs draw without an image.
    KOVQZChorusViewBase();
    virtual ~KOVQZChorusViewBase() = default;
    KOVQZChorusViewBase(const KOVQZChorusViewBase&) = delete;
    KOVQZChorusViewBase& operator=(const KOVQZChorusViewBase&) = delete;

    std::weak_ptr<AudioUnitProvider> viewController;
    // None without a controller, once it is gone, or before it has a unit.
    std::shared_ptr<KOV_QZ_Flanger_Extension_AudioUnit> audioUnit() const;

    UIColor colorEmphasize{0.884, 0.37, 0.181, 1.0};
    UIColor colorMain{0.93, 0.93, 0.93, 1.0};
    UIColor colorContrast{0.141, 0.141, 0.141, 1.0};
    UIColor colorGrey{0.458, 0.458, 0.458, 0.323};
    UIColor colorOverlay{0.397, 0.885, 0.121, 0.058};
    UIColor colorHotspots{0.652, 0.8, 0.32, 0.176};

    const std::shared_ptr<platform::UIImage> knob1;
    const std::int64_t kNOB1_WIDTH = 108;
    const std::shared_ptr<platform::UIImage> knob2;
    const std::int64_t kNOB2_WIDTH = 120;

    bool isMainVisible = true;
    bool isBypassActive = false;

    bool isButtonBypassActive = false;
    bool isButtonPresetsActive = false;
    bool isButtonMainActive = false;
    bool isButtonLFOActive = false;
    bool isRangeActive = false;
    bool isHandleLeftActive = false;
    bool isHandleRightActive = false;
    bool isKnobDryWetActive = false;
    bool isKnobFrequencyActive = false;
    bool isKnobRandomizeActive = false;
    bool isKnobShapeActive = false;
    bool isKnobStereoActive = false;
    bool isKnobDepthActive = false;
    bool isKnobDelayActive = false;
    bool isKnobFeedbackActive = false;
    bool isKnobCrossActive = false;
    bool isKnobPanningActive = false;
    bool isControllerLPActive = false;
    bool isControllerHPActive = false;
    bool isControllerDryWetActive = false;
    bool isControllerFrequencyActive = false;
    bool isControllerRandomizeActive = false;
    bool isControllerShapeActive = false;
    bool isControllerStereoActive = false;
    bool isControllerDepthActive = false;
    bool isControllerDelayActive = false;
    bool isControllerFeedbackActive = false;
    bool isControllerCrossActive = false;
    bool isControllerPanningActive = false;

    // MIDI controller numbers; −1 means none assigned.
    std::int64_t controllerLP = -1;
    std::int64_t controllerHP = -1;
    std::int64_t controllerDryWet = -1;
    std::int64_t controllerFrequency = -1;
    std::int64_t controllerRandomize = -1;
    std::int64_t controllerShape = -1;
    std::int64_t controllerStereo = -1;
    std::int64_t controllerDepth = -1;
    std::int64_t controllerDelay = -1;
    std::int64_t controllerFeedback = -1;
    std::int64_t controllerCross = -1;
    std::int64_t controllerPanning = -1;

    // Positions from 0 to 1, stored as they arrive.
    double valueDryWet = 1.0;
    double valueFrequency = 1.0;
    double valueRandomize = 1.0;
    double valueShape = 1.0;
    double valueStereo = 1.0;
    double valueDepth = 1.0;
    double valueDelay = 1.0;
    double valueFeedback = 1.0;
    double valueCross = 1.0;
    double valuePanning = 1.0;
    double valueSplitLP = 0.0;
    double valueSplitHP = 1.0;

    std::string textDisplay = "display\n000";

    // Hit areas follow the split handles and the range bar of the last pass.
    UIBezierPath dynamicHotspotLPPath;
    UIBezierPath dynamicHotspotRangePath;
    UIBezierPath dynamicHotspotHPPath;

    // The whole panel, fitted into frame. Leaves the scale and origin of its own
    // fit in viewScale and viewOrigin, (1, 1) and (0, 0) at the design size.
    // What does not move with the values is kept as a picture between passes
    // (see keepsFixedParts); a pass then draws only what moves over it.
    virtual void drawMain(const CGRect& frame = designRect(), ResizingBehavior0 resizing = ResizingBehavior0::aspectFit);

    // True: the fixed parts (plates, bodies, boxes, frames, shadows, buttons and
    // texts) are drawn once into a picture, again only when something they show
    // changes (size, colours, page, bypass, highlights, controller numbers); the
    // moving parts (film-strip frames, value arcs, readouts, the display text, range
    // bar and handles) are composed over it part by part, each drawn again only when
    // its values change, and a pass lays the composed picture down in one blit.
    // False: every pass draws every part, as the symbols are drawn on their own.
    bool keepsFixedParts = true;

    virtual void drawSymbolKnobSmall(const CGRect& frame = {0, 0, 116, 104},
                                     ResizingBehavior resizing = ResizingBehavior::aspectFit,
                                     const std::string& parameterName = "parameter", std::int64_t valueController = -1,
                                     double valueKnob = 0.0, bool isAlternate = false, bool isControllerActive = false);
    virtual void drawSymbolKnobLarge(const CGRect& frame = {0, 0, 150, 140},
                                     ResizingBehavior resizing = ResizingBehavior::aspectFit,
                                     const std::string& parameterName = "parameter", std::int64_t valueController = -1,
                                     double valueKnob = 1.0, bool isAlternate = false, bool isControllerActive = false);
    virtual void drawSymbolHandleLeft(const CGRect& frame = {0, 0, 26, 66},
                                      ResizingBehavior resizing = ResizingBehavior::aspectFit);
    virtual void drawSymbolHandleRight(const CGRect& frame = {0, 0, 26, 66},
                                       ResizingBehavior resizing = ResizingBehavior::aspectFit);
    virtual void drawSymbolButton(const CGRect& frame = {0, 0, 80, 28},
                                  ResizingBehavior resizing = ResizingBehavior::aspectFit, bool isActive = false,
                                  const std::string& labelButton = "BUTTON", bool isSelected = false);

    UIBezierPath hotspotCaptionPath;
    UIBezierPath hotspotButtonBypassPath;
    UIBezierPath hotspotButtonPresetsPath;
    UIBezierPath hotspotButtonMainPath;
    UIBezierPath hotspotButtonLFOPath;
    UIBezierPath hotspotDisplayPath;
    UIBezierPath hotspotDryWetPath;
    UIBezierPath hotspotControllerDryWetPath;
    UIBezierPath hotspotControllerHPPath;
    UIBezierPath hotspotControllerLPPath;
    UIBezierPath hotspotKnobDepthPath;
    UIBezierPath hotspotControllerDepthPath;
    UIBezierPath hotspotKnobDelayPath;
    UIBezierPath hotspotControllerDelayPath;
    UIBezierPath hotspotKnobFeedbackPath;
    UIBezierPath hotspotControllerFeedbackPath;
    UIBezierPath hotspotKnobCrossPath;
    UIBezierPath hotspotControllerCrossPath;
    UIBezierPath hotspotKnobPanningPath;
    UIBezierPath hotspotControllerPanningPath;
    UIBezierPath hotspotKnobLFOFrequencyPath;
    UIBezierPath hotspotControllerLFOFrequencyPath;
    UIBezierPath hotspotKnobLFORandomPath;
    UIBezierPath hotspotControllerLFORandomPath;
    UIBezierPath hotspotKnobLFOTypePath;
    UIBezierPath hotspotControllerLFOTypePath;
    UIBezierPath hotspotKnobLFOStereoPath;
    UIBezierPath hotspotControllerLFOStereoPath;

    // Rebuilds the fixed hit areas of the common elements and the page shown.
    // Its fitting stores a scale only for a frame other than the design or zero rectangle.
    virtual void drawSymbolHotspots(const CGRect& frame = designRect(),
                                    ResizingBehavior0 resizing = ResizingBehavior0::aspectFit);

    // Design canvas to view: view point = viewOrigin + design point × viewScale.
    CGSize viewScale;
    CGPoint viewOrigin;

    float getScalingFactor() const { return static_cast<float>(viewScale.width); }

    // What a knob at valueKnob shows: the value is read as 0 when not finite
    // and limited to 0 to 1 first.
    struct KnobFace {
        double value = 0.0;
        std::int64_t frameIndex = 0;
        std::int64_t stripOffset = 0;
        double arcSweepDegrees = 0.0;
    };
    static KnobFace knobFace(double valueKnob, std::int64_t frameWidth);

    // The x of a split value on the design canvas.
    static double splitPosition(double value) { return 54.0 + 919.0 * value; }

private:
    // Which parts a pass draws; the symbol drawings ask while they draw.
    enum class Parts { all, fixedOnly, movingOnly };
    bool drawsFixedParts() const { return drawing_ != Parts::movingOnly; }
    bool drawsMovingParts() const { return drawing_ != Parts::fixedOnly; }
    // Everything the fixed parts read from the state besides the target's mapping.
    struct FixedPartsKey {
        CGRect fitted;
        std::array<UIColor, 5> colours;
        bool isMainVisible = true;
        bool isBypassActive = false;
        std::array<bool, 29> highlights{};
        std::array<std::int64_t, 12> controllers{};
        bool operator==(const FixedPartsKey&) const = default;
    };
    FixedPartsKey fixedPartsKey(const CGRect& fitted) const;
    void drawParts(Parts parts, const CGRect& fitted);

    // The moving parts one by one: the display field, the dry/wet knob, the five
    // knob places of a page, and the range bar with the handles. Each stays inside
    // its own area of the canvas, so the picture composed of the fixed parts and
    // the moving ones is brought up to date part by part: a part whose values
    // changed is wiped back to the fixed parts within its area and drawn again.
    static constexpr std::size_t displayPart = 0, dryWetPart = 1, firstPagePart = 2, bandSplitPart = 7,
                                 movingPartCount = 8;
    using MovingParts = std::bitset<movingPartCount>;
    struct MovingInputs {
        std::string text;
        std::array<double, 6> knobs{};  // dry/wet, then the page's places
        double splitLP = 0.0, splitHP = 0.0;
    };
    MovingInputs movingInputs() const;
    MovingParts changedParts(const MovingInputs& now, const MovingInputs& before) const;
    CGRect movingPartArea(std::size_t part) const;
    // Whether every moving part stays inside its area (the split values within 0 to 1).
    bool movingPartsStayInTheirAreas() const;
    void composeMovingParts(MovingParts parts, bool fixedPartsChanged, const CGRect& fitted);
    bool drawsMovingPart(std::size_t part) const { return drawsMovingParts() && movingShown_[part]; }

    // What a film strip's frames allow: the knob window's shadow belongs to the
    // fixed parts when every frame has the same outline (every frame then casts the
    // same shadow), and the window need not clip a frame that shows nothing outside it.
    struct StripTraits {
        bool castsFixedShadow = false;
        bool staysInsideWindow = false;
    };
    static StripTraits traitsOf(const platform::UIImage* strip, std::int64_t frameWidth);
    struct KnobGeometry;
    void drawKnob(const KnobGeometry& geometry, const platform::UIImage* strip, std::int64_t frameWidth,
                  const StripTraits& traits, const CGRect& frame, ResizingBehavior resizing, const std::string& parameterName,
                  std::int64_t valueController, double valueKnob, bool isAlternate, bool isControllerActive);
    void drawHandle(const CGRect& frame, ResizingBehavior resizing, CGPoint inner, double innerAngle, CGPoint outer,
                    double outerAngle);
    void drawPages();
    void drawBandSplit(double positionSplitLP, double positionSplitHP);
    void drawControllerBox(std::int64_t number, bool isActive, const CGRect& numberBox, const CGRect& midiTag,
                           CGPoint downArrow, CGPoint upArrow);
    void drawHeader();
    void storeDynamicHotspots(double positionSplitLP, double positionSplitHP);

    const StripTraits knob1Traits_;
    const StripTraits knob2Traits_;

    Parts drawing_ = Parts::all;
    MovingParts movingShown_ = MovingParts().set();
    platform::CGLayer fixedParts_;
    FixedPartsKey fixedPartsKeyDrawn_;
    platform::CGLayer composed_;
    MovingInputs movingInputsDrawn_;
};

// Panel fitting: as the symbols', and a chosen scale is stored in the instance's viewScale.
platform::CGRect apply(ResizingBehavior0 behavior, const platform::CGRect& rect, const platform::CGRect& target,
                       KOVQZChorusViewBase& instance);

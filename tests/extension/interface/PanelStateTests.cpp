/*
 * Checks the panel's state object: its defaults, its weak link to the controller, the knob strips,
 * and the hit areas and scale that a drawing pass leaves behind. The tests build a
 * KOVQZChorusViewBase, set its public values, run a pass through drawPass and read back the stored
 * paths, viewScale and viewOrigin. Hit areas are empty before the first pass and are stored in
 * design coordinates, 1024 by 400, whatever the size drawn. Page and split values take effect in
 * the pass that follows, so a test must set them before it draws.
 */
#include "extension/interface/KOVQZChorusViewBase.h"

#include "platform/foundation/Console.h"
#include "platform/ui/CGContext.h"
#include "tests/support/QtApplication.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using platform::CGRect;
using platform::UIBezierPath;

namespace {

class PanelState : public ::testing::Test {
protected:
    // Runs before each test body, so the Qt application is there before a state is built or an
    // image context opened.
    void SetUp() override { test_support::qtApplication(); }
};

// Compares the bounds, not the outline. The tolerance absorbs rounding in sums such as 283.75 -
// 17.2. A failed ASSERT leaves only this helper, which has to return void for that; the calling
// test goes on.
void expectArea(const UIBezierPath& path, const CGRect& expected) {
    ASSERT_FALSE(path.isEmpty());
    const CGRect bounds = path.bounds();
    EXPECT_NEAR(bounds.origin.x, expected.origin.x, 1e-9);
    EXPECT_NEAR(bounds.origin.y, expected.origin.y, 1e-9);
    EXPECT_NEAR(bounds.size.width, expected.size.width, 1e-9);
    EXPECT_NEAR(bounds.size.height, expected.size.height, 1e-9);
}

// The pointers refer into the state passed in, so it must outlive the list. A pass with the main
// page shown fills these areas together with those of mainAreas.
std::vector<const UIBezierPath*> commonAreas(const KOVQZChorusViewBase& s) {
    return {&s.hotspotCaptionPath,       &s.hotspotButtonBypassPath, &s.hotspotButtonPresetsPath,
            &s.hotspotControllerLPPath,  &s.hotspotControllerHPPath, &s.hotspotButtonMainPath,
            &s.hotspotButtonLFOPath,     &s.hotspotDisplayPath,      &s.hotspotDryWetPath,
            &s.hotspotControllerDryWetPath};
}

std::vector<const UIBezierPath*> mainAreas(const KOVQZChorusViewBase& s) {
    return {&s.hotspotKnobDepthPath,    &s.hotspotControllerDepthPath,   &s.hotspotKnobDelayPath,
            &s.hotspotControllerDelayPath, &s.hotspotKnobFeedbackPath,   &s.hotspotControllerFeedbackPath,
            &s.hotspotKnobCrossPath,    &s.hotspotControllerCrossPath,   &s.hotspotKnobPanningPath,
            &s.hotspotControllerPanningPath};
}

// Kept apart from mainAreas because these stay empty until a pass runs with isMainVisible false.
std::vector<const UIBezierPath*> lfoAreas(const KOVQZChorusViewBase& s) {
    return {&s.hotspotKnobLFOFrequencyPath, &s.hotspotControllerLFOFrequencyPath, &s.hotspotKnobLFORandomPath,
            &s.hotspotControllerLFORandomPath, &s.hotspotKnobLFOTypePath,        &s.hotspotControllerLFOTypePath,
            &s.hotspotKnobLFOStereoPath,    &s.hotspotControllerLFOStereoPath};
}

// The smallest provider a panel can point at. The unit is null unless a test assigns one, so
// audioUnit() can answer null while the controller is alive.
struct Controller : AudioUnitProvider {
    std::shared_ptr<KOV_QZ_Flanger_Extension_AudioUnit> audioUnit() const override { return unit; }
    std::shared_ptr<KOV_QZ_Flanger_Extension_AudioUnit> unit;
};

// A pass into a small image, with its own context current.
void drawPass(KOVQZChorusViewBase& state, const CGRect& frame) {
    // The image reaches from 0 to the far edge of the frame, so a frame with an offset origin
    // still lies inside it. Its context lasts until the function returns, hence it is opened
    // before drawMain.
    platform::UIGraphicsImageContext image({frame.size.width + frame.origin.x, frame.size.height + frame.origin.y});
    state.drawMain(frame);
}

} // namespace

TEST_F(PanelState, NewStateShowsItsDefaultsAndHasNoScaleYet) {
    KOVQZChorusViewBase state;
    EXPECT_TRUE(state.isMainVisible);
    EXPECT_FALSE(state.isBypassActive);
    EXPECT_EQ(state.textDisplay, "display\n000");
    for (double value : {state.valueDryWet, state.valueFrequency, state.valueRandomize, state.valueShape,
                         state.valueStereo, state.valueDepth, state.valueDelay, state.valueFeedback, state.valueCross,
                         state.valuePanning, state.valueSplitHP})
        EXPECT_EQ(value, 1.0);
    // The lower split at 0 and the upper at 1 put the two handles at the ends of their track.
    EXPECT_EQ(state.valueSplitLP, 0.0);
    for (auto number : {state.controllerLP, state.controllerHP, state.controllerDryWet, state.controllerFrequency,
                        state.controllerRandomize, state.controllerShape, state.controllerStereo,
                        state.controllerDepth, state.controllerDelay, state.controllerFeedback, state.controllerCross,
                        state.controllerPanning})
        EXPECT_EQ(number, -1);
    EXPECT_EQ(state.colorEmphasize, platform::UIColor(0.884, 0.37, 0.181, 1.0));
    EXPECT_EQ(state.colorGrey, platform::UIColor(0.458, 0.458, 0.458, 0.323));
    EXPECT_EQ(state.kNOB1_WIDTH, 108);
    EXPECT_EQ(state.kNOB2_WIDTH, 120);
    ASSERT_NE(state.knob1, nullptr);
    ASSERT_NE(state.knob2, nullptr);
    // Zero until a pass has fitted the design into a frame.
    EXPECT_EQ(state.getScalingFactor(), 0.0f);
    EXPECT_EQ(state.viewScale, (platform::CGSize{0, 0}));
    EXPECT_EQ(state.audioUnit(), nullptr);
}

TEST_F(PanelState, TwoStatesAreIndependentAndKeepWhatIsAssigned) {
    KOVQZChorusViewBase first, second;
    first.valueDepth = 7.5;  // never clamped by the state
    first.controllerDepth = 300;
    first.isMainVisible = false;
    // 512 by 200 is half the design in both directions, hence the factor 0.5 below. The other
    // state is not drawn and must keep its 0 and its empty paths.
    drawPass(first, {0, 0, 512, 200});
    EXPECT_EQ(second.valueDepth, 1.0);
    EXPECT_EQ(second.controllerDepth, -1);
    EXPECT_TRUE(second.isMainVisible);
    EXPECT_EQ(second.getScalingFactor(), 0.0f);
    EXPECT_TRUE(second.hotspotCaptionPath.isEmpty());
    EXPECT_EQ(first.valueDepth, 7.5);
    EXPECT_EQ(first.controllerDepth, 300);
    EXPECT_EQ(first.getScalingFactor(), 0.5f);
}

TEST_F(PanelState, TheControllerIsHeldWeaklyAndItsUnitIsReadThroughIt) {
    KOVQZChorusViewBase state;
    auto controller = std::make_shared<Controller>();
    state.viewController = controller;
    EXPECT_EQ(state.audioUnit(), nullptr);  // controller without a unit yet
    // Resetting the test's only strong pointer expires this one unless the panel holds another.
    std::weak_ptr<Controller> watch = controller;
    controller.reset();
    EXPECT_TRUE(watch.expired());  // the panel kept nothing alive
    EXPECT_EQ(state.audioUnit(), nullptr);
}

TEST_F(PanelState, MissingFilmStripsAreReportedAndTheKnobsStillDraw) {
    test_support::TemporaryFolder empty;
    test_support::ScopedEnvironment environment;
    // Has to be set before the state is built, because construction looks for the strips. The
    // console capture must be open by then too.
    environment.set("KOV_RESOURCES_DIR", empty.path().string());
    platform::ScopedConsoleCapture console;
    KOVQZChorusViewBase state;
    EXPECT_EQ(state.knob1, nullptr);
    EXPECT_EQ(state.knob2, nullptr);
    // Read before the pass, so these are the reports of construction, knob1 first. The ASSERT on
    // the count protects the indexing after it.
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("knob1.png"), std::string::npos);
    EXPECT_NE(lines[1].find("knob2.png"), std::string::npos);
    drawPass(state, {0, 0, 256, 100});
    EXPECT_FALSE(state.hotspotDryWetPath.isEmpty());
}

TEST_F(PanelState, KnobFacesOfBothStrips) {
    struct Case {
        double value;
        std::int64_t frameIndex;
        std::int64_t smallOffset, largeOffset;
        double sweep;
    };
    // The frame is the limited value times 98, rounded, and the offset is that frame times the
    // frame size: 0.25 gives 24.5, so frame 25, at 25 * 120 = 3000 and 25 * 108 = 2700. The arc
    // follows the value and not the rounded frame: 0.25 * 270 = 67.5, where 25 / 98 of the sweep
    // would be about 68.9.
    const Case cases[] = {
        {0.0, 0, 0, 0, 0.0},
        {0.25, 25, 3000, 2700, 67.5},  // 24.5 rounds away from zero
        {0.5, 49, 5880, 5292, 135.0},
        {1.0, 98, 11760, 10584, 270.0},
        // From outside: limited to 0 to 1, not finite read as 0.
        {1e30, 98, 11760, 10584, 270.0},
        {-3.0, 0, 0, 0, 0.0},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 0.0},
        {std::numeric_limits<double>::infinity(), 0, 0, 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto small = KOVQZChorusViewBase::knobFace(c.value, 120);
        const auto large = KOVQZChorusViewBase::knobFace(c.value, 108);
        EXPECT_EQ(small.frameIndex, c.frameIndex);
        EXPECT_EQ(large.frameIndex, c.frameIndex);
        EXPECT_EQ(small.stripOffset, c.smallOffset);
        EXPECT_EQ(large.stripOffset, c.largeOffset);
        EXPECT_DOUBLE_EQ(small.arcSweepDegrees, c.sweep);
    }
}

TEST_F(PanelState, HitAreasAreEmptyUntilDrawnAndKeepThePageNotShown) {
    KOVQZChorusViewBase state;
    for (auto* area : commonAreas(state)) EXPECT_TRUE(area->isEmpty());
    for (auto* area : mainAreas(state)) EXPECT_TRUE(area->isEmpty());
    for (auto* area : lfoAreas(state)) EXPECT_TRUE(area->isEmpty());
    for (auto* area : {&state.dynamicHotspotLPPath, &state.dynamicHotspotRangePath, &state.dynamicHotspotHPPath})
        EXPECT_TRUE(area->isEmpty());
    // Asking an undrawn path for a point answers false, so nothing can be hit before the first
    // pass.
    EXPECT_FALSE(state.hotspotDryWetPath.containsPoint({900, 250}));

    drawPass(state, {0, 0, 1024, 400});
    for (auto* area : commonAreas(state)) EXPECT_FALSE(area->isEmpty());
    for (auto* area : mainAreas(state)) EXPECT_FALSE(area->isEmpty());
    for (auto* area : lfoAreas(state)) EXPECT_TRUE(area->isEmpty());
    expectArea(state.hotspotCaptionPath, {49, 49, 235, 22});
    expectArea(state.hotspotButtonPresetsPath, {896, 44, 88, 30});
    expectArea(state.hotspotControllerHPPath, {933, 106, 28, 42});
    expectArea(state.hotspotControllerDryWetPath, {840, 274, 28, 42});
    expectArea(state.hotspotKnobDepthPath, {87, 191, 72, 72});
    expectArea(state.hotspotControllerPanningPath, {566, 234, 28, 42});

    // A copy, so the comparison after the next pass is against the path as the main page left it.
    const auto mainDelay = state.hotspotKnobDelayPath;
    state.isMainVisible = false;
    drawPass(state, {0, 0, 1024, 400});
    for (auto* area : lfoAreas(state)) EXPECT_FALSE(area->isEmpty());
    expectArea(state.hotspotKnobLFOFrequencyPath, {213, 193, 72, 72});
    expectArea(state.hotspotControllerLFOStereoPath, {566, 236, 28, 42});
    // The page not shown keeps its areas, and this one nearly coincides with the LFO frequency
    // knob at 213. A lookup by point must therefore consult isMainVisible to know which page's
    // areas count.
    expectArea(state.hotspotKnobDelayPath, {214, 193, 72, 72});
    EXPECT_EQ(state.hotspotKnobDelayPath.qpath(), mainDelay.qpath());
}

TEST_F(PanelState, DynamicAreasFollowTheSplitsOfThePass) {
    struct Case {
        double lp, hp;
        CGRect left, range, right;
    };
    // The handle centres travel from 54 to 973, a track of 919, and each area starts 17.2 left of
    // its centre: at 0.25 the centre is 54 + 0.25 * 919 = 283.75. The range starts 18 right of the
    // lower centre and is 37 shorter than the gap between the centres: 0.5 * 919 - 37 = 422.5.
    const Case cases[] = {
        {0, 1, {36.8, 86, 34, 80}, {72, 90, 882, 71}, {955.8, 86, 34, 80}},
        {0.25, 0.75, {283.75 - 17.2, 86, 34, 80}, {301.75, 90, 422.5, 71}, {743.25 - 17.2, 86, 34, 80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lp);
        KOVQZChorusViewBase state;
        state.valueSplitLP = c.lp;
        state.valueSplitHP = c.hp;
        drawPass(state, {0, 0, 1024, 400});
        expectArea(state.dynamicHotspotLPPath, c.left);
        expectArea(state.dynamicHotspotRangePath, c.range);
        expectArea(state.dynamicHotspotHPPath, c.right);
    }
}

TEST_F(PanelState, ARangeAreaOfNegativeWidthContainsNoPoint) {
    // The width is (hp - lp) * 919 - 37, so splits in the right order can be too close as well:
    // 0.5 and 0.52 give 18.38 - 37 = -18.62.
    for (auto [lp, hp] : {std::pair{0.5, 0.5}, std::pair{0.8, 0.2}, std::pair{0.5, 0.52}}) {
        SCOPED_TRACE(lp);
        KOVQZChorusViewBase state;
        state.valueSplitLP = lp;
        state.valueSplitHP = hp;
        drawPass(state, {0, 0, 1024, 400});
        // Steps across the full design width at a height inside the range area, which spans 90 to
        // 161, so a rectangle turned round to positive width would be hit.
        for (double x = 0; x <= 1024; x += 0.5) ASSERT_FALSE(state.dynamicHotspotRangePath.containsPoint({x, 120}));
        EXPECT_FALSE(state.dynamicHotspotLPPath.isEmpty());
    }
}

TEST_F(PanelState, EveryPassLeavesTheScaleAndOriginOfItsOwnFit) {
    struct Case {
        CGRect frame;
        platform::CGSize scale;
        platform::CGPoint origin;
    };
    // The smaller ratio decides and the spare room is halved: 512 by 400 gives min(0.5, 1) = 0.5,
    // a drawing 200 high, and an origin at (400 - 200) / 2 = 100.
    const Case cases[] = {
        {{0, 0, 512, 400}, {0.5, 0.5}, {0, 100}},
        {{0, 0, 1024, 400}, {1, 1}, {0, 0}},
        {{0, 0, 1024, 600}, {1, 1}, {0, 100}},
        {{0, 0, 2048, 800}, {2, 2}, {0, 0}},
    };
    KOVQZChorusViewBase state;  // one state: no pass may keep a stale scale
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame.size.width);
        drawPass(state, c.frame);
        EXPECT_EQ(state.viewScale, c.scale);
        EXPECT_EQ(state.viewOrigin, c.origin);
    }
    // Outside a drawing pass the same is stored; nothing is painted.
    state.drawMain({0, 0, 512, 400});
    // The last case left 2 by 2, so 0.5 can only come from this call.
    EXPECT_EQ(state.viewScale, (platform::CGSize{0.5, 0.5}));
}

TEST_F(PanelState, TheHotspotLayerStoresAScaleOnlyForAnotherFrame) {
    KOVQZChorusViewBase reference;
    // Neither this call nor the one with the design frame spelled out stores a scale: fitting the
    // design to itself leaves viewScale alone, even when another behaviour is asked for.
    reference.drawSymbolHotspots();
    EXPECT_EQ(reference.viewScale, (platform::CGSize{0, 0}));
    reference.drawSymbolHotspots({0, 0, 1024, 400}, ResizingBehavior0::aspectFill);
    EXPECT_EQ(reference.viewScale, (platform::CGSize{0, 0}));

    KOVQZChorusViewBase state;
    state.drawSymbolHotspots({0, 0, 512, 200}, ResizingBehavior0::stretch);
    EXPECT_EQ(state.viewScale, (platform::CGSize{0.5, 0.5}));
    const auto pairs = {std::pair{&state.hotspotDisplayPath, &reference.hotspotDisplayPath},
                        std::pair{&state.hotspotKnobCrossPath, &reference.hotspotKnobCrossPath},
                        std::pair{&state.hotspotButtonLFOPath, &reference.hotspotButtonLFOPath}};
    // Equal bounds although one was drawn at half size: the frame's scale does not enter the
    // stored paths.
    for (auto [mine, theirs] : pairs) EXPECT_EQ(mine->bounds(), theirs->bounds());
}

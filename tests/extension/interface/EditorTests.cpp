/*
 * Checks the editor from the making of controller and unit to the drawn panel: linking in either
 * order, parameter changes in both directions, touches, placement, gestures, dialogs, the preset
 * browser and the parameter dump. Tests that need a whole editor use the Editor fixture, while
 * PanelTouches holds a lone panel with a recording delegate. A parameter change reaches the panel
 * over the main run loop, so tests drain the loop before they look, and timers move when a test
 * advances the loop's clock. Much is judged by captured console lines, which are cleared right
 * before the step under test.
 */
#include "tests/extension/interface/EditorFixture.h"

#include "extension/interface/AudioUnitViewController.h"
#include "extension/interface/KOVQZChorusView.h"
#include "extension/interface/ParameterTreeDump.h"
#include "extension/interface/PluginFrameEx.h"
#include "extension/unit/KOV_QZ_Flanger_Extension_AudioUnit.h"

#include "platform/audio/AUAudioUnit.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UITextField.h"
#include "shared/Presets/FileViewControllerPresets.h"
#include "tests/extension/unit/UnitTestSupport.h"
#include "tests/support/QtApplication.h"
#include "tests/support/QuotedNames.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <cmath>
#include <fstream>

using editor_test::controllerOf;
using editor_test::countStarting;
using unit_test::Unit;

namespace {

// The editor's own lines, without the unit's and the image loader's.
std::vector<std::string> editorLines(const std::vector<std::string>& lines) {
    static const char* prefixes[] = {"AU Diagnostics", "AudioUnitViewController", "WARNING", "Audio Unit's",
                                     "ExtensionViewController", "editor received", "ERROR"};
    std::vector<std::string> kept;
    for (const auto& line : lines)
        for (const char* prefix : prefixes)
            if (line.rfind(prefix, 0) == 0) {
                // The break keeps a line once even if it should match more than one prefix, so the
                // counts and exact comparisons made on the result hold.
                kept.push_back(line);
                break;
            }
    return kept;
}

// Gives the place of the first equal line, or -1 when there is none, so a check for at least 0
// means the line is present.
std::ptrdiff_t indexOf(const std::vector<std::string>& lines, const std::string& line) {
    auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : it - lines.begin();
}

// TEST_F builds its names from the fixture's name and cannot take a qualified one, so the shared
// fixture gets a plain name here.
struct Editor : editor_test::Editor {};

} // namespace

TEST(EditorFactory, RegistryMakesControllerAndUnitAndLettingGoFreesAllWithoutObserver) {
    test_support::StandardFoldersInTemporaryFolder folders;
    platform::ScopedConsoleCapture console;
    // This test does without the fixture, so it ties the main loop to its own thread before
    // anything is posted to it.
    platform::RunLoop::main().bindToCurrentThread();
    auto handle = AUAudioUnit::instantiate(Unit::kComponentDescription);
    ASSERT_TRUE(handle);
    auto controller = controllerOf(*handle);
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->audioUnit().get(), handle.get());
    EXPECT_FALSE(controller->isViewLoaded()) << "no toolkit object without a view";

    // The tree is held on purpose while controller and unit are let go: it can still be written
    // to, which would wake an observer left behind on it.
    auto tree = handle->parameterTree();
    std::weak_ptr<AudioUnitViewController> controllerAlive = controller;
    std::weak_ptr<AUAudioUnit> unitAlive = controller->audioUnit();
    // Both owners have to go before the weak pointers are read. A cycle between controller and
    // unit would keep them alive and fail the two checks below.
    controller.reset();
    handle.reset();
    EXPECT_TRUE(controllerAlive.expired());
    EXPECT_TRUE(unitAlive.expired());
    console.sink().clear();
    tree->parameterWithAddress(7)->setValue(0.2f);
    platform::RunLoop::main().drain();
    EXPECT_EQ(countStarting(console.lines(), "AU Diagnostics: The strong self"), 0u);

    // An initialiser error passes through unchanged.
    auto direct = AudioUnitViewController::create();
    NSError error;
    // An empty description matches no unit: the call returns null, fills in the error and leaves
    // the controller without a unit.
    EXPECT_FALSE(direct->createAudioUnitWithComponentDescription({}, &error));
    EXPECT_EQ(error.code(), kAudio_ParamError);
    EXPECT_FALSE(direct->audioUnit());
    platform::RunLoop::main().drain();
}

TEST_F(Editor, UnitFirstLinksWhenTheViewLoads) {
    makeThroughRegistry(false);
    // Without a view the link cannot be made yet, and one warning says so. Loading the view later
    // makes up for it, after a turn of the main loop.
    EXPECT_EQ(countStarting(console.lines(), "AU Diagnostics: WARNING: Plugin view is not loaded."), 1u);
    console.sink().clear();
    controller->loadViewIfNeeded();
    platform::RunLoop::main().drain();
    const auto lines = editorLines(console.lines());
    EXPECT_EQ(indexOf(lines, "AU Diagnostics: We are about to connect the audio unit to its view controller."), 0);
    EXPECT_GE(indexOf(lines, "AU Diagnostics: Connected parameters to the plugins interface."), 0);
    EXPECT_EQ(countStarting(lines, "editor received parameter : address: "), 29u);
    // The midi figure is the value times 127 with the fraction cut off: 0.5 * 127 = 63.5 is shown
    // as 63.
    EXPECT_EQ(panel().baseClass.textDisplay, "Chorus Mix\nfloat: 0.5 | midi: 63");
    EXPECT_DOUBLE_EQ(panel().baseClass.valueDepth, double(unit().parameterTree()->parameterWithAddress(7)->value()));

    // Linked once: another main turn or layout adds no second observer.
    console.sink().clear();
    unit().setParameter(7, 0.25f);
    platform::RunLoop::main().drain();
    // The whole list is compared, so a second observer would show up as a second line for the same
    // change.
    EXPECT_EQ(editorLines(console.lines()), std::vector<std::string>{"editor received parameter : address: 7, value: 0.25"});
}

// The folders come from the environment: the lines that name them when the
// editor links quote each path once, escaped and bounded, and no line of the
// link holds a raw control byte or runs on without end.
TEST_F(Editor, TheFoldersLinesQuoteTheirPathsOnceEscapedAndBounded) {
    for (const auto& path : test_support::hostilePaths(folders.folder().path())) {
        // The path is cut to 80 bytes here so that a very long one does not flood the trace.
        SCOPED_TRACE(path.string().substr(0, 80));
        folders.environment().set("KOV_DOCUMENTS_DIR", path.string());
        folders.environment().set("KOV_RESOURCES_DIR", path.string());
        // The old editor is let go and the loop drained before the new one is made, so that the
        // lines captured next come from an editor that started with the folders just set.
        controller.reset();
        handle.reset();
        platform::RunLoop::main().drain();
        console.sink().clear();
        makeThroughRegistry(true);
        const auto lines = console.lines();
        for (const std::string prefix : {"Audio Unit's documents path is: ", "Audio Unit's resources path is: "}) {
            const auto line = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(prefix); });
            ASSERT_NE(line, lines.end()) << prefix;
            EXPECT_TRUE(test_support::quotesOnce(*line, path.string()));
        }
        for (const auto& line : lines) {
            // A hostile path must not appear raw in a line: what is printed is its escaped form.
            // The limit of 1024 bytes holds for the whole line, not just for the path in it.
            EXPECT_EQ(line.find(path.string()), std::string::npos) << line.substr(0, 200);
            EXPECT_LE(line.size(), 1024u) << line.substr(0, 200);
        }
    }
}

TEST_F(Editor, ViewFirstWarnsOnTimerUntilTheUnitArrivesThenLinks) {
    controller = AudioUnitViewController::create();
    controller->loadViewIfNeeded();
    EXPECT_EQ(editorLines(console.lines()),
              std::vector<std::string>{"AudioUnitViewController: WARNING: The audio unit plugin is nil (yet?)."});
    console.sink().clear();
    // Three warnings in 0.12 s fit a timer period of 0.04 s. The extra 1e-9 keeps rounding from
    // losing a firing that falls due right at the end.
    platform::RunLoop::main().advance(0.12 + 1e-9);
    EXPECT_EQ(countStarting(console.lines(), "WARNING: The Audio unit is not initialized."), 3u);

    console.sink().clear();
    ASSERT_TRUE(controller->createAudioUnit(Unit::kComponentDescription));
    // Setting the unit logs at once, but the link waits for the next turn of the main loop. That
    // is why this line is still at index 0 after the drain and the linking line is looked for at
    // index 1.
    EXPECT_EQ(editorLines(console.lines()), std::vector<std::string>{"AU Diagnostics: AUAudioUnit::didSet()"});
    platform::RunLoop::main().drain();
    const auto lines = editorLines(console.lines());
    EXPECT_EQ(lines.at(1), "AU Diagnostics: We are about to connect the audio unit to its view controller.");
    EXPECT_EQ(countStarting(lines, "Audio Unit's documents path is: "), 1u);
    EXPECT_EQ(panel().baseClass.textDisplay, "Chorus Mix\nfloat: 0.5 | midi: 63");
    console.sink().clear();
    // At the rate seen above, 0.2 s would hold several more warnings if the timer were still
    // running.
    platform::RunLoop::main().advance(0.2);
    EXPECT_EQ(countStarting(console.lines(), "WARNING: The Audio unit is not initialized."), 0u) << "timer stopped";
}

TEST_F(Editor, EveryNewUnitIsLinkedAlsoWhenTwoArriveInOneTurn) {
    controller = AudioUnitViewController::create();
    controller->loadViewIfNeeded();
    // In a round of two, both units are set before the loop runs, so the links they ask for fall
    // in one turn. The depth is 0.25 after one unit and 0.375 after two.
    for (int units : {1, 2, 2}) {
        for (int i = 0; i < units; ++i)
            ASSERT_TRUE(controller->createAudioUnit(Unit::kComponentDescription));
        platform::RunLoop::main().drain();
        const float depth = 0.125f * float(units + 1);
        unit().setParameter(7, depth);
        platform::RunLoop::main().drain();
        EXPECT_DOUBLE_EQ(panel().baseClass.valueDepth, double(depth)) << "observer on the unit now set";
        // The controller's tree has to be that of the current unit; a tree kept from a replaced
        // unit would listen to changes nobody makes any more.
        EXPECT_EQ(controller->parameterTree, unit().parameterTree());
    }
}

TEST_F(Editor, PanelSetParameterTable) {
    makeThroughRegistry(true);
    auto& base = panel().baseClass;
    // The unit already holds 0.25, and setting the same value on the panel must still bring up the
    // text for address 12.
    ASSERT_EQ(unit().parameterTree()->parameterWithAddress(12)->value(), 0.25f);
    panel().setParameter(12, 0.25f);
    EXPECT_EQ(base.textDisplay, "LFO Frequency\nfloat: 0.25 | midi: 31");

    struct Case {
        std::int64_t address;
        float value;
        // A pointer to member lets a row of the table name the panel field that its address is
        // expected to change.
        double KOVQZChorusViewBase::*field;
        double expected;
    };
    // Values are held to the range 0 to 1: 1.5 becomes 1 and -0.5 becomes 0. A NaN is dropped, so
    // the field keeps what it had, which is read into before just ahead of the call.
    const Case values[] = {
        {7, 0.4f, &KOVQZChorusViewBase::valueDepth, double(0.4f)},
        {16, 1.5f, &KOVQZChorusViewBase::valueDryWet, 1.0},
        {5, -0.5f, &KOVQZChorusViewBase::valueSplitLP, 0.0},
        {8, NAN, &KOVQZChorusViewBase::valueDelay, -1.0},  // -1: unchanged
    };
    for (const auto& c : values) {
        SCOPED_TRACE(c.address);
        const double before = base.*c.field;
        panel().setParameter(c.address, c.value);
        EXPECT_DOUBLE_EQ(base.*c.field, c.expected < 0 ? before : c.expected);
    }
    struct ControllerCase {
        float value;
        std::int64_t expected;
    };
    const std::string shown = base.textDisplay;
    // Controller numbers lose their fraction and are held to -1 to 127: 13.9 gives 13, -7 gives -1
    // and 1e12 gives 127. NaN is expected to end at 127, unlike the knob values above, where it
    // changes nothing.
    for (const auto& c : {ControllerCase{13.9f, 13}, {-1.0f, -1}, {-7.0f, -1}, {1e12f, 127}, {NAN, 127}, {0.0f, 0}}) {
        panel().setParameter(17, c.value);
        EXPECT_EQ(base.controllerLP, c.expected) << c.value;
    }
    EXPECT_EQ(base.textDisplay, shown);
    // The value 0.5 already counts as on, so the switch point lies above 0 and no higher than 0.5.
    for (const auto& [value, bypass] : {std::pair{1.0f, true}, {0.5f, true}, {0.0f, false}}) {
        panel().setParameter(1, value);
        EXPECT_EQ(base.isBypassActive, bypass) << value;
    }
    // One value sets two greys that complement each other: a main grey of 0.15 goes with a
    // contrast grey of 0.85.
    panel().setParameter(0, 0.15f);
    EXPECT_DOUBLE_EQ(base.colorMain.red(), double(0.15f));
    EXPECT_DOUBLE_EQ(base.colorContrast.red(), 1.0 - double(0.15f));
    EXPECT_FLOAT_EQ(controller->brightnessSlider->value(), 0.15f);
}

namespace {

// A panel on its own, with a controller for the lock and a recording delegate.
struct PanelTouches : ::testing::Test {
    // Keeps address and value in the order they arrive, parameters apart from options. Tests read
    // the last entry as the final state and clear the list before a step they want to count.
    struct Recorder : KOVQZChorusViewDelegate {
        std::vector<std::pair<std::int64_t, float>> parameters, options;
        void onKOVQZChorusViewParameter(std::int64_t a, float v) override { parameters.emplace_back(a, v); }
        void onKOVQZChorusViewOption(std::int64_t a, float v) override { options.emplace_back(a, v); }
    };
    platform::ScopedConsoleCapture console;
    std::shared_ptr<AudioUnitViewController> owner = AudioUnitViewController::create();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::unique_ptr<KOVQZChorusView> view;

    void SetUp() override {
        test_support::qtApplication();
        // The tests use hotspot positions as widget positions without scale or offset, so they
        // rely on this size showing the panel unscaled.
        view = std::make_unique<KOVQZChorusView>(platform::CGRect{0, 0, 1024, 400});
        view->setViewController(owner);
        view->delegate = recorder;
        // A paint comes before the first hotspot is read; tests that set fields by hand paint
        // again for the same reason.
        view->grab();
    }
    QPoint at(const platform::UIBezierPath& area) const {
        const auto r = area.bounds();
        return QPoint(int(r.origin.x + r.size.width / 2), int(r.origin.y + r.size.height / 2));
    }
    // With equal points this is a tap. The closing paint lets the next step read hotspots that
    // belong to the new state.
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
        QTest::mouseMove(view.get(), to);
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, to);
        view->grab();
    }
};

} // namespace

TEST_F(PanelTouches, DragRules) {
    auto& base = view->baseClass;
    const QPoint depth = at(base.hotspotKnobDepthPath);
    // A distance of 200 makes up the whole range, so 50 up adds 50 / 200 = 0.25 to 0.5. The
    // starting value is set by hand because a drag changes the value from where it stands.
    base.valueDepth = 0.5;
    drag(depth, depth + QPoint(0, -50));  // 50 up: +0.25
    EXPECT_NEAR(base.valueDepth, 0.75, 1e-6);
    ASSERT_FALSE(recorder->parameters.empty());
    EXPECT_EQ(recorder->parameters.back().first, 7);
    EXPECT_FALSE(owner->touchesLocked);

    struct BoxCase {
        std::int64_t start;
        int right;
        std::int64_t expected;
    };
    const QPoint box = at(base.hotspotControllerDepthPath);
    // Moving 100 to the right takes 63 to 126, which fits 127 steps over 200 points: 63 + 63.5 =
    // 126.5, cut to 126. The result stops at -1 below and at 127 above.
    for (const auto& c : {BoxCase{63, 100, 126}, {-1, 0, -1}, {5, -20, -1}, {127, 50, 127}, {0, 0, 0}}) {
        base.controllerDepth = c.start;
        recorder->parameters.clear();
        drag(box, box + QPoint(c.right, 0));
        EXPECT_EQ(base.controllerDepth, c.expected) << c.start << " + " << c.right;
        // The list was emptied before the drag, so even a drag over no distance has to report its
        // value.
        EXPECT_EQ(recorder->parameters.back(), (std::pair<std::int64_t, float>{19, float(c.expected)}));
    }

    // Handles keep their gap: refused steps leave the last accepted position.
    base.valueSplitLP = 0.2;
    base.valueSplitHP = 0.6;
    view->grab();
    // A handle moves by 0.001 per point: 300 points take 0.2 to 0.5, which leaves a gap of 0.1 to
    // the high handle. At 380 points it would be 0.58, only 0.02 away, and that step is refused. A
    // refused step sends no report, so one entry remains.
    const QPoint low = at(base.dynamicHotspotLPPath);
    recorder->parameters.clear();
    QTest::mousePress(view.get(), Qt::LeftButton, {}, low);
    QTest::mouseMove(view.get(), low + QPoint(300, 0));  // asks 0.5: accepted
    EXPECT_NEAR(base.valueSplitLP, 0.5, 1e-6);
    QTest::mouseMove(view.get(), low + QPoint(380, 0));  // asks 0.58: refused
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, low + QPoint(380, 0));
    EXPECT_NEAR(base.valueSplitLP, 0.5, 1e-6);
    EXPECT_EQ(recorder->parameters.size(), 1u);

    // The range bar moves as a whole and stops at either end.
    for (const auto& [distance, lowEnd, highEnd] : {std::tuple{2000, 0.6, 1.0}, {-2000, 0.0, 0.4}}) {
        base.valueSplitLP = 0.3;
        base.valueSplitHP = 0.7;
        view->grab();
        recorder->parameters.clear();
        const QPoint bar = at(base.dynamicHotspotRangePath);
        drag(bar, bar + QPoint(distance, 0));
        EXPECT_NEAR(base.valueSplitLP, lowEnd, 1e-6);
        EXPECT_NEAR(base.valueSplitHP, highEnd, 1e-6);
        // A move of the bar reports both ends, and the last report belongs to address 6.
        ASSERT_GE(recorder->parameters.size(), 2u);
        EXPECT_EQ(recorder->parameters.back().first, 6);
    }
}

TEST_F(PanelTouches, ButtonsPagesAndTheDryWetBoxOnBothPages) {
    auto& base = view->baseClass;
    drag(at(base.hotspotButtonBypassPath), at(base.hotspotButtonBypassPath));
    EXPECT_TRUE(base.isBypassActive);
    EXPECT_EQ(recorder->parameters, (std::vector<std::pair<std::int64_t, float>>{{1, 1.0f}}));
    EXPECT_FALSE(base.isButtonBypassActive);

    drag(at(base.hotspotButtonPresetsPath), at(base.hotspotButtonPresetsPath));
    // The Presets button reports through the option call, not as a parameter. The controller
    // answers option 1000 by opening the browser, as PresetNamesDialogAndFailures shows.
    EXPECT_EQ(recorder->options, (std::vector<std::pair<std::int64_t, float>>{{1000, 1.0f}}));

    drag(at(base.hotspotButtonMainPath), at(base.hotspotButtonMainPath));
    EXPECT_FALSE(base.isMainVisible);
    for (bool mainPage : {false, true}) {
        // The page is set directly and painted, so both rounds start from a known page whatever
        // the tap above has done.
        base.isMainVisible = mainPage;
        view->grab();
        EXPECT_EQ(view->resolveHotspotMode({base.hotspotControllerDryWetPath.bounds().origin.x + 2,
                                            base.hotspotControllerDryWetPath.bounds().origin.y + 2}),
                  "cDryWet");
        // Compares two truths: the depth knob has to be found on the main page and must not be
        // found on the other one, although the point is the same.
        EXPECT_EQ(view->resolveHotspotMode(platform::CGPoint{at(base.hotspotKnobDepthPath).x() * 1.0,
                                                             at(base.hotspotKnobDepthPath).y() * 1.0}) == "vDepth",
                  mainPage);
    }
    EXPECT_EQ(view->resolveHotspotMode({-5, -5}), "");
}

TEST_F(PanelTouches, ACancelledDragKeepsItsValueAndReleasesTheLock) {
    auto& base = view->baseClass;
    std::vector<std::string> events;
    // The two targets tell a cancel from a normal release; the list must end up with the cancel
    // alone.
    view->addTarget([&](platform::UIControl&) { events.push_back("cancel"); }, platform::UIControlEventTouchCancel);
    view->addTarget([&](platform::UIControl&) { events.push_back("up"); },
                    platform::UIControlEventTouchUpInside | platform::UIControlEventTouchUpOutside);
    base.valueDepth = 0.5;
    const QPoint knob = at(base.hotspotKnobDepthPath);
    QTest::mousePress(view.get(), Qt::LeftButton, {}, knob);
    QTest::mouseMove(view.get(), knob + QPoint(0, -20));
    ASSERT_TRUE(owner->touchesLocked);
    ASSERT_TRUE(base.isKnobDepthActive);
    // Emptied after the move has been reported, so that a report sent by the cancel itself would
    // be seen.
    recorder->parameters.clear();

    // Another window takes the mouse: the touch is cancelled.
    QEvent ungrab(QEvent::UngrabMouse);
    QApplication::sendEvent(view.get(), &ungrab);
    EXPECT_NEAR(base.valueDepth, 0.6, 1e-6) << "nothing is undone";
    EXPECT_TRUE(recorder->parameters.empty());
    EXPECT_FALSE(owner->touchesLocked);
    EXPECT_FALSE(base.isKnobDepthActive);
    EXPECT_EQ(view->hotspotMode(), "vDepth") << "the next touch-down resolves the mode anew";
    EXPECT_EQ(events, std::vector<std::string>{"cancel"});

    // The release that follows belongs to no touch of the panel.
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, knob + QPoint(0, -80));
    EXPECT_NEAR(base.valueDepth, 0.6, 1e-6);
    EXPECT_TRUE(recorder->parameters.empty());

    // Without a view controller a cancel does nothing.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, knob);
    // The test holds the controller's owning pointer, and the view is expected not to keep it
    // alive. With it gone the cancel leaves the knob marked active and sends no event.
    owner.reset();
    events.clear();
    QApplication::sendEvent(view.get(), &ungrab);
    EXPECT_TRUE(base.isKnobDepthActive);
    EXPECT_TRUE(events.empty());
}

TEST_F(Editor, KnobToSoundAndEveryChangeMovesTheKnob) {
    makeThroughRegistry(true);
    // Another aspect than the panel's: the panel is centred with an offset.
    controller->view()->setFrame({0, 0, 900, 700});
    controller->centerpluginView();
    auto& view = panel();
    view.setFrame({0, 0, 900, 700});
    view.grab();
    ASSERT_GT(view.baseClass.viewOrigin.y, 0.0);

    unit_test::StereoBuffers buffers(512);
    // Both channels get the same sine for every render, so a difference in the output comes from
    // the unit and not from its input.
    for (std::size_t i = 0; i < 512; ++i)
        buffers.inLeft[i] = buffers.inRight[i] = 0.5f * std::sin(0.05f * float(i));
    unit().setParameter(7, 0.0f);
    platform::RunLoop::main().drain();
    ASSERT_TRUE(unit().allocateRenderResources());
    auto block = unit().renderBlock();
    // Resetting the unit first clears what earlier blocks left behind, which makes two renders
    // comparable. The MIDI step below must skip it, as the event is scheduled before the render
    // that is to carry it out.
    auto render = [&](bool fromScratch = true) {
        if (fromScratch)
            unit().reset();
        AudioTimeStamp time{};
        AudioUnitRenderActionFlags flags = 0;
        EXPECT_EQ(block(&flags, &time, 512, 0, buffers.out(512), &buffers.pull), noErr);
        return buffers.outLeft;
    };
    const auto before = render();

    const auto area = view.baseClass.hotspotKnobDepthPath.bounds();
    const auto scale = view.baseClass.viewScale.width;
    const QPoint knob(int(view.baseClass.viewOrigin.x + (area.origin.x + area.size.width / 2) * scale),
                      int(view.baseClass.viewOrigin.y + (area.origin.y + area.size.height / 2) * scale));
    QTest::mousePress(&view, Qt::LeftButton, {}, knob);
    EXPECT_EQ(view.hotspotMode(), "vDepth");
    // The distance is scaled to stay at 100 panel points, half of the knob's 200, so depth goes
    // from 0 to about 0.5. Cutting to whole pixels costs a little: at a scale of 0.879, 87 pixels
    // give about 0.495, within the tolerance.
    QTest::mouseMove(&view, knob + QPoint(0, -int(100 * scale)));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, knob + QPoint(0, -int(100 * scale)));
    const float depth = unit().parameterTree()->parameterWithAddress(7)->value();
    EXPECT_NEAR(depth, 0.5f, 0.02f);
    EXPECT_NE(render(), before);

    // A MIDI controller through the render block moves the knob (depth listens to controller 15).
    const std::uint8_t change[3] = {0xB0, 15, 127};
    unit().scheduleMIDIEventBlock()(AUEventSampleTimeImmediate, 0, 3, change);
    render(false);  // a reset would drop what is scheduled
    platform::RunLoop::main().drain();
    EXPECT_DOUBLE_EQ(view.baseClass.valueDepth, 1.0);
    unit().deallocateRenderResources();

    // Host automation moves the knob one main turn later; an equal value echoes nothing.
    AudioUnitSetParameter(handle.get(), 7, kAudioUnitScope_Global, 0, 0.8f, 0);
    platform::RunLoop::main().drain();
    EXPECT_DOUBLE_EQ(view.baseClass.valueDepth, double(0.8f));
    EXPECT_EQ(view.baseClass.textDisplay, "Chorus Depth\nfloat: 0.8 | midi: 101");
    console.sink().clear();
    // The parameter already holds 0.8, so passing it again must not come back to the editor as a
    // change.
    controller->onKOVQZChorusViewParameter(7, 0.8f);
    platform::RunLoop::main().drain();
    EXPECT_EQ(countStarting(console.lines(), "editor received parameter"), 0u);

    // The brightness slider: panel greys, framing view, parameter 0.
    controller->brightnessSlider->setValue(0.3f);
    // The handler is called by hand with the slider as its sender, after the slider has been given
    // its value. The contrast grey becomes 1 - 0.3 = 0.7.
    controller->onBrightnessSlider(*controller->brightnessSlider);
    platform::RunLoop::main().drain();
    EXPECT_FLOAT_EQ(controller->pluginFrame->contrast, 0.3f);
    EXPECT_FLOAT_EQ(controller->getParameter(0), 0.3f);
    EXPECT_DOUBLE_EQ(view.baseClass.colorContrast.red(), 1.0 - double(0.3f));
    EXPECT_TRUE(controller->touchesLocked);
}

TEST_F(Editor, ContrastAndFreezeButtonsAndPlacement) {
    makeThroughRegistry(true);
    auto& contrast = *controller->contrastButton;
    // The button works as a toggle: the first press shows the slider, makes the button opaque and
    // locks panel touches, and the second sets alpha back to 0.5 and lifts the lock.
    controller->onContrastButton(contrast);
    EXPECT_FALSE(controller->brightnessSlider->isHidden());
    EXPECT_EQ(contrast.alpha(), 1.0);
    EXPECT_TRUE(controller->touchesLocked);
    controller->onContrastButton(contrast);
    EXPECT_EQ(contrast.alpha(), 0.5);
    EXPECT_FALSE(controller->touchesLocked);

    controller->onFreezeButton(*controller->freezeButton);
    EXPECT_FALSE(controller->isSizeable);
    EXPECT_EQ(controller->freezeButton->alpha(), 1.0);

    struct Case {
        platform::CGRect area;
        platform::CGRect expected;
    };
    // Too low for the panel beside the settings controls: it is fitted below them.
    const double below = 300.0 - AudioUnitViewController::settingsStripHeight;
    const double ratio = 400.0 / 1024.0;
    // In the second area the panel takes the full width: 512 * 400 / 1024 = 200 high, with its top
    // at (600 - 200) / 2 = 200. In the first one the height left under the strip decides, and the
    // width is that height divided by the ratio.
    for (const auto& c : {Case{{0, 0, 1024, 300}, {512 - below / ratio / 2, 54, below / ratio, below}},
                          {{0, 0, 512, 600}, {0, 200, 512, 200}}}) {
        controller->view()->setFrame(c.area);
        controller->centerpluginView();
        EXPECT_EQ(controller->pluginView->frame(), c.expected);
    }
}

TEST_F(Editor, PresetNamesDialogAndFailures) {
    makeThroughRegistry(true);
    const auto user = folders.folder() / "Documents" / "Presets" / "User";
    EXPECT_EQ(controller->testForPresetName("New Preset"), "New Preset");
    std::filesystem::create_directories(user);
    std::ofstream(user / "New Preset.aupreset") << "x";
    EXPECT_EQ(controller->testForPresetName("New Preset"), "New Preset (1)");
    std::ofstream(user / "New Preset (1).aupreset") << "x";
    platform::RunLoop::main().drain();
    console.sink().clear();
    // Two names are taken by now, and still a single warning is expected for the whole search.
    EXPECT_EQ(controller->testForPresetName("New Preset"), "New Preset (2)");
    platform::RunLoop::main().drain();
    EXPECT_EQ(countStarting(console.lines(), "AudioUnitViewController::testForPresetName() : WARNING"), 1u);

    // Opens the save dialog, replaces the proposed name, accepts, and closes whatever comes up
    // next. The console is cleared just before accepting, so the counts after a call cover that
    // one answer.
    auto answer = [&](const std::string& typed) {
        controller->onPresetFileSave();
        platform::RunLoop::main().drain();
        auto dialog = std::dynamic_pointer_cast<platform::UIAlertController>(controller->presentedViewController());
        EXPECT_TRUE(dialog);
        if (!dialog)
            return;
        dialog->loadViewIfNeeded();
        // The plain name is taken during this whole test, so the proposal has to carry a number.
        EXPECT_EQ(dialog->textFields().at(0)->text().rfind("New Preset (", 0), 0u);
        dialog->textFields().at(0)->setText(typed);
        console.sink().clear();
        dialog->choose(dialog->defaultAction());
        platform::RunLoop::main().drain();
        // An alert is accepted; a name dialog offered again is cancelled.
        if (auto shown = std::static_pointer_cast<platform::UIAlertController>(controller->presentedViewController())) {
            // A plain alert has no cancel action and is closed by its default one; the name dialog
            // has one, and using it ends the exchange without another save.
            shown->choose(shown->cancelAction() ? shown->cancelAction() : shown->defaultAction());
            platform::RunLoop::main().drain();
        }
    };
    // An empty field stands for the proposed name, here the first free one with the number 2.
    answer("");
    EXPECT_TRUE(std::filesystem::exists(user / "New Preset (2).aupreset"));
    answer("New Preset");
    EXPECT_EQ(countStarting(console.lines(), "Alert: FILE EXISTS : "), 1u);
    std::ifstream kept(user / "New Preset.aupreset");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "x");
    // A preset written by another program with its extension in capitals is the same preset.
    std::ofstream(user / "Loud.AUPRESET") << "y";
    answer("Loud");
    EXPECT_EQ(countStarting(console.lines(), "Alert: FILE EXISTS : "), 1u);
    std::ifstream loud(user / "Loud.AUPRESET");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(loud), {}), "y");
    answer("../x");
    EXPECT_EQ(countStarting(console.lines(), "Alert: FILE NAME : "), 1u);
    // Joined to the user folder, the typed name would have ended up in its parent, so that is
    // where a stray file is looked for.
    EXPECT_FALSE(std::filesystem::exists(user.parent_path() / "x.aupreset"));

    // A foreign preset is refused and shown.
    std::ofstream(folders.folder() / "foreign.aupreset") << "<plist><dict></dict></plist>";
    console.sink().clear();
    controller->onPresetFileSelect(0, (folders.folder() / "foreign.aupreset").string());
    EXPECT_EQ(countStarting(console.lines(), "Alert: LOAD FAILED : The preset could not be loaded. The component "
                                             "description of the loaded preset does not match."),
              1u);
    platform::RunLoop::main().drain();

    // A loaded preset moves the knob one main turn later.
    unit().setParameter(7, 0.125f);
    ASSERT_TRUE(unit().savePreset("depth"));
    unit().setParameter(7, 0.9f);
    platform::RunLoop::main().drain();
    controller->onPresetFileSelect(1, (user / "depth.aupreset").string());
    // Before the loop runs the panel still shows the old 0.9, although the file has already been
    // selected.
    EXPECT_DOUBLE_EQ(panel().baseClass.valueDepth, double(0.9f));
    platform::RunLoop::main().drain();
    EXPECT_DOUBLE_EQ(panel().baseClass.valueDepth, 0.125);

    // The segue hands the browser the controller as delegate.
    controller->dismiss(false);
    platform::RunLoop::main().drain();
    controller->onKOVQZChorusViewOption(1000, 1.0f);
    platform::RunLoop::main().drain();
    auto browser = std::dynamic_pointer_cast<FileViewControllerPresets>(controller->presentedViewController());
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->delegate.lock().get(), static_cast<FileViewControllerPresetsDelegate*>(controller.get()));
}

TEST(ParameterTreeDumpTest, FlagsUnitsAndTheRealTree) {
    platform::ScopedConsoleCapture console;
    // Four bits give five names: bits 16 and 17 set together also form the value for the cubed
    // display (3 << 16), so it is listed beside square root and squared. The second argument is
    // the depth of the indent.
    ParameterTreeDump::verboseFlags((1u << 15) | (1u << 16) | (1u << 17) | (1u << 31), 1);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"\t- The flag value includes the following flags... ",
                                                         " - flag_MeterReadOnly", "\t - flag_DisplaySquareRoot",
                                                         "\t - flag_DisplaySquared", "\t - flag_DisplayCubed",
                                                         "\t - flag_IsWritable"}));
    struct Case {
        AudioUnitParameterUnit unit;
        const char* name;
    };
    // Takes a few units including the highest named one, 26. The next number, 27, has to give the
    // fallback text.
    for (const auto& c : {Case{AudioUnitParameterUnit(0), "generic"}, {AudioUnitParameterUnit(12), "midiController"},
                          {AudioUnitParameterUnit(26), "customUnit"}, {AudioUnitParameterUnit(27), "unknown parameter kind"}})
        EXPECT_EQ(ParameterTreeDump::verboseParameterKind(c.unit), c.name);

    test_support::StandardFoldersInTemporaryFolder folders;
    auto unit = Unit::create(Unit::kComponentDescription);
    ASSERT_TRUE(unit);
    console.sink().clear();
    std::vector<std::shared_ptr<AUParameter>> collected;
    ParameterTreeDump::extractParameters("parameterTree", unit->parameterTree().get(), 0, collected);
    const auto lines = console.lines();
    // Parameters are printed with one tab or two, depending on how deep they sit. The two counts
    // must add up to the number collected, so none is collected without being printed or printed
    // without being collected.
    EXPECT_EQ(countStarting(lines, "\tExtensionViewController: Folllowing AU parameter was found... ") +
                  countStarting(lines, "\t\tExtensionViewController: Folllowing AU parameter was found... "),
              collected.size());
    EXPECT_FALSE(collected.empty());
    const auto at = indexOf(lines, "\t- address:  7");
    ASSERT_GE(at, 0);
    EXPECT_EQ(lines.at(std::size_t(at) + 1).rfind("\t- displayName:  ", 0), 0u);
    platform::ScopedConsoleCapture quiet;
    ParameterTreeDump::extractParameters("none", nullptr, 0, collected);
    // A null group is accepted and reported as one without children; the fresh capture holds just
    // this call's line.
    EXPECT_EQ(quiet.lines(), std::vector<std::string>{"ExtensionViewController: The parameter group has no children."});
}

TEST_F(Editor, InformationLabelGrowsThenShrinksAndEndsHiddenAndEmpty) {
    makeThroughRegistry(true);
    auto& info = *controller->infoView;
    controller->showInfo("Hallo");
    EXPECT_EQ(controller->infoMessage->text(), "Hallo");
    EXPECT_FALSE(info.isHidden());
    double peak = 0.0;
    int ticks = 0;
    // The limit of 500 ticks ends the loop if the label should never hide, and the checks after it
    // then fail instead of the test hanging.
    for (; ticks < 500 && !info.isHidden(); ++ticks) {
        platform::RunLoop::main().advance(0.009);
        // The fields a and d are the horizontal and vertical scale, so the label grows and fades
        // in step at every tick.
        EXPECT_DOUBLE_EQ(info.transform().a, info.alpha());
        EXPECT_DOUBLE_EQ(info.transform().d, info.alpha());
        peak = std::max(peak, info.alpha());
    }
    EXPECT_NEAR(peak, 1.0, 0.01);
    EXPECT_TRUE(info.isHidden());
    EXPECT_EQ(controller->infoMessage->text(), "");
    // 320 show frames and 120 hide frames, each animator ending one tick after its last frame.
    EXPECT_NEAR(ticks, 320 + 1 + 120 + 1, 2);
}

// The dialog offered again after a refused name shows that name, but an emptied
// field means the proposed free name, as it does the first time.
TEST_F(Editor, AnEmptiedFieldAfterARefusalSavesTheProposedName) {
    makeThroughRegistry(true);
    const auto user = folders.folder() / "Documents" / "Presets" / "User";
    // A failing ASSERT inside this lambda leaves the lambda and not the test, which is why the
    // results are checked again outside.
    const auto submit = [&](const std::string& typed) {
        auto dialog = std::dynamic_pointer_cast<platform::UIAlertController>(controller->presentedViewController());
        ASSERT_TRUE(dialog);
        dialog->loadViewIfNeeded();
        dialog->textFields().at(0)->setText(typed);
        dialog->choose(dialog->defaultAction());
        platform::RunLoop::main().drain();
    };
    controller->onPresetFileSave();
    platform::RunLoop::main().drain();
    submit("../x");
    auto again = std::dynamic_pointer_cast<platform::UIAlertController>(controller->presentedViewController());
    ASSERT_TRUE(again);
    again->loadViewIfNeeded();
    EXPECT_EQ(again->textFields().at(0)->text(), "../x");
    console.sink().clear();
    submit("");
    EXPECT_EQ(countStarting(console.lines(), "Alert: FILE NAME : "), 0u);
    // Nothing has been saved before, so the proposed name is the plain one. A dialog that took the
    // empty field for the refused name would have been refused again.
    EXPECT_TRUE(std::filesystem::exists(user / "New Preset.aupreset"));
    EXPECT_FALSE(controller->presentedViewController());
}

TEST(EditorPlacement, FittedFrames) {
    struct Case {
        double w, h;
        bool toHeight;
        platform::CGRect expected;
    };
    const Case cases[] = {
        {1024, 768, false, {0, 184, 1024, 400}},
        {400, 800, false, {0, 321.875, 400, 156.25}},
        {1024, 300, false, {128, 0, 768, 300}},  // width would overflow: fit to height
        {1024, 300, true, {128, 0, 768, 300}},
        {1024, 768, true, {512 - 1966.08 / 2, 0, 1966.08, 768}},  // forced: wider than the area
    };
    for (const auto& c : cases) {
        // Fitting to the width gives a height of width * 400 / 1024: 1024 gives 400, centred at
        // (768 - 400) / 2 = 184. With 300 available, 400 is too high, so the width becomes 300 *
        // 1024 / 400 = 768 and the left edge 128.
        const auto frame = AudioUnitViewController::fittedFrame(c.w, c.h, 0, 400.0 / 1024.0, c.toHeight);
        EXPECT_EQ(frame, c.expected) << c.w << "x" << c.h;
    }
}

TEST_F(Editor, PanPinchTapsAndLongPress) {
    using State = platform::UIGestureRecognizerState;
    makeThroughRegistry(true);
    controller->view()->setFrame({0, 0, 1024, 768});
    controller->centerpluginView();
    auto& plugin = *controller->pluginView;
    ASSERT_EQ(plugin.frame(), (platform::CGRect{0, 184, 1024, 400}));

    // The point passed with a change is the whole shift since the start of the pan: {0, 184} moved
    // by {30, -20} gives {30, 164}. While the pan runs a layout pass must not centre the panel;
    // after its end the next pass does.
    controller->pan(State::began, {});
    controller->pan(State::changed, {30, -20});
    EXPECT_EQ(plugin.frame(), (platform::CGRect{30, 164, 1024, 400}));
    controller->viewDidLayoutSubviews();
    EXPECT_EQ(plugin.frame(), (platform::CGRect{30, 164, 1024, 400})) << "layout leaves a pan alone";
    controller->pan(State::ended, {30, -20});
    controller->viewDidLayoutSubviews();
    EXPECT_EQ(plugin.frame(), (platform::CGRect{0, 184, 1024, 400}));

    controller->pinch(State::began, 1.0);
    // The scale counts from the start of the pinch, so 0.125 gives 1024 * 0.125 = 128 and not an
    // eighth of the size before. The values 0.1 and 2.5 are out of range and leave the last
    // accepted frame. The panel stays centred: (1024 - 512) / 2 = 256.
    for (const auto& [scale, expected] : {std::pair{0.5, platform::CGRect{256, 284, 512, 200}},
                                          {0.1, platform::CGRect{256, 284, 512, 200}},
                                          {2.5, platform::CGRect{256, 284, 512, 200}},
                                          {0.125, platform::CGRect{448, 359, 128, 50}}}) {
        controller->pinch(State::changed, scale);
        EXPECT_EQ(plugin.frame(), expected) << scale;
    }
    controller->pinch(State::ended, 0.125);
    EXPECT_EQ(controller->mainView->frame().size.width, 128.0);

    // With sizing switched off a pan no longer moves the panel, but a double tap still brings back
    // the fitted frame.
    controller->isSizeable = false;
    controller->pan(State::began, {});
    controller->pan(State::changed, {100, 100});
    EXPECT_EQ(plugin.frame(), (platform::CGRect{448, 359, 128, 50}));
    controller->onDoubleTapGesture(*controller->doubleTapGesture);
    EXPECT_EQ(plugin.frame(), (platform::CGRect{0, 184, 1024, 400}));

    // Long press: hide all, then show the buttons until the end; alpha 1 only with the slider shown.
    controller->brightnessSlider->setHidden(false);
    // The first press finds controls on screen and hides them; the second finds them hidden, shows
    // the buttons and locks panel touches until it ends. The slider stays hidden, so the contrast
    // button ends at alpha 0.5.
    controller->longPress(State::began);
    EXPECT_TRUE(controller->contrastButton->isHidden());
    EXPECT_TRUE(controller->freezeButton->isHidden());
    EXPECT_TRUE(controller->brightnessSlider->isHidden());
    EXPECT_FALSE(controller->touchesLocked);
    controller->longPress(State::began);
    EXPECT_FALSE(controller->contrastButton->isHidden());
    EXPECT_TRUE(controller->touchesLocked);
    controller->longPress(State::ended);
    EXPECT_FALSE(controller->touchesLocked);
    EXPECT_EQ(controller->contrastButton->alpha(), 0.5);
}

TEST(FramingView, ApplyTableAndThePlate) {
    using B = PluginFrameBaseEx::ResizingBehavior;
    PluginFrameBaseEx base;
    const platform::CGRect design{0, 0, 100, 100}, target{10, 10, 200, 100};
    // When the target equals the design, or is empty as two lines further down, the design comes
    // back as it is.
    EXPECT_EQ(apply(B::stretch, design, design, base), design);
    EXPECT_EQ(base.viewScale, (platform::CGSize{1, 1}));
    EXPECT_EQ(apply(B::stretch, design, {}, base), design);
    struct Case {
        B behavior;
        platform::CGRect expected;
        platform::CGSize scale;
    };
    // The ratios are 2 across and 1 down. Fit takes the smaller, so the square keeps its size and
    // is centred at 10 + (200 - 100) / 2 = 60. Fill takes the larger, and its 200 points overlap
    // the height evenly: 10 + (100 - 200) / 2 = -40.
    for (const auto& c : {Case{B::aspectFit, {60, 10, 100, 100}, {1, 1}}, {B::aspectFill, {10, -40, 200, 200}, {2, 2}},
                          {B::stretch, {10, 10, 200, 100}, {2, 1}}, {B::center, {60, 10, 100, 100}, {1, 1}}}) {
        EXPECT_EQ(apply(c.behavior, design, target, base), c.expected) << int(c.behavior);
        EXPECT_EQ(base.viewScale, c.scale);
    }

    test_support::qtApplication();
    PluginFrameEx frame({0, 0, 200, 100});
    // The contrast is the grey of the plate: 1 paints white and 0 black. A pixel at the left edge
    // lies in the margin and so must not be white.
    frame.contrast = 1.0f;
    const QImage image = frame.grab().toImage();
    auto grey = [&](int x, int y) { return qGray(image.pixel(x, y)); };
    EXPECT_EQ(grey(100, 50), 255);
    EXPECT_EQ(grey(10, 10), 255);
    EXPECT_NE(grey(0, 50), 255) << "the 2-point margin is not painted";
    frame.contrast = 0.0f;
    EXPECT_EQ(qGray(frame.grab().toImage().pixel(100, 50)), 0);
}

TEST_F(Editor, SpareDialogsAndPicker) {
    makeThroughRegistry(true);
    // Returns the text the field showed before it was changed; an empty argument leaves the field
    // alone. It gives back a string, so it uses EXPECT and an early return, as ASSERT needs a
    // function returning void.
    auto answerTop = [&](const std::string& typed) {
        platform::RunLoop::main().drain();
        auto dialog = std::dynamic_pointer_cast<platform::UIAlertController>(controller->presentedViewController());
        EXPECT_TRUE(dialog);
        if (!dialog)
            return std::string();
        dialog->loadViewIfNeeded();
        const std::string shown = dialog->textFields().empty() ? "" : dialog->textFields().at(0)->text();
        if (!typed.empty())
            dialog->textFields().at(0)->setText(typed);
        dialog->choose(dialog->defaultAction());
        platform::RunLoop::main().drain();
        return shown;
    };
    std::filesystem::create_directories(folders.folder() / "Documents");
    // This file makes the name taken, so accepting it unchanged brings the dialog back and the
    // second answer has to use another name.
    std::ofstream(folders.folder() / "Documents" / "taken") << "x";
    controller->alertFileName2("preset", "taken");
    EXPECT_EQ(answerTop(""), "taken");
    EXPECT_EQ(answerTop("free"), "taken") << "asked again, pre-filled";
    EXPECT_FALSE(controller->presentedViewController());

    bool shown = false;
    console.sink().clear();
    controller->alertQuestion("Q", "Sure?", [&] { shown = true; });
    platform::RunLoop::main().drain();
    // The callback has already run while the question is still open, so it marks the showing of
    // the dialog and not an answer.
    EXPECT_TRUE(shown);
    std::static_pointer_cast<platform::UIAlertController>(controller->presentedViewController())
        ->choose(std::static_pointer_cast<platform::UIAlertController>(controller->presentedViewController())->cancelAction());
    platform::RunLoop::main().drain();
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Alert: Q : Sure?", "Answer was NO."}));

    console.sink().clear();
    auto picker = platform::UIDocumentPickerViewController::forOpeningContentTypes({platform::UTType::data}, true);
    // The delegate methods are called directly, with no picker on screen. One picked file is
    // logged twice, once as a single path and once as a list.
    controller->documentPickerDidPickDocumentAtURL(*picker, "/tmp/a.wav");
    controller->documentPickerWasCancelled(*picker);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"documentPicker: '/tmp/a.wav'", "documentPicker: ['/tmp/a.wav']",
                                                         "The document picker was canceled."}));
}

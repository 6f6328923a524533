/*
 * Drives the editor with simulated mouse and touch input and checks which part of it answers: the
 * knobs, the slider, the settings buttons, a dialog on top, or the pan, pinch and long press of
 * the editor itself. Most checks compare the plug-in view's frame with the fitted frame and read
 * the controller's touchesLocked flag, which is set while a knob is held. Holds are timed by
 * advancing the manual clock, so a press lasts exactly as long as a test says. A layout pass
 * re-fits the view once no pan is running, which several tests use to show that a gesture has
 * ended.
 */
#include "tests/extension/interface/EditorFixture.h"

#include "extension/interface/AudioUnitViewController.h"
#include "extension/interface/KOVQZChorusView.h"
#include "extension/interface/PluginFrameEx.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UIView.h"
#include "platform/ui/UIWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <memory>

namespace {

using platform::CGRect;

// The editor shown in a window of 1024 by 768, its gestures driven by mouse and
// touch-screen input as the user gives it.
struct EditorGestures : editor_test::Editor {
    std::unique_ptr<platform::UIWindow> window;

    void SetUp() override {
        editor_test::Editor::SetUp();
        makeThroughRegistry(true);
        window = std::make_unique<platform::UIWindow>(CGRect{0, 0, 1024, 768});
        window->setRootViewController(controller);
        window->makeKeyAndVisible();
        window->resize(1024, 768);  // larger than the offscreen screen, which showing it keeps to
        // Lays out again at the final size, so that tests start from the fitted frame.
        controller->viewDidLayoutSubviews();
    }
    void TearDown() override {
        // The window was given the controller as its root, so it goes before the fixture releases
        // the controller and the unit.
        window.reset();
        editor_test::Editor::TearDown();
    }
    static QPointingDevice* touchScreen() {
        // Created once and shared by the tests, so that the press, moves and release of a gesture
        // come from the same device.
        static QPointingDevice* device = QTest::createTouchDevice();
        return device;
    }
    platform::UIView* root() { return controller->view(); }
    // The framing view lies under the whole root view: what a touch beside the panel meets.
    QWidget* background() { return controller->pluginFrame.data(); }
    CGRect plugin() { return controller->pluginView->frame(); }

    // Presses at from, visits the points in order and releases at the last one. With no points, it
    // releases where it pressed.
    void drag(QWidget* target, QPoint from, std::initializer_list<QPoint> through) {
        QTest::mousePress(target, Qt::LeftButton, {}, from);
        QPoint last = from;
        for (const QPoint& point : through)
            QTest::mouseMove(target, last = point);
        QTest::mouseRelease(target, Qt::LeftButton, {}, last);
    }
    // Two fingers either side of x 512 on the strip above the plug-in view, `apart` pixels apart.
    void pinchTo(int apart, bool press = false) {
        // The touch sequence sends its event when it is destroyed, here at the end of the
        // function, so both fingers travel in one event.
        auto touch = QTest::touchEvent(root(), touchScreen());
        // The right finger is placed from the left one, which keeps odd distances exact: 25 apart
        // gives x 500 and 525.
        const QPoint left(512 - apart / 2, 100), right(512 - apart / 2 + apart, 100);
        if (press)
            touch.press(0, left).press(1, right);
        else
            touch.move(0, left).move(1, right);
    }
    void liftPinch(int apart) {
        // The temporary sequence is sent at the end of this statement. Pass the distance of the
        // last move, so that the fingers lift where they are.
        QTest::touchEvent(root(), touchScreen())
            .release(0, QPoint(512 - apart / 2, 100))
            .release(1, QPoint(512 - apart / 2 + apart, 100));
    }
};

// The plug-in view fitted to the 1024 by 768 window: full width, 400 high and centred vertically,
// (768 - 400) / 2 = 184.
const CGRect fitted{0, 184, 1024, 400};

} // namespace

TEST_F(EditorGestures, PanMovesThePluginViewUnlessAPanelTouchHoldsTheLock) {
    ASSERT_EQ(plugin(), fitted);
    QTest::mousePress(background(), Qt::LeftButton, {}, QPoint(500, 100));
    QTest::mouseMove(background(), QPoint(515, 100));  // past the allowance: the pan begins
    QTest::mouseMove(background(), QPoint(530, 80));
    // The offset counts from the press point, including the travel that started the pan: 530 - 500
    // = 30 across and 80 - 100 = -20 down, so y is 184 - 20 = 164.
    EXPECT_EQ(plugin(), (CGRect{30, 164, 1024, 400}));
    controller->viewDidLayoutSubviews();
    EXPECT_EQ(plugin(), (CGRect{30, 164, 1024, 400})) << "a layout pass leaves a running pan alone";
    QTest::mouseRelease(background(), Qt::LeftButton, {}, QPoint(530, 80));
    controller->viewDidLayoutSubviews();
    EXPECT_EQ(plugin(), fitted) << "the first layout pass after the pan re-fits";

    // A finger on the depth knob turns the knob and moves nothing.
    auto& base = panel().baseClass;
    base.valueDepth = 0.3;
    // Renders the panel before its hot spot is read for a position.
    panel().grab();
    // At scale 1 the bounds of the hot spot can be used directly as widget coordinates.
    ASSERT_EQ(base.viewScale.width, 1.0);
    const auto area = base.hotspotKnobDepthPath.bounds();
    const QPoint knob(int(area.origin.x + area.size.width / 2), int(area.origin.y + area.size.height / 2));
    drag(&panel(), knob, {knob + QPoint(0, -15), knob + QPoint(0, -40)});
    EXPECT_EQ(plugin(), fitted);
    // Dragging 40 pixels up raised the value by 0.2, from 0.3 to 0.5, or 0.005 per pixel.
    EXPECT_NEAR(base.valueDepth, 0.5, 1e-6);
    EXPECT_FALSE(controller->touchesLocked);
}

namespace {

// A finger or the mouse on the panel, held for a while, then dragged.
struct Hand {
    const char* name;
    bool touchScreen;
};
const Hand hands[] = {{"mouse", false}, {"touch screen", true}};

} // namespace

TEST_F(EditorGestures, AKnobHeldThenDraggedTurnsAndTheViewStays) {
    auto& base = panel().baseClass;
    panel().grab();
    const auto area = base.hotspotKnobDepthPath.bounds();
    const QPoint knob(int(area.origin.x + area.size.width / 2), int(area.origin.y + area.size.height / 2));
    for (const Hand& hand : hands) {
        SCOPED_TRACE(hand.name);
        // No hold, then two holds long enough to count as a long press beside the panel, where 0.6
        // seconds already toggles the settings controls.
        for (double held : {0.0, 0.6, 1.5}) {
            SCOPED_TRACE(held);
            // Each round starts from the same depth, so the 40 pixel drag has to end at 0.5 again.
            base.valueDepth = 0.3;
            // Read before the press, so a toggle caused by the hold shows up in the comparison
            // after release.
            const bool settingsShown = !controller->contrastButton->isHidden();
            const QPoint path[] = {knob + QPoint(0, -15), knob + QPoint(0, -40)};
            if (hand.touchScreen) {
                QTest::touchEvent(&panel(), touchScreen()).press(0, knob);
                platform::RunLoop::main().advance(held);
                EXPECT_TRUE(controller->touchesLocked) << "the panel holds the knob";
                for (const QPoint& point : path)
                    QTest::touchEvent(&panel(), touchScreen()).move(0, point);
                EXPECT_NEAR(base.valueDepth, 0.5, 1e-6);
                QTest::touchEvent(&panel(), touchScreen()).release(0, path[1]);
            } else {
                QTest::mousePress(&panel(), Qt::LeftButton, {}, knob);
                platform::RunLoop::main().advance(held);
                EXPECT_TRUE(controller->touchesLocked) << "the panel holds the knob";
                for (const QPoint& point : path)
                    QTest::mouseMove(&panel(), point);
                EXPECT_NEAR(base.valueDepth, 0.5, 1e-6);
                QTest::mouseRelease(&panel(), Qt::LeftButton, {}, path[1]);
            }
            EXPECT_NEAR(base.valueDepth, 0.5, 1e-6);
            EXPECT_EQ(plugin(), fitted);
            EXPECT_FALSE(controller->touchesLocked);
            EXPECT_EQ(!controller->contrastButton->isHidden(), settingsShown) << "the hold belonged to the knob";
            // With the lock gone, a layout pass must still find the view at its fitted place.
            controller->viewDidLayoutSubviews();
            EXPECT_EQ(plugin(), fitted);
        }
    }
}

TEST_F(EditorGestures, AFingerDraggedFromAHotSpotMovesTheKnobNotTheView) {
    auto& base = panel().baseClass;
    panel().grab();
    const auto area = base.hotspotKnobDelayPath.bounds();
    const QPoint knob(int(area.origin.x + area.size.width / 2), int(area.origin.y + area.size.height / 2));
    base.valueDelay = 0.25;
    QTest::touchEvent(&panel(), touchScreen()).press(0, knob);
    // Moves up in steps of 10 to 40 pixels in total, further than the 15 that start a pan beside
    // the panel. The delay gains 40 * 0.005 = 0.2.
    for (int step = 1; step <= 4; ++step)
        QTest::touchEvent(&panel(), touchScreen()).move(0, knob + QPoint(0, -10 * step));
    EXPECT_EQ(plugin(), fitted);
    EXPECT_NEAR(base.valueDelay, 0.45, 1e-6);
    QTest::touchEvent(&panel(), touchScreen()).release(0, knob + QPoint(0, -40));
    EXPECT_EQ(plugin(), fitted);
    EXPECT_NEAR(base.valueDelay, 0.45, 1e-6);
    EXPECT_FALSE(controller->touchesLocked);

    // The same finger beside the panel moves the view.
    QTest::touchEvent(background(), touchScreen()).press(0, QPoint(500, 100));
    QTest::touchEvent(background(), touchScreen()).move(0, QPoint(515, 100));
    QTest::touchEvent(background(), touchScreen()).move(0, QPoint(530, 80));
    EXPECT_EQ(plugin(), (CGRect{30, 164, 1024, 400}));
    QTest::touchEvent(background(), touchScreen()).release(0, QPoint(530, 80));
}

TEST_F(EditorGestures, PinchScalesAboutTheCentreWithinItsWidthLimits) {
    pinchTo(200, true);
    // This move only starts the pinch: the frame stays fitted although the fingers are already
    // closer. Later scales are still measured from the 200 pixels at the press, so 100 apart means
    // 0.5.
    pinchTo(180);  // the pinch begins
    EXPECT_EQ(plugin(), fitted);
    struct Step {
        int apart;
        CGRect expected;
    };
    // Scaling keeps the centre at (512, 384): at 0.5 the view is 512 by 200, so its corner is at
    // 512 - 256 = 256 and 384 - 100 = 284. A skipped step leaves the frame of the step before. The
    // last step gives 1024 * 0.125 = 128, which shows that scales apply to the frame at the start
    // of the pinch and do not build up.
    for (const auto& step : {Step{100, {256, 284, 512, 200}},   // scale 0.5
                             Step{20, {256, 284, 512, 200}},    // 0.1: narrower than 128, skipped
                             Step{500, {256, 284, 512, 200}},   // 2.5: wider than 2048, skipped
                             Step{25, {448, 359, 128, 50}}}) {  // 0.125: exactly 128 wide
        pinchTo(step.apart);
        EXPECT_EQ(plugin(), step.expected) << step.apart;
    }
    liftPinch(25);
    controller->viewDidLayoutSubviews();
    EXPECT_EQ(plugin(), (CGRect{0, 184, 1024, 400})) << "the pinch has ended";
}

TEST_F(EditorGestures, FrozenViewIgnoresPanAndPinchButDoubleTapRefits) {
    // A frame no fitting would produce, so that both an unwanted move and a later re-fit can be
    // seen.
    controller->pluginView->setFrame({10, 10, 300, 117});
    QTest::mouseClick(controller->freezeButton.data(), Qt::LeftButton);
    ASSERT_FALSE(controller->isSizeable);
    EXPECT_EQ(controller->freezeButton->alpha(), 1.0);

    drag(background(), {500, 100}, {{515, 100}, {560, 140}});
    // Takes the pinch past its starting move, so that an unfrozen view would have been scaled by
    // the later ones.
    pinchTo(200, true);
    pinchTo(100);
    pinchTo(80);
    liftPinch(80);
    EXPECT_EQ(plugin(), (CGRect{10, 10, 300, 117}));

    // Two clicks 2 pixels apart, with no clock advance between them, count as a double tap.
    QTest::mouseClick(background(), Qt::LeftButton, {}, QPoint(500, 700));
    QTest::mouseClick(background(), Qt::LeftButton, {}, QPoint(502, 700));
    EXPECT_EQ(plugin(), fitted);
}

// A press on the slider's thumb belongs to the slider however long it is held or
// however slowly it moves: the editor's long press keeps out of it.
TEST_F(EditorGestures, TheSliderHeldThenDraggedFollowsToTheEndAndTheSettingsStay) {
    auto& slider = *controller->brightnessSlider;
    for (const Hand& hand : hands) {
        SCOPED_TRACE(hand.name);
        // Set for each hand, because the long presses at the end of a round leave the slider
        // hidden.
        slider.setHidden(false);
        slider.setValue(0.5f);
        // The thumb's centre travels the width less one radius at each end, so at value 0.5 it
        // sits one radius plus half the track from the left.
        const int track = int(slider.bounds().width() - 2 * platform::UISlider::thumbRadius);
        const QPoint thumb(int(platform::UISlider::thumbRadius) + track / 2, int(slider.bounds().height() / 2));
        // Held still, then moved a few pixels at a time, then on to the end and past it.
        std::vector<QPoint> path;
        for (int step = 1; step <= 3; ++step) path.push_back(thumb + QPoint(3 * step, 0));
        // Starting from the middle, a full track length already overshoots the end by half a
        // track, so the value has to be held at 1.
        path.push_back(thumb + QPoint(track, 0));
        path.push_back(thumb + QPoint(track + 40, 0));
        if (hand.touchScreen)
            QTest::touchEvent(&slider, touchScreen()).press(0, thumb);
        else
            QTest::mousePress(&slider, Qt::LeftButton, {}, thumb);
        // Longer than the 0.6 seconds that toggle the settings beside the panel. The moves then
        // add 5 * 0.2 = 1 second with the button or finger still down.
        platform::RunLoop::main().advance(0.7);
        for (const QPoint& point : path) {
            if (hand.touchScreen)
                QTest::touchEvent(&slider, touchScreen()).move(0, point);
            else
                QTest::mouseMove(&slider, point);
            platform::RunLoop::main().advance(0.2);
        }
        EXPECT_FLOAT_EQ(slider.value(), 1.0f);
        if (hand.touchScreen)
            QTest::touchEvent(&slider, touchScreen()).release(0, path.back());
        else
            QTest::mouseRelease(&slider, Qt::LeftButton, {}, path.back());
        // Runs work queued by the release before the values are checked again.
        platform::RunLoop::main().drain();
        EXPECT_FLOAT_EQ(slider.value(), 1.0f);
        EXPECT_FALSE(slider.isHidden());
        EXPECT_FALSE(controller->contrastButton->isHidden());
        EXPECT_FALSE(controller->freezeButton->isHidden());

        // The next long press beside the panel is the editor's again.
        QTest::mousePress(background(), Qt::LeftButton, {}, QPoint(100, 700));
        platform::RunLoop::main().advance(0.7);
        QTest::mouseRelease(background(), Qt::LeftButton, {}, QPoint(100, 700));
        EXPECT_TRUE(controller->contrastButton->isHidden());
        QTest::mousePress(background(), Qt::LeftButton, {}, QPoint(100, 700));
        platform::RunLoop::main().advance(0.7);
        QTest::mouseRelease(background(), Qt::LeftButton, {}, QPoint(100, 700));
        EXPECT_FALSE(controller->contrastButton->isHidden());
    }
}

TEST_F(EditorGestures, LongPressHidesThenShowsTheSettingsControls) {
    controller->brightnessSlider->setHidden(false);
    // Returns the lock as it was during the press; it has to be read before the release, which
    // clears it.
    auto longPress = [&](QPoint at) {
        QTest::mousePress(background(), Qt::LeftButton, {}, at);
        platform::RunLoop::main().advance(0.6);
        const bool lockedWhilePressed = controller->touchesLocked;
        QTest::mouseRelease(background(), Qt::LeftButton, {}, at);
        return lockedWhilePressed;
    };
    // The long press that hides the controls takes no lock, while the one that shows them holds it
    // until release. The slider stays hidden when the buttons come back.
    EXPECT_FALSE(longPress({100, 100}));
    EXPECT_TRUE(controller->contrastButton->isHidden());
    EXPECT_TRUE(controller->freezeButton->isHidden());
    EXPECT_TRUE(controller->brightnessSlider->isHidden());

    EXPECT_TRUE(longPress({300, 700}));
    EXPECT_FALSE(controller->contrastButton->isHidden());
    EXPECT_FALSE(controller->freezeButton->isHidden());
    EXPECT_TRUE(controller->brightnessSlider->isHidden());
    EXPECT_FALSE(controller->touchesLocked);
    EXPECT_EQ(controller->contrastButton->alpha(), 0.5) << "full opacity only while the slider shows";
}

TEST_F(EditorGestures, SettingsControlsStayInsideTheEditorAtEveryWidth) {
    // Opens the slider, so that all three controls take part in the layout.
    QTest::mouseClick(controller->contrastButton.data(), Qt::LeftButton);
    ASSERT_FALSE(controller->brightnessSlider->isHidden());
    for (int width : {256, 800, 2048}) {
        SCOPED_TRACE(width);
        window->resize(width, 600);
        const CGRect area = root()->bounds();
        ASSERT_EQ(area.size.width, width);
        const platform::UIView* controls[] = {controller->contrastButton.data(), controller->brightnessSlider.data(),
                                              controller->freezeButton.data()};
        for (const platform::UIView* control : controls) {
            const CGRect frame = control->frame();
            EXPECT_GE(frame.minX(), area.minX());
            EXPECT_GE(frame.minY(), area.minY());
            EXPECT_LE(frame.maxX(), area.maxX());
            EXPECT_LE(frame.maxY(), area.maxY());
            EXPECT_GT(frame.width(), 0.0);
            EXPECT_TRUE(AudioUnitViewController::isViewVisible(control));
        }
        // Side by side, in the order contrast, slider, freeze.
        EXPECT_LE(controls[0]->frame().maxX(), controls[1]->frame().minX());
        EXPECT_LE(controls[1]->frame().maxX(), controls[2]->frame().minX());

        // The freeze button answers a click where it shows.
        const bool sizeable = controller->isSizeable;
        const CGRect freeze = controls[2]->frame();
        const QPoint centre(int(freeze.minX() + freeze.width() / 2), int(freeze.minY() + freeze.height() / 2));
        // Clicks whatever widget lies on top at the button's centre instead of the button itself,
        // so a control covered by another view would fail here.
        QWidget* hit = root()->childAt(centre);
        ASSERT_TRUE(hit);
        QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(root(), centre));
        EXPECT_NE(controller->isSizeable, sizeable);
    }
}

TEST_F(EditorGestures, ViewVisibility) {
    // Never added to a parent, so it counts as not visible although it is not hidden.
    platform::UIView loose({0, 0, 10, 10});
    controller->brightnessSlider->setHidden(true);
    // Lies at x 2000, beyond the right edge of the 1024 wide root view.
    auto* outside = new platform::UIView({2000, 0, 10, 10});
    root()->addSubview(outside);
    // Not hidden itself; it is the hidden slider above it that makes it invisible.
    auto* insideHidden = new platform::UIView({0, 0, 10, 10});
    controller->brightnessSlider->addSubview(insideHidden);
    struct Case {
        const platform::UIView* view;
        bool visible;
    };
    for (const auto& c : {Case{&loose, false}, {controller->brightnessSlider.data(), false}, {outside, false},
                          {insideHidden, false}, {controller->mainView.data(), true}, {controller->contrastButton.data(), true},
                          {root(), true}}) {
        EXPECT_EQ(AudioUnitViewController::isViewVisible(c.view), c.visible) << c.view->frame().origin.x;
    }
}

TEST(EditorTransforms, TranslationAndScalingFromAGivenFrame) {
    test_support::qtApplication();
    platform::UIView view({0, 0, 10, 10});
    const CGRect origin{0, 184, 1024, 400};
    // The result comes from the frame passed in, not from the view's own: 0 + 30 and 184 - 20.
    AudioUnitViewController::doTranslationTransform(view, origin, {30, -20});
    EXPECT_EQ(view.frame(), (CGRect{30, 164, 1024, 400}));

    struct Case {
        double scaling;
        CGRect expected;  // the view's frame after the call, set by the case before when refused
    };
    // An unrelated frame, so that a correct result can only come from origin.
    view.setFrame({1, 2, 3, 4});
    // Scaling is about the centre of origin, (512, 384): at 2.0 the view is 2048 by 800, so its
    // corner is at 512 - 1024 = -512 and 384 - 400 = -16. A refused scale leaves the frame alone,
    // as 2.5 does with a width of 2560.
    for (const auto& c : {Case{0.5, {256, 284, 512, 200}}, {0.2, {256, 284, 512, 200}},  // 204.8 wide: below 256
                          {0.25, {384, 334, 256, 100}}, {2.0, {-512, -16, 2048, 800}},
                          {2.5, {-512, -16, 2048, 800}}}) {
        AudioUnitViewController::doScalingTransform(view, origin, c.scaling);
        EXPECT_EQ(view.frame(), c.expected) << c.scaling;
    }
}

// The name dialog lies over the editor: a press dragged or held anywhere on it,
// its panel or the dimmed rest, moves, hides or turns nothing behind it, and its
// buttons answer afterwards.
TEST_F(EditorGestures, PressesOnTheNameDialogReachNothingBehindIt) {
    auto& base = panel().baseClass;
    base.valueDepth = 0.3;
    controller->onPresetFileSave();
    auto dialog = std::dynamic_pointer_cast<platform::UIAlertController>(controller->presentedViewController());
    ASSERT_TRUE(dialog);
    platform::UIView* shade = dialog->view();
    // The dialog's box is the first subview of the shade that covers the editor.
    const CGRect box = shade->subviews().at(0)->frame();
    const auto depth = base.hotspotKnobDepthPath.bounds();
    const struct {
        const char* name;
        QPoint at;
    } places[] = {
        {"panel", QPoint(int(box.minX() + box.width() / 2), int(box.minY()) + 6)},
        {"dimmed area", QPoint(100, 100)},
        {"over the depth knob", shade->mapFromGlobal(panel().mapToGlobal(
                                     QPoint(int(depth.minX() + depth.width() / 2), int(depth.minY() + depth.height() / 2))))},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        // childAt gives null where no child lies, and the press then goes to the shade itself.
        QWidget* target = shade->childAt(place.at) ? shade->childAt(place.at) : shade;
        const QPoint at = target->mapFrom(shade, place.at);
        drag(target, at, {at + QPoint(0, -15), at + QPoint(30, -40)});
        // After the drag comes a hold of 0.6 seconds, which on the bare background would hide the
        // settings controls.
        QTest::mousePress(target, Qt::LeftButton, {}, at);
        platform::RunLoop::main().advance(0.6);
        QTest::mouseRelease(target, Qt::LeftButton, {}, at);
        EXPECT_EQ(plugin(), fitted);
        EXPECT_FALSE(controller->contrastButton->isHidden());
        EXPECT_FALSE(controller->touchesLocked);
        EXPECT_DOUBLE_EQ(base.valueDepth, 0.3);
        EXPECT_EQ(controller->presentedViewController(), dialog);
    }
    platform::UIButton* cancel = nullptr;
    for (auto* view : shade->subviews().at(0)->subviews())
        if (auto* button = dynamic_cast<platform::UIButton*>(view); button && button->currentTitle() == "Cancel") cancel = button;
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Lets queued work finish before checking that the dialog is gone.
    platform::RunLoop::main().drain();
    EXPECT_FALSE(controller->presentedViewController());
}

// The preset browser covers the editor as the name dialog does: a drag on it
// leaves the plug-in view behind where it was.
TEST_F(EditorGestures, ADragOnThePresetBrowserMovesNothingBehindIt) {
    controller->onKOVQZChorusViewOption(0, 0);
    controller->performSegueWithIdentifier("showPresets", controller.get());
    auto browser = controller->presentedViewController();
    ASSERT_TRUE(browser);
    platform::UIView* cover = browser->view();
    // The spot where the pan tests press. On the bare background this drag would move the view by
    // 40 across and 20 up, to {40, 164}.
    const QPoint at(500, 100);
    QWidget* target = cover->childAt(at) ? cover->childAt(at) : cover;
    const QPoint local = target->mapFrom(cover, at);
    drag(target, local, {local + QPoint(15, 0), local + QPoint(40, -20)});
    EXPECT_EQ(plugin(), fitted);
    EXPECT_FALSE(controller->touchesLocked);
}

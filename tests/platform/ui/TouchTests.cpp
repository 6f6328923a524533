/*
 * These tests feed synthetic Qt mouse, touch, wheel, key and context menu events to platform views
 * and check what comes out: touch calls, control actions, gesture states, and table selections and
 * deletions. The shared fixture binds the main run loop to the test's thread and puts it on a
 * manual clock, so time-dependent gestures advance when a test calls RunLoop::main().advance, not
 * with real time. Handlers and small recording classes append to local vectors or counters, which
 * are then compared with the exact sequence expected. A missing, extra or reordered call therefore
 * fails the test.
 */
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIControl.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UITableView.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPointingDevice>
#include <QTest>
#include <QTouchEvent>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace platform;

namespace {

class Touches : public ::testing::Test {
protected:
    // The application comes first because Qt widgets cannot be created without one. The manual
    // clock is installed anew for each test.
    void SetUp() override {
        test_support::qtApplication();
        RunLoop::main().bindToCurrentThread();
        clock = RunLoop::main().useManualClock();
    }
    // The main run loop outlives the test, so the system clock is put back; otherwise whatever
    // used the loop next would still be on a clock that stands still until advanced.
    void TearDown() override { RunLoop::main().useSystemClock(); }

    // The device is created on the first call, by which time SetUp has made the application, and
    // is then reused. The presses, moves and releases of one sequence must come from the same
    // device.
    static QPointingDevice* touchScreen() {
        static QPointingDevice* device = QTest::createTouchDevice();
        return device;
    }
    std::shared_ptr<ManualClock> clock;
};

// Notes each touch call with its location in the view.
class TouchLog : public UIView {
public:
    using UIView::UIView;
    // Entries look like "began 10,20": the phase, a space, then the location in whole view units.
    std::vector<std::string> calls;

    void touchesBegan(const UITouch& t) override { note("began", t); }
    void touchesMoved(const UITouch& t) override { note("moved", t); }
    void touchesEnded(const UITouch& t) override { note("ended", t); }
    void touchesCancelled(const UITouch& t) override { note("cancelled", t); }

private:
    // Coordinates are cut towards zero by the int casts, so 29.9 would be noted as 29. The tests
    // use positions that come out whole.
    void note(const char* what, const UITouch& t) {
        const CGPoint p = t.locationInView(this);
        calls.push_back(std::string(what) + " " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
    }
};

// Keeps the part before the first space, so "cancelled 10,20" becomes "cancelled". Used where the
// order of the phases matters and the location does not.
std::vector<std::string> names(const std::vector<std::string>& calls) {
    std::vector<std::string> result;
    for (const auto& call : calls) result.push_back(call.substr(0, call.find(' ')));
    return result;
}

} // namespace

TEST_F(Touches, MouseBecomesTouchesInViewCoordinatesAndGrabLossCancels) {
    UIView root({0, 0, 200, 200});
    auto* log = new TouchLog({50, 50, 100, 100});
    root.addSubview(log);
    log->setTransform(CGAffineTransform::makeScale(2, 2));  // spans 0..200 on the root
    // QTest positions are in the widget's own pixels, while the log is in view coordinates, half
    // as large at scale 2: 20,40 is noted as 10,20, then 60,40 as 30,20 and 60,80 as 30,40.
    QTest::mousePress(log, Qt::LeftButton, {}, QPoint(20, 40));
    QTest::mouseMove(log, QPoint(60, 40));
    QTest::mouseRelease(log, Qt::LeftButton, {}, QPoint(60, 80));
    EXPECT_EQ(log->calls, (std::vector<std::string>{"began 10,20", "moved 30,20", "ended 30,40"}));

    log->calls.clear();
    QTest::mousePress(log, Qt::LeftButton, {}, QPoint(20, 40));
    // Losing the grab in mid-press must end the touch as cancelled. The release that still follows
    // has no touch left to end, so an "ended" after "cancelled" would fail the comparison.
    QEvent ungrab(QEvent::UngrabMouse);
    QApplication::sendEvent(log, &ungrab);
    QTest::mouseRelease(log, Qt::LeftButton, {}, QPoint(20, 40));
    EXPECT_EQ(names(log->calls), (std::vector<std::string>{"began", "cancelled"}));
}

TEST_F(Touches, TouchScreenUsesTheFirstTouchAndSynthesisedMouseIsNotCountedTwice) {
    UIView root({0, 0, 200, 200});
    auto* log = new TouchLog({0, 0, 200, 200});
    root.addSubview(log);
    // QTest delivers touch points through the widget's window, so the root has to be shown first.
    root.show();
    QTest::touchEvent(&root, touchScreen()).press(0, QPoint(10, 10));
    // Each statement is one touch event, sent when the temporary sequence is destroyed at its end.
    // The finger that does not move is listed as stationary so that it stays part of the event.
    // The second finger at 150,150 must leave no entry in the log.
    QTest::touchEvent(&root, touchScreen()).stationary(0).press(1, QPoint(150, 150));
    QTest::touchEvent(&root, touchScreen()).move(0, QPoint(20, 30)).stationary(1);
    // Imitates the mouse press Qt can derive from a touch, while the first finger is still down.
    // Were it taken for a real press, the log would gain a second "began", at 20,30.
    QMouseEvent synthesised(QEvent::MouseButtonPress, QPointF(20, 30), QPointF(20, 30), QPointF(20, 30), Qt::LeftButton,
                            Qt::LeftButton, Qt::NoModifier, Qt::MouseEventSynthesizedByQt);
    QApplication::sendEvent(log, &synthesised);
    QTest::touchEvent(&root, touchScreen()).release(0, QPoint(20, 30)).release(1, QPoint(150, 150));
    EXPECT_EQ(log->calls, (std::vector<std::string>{"began 10,10", "moved 20,30", "ended 20,30"}));

    log->calls.clear();
    QTest::touchEvent(&root, touchScreen()).press(0, QPoint(10, 10));
    // The cancel goes straight to the log view, not through the window, and must close the touch
    // that the press on the root began there.
    QTouchEvent cancel(QEvent::TouchCancel, touchScreen());
    QApplication::sendEvent(log, &cancel);
    EXPECT_EQ(names(log->calls), (std::vector<std::string>{"began", "cancelled"}));
    root.hide();
}

TEST_F(Touches, ControlSendsItsTargetActions) {
    UIView root({0, 0, 200, 100});
    auto* control = new UIControl({0, 0, 100, 100});
    root.addSubview(control);
    std::vector<std::string> events;
    // Builds one handler per event name; the name is copied into the handler, while all of them
    // append to the same vector, which keeps the order across events.
    auto note = [&](const char* name) { return [&events, name](UIControl&) { events.push_back(name); }; };
    control->addTarget(note("down"), UIControlEventTouchDown);
    control->addTarget(note("inside"), UIControlEventTouchUpInside);
    control->addTarget(note("outside"), UIControlEventTouchUpOutside);
    control->addTarget(note("cancel"), UIControlEventTouchCancel);

    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mousePress(control, Qt::LeftButton, {}, QPoint(50, 50));
    // The release is still sent to the control, but x = 150 lies beyond its width of 100, which
    // makes it a touch up outside.
    QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(150, 50));
    QTest::mousePress(control, Qt::LeftButton, {}, QPoint(50, 50));
    // Hiding the control while it is pressed must cancel the touch at once; no release is sent for
    // this third press.
    control->setHidden(true);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "inside", "down", "outside", "down", "cancel"}));
}

TEST_F(Touches, SliderReportsDragsButNotValuesSetInCode) {
    UIView root({0, 0, 224, 40});
    auto* slider = new UISlider({0, 0, 224, 40});  // a 200-point track after the thumb's margins
    root.addSubview(slider);
    int changes = 0;
    slider->addTarget([&](UIControl&) { ++changes; }, UIControlEventValueChanged);
    slider->setValue(0.25f);
    EXPECT_EQ(changes, 0);
    // With 12 points of margin on each side, x = 62 is (62 - 12) / 200 = 0.25, the value already
    // set, and x = 112 is (112 - 12) / 200 = 0.5. So the move is the one change reported, and the
    // release at the same spot adds none.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(62, 20));
    QTest::mouseMove(slider, QPoint(112, 20));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(112, 20));
    EXPECT_EQ(changes, 1);  // pressing at the value changes nothing
    EXPECT_FLOAT_EQ(slider->value(), 0.5f);
    // A value beyond the range is clamped to the maximum, here 1, not refused.
    slider->setValue(7.0f);
    EXPECT_FLOAT_EQ(slider->value(), 1.0f);
}

namespace {

// Three rows from a "preset" prototype whose content holds an image spot and a label.
class ListSource : public UITableViewDataSource, public UITableViewDelegate {
public:
    // The rows are not altered by a deletion, so row numbers stay valid through the test's two
    // deletions.
    std::vector<std::string> rows{"Factory", "User", "Deep Space"};
    std::vector<int> selected;
    std::vector<int> deleted;

    int numberOfRowsInSection(UITableView&, int) override { return int(rows.size()); }
    // The label is the second subview the prototype adds to the content view. The cast is
    // unchecked, so the order in which the prototype adds its subviews must stay as it is. The
    // text is set on every call because a reused cell may still show another row's.
    UITableViewCell* cellForRowAtIndexPath(UITableView& table, const NSIndexPath& indexPath) override {
        auto* cell = table.dequeueReusableCellWithIdentifier("preset", indexPath);
        static_cast<UILabel*>(cell->contentView()->subviews().at(1))->setText(rows[std::size_t(indexPath.row)]);
        return cell;
    }
    bool canEditRowAtIndexPath(UITableView&, const NSIndexPath&) override { return true; }
    // Records the row for the delete style and ignores other styles.
    void commitEditingStyle(UITableView&, UITableViewCellEditingStyle style, const NSIndexPath& indexPath) override {
        if (style == UITableViewCellEditingStyle::deleteStyle) deleted.push_back(indexPath.row);
    }
    void didSelectRowAtIndexPath(UITableView&, const NSIndexPath& indexPath) override { selected.push_back(indexPath.row); }
};

} // namespace

TEST_F(Touches, TableBuildsRowsFromPrototypesSelectsAndDeletes) {
    UITableView table({0, 0, 300, 200});
    ListSource source;
    int made = 0;
    // The factory counts its calls, which tells newly built cells from reused ones.
    table.registerPrototype("preset", [&] {
        ++made;
        auto* cell = new UITableViewCell("preset");
        cell->contentView()->addSubview(new UIView({4, 4, 30, 30}));
        cell->contentView()->addSubview(new UILabel({40, 4, 200, 30}));
        return cell;
    });
    table.dataSource = &source;
    table.delegate = &source;
    table.reloadData();
    table.reloadData();
    EXPECT_EQ(made, 3);  // the second load reused the cells
    ASSERT_EQ(table.numberOfRows(), 3);
    auto* label = static_cast<UILabel*>(table.cellForRowAtIndexPath({0, 2})->contentView()->subviews().at(1));
    EXPECT_EQ(label->text(), "Deep Space");

    // The click lands on the label inside the cell, not on the table itself, so a touch that
    // begins on a cell's content must still select its row.
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(10, 10));  // row 2 spans 88..132
    EXPECT_EQ(source.selected, std::vector<int>{2});
    EXPECT_EQ(table.indexPathForSelectedRow(), (NSIndexPath{0, 2}));
    // The press at y = 10 is in row 0 and the release at y = 60 is in row 1, as rows are 44 high.
    // Row 2 stays selected, which the Delete key below relies on.
    QTest::mousePress(&table, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&table, Qt::LeftButton, {}, QPoint(10, 60));  // left row 0: no choice
    EXPECT_EQ(source.selected, std::vector<int>{2});

    // The key acts on the selected row, still row 2.
    QTest::keyClick(&table, Qt::Key_Delete);
    EXPECT_EQ(source.deleted, std::vector<int>{2});

    // The point y = 50 lies in row 1 while row 2 is selected, so this shows that the menu deletes
    // the row under the pointer, not the selection.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(10, 50), table.mapToGlobal(QPoint(10, 50)));
    QApplication::sendEvent(&table, &menuEvent);
    // The menu is looked up as a child of the table after sendEvent has returned, so it must be
    // opened without blocking; a modal menu would stall the test here.
    auto* menu = table.findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    menu->actions().front()->trigger();
    menu->close();
    EXPECT_EQ(source.deleted, (std::vector<int>{2, 1}));

    // Capturing starts just before the unknown identifier is asked for, so the single line
    // expected below belongs to that request.
    ScopedConsoleCapture console;
    // A plain cell, the caller's until it hands it to the table.
    const std::unique_ptr<UITableViewCell> plain(table.dequeueReusableCellWithIdentifier("unknown", {0, 0}));
    // An identifier with no prototype yields a usable cell and one console line, not a null
    // pointer.
    EXPECT_NE(plain, nullptr);
    EXPECT_EQ(console.lines().size(), 1u);
}

TEST_F(Touches, PanTranslatesInTheTargetsCoordinatesAndLeavesChildTouchesAlone) {
    UIView root({0, 0, 400, 400});
    auto* target = new UIView({0, 0, 200, 200});
    root.addSubview(target);
    target->setTransform(CGAffineTransform::makeScale(2, 2));  // 400 pixels wide, centred at 100,100
    auto* button = new UIControl({0, 0, 100, 100});
    root.addSubview(button);
    std::vector<std::string> controlEvents;
    button->addTarget([&](UIControl&) { controlEvents.push_back("down"); }, UIControlEventTouchDown);
    button->addTarget([&](UIControl&) { controlEvents.push_back("up"); }, UIControlEventTouchUpInside | UIControlEventTouchUpOutside);

    auto pan = std::make_shared<UIPanGestureRecognizer>();
    std::vector<UIGestureRecognizerState> states;
    CGPoint translation{};
    // Each call overwrites the translation, so the value checked at the end is the one seen with
    // the last state, ended.
    pan->addTarget([&](UIGestureRecognizer& g) {
        states.push_back(g.state());
        translation = static_cast<UIPanGestureRecognizer&>(g).translationInView(target);
    });
    root.addGestureRecognizer(pan);

    // The pan belongs to the root but the press begins on the button, so both must follow the same
    // touch. The release at 70,30 is still within the button.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(button, QPoint(50, 10));
    QTest::mouseMove(button, QPoint(70, 30));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(70, 30));
    using S = UIGestureRecognizerState;
    EXPECT_EQ(states, (std::vector<S>{S::began, S::changed, S::ended}));
    // The distance counts from the press at 10,10, not from 50,10 where the pan was recognised;
    // from there it would be 20 by 20 pixels, or 10,10 in the target.
    EXPECT_EQ(translation, (CGPoint{30, 10}));  // 60 by 20 pixels at scale 2
    EXPECT_EQ(controlEvents, (std::vector<std::string>{"down", "up"}));
    // The handler saw ended, and afterwards the recognizer is back at possible, ready for another
    // gesture.
    EXPECT_EQ(pan->state(), S::possible);
}

TEST_F(Touches, PinchScalesByTouchesAndByControlWheel) {
    UIView root({0, 0, 400, 400});
    root.show();
    auto pinch = std::make_shared<UIPinchGestureRecognizer>();
    std::vector<std::pair<UIGestureRecognizerState, double>> seen;
    pinch->addTarget([&](UIGestureRecognizer& g) { seen.emplace_back(g.state(), static_cast<UIPinchGestureRecognizer&>(g).scale()); });
    root.addGestureRecognizer(pinch);

    QTest::touchEvent(&root, touchScreen()).press(0, QPoint(100, 200)).press(1, QPoint(200, 200));
    // The fingers go from 100 apart to 200, then to 50. The scale is relative to the starting
    // distance, so it reads 2.0 and then 0.5, not 0.25 as it would against the previous step.
    QTest::touchEvent(&root, touchScreen()).move(0, QPoint(50, 200)).move(1, QPoint(250, 200));
    QTest::touchEvent(&root, touchScreen()).move(0, QPoint(125, 200)).move(1, QPoint(175, 200));
    QTest::touchEvent(&root, touchScreen()).release(0, QPoint(125, 200)).release(1, QPoint(175, 200));
    using S = UIGestureRecognizerState;
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(S::began, 2.0));
    EXPECT_EQ(seen[1], std::make_pair(S::changed, 0.5));
    EXPECT_EQ(seen[2].first, S::ended);

    seen.clear();
    QWheelEvent plain(QPointF(10, 10), root.mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Without the Control key the wheel is not a pinch, so no handler call may come of it.
    QApplication::sendEvent(&root, &plain);
    EXPECT_TRUE(seen.empty());
    for (int notch = 0; notch < 2; ++notch) {
        QWheelEvent zoom(QPointF(10, 10), root.mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 120), Qt::NoButton,
                         Qt::ControlModifier, Qt::NoScrollPhase, false, Qt::MouseEventNotSynthesized);
        zoom.setTimestamp(ulong(1000 + notch));
        QApplication::sendEvent(&root, &zoom);
        // A pause of 0.1 seconds between notches keeps them in one gesture: the second reports
        // changed, not another began.
        RunLoop::main().advance(0.1);
    }
    // A wheel has no release, so the pinch ends by itself once time passes without another notch.
    RunLoop::main().advance(1.0);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, S::began);
    // Each notch multiplies the scale by 1.1, so two give 1.21; the tolerance allows for rounding.
    EXPECT_NEAR(seen[1].second, 1.21, 1e-9);
    EXPECT_EQ(seen[2].first, S::ended);
    root.hide();
}

TEST_F(Touches, TapsDoubleTapsAndLongPressOnTheManualClock) {
    UIView root({0, 0, 200, 200});
    auto tap = std::make_shared<UITapGestureRecognizer>();
    auto doubleTap = std::make_shared<UITapGestureRecognizer>();
    doubleTap->numberOfTapsRequired = 2;
    auto press = std::make_shared<UILongPressGestureRecognizer>();
    int taps = 0, doubleTaps = 0;
    std::vector<UIGestureRecognizerState> pressStates;
    tap->addTarget([&](UIGestureRecognizer&) { ++taps; });
    doubleTap->addTarget([&](UIGestureRecognizer&) { ++doubleTaps; });
    press->addTarget([&](UIGestureRecognizer& g) { pressStates.push_back(g.state()); });
    // All three recognizers sit on the same view and see the same touches, so the counts below
    // also show that they do not shut each other out.
    for (const auto& recognizer : std::vector<std::shared_ptr<UIGestureRecognizer>>{tap, doubleTap, press})
        root.addGestureRecognizer(recognizer);

    QTest::mouseClick(&root, Qt::LeftButton, {}, QPoint(50, 50));
    RunLoop::main().advance(1.0);  // too late to be the first of a double tap
    QTest::mouseClick(&root, Qt::LeftButton, {}, QPoint(50, 50));
    RunLoop::main().advance(0.1);
    QTest::mouseClick(&root, Qt::LeftButton, {}, QPoint(52, 50));
    // Each click counts as a tap, including both halves of the double tap, so the single tap does
    // not wait to see whether a second follows. The last two clicks, 0.1 seconds and 2 points
    // apart, make the one double tap.
    EXPECT_EQ(taps, 3);
    EXPECT_EQ(doubleTaps, 1);
    EXPECT_TRUE(pressStates.empty());

    // A press held past the tap interval is no tap, nor the second of a double tap.
    QTest::mouseClick(&root, Qt::LeftButton, {}, QPoint(50, 50));
    // The click above is the fourth tap. The press that follows comes soon enough to be its second
    // half, but is held for 0.4 seconds and so counts for neither recognizer.
    RunLoop::main().advance(0.1);
    QTest::mousePress(&root, Qt::LeftButton, {}, QPoint(50, 50));
    RunLoop::main().advance(0.4);
    QTest::mouseRelease(&root, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(taps, 4);
    EXPECT_EQ(doubleTaps, 1);
    // Enough time passes for the earlier click to be forgotten before the long press is tried.
    RunLoop::main().advance(1.0);
    pressStates.clear();

    QTest::mousePress(&root, Qt::LeftButton, {}, QPoint(50, 50));
    RunLoop::main().advance(0.4);
    EXPECT_TRUE(pressStates.empty());
    // The press has now been held for 0.6 seconds in all; the long press begins somewhere after
    // 0.4, without needing a further event.
    RunLoop::main().advance(0.2);
    // Once the long press has begun, movement is reported as changed and no longer makes it fail.
    QTest::mouseMove(&root, QPoint(60, 50));
    QTest::mouseRelease(&root, Qt::LeftButton, {}, QPoint(60, 50));
    using S = UIGestureRecognizerState;
    EXPECT_EQ(pressStates, (std::vector<S>{S::began, S::changed, S::ended}));

    // A press that moves away first is no long press.
    pressStates.clear();
    QTest::mousePress(&root, Qt::LeftButton, {}, QPoint(50, 50));
    // Here the 40 points of movement come before the hold time is up, so the recognizer gives up
    // and the second that follows brings no began.
    QTest::mouseMove(&root, QPoint(90, 50));
    RunLoop::main().advance(1.0);
    QTest::mouseRelease(&root, Qt::LeftButton, {}, QPoint(90, 50));
    EXPECT_TRUE(pressStates.empty());
}

// A press held on a button or a slider is the control's, however long it lasts:
// the long press of a view it lies in keeps out of it. Beside them, or on a plain
// view, the long press is the outer view's.
TEST_F(Touches, ALongPressThatBeginsOnAButtonOrASliderIsTheControlsOwn) {
    struct Case {
        const char* name;
        // A factory, not a finished view, so that each case creates its view inside the loop and
        // hands it to a root of its own.
        std::function<UIView*()> make;
        bool keepsThePress;
    };
    const std::vector<Case> cases{
        {"button", [] { return new UIButton({0, 0, 100, 40}); }, true},
        {"slider", [] { return new UISlider({0, 0, 100, 40}); }, true},
        {"plain view", [] { return new UIView({0, 0, 100, 40}); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UIView root({0, 0, 200, 200});
        UIView* control = c.make();
        root.addSubview(control);
        auto press = std::make_shared<UILongPressGestureRecognizer>();
        int began = 0;
        // Adds 1 for began and 0 for other states, so the changed and ended calls of the same
        // press are not counted.
        press->addTarget([&](UIGestureRecognizer& g) { began += g.state() == UIGestureRecognizerState::began; });
        root.addGestureRecognizer(press);

        QTest::mousePress(control, Qt::LeftButton, {}, QPoint(50, 20));
        // Longer than the 0.6 seconds that suffice for a long press in the test above, so a count
        // of 0 means the control kept the press, not that it was too short.
        RunLoop::main().advance(0.7);
        QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(50, 20));
        EXPECT_EQ(began, c.keepsThePress ? 0 : 1);

        began = 0;
        // At y = 150 the press is well below the 40-point-high control. The same recognizer is
        // used again, so having been kept out of the first press must not disable it.
        QTest::mousePress(&root, Qt::LeftButton, {}, QPoint(50, 150));
        RunLoop::main().advance(0.7);
        QTest::mouseRelease(&root, Qt::LeftButton, {}, QPoint(50, 150));
        EXPECT_EQ(began, 1) << "beside the control";
        // The run loop is shared by the cases, so time passes here, while this case's views still
        // exist, to separate its presses from the next one's.
        RunLoop::main().advance(1.0);
    }
}

/*
 * Draws the panel into off-screen images and judges the result by reading single pixels and
 * counting the pixels of a colour inside a box. render() makes a fresh image and lets the panel's
 * drawing code fill it, and the small colour helpers turn its pixels into verdicts. Tests set
 * values on the fixture's panel state, render, and often change the state and render again, so
 * changes add up within a test and their order matters. Positions are in units of a 1024 by 400
 * canvas, where one unit is one pixel when drawn at that size.
 */
#include "extension/interface/KOVQZChorusViewBase.h"

#include "platform/ui/CGContext.h"
#include "tests/support/QtApplication.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <limits>
#include <numbers>

using platform::CGRect;
using platform::UIColor;

namespace {

using Rgb = std::array<double, 3>;  // 0 to 255

// Alpha is dropped here, so a translucent colour must have its alpha passed to over() separately.
Rgb rgb(const UIColor& c) { return {c.red() * 255, c.green() * 255, c.blue() * 255}; }

// Source over destination, per channel.
Rgb over(const UIColor& source, double alpha, const Rgb& below) {
    // A channel of 200 at alpha 0.1 over 100 gives 200 * 0.1 + 100 * 0.9 = 110. The result is not
    // rounded, so comparisons with drawn pixels need a tolerance.
    const Rgb s = rgb(source);
    return {s[0] * alpha + below[0] * (1 - alpha), s[1] * alpha + below[1] * (1 - alpha),
            s[2] * alpha + below[2] * (1 - alpha)};
}

// Takes a point, not a pixel index: 19.5 lies in column 19. The point must fall inside the image,
// since nothing is clamped here.
Rgb pixel(const QImage& image, double x, double y) {
    const QColor c = image.pixelColor(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
    return {static_cast<double>(c.red()), static_cast<double>(c.green()), static_cast<double>(c.blue())};
}

// The largest channel difference rather than a Euclidean length, so a tolerance of 3 means that no
// channel is off by more than 3.
double distance(const Rgb& a, const Rgb& b) {
    return std::max({std::fabs(a[0] - b[0]), std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2])});
}

::testing::AssertionResult near(const QImage& image, double x, double y, const Rgb& expected, double tolerance = 3) {
    // Returning an AssertionResult instead of a bool lets EXPECT_TRUE print the position and both
    // colours when the check fails.
    const Rgb got = pixel(image, x, y);
    if (distance(got, expected) <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at (" << x << ", " << y << ") got " << got[0] << "," << got[1] << ","
                                         << got[2] << " expected " << expected[0] << "," << expected[1] << ","
                                         << expected[2];
}

// Pixels within the box (canvas units at scale 1) close to a colour.
int countNear(const QImage& image, const CGRect& box, const Rgb& colour, double tolerance = 12) {
    // The box is half open: its far edges are not counted, so {49, 49, 154, 22} covers columns 49
    // to 202 and rows 49 to 70. Pixels that are not nearly opaque are skipped, since their colour
    // would say little about what is seen.
    int count = 0;
    for (int y = static_cast<int>(box.minY()); y < static_cast<int>(box.maxY()); ++y)
        for (int x = static_cast<int>(box.minX()); x < static_cast<int>(box.maxX()); ++x)
            if (qAlpha(image.pixel(x, y)) > 250 && distance(pixel(image, x, y), colour) <= tolerance) ++count;
    return count;
}

// drawMain is given no target, so the image context has to exist before the call. The state is
// passed by reference and drawn as it stands, without being reset between renders.
QImage render(KOVQZChorusViewBase& state, double width, double height) {
    platform::UIGraphicsImageContext image({width, height});
    state.drawMain({0, 0, width, height});
    return image.image();
}

// Members are initialised in the order they are declared, so the application must stay above the
// state, and the state above the colours read from it. googletest makes a new fixture for each
// test, so no test sees another's changes.
class PanelRendering : public ::testing::Test {
protected:
    // The application comes first: the panel loads its images as it is made.
    QApplication& application = test_support::qtApplication();
    KOVQZChorusViewBase state;
    // These three are copies of the starting colours. They do not follow later changes to the
    // state, which lets a test look for the old colour after setting a new one.
    const Rgb main = rgb(state.colorMain);
    const Rgb contrast = rgb(state.colorContrast);
    const Rgb emphasis = rgb(state.colorEmphasize);
};

// The point at a screen angle (degrees from +x towards +y) about a centre.
std::pair<double, double> polar(double cx, double cy, double radius, double degrees) {
    // Image y grows downwards, so rising angles turn clockwise on screen: 0 is right, 90 is down,
    // 135 is lower left.
    const double a = degrees * std::numbers::pi / 180;
    return {cx + radius * std::cos(a), cy + radius * std::sin(a)};
}

} // namespace

TEST_F(PanelRendering, PlateSitsInTheFittedCanvasAtEverySize) {
    const QImage design = render(state, 1024, 400);
    EXPECT_TRUE(near(design, 30, 200, main));
    EXPECT_TRUE(near(design, 19.5, 200, rgb(UIColor::grayColor())));  // stroke on the plate's edge
    EXPECT_EQ(qAlpha(design.pixel(5, 5)), 0);

    // At 1024 by 600 the width limits the scale to 1, which leaves 200 rows over, 100 above and
    // 100 below. Rows 0 to 99 and 500 to 599 must stay transparent, and the plate point at y 200
    // moves to 300.
    const QImage tall = render(state, 1024, 600);
    for (int y : {0, 50, 99, 500, 599})
        for (int x = 0; x < 1024; x += 3) ASSERT_EQ(qAlpha(tall.pixel(x, y)), 0) << x << "," << y;
    EXPECT_TRUE(near(tall, 30, 300, main));

    // At half size a design point such as (300, 340) is read at (150, 170).
    const QImage half = render(state, 512, 200);
    // Flat areas: plate, display field, button body, track, alternate knob plate.
    for (auto [x, y] : {std::pair{30.0, 200.0}, {300.0, 340.0}, {340.0, 50.0}, {700.0, 150.0}, {60.0, 280.0},
                        {990.0, 300.0}, {150.0, 100.0}})
        EXPECT_TRUE(near(half, x / 2, y / 2, pixel(design, x, y), 6)) << x << "," << y;
}

TEST_F(PanelRendering, ContrastGreysChangePlateAndTextsButNotTheTitle) {
    const CGRect series{49, 49, 154, 22}, title{203, 49, 119, 22};
    const QImage before = render(state, 1024, 400);
    state.colorMain = UIColor::withWhite(0.3);
    state.colorContrast = UIColor::withWhite(0.9);
    const QImage after = render(state, 1024, 400);

    EXPECT_TRUE(near(after, 30, 200, rgb(state.colorMain)));
    // The fixture's contrast is still the old grey here, so the old ink has to vanish from the
    // later picture and the new grey has to take its place.
    EXPECT_GT(countNear(before, series, contrast), 40);
    EXPECT_EQ(countNear(after, series, contrast), 0);
    EXPECT_GT(countNear(after, series, rgb(state.colorContrast)), 40);
    const int titleInk = countNear(before, title, emphasis);
    EXPECT_GT(titleInk, 40);
    // Blended edge pixels of the title also depend on the plate behind them, so the count may
    // shift by a tenth. The division is on integers: 57 pixels allow a shift of 5.
    EXPECT_NEAR(countNear(after, title, emphasis), titleInk, titleInk / 10);
}

TEST_F(PanelRendering, OnlyTheBypassLabelShowsTheBypassedState) {
    // Label areas inside the bodies, clear of the frames.
    const CGRect bypassLabel{306, 48, 74, 22}, presetsLabel{903, 48, 74, 22};
    const QImage normal = render(state, 1024, 400);
    state.isBypassActive = true;
    const QImage bypassed = render(state, 1024, 400);
    EXPECT_EQ(countNear(normal, bypassLabel, emphasis), 0);
    EXPECT_GT(countNear(bypassed, bypassLabel, emphasis), 20);
    // The box holds 74 * 22 = 1628 pixels, so this asks for a body largely in the plate's colour
    // with the label's ink on it.
    EXPECT_GT(countNear(bypassed, bypassLabel, main), 500);
    EXPECT_EQ(countNear(bypassed, presetsLabel, emphasis), 0);

    // Outside the Bypass button the picture is the same.
    int differing = 0;
    // Columns 300 to 386 and rows 42 to 76 are left out as the button's area. Elsewhere the pixels
    // must match exactly, without a tolerance.
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 1024; ++x)
            if ((x < 300 || x > 386 || y < 42 || y > 76) && normal.pixel(x, y) != bypassed.pixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0);
}

TEST_F(PanelRendering, EachPageShowsItsButtonTitleAndKnobs) {
    const CGRect mainLabel{596, 317, 74, 22}, lfoLabel{682, 317, 74, 22};
    const CGRect mainTitle{713, 222, 64, 27}, lfoTitle{73, 222, 64, 27};
    // The alternate knob plate is the emphasis colour at a tenth of its strength over the main
    // plate.
    const Rgb alternate = over(state.colorEmphasize, 0.1, main);

    const QImage mainPage = render(state, 1024, 400);
    state.isMainVisible = false;
    const QImage lfoPage = render(state, 1024, 400);

    EXPECT_GT(countNear(mainPage, mainLabel, emphasis), 20);
    EXPECT_EQ(countNear(mainPage, lfoLabel, emphasis), 0);
    EXPECT_GT(countNear(lfoPage, lfoLabel, emphasis), 20);
    EXPECT_EQ(countNear(lfoPage, mainLabel, emphasis), 0);

    EXPECT_GT(countNear(mainPage, mainTitle, contrast), 40);
    EXPECT_EQ(countNear(lfoPage, mainTitle, contrast), 0);
    EXPECT_GT(countNear(lfoPage, lfoTitle, contrast), 40);

    // Plates at the knob positions: depth alternates on MAIN only; the next
    // position is plain on MAIN (delay) and alternate on LFO (frequency).
    EXPECT_TRUE(near(mainPage, 55, 190, alternate));
    EXPECT_TRUE(near(lfoPage, 55, 190, main));
    EXPECT_TRUE(near(mainPage, 182, 190, main));
    EXPECT_TRUE(near(lfoPage, 182, 190, alternate));
    // The knob bodies' black rings, at every small-knob position of the page.
    for (double anchor : {122.0, 249.0, 376.0, 503.0, 630.0}) {
        // The knob's box starts 73 left of its anchor and at y 183. For anchor 122 the ring is
        // read at x 49 + 45.5 = 94.5 and y 227.25.
        const double ringX = anchor - 73 + 44.75 + 0.75, ringY = 183 + 44.25;
        EXPECT_LT(pixel(mainPage, ringX, ringY)[0], 40) << anchor;
        // A red value never exceeds 255, so the limit of 256 lets the first position pass on the
        // LFO page, where no knob stands. The check after the loop covers that spot.
        EXPECT_LT(pixel(lfoPage, ringX, ringY)[0], anchor == 122.0 ? 256 : 40) << anchor;
    }
    EXPECT_TRUE(near(lfoPage, 122 - 73 + 45.5, 227.5, main));  // no depth knob on the LFO page
}

TEST_F(PanelRendering, ValueArcAndPointerAgreeOnTheKnobsAngle) {
    const double arcX = 122 - 73 + 73.5, arcY = 183 + 44.5;             // depth knob
    // The window is 48 wide and high, so adding 24 gives its centre, (122.75, 226.25). It differs
    // slightly from the arc's centre, (122.5, 227.5), which is why the two are kept apart.
    const double windowX = 122 - 73 + 49.75 + 24, windowY = 183 + 19.25 + 24;
    for (double value : {0.0, 0.5, 1.0}) {
        SCOPED_TRACE(value);
        state.valueDepth = value;
        const QImage image = render(state, 1024, 400);
        // Value 0 ends at 135, 0.5 at 270 (straight up) and 1 at 405, which is the same direction
        // as 45.
        const double end = 135 + 270 * value;  // screen degrees, from 7:30 clockwise
        // The sweep runs past 360 instead of wrapping, so angles can be compared directly with an
        // end of up to 405.
        for (double angle = 100; angle <= 440; angle += 5) {
            const auto [x, y] = polar(arcX, arcY, 34, angle);
            // Angles close to either end of the arc are not judged, as edges blend there. For 0.5,
            // 140 to 265 must be filled, and 100 to 125 and 280 to 440 must not. For 0 no angle
            // meets this condition, so the arc must be empty.
            if (angle >= 140 && angle <= end - 5) {
                EXPECT_TRUE(near(image, x, y, emphasis, 20)) << angle;
            } else if (angle >= end + 8 || angle <= 128) {
                EXPECT_GT(distance(pixel(image, x, y), emphasis), 40) << angle;
            }
        }
        // The pointer: the brightest direction inside the window.
        double brightest = -1, pointerAngle = 0;
        for (double angle = 0; angle < 360; angle += 1) {
            const auto [x, y] = polar(windowX, windowY, 14, angle);
            const Rgb p = pixel(image, x, y);
            // Only a strictly brighter sample replaces the best, so among equals the first angle
            // wins.
            if (p[0] + p[1] + p[2] > brightest) brightest = p[0] + p[1] + p[2], pointerAngle = angle;
        }
        EXPECT_GT(brightest, 3 * 200);
        // remainder() folds whole turns away: for value 1 a pointer found at 45 against an end of
        // 405 differs by -360, which becomes 0.
        EXPECT_LE(std::fabs(std::remainder(pointerAngle - end, 360.0)), 6);
    }
}

TEST_F(PanelRendering, TheKnobWindowsShadowFallsBelowAndRight) {
    const QImage image = render(state, 1024, 400);
    // The window spans x 98.75 to 146.75 and y 202.25 to 250.25. The samples lie 1.3 outside the
    // middle of each side, and the shadowed sides must be more than 20 darker in red than their
    // opposites.
    const double left = 122 - 73 + 49.75, top = 183 + 19.25, size = 48;
    const Rgb above = pixel(image, left + size / 2, top - 1.3), below = pixel(image, left + size / 2, top + size + 1.3);
    const Rgb leftSide = pixel(image, left - 1.3, top + size / 2), rightSide = pixel(image, left + size + 1.3, top + size / 2);
    EXPECT_LT(below[0] + 20, above[0]);
    EXPECT_LT(rightSide[0] + 20, leftSide[0]);
}

TEST_F(PanelRendering, RangeBarIsTheBlendOfItsFillInsideTheGroupOverTheTrack) {
    // Built from the bottom up: the grey over the plate first, then the overlay over that.
    // Swapping the two would give another colour.
    const Rgb track = over(state.colorOverlay, state.colorOverlay.alpha(),
                           over(state.colorGrey, state.colorGrey.alpha(), main));
    const double x = 513.5, y = 100;  // centre column of the bar, clear of its label and stroke
    const QImage idle = render(state, 1024, 400);
    // When idle, the fill's 0.7 is multiplied by the group's 0.7, giving 0.49. When active, only
    // the fill's own 0.7 remains.
    EXPECT_TRUE(near(idle, x, y, over(state.colorEmphasize, 0.7 * 0.7, track)));
    state.isRangeActive = true;
    const QImage active = render(state, 1024, 400);
    EXPECT_TRUE(near(active, x, y, over(state.colorEmphasize, 0.7, track)));
    // Crossed splits draw no bar.
    state.valueSplitLP = 0.8;
    // With 0.8 and 0.2 the splits lie near x 789 and 238, so the sampled column is still between
    // them and a bar drawn backwards would show up.
    state.valueSplitHP = 0.2;
    EXPECT_TRUE(near(render(state, 1024, 400), x, y, track));
}

TEST_F(PanelRendering, HandleArrowsStandSixPointsEitherSideOfTheirSplits) {
    state.valueSplitLP = 0.25;
    state.valueSplitHP = 0.75;
    const QImage image = render(state, 1024, 400);
    // The split range starts at x 54 and is 919 wide, so the splits stand at 283.75 and 743.25.
    // The emphasis arrows are on the sides that face each other, the contrast arrows on the outer
    // sides.
    const double low = 54 + 919 * 0.25, high = 54 + 919 * 0.75;
    EXPECT_TRUE(near(image, low + 6, 126.5, emphasis));
    EXPECT_TRUE(near(image, low - 6, 126.5, contrast));
    EXPECT_TRUE(near(image, high - 6, 126.5, emphasis));
    EXPECT_TRUE(near(image, high + 6, 126.5, contrast));
}

TEST_F(PanelRendering, HighlightedElementsGrowAboutTheirAnchors) {
    const Rgb alternate = over(state.colorEmphasize, 0.1, main);
    // The left edge of the Presets frame: the darkest column of its row.
    const auto frameColumn = [](const QImage& image) {
        // Compares the green channel only and returns the first darkest column between 885 and
        // 904.
        int column = 0;
        double darkest = 1e9;
        for (int x = 885; x < 905; ++x) {
            const Rgb p = pixel(image, x + 0.5, 59.5);
            if (p[1] < darkest) darkest = p[1], column = x;
        }
        return column;
    };
    const QImage normal = render(state, 1024, 400);
    // The column is a whole number, so 900 and 901 pass here, and 892 and 893 in the touched
    // picture.
    EXPECT_NEAR(frameColumn(normal), 900.5, 1);  // the frame line at 901
    // This point is just left of the depth knob's plate at rest. It takes the alternate colour
    // only once the touched knob has grown over it.
    EXPECT_TRUE(near(normal, 40, 229, main));

    state.isButtonPresetsActive = true;
    state.isKnobDepthActive = true;
    const QImage touched = render(state, 1024, 400);
    EXPECT_NEAR(frameColumn(touched), 892.5, 1);  // 892 + 1.2 of body inset
    EXPECT_TRUE(near(touched, 40, 229, alternate));  // the plate reaches x 35.9 now
}

TEST_F(PanelRendering, ValuesFromOutsideDrawWithoutFault) {
    // Knob values outside 0 to 1 draw at the nearer end, values that are no number at 0:
    // the picture is the one of the held value, knob strip frame, arc and readout alike.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        double value, drawnAs;
    } cases[] = {{nan, 0}, {inf, 0}, {-inf, 0}, {1e30, 1}, {-1e30, 0}, {1.5, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Only the dry/wet and depth values are replaced for the second picture. The splits and
        // the controller number stay as they are in both, so for them the test asks only that
        // drawing copes.
        state.valueDryWet = state.valueDepth = state.valueSplitLP = state.valueSplitHP = c.value;
        // The lowest 64-bit value has no positive counterpart, which makes it the hardest number
        // to write out.
        state.controllerDepth = std::numeric_limits<std::int64_t>::min();
        const QImage outside = render(state, 1024, 400);
        state.valueDryWet = state.valueDepth = c.drawnAs;
        const QImage held = render(state, 1024, 400);
        int differing = 0;
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 1024; ++x)
                if (outside.pixel(x, y) != held.pixel(x, y)) ++differing;
        EXPECT_EQ(differing, 0);
    }
}


TEST_F(PanelRendering, ControllerNumbersAndReadoutsAreWrittenInTheirBoxes) {
    // The emphasis ink of the small knob's number box (9, 48, 28, 27.5): its extent in x.
    const auto numberInk = [&](std::int64_t controller) {
        // The symbol is drawn alone at 116 by 104, so the box's own coordinates are also pixel
        // positions.
        platform::UIGraphicsImageContext image({116, 104});
        state.drawSymbolKnobSmall({0, 0, 116, 104}, ResizingBehavior::stretch, "name", controller, 0.5);
        const QImage picture = image.image();
        // If no ink is found these starting values remain, first stays above last, and the
        // ASSERT_LE below stops the test.
        int first = 1000, last = -1;
        // The scan keeps about two pixels inside the box, so that its border is not taken for ink.
        for (int y = 50; y < 74; ++y)
            for (int x = 11; x < 35; ++x)
                if (distance(pixel(picture, x, y), emphasis) < 60) first = std::min(first, x), last = std::max(last, x);
        return std::pair{first, last};
    };
    const auto zero = numberInk(0), minusOne = numberInk(-1), most = numberInk(127);
    for (auto [first, last] : {zero, minusOne, most}) {
        ASSERT_LE(first, last);
        // The last column is an index, and its right edge lies one further. Ink in columns 20 to
        // 25 spans 20 to 26, with its centre at 23, which is also the box's: 9 + 28 / 2.
        EXPECT_NEAR((first + last + 1) / 2.0, 23, 1.5);  // centred in the box
    }
    // The widths must rise from 0 over -1 to 127, so the three are not drawn alike.
    EXPECT_LT(zero.second - zero.first, minusOne.second - minusOne.first);
    EXPECT_LT(minusOne.second - minusOne.first, most.second - most.first);
}

namespace {

// The largest difference of any channel of any pixel (premultiplied, 0 to 255),
// and where it is.
struct Difference {
    int largest = 0;
    // Stays at -1 when no pixel differs.
    int x = -1, y = -1;
};

Difference compare(const QImage& a, const QImage& b) {
    Difference difference;
    // 256 is more than two channels can differ by, so images of unequal size fail under whatever
    // limit a caller sets, and the pixel loop never reads outside the smaller one.
    if (a.size() != b.size()) return {256, -1, -1};
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int d = std::max({std::abs(qAlpha(p) - qAlpha(q)), std::abs(qRed(p) - qRed(q)),
                                    std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            // Only a larger difference replaces the kept one, so the position is the first in row
            // order that reaches the maximum.
            if (d > difference.largest) difference = {d, x, y};
        }
    return difference;
}

} // namespace

// Each pass shows the kept fixed parts with the moving parts over them, those whose
// values changed drawn anew: the picture is that of a pass drawing every part,
// after every kind of change, those that make the fixed parts be drawn anew among them.
TEST_F(PanelRendering, KeptFixedPartsGiveThePictureOfAWholePass) {
    // One change to the panel and the size to draw it at afterwards. A step with an empty change
    // tests the size alone.
    struct Step {
        const char* change;
        std::function<void(KOVQZChorusViewBase&)> apply;
        double width, height;
    };
    // The steps act on one state and build on each other, so moving or removing one changes what
    // the later ones test. The touched handle step, for instance, first releases the knob touched
    // earlier.
    const Step steps[] = {
        {"first pass", [](auto&) {}, 1024, 400},
        {"knob values", [](auto& s) { s.valueDepth = 0.25, s.valueDryWet = 0.5, s.valuePanning = 0.0; }, 1024, 400},
        {"split values", [](auto& s) { s.valueSplitLP = 0.3, s.valueSplitHP = 0.6; }, 1024, 400},
        {"display text", [](auto& s) { s.textDisplay = "Chorus Depth\nfloat: 0.25 | midi: 31"; }, 1024, 400},
        {"larger view", [](auto&) {}, 2048, 800},
        {"values at the larger size", [](auto& s) { s.valueDelay = 0.75, s.valueSplitHP = 0.9; }, 2048, 800},
        {"other proportions", [](auto&) {}, 700, 500},
        {"contrast colours",
         [](auto& s) { s.colorMain = UIColor(0.3, 0.3, 0.3), s.colorContrast = UIColor(0.7, 0.7, 0.7); }, 700, 500},
        {"LFO page", [](auto& s) { s.isMainVisible = false; }, 1024, 400},
        {"LFO values", [](auto& s) { s.valueShape = 0.4, s.valueStereo = 0.9; }, 1024, 400},
        {"MAIN page", [](auto& s) { s.isMainVisible = true; }, 1024, 400},
        {"bypass", [](auto& s) { s.isBypassActive = true; }, 1024, 400},
        {"touched knob", [](auto& s) { s.isKnobFeedbackActive = true; }, 1024, 400},
        {"touched knob turned", [](auto& s) { s.valueFeedback = 0.1; }, 1024, 400},
        {"neighbour of the touched knob turned", [](auto& s) { s.valueDelay = 0.3, s.valueCross = 0.6; }, 1024, 400},
        {"split beyond its range", [](auto& s) { s.valueSplitHP = 1.2; }, 1024, 400},
        {"split back in range", [](auto& s) { s.valueSplitHP = 0.8; }, 1024, 400},
        {"touched handle moved",
         [](auto& s) { s.isKnobFeedbackActive = false, s.isHandleLeftActive = true, s.valueSplitLP = 0.1; }, 1024, 400},
        {"controller box touched", [](auto& s) { s.isHandleLeftActive = false, s.isControllerCrossActive = true; },
         1024, 400},
        {"controller numbers", [](auto& s) { s.controllerCross = 74, s.controllerLP = 7; }, 1024, 400},
        {"emphasis colour", [](auto& s) { s.colorEmphasize = UIColor(0.2, 0.4, 0.9); }, 1024, 400},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        step.apply(state);
        // The kept pass runs before the whole one, so it is the first to meet the step's change
        // and must notice by itself what to draw anew.
        state.keepsFixedParts = true;
        const QImage kept = render(state, step.width, step.height);
        state.keepsFixedParts = false;
        const QImage whole = render(state, step.width, step.height);
        const Difference difference = compare(kept, whole);
        // A difference of up to 2 in 255 is allowed, since laying parts over one another can round
        // differently from drawing them in one go.
        EXPECT_LE(difference.largest, 2) << "at " << difference.x << ", " << difference.y;
    }
}

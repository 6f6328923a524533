/*
 * Draws into memory images and compares single pixels, rows of ink or measured sizes with values
 * worked out beforehand. A drawing test opens an image context, which becomes the current one,
 * draws through it or through calls that look up the current context, then takes the QImage and
 * probes it at points chosen to tell the right result from a near miss. Others cover text
 * measuring, fonts, named images and kept layers. Blurred shadows and loaded images outlive the
 * call that made them, so a test that counts blurs has to start from a known state.
 */
#include "platform/foundation/Console.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/CGContextShadow.h"
#include "platform/ui/CGLayer.h"
#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UIBezierPath.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"
#include "tests/support/QtApplication.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>
#include <vector>

using namespace platform;

namespace {

class Drawing : public ::testing::Test {
protected:
    void SetUp() override { test_support::qtApplication(); }
};

// Pixels as 0..255 components, unpremultiplied.
QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// The tolerance allows for rounding in blending: with 3, a red of 252 passes for 255 and 251 does
// not. The alpha test keeps an untouched, transparent pixel from passing as black.
bool isColour(const QColor& c, int r, int g, int b, int tolerance = 3) {
    return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance && std::abs(c.blue() - b) <= tolerance
        && c.alpha() > 250;
}

// The rows holding any pixel darker than mid grey.
std::pair<int, int> inkRows(const QImage& image) {
    // Both stay -1 when there is no ink. One dark pixel settles a row, hence the break. The rows
    // are inclusive: ink on 10 to 38 means a height of 29.
    int first = -1, last = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128 && qAlpha(image.pixel(x, y)) > 128) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    return {first, last};
}

// A new image context is transparent; the white ground makes it opaque, as isColour requires. The
// fill colour is left white, so callers set their own afterwards.
void fillWhite(CGContext& context, double width, double height) {
    context.setFillColor(UIColor::whiteColor());
    context.fillRect({0, 0, width, height});
}

} // namespace

TEST_F(Drawing, TranslateAndRotateTurnClockwiseOnScreen) {
    UIGraphicsImageContext image({60, 60});
    auto& context = image.context();
    fillWhite(context, 60, 60);
    // The call made last acts first on a point: (10, 0) turns to (0, 10) and is then moved to (20,
    // 30), as the matrix check at the end confirms. In the other order the strip would land
    // elsewhere.
    context.translateBy(20, 20);
    context.rotateBy(M_PI / 2);
    context.setFillColor(UIColor::redColor());
    context.fillRect({0, 0, 20, 4});  // lands on x 16..20, y 20..40
    const QImage result = image.image();
    EXPECT_TRUE(isColour(at(result, 18, 30), 255, 0, 0));
    EXPECT_TRUE(isColour(at(result, 30, 18), 255, 255, 255));
    EXPECT_TRUE(isColour(at(result, 22, 30), 255, 255, 255));
    const CGAffineTransform ctm = context.ctm();
    EXPECT_NEAR(ctm.apply(CGPoint{10, 0}).x, 20.0, 1e-9);
    EXPECT_NEAR(ctm.apply(CGPoint{10, 0}).y, 30.0, 1e-9);
}

TEST_F(Drawing, ArcRunsInTheDirectionAsked) {
    struct Case {
        bool clockwise;
        CGPoint drawn;
        CGPoint empty;
    };
    // Centre (50, 50), radius 40, from angle 0 to a quarter turn.
    const double d = 40.0 / std::sqrt(2.0);
    const Case cases[] = {
        {true, {50 + d, 50 + d}, {50 + d, 50 - d}},   // the short way, down through 4:30
        {false, {50 + d, 50 - d}, {50 + d, 50 + d}},  // the long way, up through 1:30
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clockwise);
        UIGraphicsImageContext image({100, 100});
        fillWhite(image.context(), 100, 100);
        auto arc = UIBezierPath::bezierPathWithArcCenter({50, 50}, 40, 0, M_PI / 2, c.clockwise);
        arc.setLineWidth(4);
        // No context is named here: setStroke() and stroke() work on the current one, which is the
        // image context made above.
        UIColor::blackColor().setStroke();
        arc.stroke();
        const QImage result = image.image();
        EXPECT_TRUE(isColour(at(result, int(c.drawn.x), int(c.drawn.y)), 0, 0, 0, 60));
        EXPECT_TRUE(isColour(at(result, int(c.empty.x), int(c.empty.y)), 255, 255, 255));
    }
}

TEST_F(Drawing, EqualStartAndEndGiveNoArcAndAFullTurnGivesACircle) {
    UIGraphicsImageContext image({40, 40});
    auto none = UIBezierPath::bezierPathWithArcCenter({20, 20}, 10, M_PI / 4, M_PI / 4, true);
    none.setLineWidth(4);
    none.stroke();
    const QImage result = image.image();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(qAlpha(result.pixel(x, y)), 0) << x << "," << y;
    auto full = UIBezierPath::bezierPathWithArcCenter({0, 0}, 10, 0, 2 * M_PI, true);
    EXPECT_NEAR(full.bounds().width(), 20.0, 1e-6);
}

TEST_F(Drawing, ClipsToRectanglesAndPathsAndRestoreLiftsThem) {
    UIGraphicsImageContext image({40, 40});
    auto& context = image.context();
    fillWhite(context, 40, 40);
    context.saveGState();
    context.clipToRect({0, 0, 20, 40});
    // This clip narrows the rectangle's instead of replacing it: (30, 20) is inside the oval yet
    // stays white.
    UIBezierPath::bezierPathWithOvalInRect({0, 0, 40, 40}).addClip();
    context.setFillColor(UIColor::blueColor());
    context.fillRect({0, 0, 40, 40});
    context.restoreGState();
    context.setFillColor(UIColor::redColor());
    context.fillRect({36, 36, 4, 4});
    const QImage result = image.image();
    EXPECT_TRUE(isColour(at(result, 10, 20), 0, 0, 255));       // inside both
    EXPECT_TRUE(isColour(at(result, 30, 20), 255, 255, 255));   // outside the rectangle
    EXPECT_TRUE(isColour(at(result, 1, 1), 255, 255, 255));     // outside the oval
    EXPECT_TRUE(isColour(at(result, 38, 38), 255, 0, 0));       // after restore
}

TEST_F(Drawing, TransparencyLayerBlendsAsOneImage) {
    UIGraphicsImageContext image({40, 20});
    auto& context = image.context();
    fillWhite(context, 40, 20);
    context.setAlpha(0.5);
    // Begun after the alpha is set, the layer collects both shapes at full strength and is blended
    // once at the end. Blended singly, the overlap from x 15 to 25 would hold red under blue,
    // about (128, 64, 191), instead of (128, 128, 255).
    context.beginTransparencyLayer();
    context.setFillColor(UIColor::redColor());
    context.fillRect({0, 0, 25, 20});
    context.setFillColor(UIColor::blueColor());
    context.fillRect({15, 0, 25, 20});
    context.endTransparencyLayer();
    // Each pixel of the layer at half strength over white; the overlap shows
    // blue only, as the layer is opaque blue there.
    auto half = [](int source) { return static_cast<int>(std::lround(0.5 * source + 0.5 * 255)); };
    const QImage result = image.image();
    EXPECT_TRUE(isColour(at(result, 5, 10), half(255), half(0), half(0)));
    EXPECT_TRUE(isColour(at(result, 20, 10), half(0), half(0), half(255)));
    EXPECT_TRUE(isColour(at(result, 35, 10), half(0), half(0), half(255)));
    EXPECT_DOUBLE_EQ(context.alpha(), 0.5);
}

TEST_F(Drawing, ShadowOffsetIsInDevicePixelsWhateverTheTransform) {
    UIGraphicsImageContext image({100, 100});
    auto& context = image.context();
    fillWhite(context, 100, 100);
    context.scaleBy(2, 2);
    // If the offset followed the scale it would be 12 pixels and the shadow would cover 32 to 52.
    // The probe at (47, 47) tells the two apart.
    context.setShadow({6, 6}, 0, UIColor::blackColor());
    context.setFillColor(UIColor::redColor());
    context.fillRect({10, 10, 10, 10});  // device 20..40; its shadow 26..46
    const QImage result = image.image();
    EXPECT_TRUE(isColour(at(result, 30, 30), 255, 0, 0));
    EXPECT_TRUE(isColour(at(result, 43, 43), 0, 0, 0));
    EXPECT_TRUE(isColour(at(result, 43, 24), 255, 255, 255));
    EXPECT_TRUE(isColour(at(result, 47, 47), 255, 255, 255));
}

TEST_F(Drawing, BlurredShadowSpreadsAndFades) {
    UIGraphicsImageContext image({80, 80});
    auto& context = image.context();
    fillWhite(context, 80, 80);
    context.setShadow({10, 0}, 8, UIColor::blackColor());
    context.setFillColor(UIColor::redColor());
    // The shadow spans x 30 to 60. The probes lie at 52, just past the shape's end at 50 and 8
    // pixels inside the shadow, at 60 on its edge, and at 72, 12 pixels beyond.
    context.fillRect({20, 20, 30, 30});
    const QImage result = image.image();
    // Well inside the shadow it is dark; at its edge half; beyond the blur white.
    EXPECT_LT(qGray(result.pixel(52, 35)), 40);
    const int edge = qGray(result.pixel(60, 35));
    EXPECT_GT(edge, 80);
    EXPECT_LT(edge, 180);
    EXPECT_GT(qGray(result.pixel(72, 35)), 240);
}

// A shadow whose image could not be held (a blur reaching millions of pixels, or
// no memory left for it) is left out; the shape itself is drawn as ever. A blur
// that is no finite number casts a sharp shadow.
TEST_F(Drawing, AShadowTooLargeToMakeIsLeftOut) {
    const struct {
        const char* what;
        double blur;
        bool shadow;
    } cases[] = {{"a blur of a billion points", 1e9, false},
                 {"a blur of a hundred million points", 1e8, false},
                 {"an infinite blur", INFINITY, true},
                 {"a blur that is no number", NAN, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UIGraphicsImageContext image({40, 40});
        auto& context = image.context();
        fillWhite(context, 40, 40);
        context.setShadow({10, 10}, c.blur, UIColor::blackColor());
        context.setFillColor(UIColor::redColor());
        // The shape covers 5 to 15 and its sharp shadow 15 to 25, so (10, 10) must be red in each
        // case while (20, 20) is black or untouched white.
        EXPECT_NO_THROW(context.fillRect({5, 5, 10, 10}));
        const QImage result = image.image();
        EXPECT_TRUE(isColour(at(result, 10, 10), 255, 0, 0));
        EXPECT_TRUE(isColour(at(result, 20, 20), c.shadow ? 0 : 255, c.shadow ? 0 : 255, c.shadow ? 0 : 255));
    }
}

// A layer ended casting only its shadow lays down the shadow where it falls and
// nothing of its own pixels.
TEST_F(Drawing, ALayerCanCastItsShadowAlone) {
    UIGraphicsImageContext image({60, 60});
    auto& context = image.context();
    fillWhite(context, 60, 60);
    context.setShadow({10, 10}, 0, UIColor::blackColor());
    context.beginTransparencyLayer();
    context.setFillColor(UIColor::redColor());
    // The square covers 10 to 30 and the shadow 20 to 40. At (25, 25), where both lie, red would
    // win if the layer's own pixels were drawn, so black there proves they were left out.
    context.fillRect({10, 10, 20, 20});
    context.endTransparencyLayerCastingShadowOnly();
    const QImage result = image.image();
    EXPECT_TRUE(isColour(at(result, 15, 15), 255, 255, 255));  // the caster itself: not drawn
    EXPECT_TRUE(isColour(at(result, 25, 25), 0, 0, 0));        // under the caster, the shadow shows
    EXPECT_TRUE(isColour(at(result, 35, 35), 0, 0, 0));
    EXPECT_TRUE(isColour(at(result, 45, 45), 255, 255, 255));
}

// A shape whose shadow was blurred before gets the kept one wherever it lies, the
// same picture as a blur anew; another shape, or the same at another scale, is blurred.
TEST_F(Drawing, AShadowIsBlurredOnceForTheSameShapeAndScale) {
    struct Shape {
        const char* what;
        double x, y, size, scale;
        bool blursAnew;
    };
    // The last row comes after two other shapes were blurred, so more than the latest shadow has
    // to be kept. Each row draws into a new image context, which means the store is not tied to
    // one context.
    const Shape shapes[] = {
        {"first", 10, 10, 20, 1, true},
        {"same shape moved", 140, 60, 20, 1, false},
        {"larger", 10, 100, 24, 1, true},
        {"same shape at twice the scale", 50, 50, 20, 2, true},
        {"first again", 100, 130, 20, 1, false},
    };
    CGContextShadow::forThisThread().forgetKept();  // whatever earlier tests drew
    QImage first;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        const std::size_t blursBefore = CGContextShadow::forThisThread().blurs();
        UIGraphicsImageContext image({240, 240});
        auto& context = image.context();
        context.scaleBy(shape.scale, shape.scale);
        context.setShadow({5, 5}, 7, UIColor::blackColor());
        context.setFillColor(UIColor::redColor());
        context.fillRect({shape.x, shape.y, shape.size, shape.size});
        EXPECT_EQ(CGContextShadow::forThisThread().blurs() - blursBefore, shape.blursAnew ? 1u : 0u);
        // Just the three rows of size 20 at scale 1 can look alike. Their cut-outs begin 12 pixels
        // before the shape, for the first at (-2, -2); QImage::copy fills what lies outside the
        // image with transparent pixels, the same as an empty canvas.
        if (shape.size != 20 || shape.scale != 1) continue;
        // Shape and shadow, cut out about the shape, are the same picture as the first's.
        const QImage around = image.image().copy(int(shape.x) - 12, int(shape.y) - 12, 60, 60);
        if (first.isNull()) first = around;
        EXPECT_EQ(around, first);
    }
}

// Across the edge of a wide opaque square, the shadow's alpha is the edge convolved
// with three boxes of 2·radius + 1 pixels (radius 4 for a deviation of 4), worked
// out here in double precision; the image starts 3·sigma + 1 pixels before the square.
TEST_F(Drawing, ShadowAcrossAnEdgeIsTheEdgeThroughThreeBoxes) {
    QImage picture(100, 60, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    const QRect square(30, 10, 40, 40);
    {
        QPainter painter(&picture);
        painter.fillRect(square, Qt::red);
    }
    const auto shadow = CGContextShadow().cast(picture, UIColor::blackColor(), 4.0);
    // 3 times 4 plus 1. The origin is (30 - 13, 10 - 13) = (17, -3), so the shadow may begin
    // outside the picture, and its image is 66 by 66.
    const int margin = 13;
    ASSERT_EQ(shadow.origin, square.topLeft() - QPoint(margin, margin));
    ASSERT_EQ(shadow.image.size(), square.size() + QSize(2 * margin, 2 * margin));

    const int radius = 4, length = shadow.image.width();
    std::vector<double> profile(std::size_t(length), 0.0);
    for (int x = margin; x < margin + square.width(); ++x) profile[std::size_t(x)] = 255.0;
    // Each pass averages 9 neighbours, counting those beyond the row as 0. After the first, the
    // pixel just inside the edge holds 5/9 of 255, about 142, and the one just outside 4/9, about
    // 113. Three passes reach 12 pixels, less than the margin of 13, so nothing is lost at the
    // ends.
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<double> next(profile.size(), 0.0);
        for (int x = 0; x < length; ++x)
            for (int k = -radius; k <= radius; ++k)
                if (x + k >= 0 && x + k < length) next[std::size_t(x)] += profile[std::size_t(x + k)] / (2 * radius + 1);
        profile = next;
    }
    // Row 33 is about 20 pixels from the square's upper and lower edges, beyond the blur's reach
    // of 12, so only the left and right edges matter and one dimension is enough.
    const int middle = shadow.image.height() / 2;
    for (int x = 0; x < length; ++x) {
        SCOPED_TRACE(x);
        const QRgb pixel = shadow.image.pixel(x, middle);
        EXPECT_NEAR(qAlpha(pixel), profile[std::size_t(x)], 3.0);
        EXPECT_EQ(qRed(pixel) + qGreen(pixel) + qBlue(pixel), 0);
    }
}

TEST_F(Drawing, ContainsPointCountsEdgesAsInside) {
    struct Case {
        const char* name;
        UIBezierPath path;
        CGPoint point;
        bool inside;
    };
    const auto square = UIBezierPath::bezierPathWithRect({0, 0, 10, 10});
    const auto triangle = UIBezierPath::bezierPathWithPolygon({{0, 0}, {10, 0}, {0, 10}});
    const auto oval = UIBezierPath::bezierPathWithOvalInRect({0, 0, 20, 10});
    // Points on the outline count as inside, while a hair beyond must fail. The hypotenuse is x +
    // y = 10, which (5, 5) meets and (5.01, 5.01) exceeds by 0.02. For the oval, (19.5, 0.5) gives
    // 0.95² + 0.9², about 1.71, where the curve itself is 1.
    const Case cases[] = {
        {"square left edge", square, {0, 5}, true},
        {"square corner", square, {10, 10}, true},
        {"square top edge", square, {5, 0}, true},
        {"square just outside", square, {10.001, 5}, false},
        {"square inside", square, {5, 5}, true},
        {"triangle hypotenuse", triangle, {5, 5}, true},
        {"triangle beyond it", triangle, {5.01, 5.01}, false},
        {"oval rightmost point", oval, {20, 5}, true},
        {"oval bounding corner", oval, {19.5, 0.5}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.path.containsPoint(c.point), c.inside);
    }
}

TEST_F(Drawing, PathsAreSharedByCopies) {
    UIBezierPath path;
    // Copying gives a second handle on the same path, so the changes made through alias below show
    // in path, line width included. Code that needs an independent path cannot get it by
    // assignment.
    UIBezierPath alias = path;
    alias.moveToPoint({0, 0});
    alias.addLineToPoint({4, 3});
    alias.setLineWidth(7);
    EXPECT_FALSE(path.isEmpty());
    EXPECT_DOUBLE_EQ(path.lineWidth(), 7.0);
    EXPECT_EQ(path.currentPoint(), (CGPoint{4, 3}));
}

TEST_F(Drawing, ANarrowerWidthMeasuresTaller) {
    const NSStringAttributes attributes{UIFont::fontWithName("HelveticaNeue", 12), UIColor::blackColor(), {}};
    const std::string text = "the quick brown fox jumps over the lazy dog";
    const CGRect wide = boundingRectWithSize(text, {1000, INFINITY}, NSStringDrawingUsesLineFragmentOrigin, attributes);
    const CGRect narrow = boundingRectWithSize(text, {60, INFINITY}, NSStringDrawingUsesLineFragmentOrigin, attributes);
    // The wide text fits on one line, so a factor above 2.5 means at least three lines at width
    // 60.
    EXPECT_GT(narrow.height(), 2.5 * wide.height());
    EXPECT_LE(narrow.width(), 60.0);
    // Without the line-fragment option the text stays on one line.
    EXPECT_DOUBLE_EQ(boundingRectWithSize(text, {60, INFINITY}, 0, attributes).height(), wide.height());
}

TEST_F(Drawing, TextBoxDrawsOnlyTheLinesThatFit) {
    const NSStringAttributes attributes{UIFont::fontWithName("HelveticaNeue", 20), UIColor::blackColor(), {}};
    const double line = boundingRectWithSize("H", {200, INFINITY}, NSStringDrawingUsesLineFragmentOrigin, attributes).height();
    UIGraphicsImageContext image({200, 4 * line});
    fillWhite(image.context(), 200, 4 * line);
    // The box holds two and a half lines. The third would need three full heights, so it is left
    // out rather than cut.
    drawInRect("HHHH\nHHHH\nHHHH", {0, 0, 200, 2.5 * line}, attributes);
    const QImage result = image.image();
    auto inkIn = [&](double top) {
        for (int y = int(top + 2); y < int(top + line - 2); ++y)
            for (int x = 0; x < 200; ++x)
                if (qGray(result.pixel(x, y)) < 128) return true;
        return false;
    };
    EXPECT_TRUE(inkIn(0));
    EXPECT_TRUE(inkIn(line));
    EXPECT_FALSE(inkIn(2 * line));
}

// A first line taller than its box is drawn cut to the box, not left out; nothing
// lands outside the box. A label shorter than its line shows the line's middle.
TEST_F(Drawing, ALineTallerThanItsBoxIsCutToIt) {
    const NSStringAttributes attributes{UIFont::fontWithName("HelveticaNeue", 40), UIColor::blackColor(), {}};
    const double line = boundingRectWithSize("H", {200, INFINITY}, NSStringDrawingUsesLineFragmentOrigin, attributes).height();
    UIGraphicsImageContext image({200, 2 * line});
    fillWhite(image.context(), 200, 2 * line);
    // The box begins half a line down and is 0.6 of a line high, with canvas left above and below
    // it where ink that escaped the box would be found.
    const CGRect box{0, 0.5 * line, 200, 0.6 * line};
    drawInRect("HHHH", box, attributes);
    const auto [first, last] = inkRows(image.image());
    ASSERT_GE(first, 0) << "nothing drawn";
    EXPECT_GE(first, int(box.minY()));
    EXPECT_LE(last, int(std::ceil(box.maxY())));

    UILabel label({0, 0, 200, 0.5 * line});
    label.setFont(attributes.font);
    label.setText("HHHH");
    // grab() renders the label without a window being shown. A top row of -1 would mean no ink.
    const auto [top, bottom] = inkRows(label.grab().toImage());
    EXPECT_GE(top, 0) << "the label is blank";
}

// The truncating modes keep one line and cut it with an ellipsis: the tail at its
// end, the middle keeping both ends. A text that fits stays whole.
TEST_F(Drawing, TruncatingModesCutWithAnEllipsis) {
    NSStringAttributes attributes{UIFont::fontWithName("HelveticaNeue", 14), UIColor::blackColor(), {}};
    const std::string text = "A rather long preset name that cannot fit.aupreset";
    // Half the text's own width, so it cannot fit in either mode, while the short name at the end
    // still does.
    const double width = 0.5 * boundingRectWithSize(text, {INFINITY, INFINITY}, 0, attributes).width();
    for (const auto mode : {NSLineBreakMode::byTruncatingTail, NSLineBreakMode::byTruncatingMiddle}) {
        attributes.paragraphStyle.lineBreakMode = mode;
        const std::string shown = truncatedToWidth(text, width, attributes);
        EXPECT_LE(boundingRectWithSize(shown, {INFINITY, INFINITY}, 0, attributes).width(), width + 1e-6) << shown;
        EXPECT_TRUE(shown.starts_with("A rather")) << shown;
        // Each comparison checks both directions: the mode that should end this way does, and the
        // other does not.
        EXPECT_EQ(shown.ends_with("…"), mode == NSLineBreakMode::byTruncatingTail) << shown;
        EXPECT_EQ(shown.ends_with(".aupreset"), mode == NSLineBreakMode::byTruncatingMiddle) << shown;
        // One line, however narrow the box measures it.
        EXPECT_DOUBLE_EQ(boundingRectWithSize(text, {width, INFINITY}, NSStringDrawingUsesLineFragmentOrigin, attributes)
                             .height(),
                         boundingRectWithSize("A", {width, INFINITY}, 0, attributes).height());
        EXPECT_EQ(truncatedToWidth("Short.aupreset", width, attributes), "Short.aupreset");
    }
}

TEST_F(Drawing, FontSizeIsTheSameAtAnyResolution) {
    const NSStringAttributes attributes{UIFont::fontWithName("HelveticaNeue", 40), UIColor::blackColor(), {}};
    std::vector<int> heights;
    for (const double dpi : {72.0, 96.0, 300.0}) {
        QImage device(200, 80, QImage::Format_ARGB32_Premultiplied);
        // Qt wants dots per metre, and an inch is 0.0254 metres: 96 dpi becomes 3779. The drawing
        // code must not scale the font by this value.
        device.setDotsPerMeterX(static_cast<int>(dpi / 0.0254));
        device.setDotsPerMeterY(static_cast<int>(dpi / 0.0254));
        device.fill(Qt::white);
        QPainter painter(&device);
        CGContext context(painter);
        // drawInRect() looks for the current context, so this one is pushed by hand and popped
        // while it still exists. The painter is ended before the pixels are read.
        UIGraphicsPushContext(&context);
        drawInRect("HH", {0, 0, 200, 80}, attributes);
        UIGraphicsPopContext();
        painter.end();
        const auto [first, last] = inkRows(device);
        // 0.729 times 40 is 29.16, so with 1.5 to spare a height of 28, 29 or 30 passes.
        heights.push_back(last - first + 1);
    }
    // The capital height of DejaVu Sans is 0.729 of the size.
    EXPECT_NEAR(heights[0], 0.729 * 40, 1.5);
    EXPECT_EQ(heights[1], heights[0]);
    EXPECT_EQ(heights[2], heights[0]);
}

TEST_F(Drawing, FontTableMapsNamesAndFallsBack) {
    const std::string text = "PRESETS BYPASS";
    auto width = [&](const UIFont& font) {
        return boundingRectWithSize(text, {1000, INFINITY}, 1, {font, UIColor::blackColor(), {}}).width();
    };
    const auto regular = UIFont::fontWithName("HelveticaNeue", 12);
    const auto unknown = UIFont::fontWithName("NoSuchFont-Wide", 12);
    EXPECT_TRUE(regular.isKnownName());
    EXPECT_FALSE(unknown.isKnownName());
    // An unknown name is reported by isKnownName() but still draws, with the same widths as the
    // regular face.
    EXPECT_DOUBLE_EQ(width(unknown), width(regular));
    EXPECT_LT(width(UIFont::fontWithName("HelveticaNeue-CondensedBlack", 12)),
              width(UIFont::fontWithName("HelveticaNeue-Bold", 12)));
    EXPECT_GT(width(UIFont::fontWithName("HelveticaNeue", 24)), 1.9 * width(regular));
}

TEST_F(Drawing, ImageNamedLoadsFromTheResourcesFolderOnce) {
    test_support::TemporaryFolder folder;
    test_support::ScopedEnvironment environment;
    // imageNamed() reads from the folder this variable names, so it is set before the first
    // lookup.
    environment.set("KOV_RESOURCES_DIR", folder.path().string());
    QImage png(12, 5, QImage::Format_ARGB32);
    png.fill(Qt::green);
    ASSERT_TRUE(png.save(QString::fromStdString((folder / "strip.png").string())));

    const auto image = UIImage::imageNamed("strip");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), (CGSize{12, 5}));
    // Pointers are compared, not pixels: with or without the extension the lookup must return the
    // one image loaded before.
    EXPECT_EQ(UIImage::imageNamed("strip.png"), image);
    EXPECT_EQ(UIImage::imageNamed("strip"), image);

    ScopedConsoleCapture console;
    EXPECT_EQ(UIImage::imageNamed("missing"), nullptr);
    EXPECT_EQ(UIImage::imageNamed("../strip.png"), nullptr);
    ASSERT_EQ(console.lines().size(), 2u);
    EXPECT_NE(console.lines()[0].find("missing"), std::string::npos);

    UIGraphicsImageContext canvas({20, 10});
    // The 12 by 5 image covers x 4 to 16 and y 2 to 7, so x 17 is just past it and stays clear.
    image->drawAtPoint({4, 2});
    const QImage result = canvas.image();
    EXPECT_TRUE(isColour(at(result, 10, 4), 0, 255, 0));
    EXPECT_EQ(at(result, 17, 4).alpha(), 0);
}

TEST_F(Drawing, ImageContextsNestAndScale) {
    EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
    // 10 by 10 points at scale 2 make 20 by 20 pixels, and the 5 point square covers pixels 0 to
    // 9. The context stays current until the matching end call, and the image must be taken before
    // that call.
    UIGraphicsBeginImageContextWithOptions({10, 10}, false, 2.0);
    CGContext* outer = UIGraphicsGetCurrentContext();
    ASSERT_NE(outer, nullptr);
    UIColor::redColor().setFill();
    outer->fillRect({0, 0, 5, 5});
    {
        // Contexts stack: the inner one is current while it lives, and its destructor brings the
        // outer one back.
        UIGraphicsImageContext inner({4, 4});
        EXPECT_EQ(UIGraphicsGetCurrentContext(), &inner.context());
    }
    EXPECT_EQ(UIGraphicsGetCurrentContext(), outer);
    const QImage result = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
    ASSERT_EQ(result.size(), QSize(20, 20));
    EXPECT_TRUE(isColour(at(result, 9, 9), 255, 0, 0));
    EXPECT_EQ(at(result, 11, 11).alpha(), 0);
}

// A kept picture lands where its drawing would, also in a view placed inside another:
// there the painter reaches the window's pixels through an offset of its own.
TEST_F(Drawing, AKeptPictureLandsWhereItWasDrawnInAViewInsideAnother) {
    class Square : public UIView {
    public:
        CGLayer picture;
        void draw(const CGRect&) override {
            CGContext& context = *UIGraphicsGetCurrentContext();
            const CGRect area{10, 10, 20, 20};
            // The first draw finds no fitting picture and records one; the second can go straight
            // to drawInto(). beginDrawing() and endDrawing() belong together, and the picture is
            // complete only after the latter.
            if (!picture.fits(context, area)) {
                CGContext* kept = picture.beginDrawing(context, area);
                ASSERT_TRUE(kept);
                kept->setFillColor(UIColor::redColor());
                kept->fillRect(area);
                picture.endDrawing();
            }
            picture.drawInto(context);
        }
    };
    UIView outer;
    outer.setFrame({0, 0, 120, 120});
    outer.setBackgroundColor(UIColor::whiteColor());
    auto* square = new Square;
    square->setFrame({30, 40, 60, 60});
    outer.addSubview(square);
    for (int pass = 0; pass < 2; ++pass) {  // the picture drawn, then the picture kept
        SCOPED_TRACE(pass);
        const QImage shown = outer.grab().toImage();
        EXPECT_TRUE(isColour(at(shown, 30 + 20, 40 + 20), 255, 0, 0));
        EXPECT_TRUE(isColour(at(shown, 30 + 5, 40 + 5), 255, 255, 255));
        // (80, 100) is where the point would land if the view's offset of (30, 40) were applied
        // twice.
        EXPECT_TRUE(isColour(at(shown, 60 + 20, 80 + 20), 255, 255, 255));
    }
}

// Copying from a picture that was cleared copies nothing, even where the two were made
// for the same mapping: the cleared one has no pixels left to read.
TEST_F(Drawing, CopyingFromAClearedPictureCopiesNothing) {
    UIGraphicsImageContext image({40, 40});
    CGContext& target = image.context();
    const CGRect area{0, 0, 40, 40};
    CGLayer source, destination;
    for (auto [layer, colour] : {std::pair{&source, UIColor::redColor()}, {&destination, UIColor::blueColor()}}) {
        CGContext* drawing = layer->beginDrawing(target, area);
        ASSERT_TRUE(drawing);
        drawing->setFillColor(colour);
        drawing->fillRect(area);
        layer->endDrawing();
    }
    ASSERT_TRUE(destination.copyPixels(source, {0, 0, 10, 10}));  // the same mapping: copied
    source.clear();
    // The failed copy must also leave the destination alone: the corner copied earlier stays red
    // and the rest blue.
    EXPECT_FALSE(destination.copyPixels(source, area));

    UIGraphicsImageContext shown({40, 40});
    destination.drawInto(shown.context());
    EXPECT_TRUE(isColour(at(shown.image(), 5, 5), 255, 0, 0));
    EXPECT_TRUE(isColour(at(shown.image(), 20, 20), 0, 0, 255));
}

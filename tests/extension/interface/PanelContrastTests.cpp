#include "extension/interface/KOVQZChorusView.h"

#include "platform/ui/CGContext.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>

using platform::CGRect;

namespace {

// Brightness from 0 to 1 of a pixel.
double brightness(const QImage& image, int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return (c.redF() + c.greenF() + c.blueF()) / 3.0;
}

// Pixels in the box whose brightness stands at least `gap` away from the plate's.
int inkAgainst(const QImage& image, const CGRect& box, double plate, double gap) {
    int count = 0;
    for (int y = int(box.minY()); y < int(box.maxY()); ++y)
        for (int x = int(box.minX()); x < int(box.maxX()); ++x)
            if (std::fabs(brightness(image, x, y) - plate) >= gap) ++count;
    return count;
}

} // namespace

// However the user sets the contrast, the panel's texts stand out from its plate.
TEST(PanelContrast, TextsKeepTheirDistanceFromThePlateAtEveryContrast) {
    test_support::qtApplication();
    constexpr double gap = 0.3;
    struct Text {
        const char* name;
        CGRect box;
        int strokes;  // pixels that far from the plate, at the least
    };
    const Text texts[] = {
        {"series", {49, 49, 154, 22}, 500},
        {"headline", {460, 53, 394, 11}, 200},
        {"page title", {713, 222, 64, 27}, 100},
    };
    for (double contrast : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        SCOPED_TRACE(contrast);
        KOVQZChorusView panel({0, 0, 1024, 400});
        panel.setContrast(contrast);
        platform::UIGraphicsImageContext context({1024, 400});
        panel.baseClass.drawMain({0, 0, 1024, 400});
        const QImage image = context.image();
        const double plate = brightness(image, 30, 200);
        EXPECT_NEAR(plate, contrast, 0.01) << "the plate follows the contrast";
        for (const Text& text : texts)
            EXPECT_GE(inkAgainst(image, text.box, plate, gap), text.strokes) << text.name;
    }
}

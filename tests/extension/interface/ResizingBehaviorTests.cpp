/*
 * Checks how the 1024 by 400 design is fitted into a target under each of the four behaviours.
 * Every case goes through both enumerations, which must give the same rectangle; the panel's
 * overload also writes viewScale, except where the fit returns early.
 */
#include "extension/interface/KOVQZChorusViewBase.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

using platform::CGRect;
using platform::CGSize;

namespace {

struct FitCase {
    int behavior;
    CGRect target;
    CGRect expected;
    std::optional<CGSize> storedScale;  // none: viewScale keeps its previous value
};

const CGRect design{0, 0, 1024, 400};

} // namespace

TEST(ResizingBehavior, BothEnumerationsFitAlikeAndOnlyThePanelsStoresItsScale) {
    // Behaviour 0 takes the smaller ratio and 1 the larger, both centred: for 512 by 400 the
    // larger is 1, so x is (512 - 1024) / 2 = -256. A target equal to the design or all zero
    // returns the design and stores nothing, while a moved origin alone does store 1 by 1. A
    // negative width is normalised first: 100 with -200 becomes -100 with 200.
    const FitCase cases[] = {
        {0, {0, 0, 512, 400}, {0, 100, 512, 200}, CGSize{0.5, 0.5}},
        {1, {0, 0, 512, 400}, {-256, 0, 1024, 400}, CGSize{1, 1}},
        {2, {0, 0, 512, 400}, {0, 0, 512, 400}, CGSize{0.5, 1}},
        {3, {0, 0, 2048, 800}, {512, 200, 1024, 400}, CGSize{1, 1}},
        {0, design, design, std::nullopt},
        {2, {0, 0, 0, 0}, design, std::nullopt},
        {0, {10, 20, 1024, 400}, {10, 20, 1024, 400}, CGSize{1, 1}},
        {2, {100, 0, -200, 400}, {-100, 0, 200, 400}, CGSize{200.0 / 1024, 1}},
    };
    // No case yields 7 by 9, so a scale left untouched can be told from one written.
    const CGSize previous{7, 9};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "behaviour " << c.behavior << " target " << c.target.origin.x << ","
                                        << c.target.origin.y << "," << c.target.size.width);
        const auto symbol = resizingBehaviorFromRawValue<ResizingBehavior>(c.behavior);
        const auto panel = resizingBehaviorFromRawValue<ResizingBehavior0>(c.behavior);
        ASSERT_TRUE(symbol && panel);
        const CGRect fitted = apply(*symbol, design, c.target);
        EXPECT_DOUBLE_EQ(fitted.origin.x, c.expected.origin.x);
        EXPECT_DOUBLE_EQ(fitted.origin.y, c.expected.origin.y);
        EXPECT_DOUBLE_EQ(fitted.size.width, c.expected.size.width);
        EXPECT_DOUBLE_EQ(fitted.size.height, c.expected.size.height);

        // These are plain tests without a fixture, so the application is made ready here, before
        // the state.
        test_support::qtApplication();
        KOVQZChorusViewBase state;
        state.viewScale = previous;
        EXPECT_EQ(apply(*panel, design, c.target, state), fitted);
        const CGSize expectedScale = c.storedScale.value_or(previous);
        EXPECT_DOUBLE_EQ(state.viewScale.width, expectedScale.width);
        EXPECT_DOUBLE_EQ(state.viewScale.height, expectedScale.height);
    }
}

TEST(ResizingBehavior, RawValuesOutsideZeroToThreeNameNoBehaviour) {
    // The nearest values on either side of the valid range.
    for (long long raw : {4LL, -1LL}) {
        EXPECT_FALSE(resizingBehaviorFromRawValue<ResizingBehavior>(raw));
        EXPECT_FALSE(resizingBehaviorFromRawValue<ResizingBehavior0>(raw));
    }
    EXPECT_EQ(resizingBehaviorFromRawValue<ResizingBehavior>(2), ResizingBehavior::stretch);
    EXPECT_EQ(rawValue(ResizingBehavior0::center), 3);
}

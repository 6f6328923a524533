/*
 * Compares the library's easing curves with a model computed here in double precision, for raw
 * types 0 to 41. A raw type splits into a family and a variant: inShape and inOutInShape give the
 * family's shape, referenceCurve bends it into the variant and scales it to the movement, and
 * evaluate asks the library for the same point. The other tests pin exact end values, known fade
 * values, steady movement, overshoot, and an Animator stepped by hand along each curve.
 */
#include "shared/Common/Animators/Animator.h"
#include "shared/Common/Animators/EnumEasing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Double-precision reference, written from the shapes rather than the formulas:
// each family is given by its ease-in shape f on [0, 1]; ease-out mirrors it
// (1 − f(1 − t)), ease-in-out runs f at double speed and mirrors the second
// half, ease-out-in puts the ease-out shape first and splits at the true midpoint.
double inShape(int family, double t) {
    const double pi = std::numbers::pi;
    switch (family) {
    case 0: return t * t;
    case 1: return t * t * t;
    case 2: return t * t * t * t;
    case 3: return t * t * t * t * t;
    case 4: return 1.0 - std::cos(t * pi / 2.0);
    // The power alone gives 2^-10, about 0.00098, at t = 0, so the start needs its own case; at t
    // = 1 it gives exactly 1.
    case 5: return t == 0.0 ? 0.0 : std::pow(2.0, 10.0 * (t - 1.0));
    case 6: return 1.0 - std::sqrt(1.0 - t * t);
    case 7: {
        // At t = 0 the formula gives about -0.0005 rather than 0, and at t = 1 it reaches 1 only
        // within rounding, hence the fixed ends.
        if (t == 0.0 || t == 1.0)
            return t;
        const double p = 0.3;  // period as a fraction of the movement
        return -std::pow(2.0, 10.0 * (t - 1.0)) * std::sin((t - 1.0 - p / 4.0) * 2.0 * pi / p);
    }
    case 8: {
        const double s = 1.70158;
        return t * t * ((s + 1.0) * t - s);
    }
    case 9: {
        // Bounce falls from 1 in four parabolic arcs; the ease-in shape is its mirror.
        const double x = 1.0 - t;
        // 7.5625 is 2.75 squared, which makes neighbouring arcs meet at 1: at x = 1/2.75 the first
        // gives 1 and the second 0.25 + 0.75.
        double y;
        if (x < 1.0 / 2.75)
            y = 7.5625 * x * x;
        else if (x < 2.0 / 2.75)
            y = 7.5625 * (x - 1.5 / 2.75) * (x - 1.5 / 2.75) + 0.75;
        else if (x < 2.5 / 2.75)
            y = 7.5625 * (x - 2.25 / 2.75) * (x - 2.25 / 2.75) + 0.9375;
        else
            y = 7.5625 * (x - 2.625 / 2.75) * (x - 2.625 / 2.75) + 0.984375;
        return 1.0 - y;
    }
    }
    return t;
}

// The in-out forms of elastic and back use their own constants.
double inOutInShape(int family, double t) {
    if (family == 7) {
        if (t == 0.0 || t == 1.0)
            return t;
        const double p = 0.45;
        return -std::pow(2.0, 10.0 * (t - 1.0)) * std::sin((t - 1.0 - p / 4.0) * 2.0 * std::numbers::pi / p);
    }
    if (family == 8) {
        const double s = 1.70158 * 1.525;
        return t * t * ((s + 1.0) * t - s);
    }
    return inShape(family, t);
}

double referenceCurve(int raw, std::int64_t frame, double source, double change, std::int64_t frames) {
    const double t = static_cast<double>(frame) / static_cast<double>(frames);
    // Raw 0 has to leave here: C++ division truncates toward zero, so it would decode to family 0
    // and variant -1, match no case and leave the shape at 0.
    if (raw == 0 || raw == 41)
        return source + change * t;
    // Each family takes four raw values in the order in, out, in-out, out-in, starting at 1. Raw
    // 35 gives 34 / 4 = 8 and 34 % 4 = 2, the in-out form of back.
    const int family = (raw - 1) / 4;
    const int variant = (raw - 1) % 4;
    const auto in = [&](double x) { return inShape(family, x); };
    const auto out = [&](double x) { return 1.0 - inShape(family, 1.0 - x); };
    double shape = 0.0;
    switch (variant) {
    case 0: shape = in(t); break;
    case 1: shape = out(t); break;
    case 2:
        // For the quadratic at t = 0.75 the second half gives 1 - 0.25 / 2 = 0.875. The halves
        // meet at 0.5 because the shape ends at 1.
        shape = t < 0.5 ? inOutInShape(family, 2.0 * t) / 2.0 : 1.0 - inOutInShape(family, 2.0 - 2.0 * t) / 2.0;
        break;
    case 3: shape = t < 0.5 ? out(2.0 * t) / 2.0 : 0.5 + in(2.0 * t - 1.0) / 2.0; break;
    }
    return source + change * shape;
}

float evaluate(EnumEasing type, std::int64_t frame, float source, float change, std::int64_t frames) {
    return Easing::curveFor(type)(frame, source, change, frames);
}

// The change is a distance, not an end value: {1, -1} runs from 1 down to 0, and {-3.5, 10} ends
// at 6.5.
struct Movement {
    float source;
    float change;
};

const std::vector<Movement> kMovements{{0.0f, 1.0f}, {1.0f, -1.0f}, {-3.5f, 10.0f}};
const std::vector<std::int64_t> kFrameCounts{1, 2, 5, 7, 10, 120, 320};

std::vector<std::int64_t> samplePoints(std::int64_t frames) {
    // Takes the frames on both sides of the middle: a count of 5 gives 0, 1, 1, 2, 3, 3, 4, 5,
    // with the midpoint 2.5 between 2 and 3. Repeats do no harm.
    std::vector<std::int64_t> points{0, 1, frames / 4, frames / 2, frames / 2 + 1, (3 * frames) / 4, frames - 1, frames};
    std::erase_if(points, [&](std::int64_t frame) { return frame < 0 || frame > frames; });
    return points;
}

} // namespace

TEST(EnumEasing, RawValuesFollowFamilyAndVariantAndRejectOutsiders) {
    EXPECT_EQ(rawValue(EnumEasing::EASING_easeInExpo), 21);
    EXPECT_EQ(rawValue(EnumEasing::EASING_easeOutExpo), 22);
    EXPECT_EQ(rawValue(EnumEasing::EASING_easeInOutBack), 1 + 4 * 8 + 2);
    EXPECT_EQ(rawValue(EnumEasing::EASING_easeOutInBounce), 1 + 4 * 9 + 3);
    for (std::int64_t raw = 0; raw <= 41; ++raw) {
        const auto type = enumEasingFromRawValue(raw);
        ASSERT_TRUE(type.has_value()) << raw;
        EXPECT_EQ(rawValue(*type), raw);
    }
    for (std::int64_t raw : {-1, 42, 1000})
        EXPECT_FALSE(enumEasingFromRawValue(raw).has_value()) << raw;
    EXPECT_EQ(Easing::curveFor(EnumEasing::EASING_easeLast), &Easing::easeNone);
}

TEST(EasingCurves, EveryCurveFollowsTheDoublePrecisionReference) {
    for (int raw = 0; raw <= 41; ++raw) {
        const auto type = static_cast<EnumEasing>(raw);
        for (const auto movement : kMovements)
            for (const auto frames : kFrameCounts)
                for (const auto frame : samplePoints(frames)) {
                    const double expected = referenceCurve(raw, frame, movement.source, movement.change, frames);
                    const float actual = evaluate(type, frame, movement.source, movement.change, frames);
                    // Scales with the movement, since float rounding grows with the numbers
                    // involved: 2e-5 for 0 by 1, but 2.7e-4 for -3.5 by 10.
                    const double tolerance = 2e-5 * (std::fabs(movement.source) + std::fabs(movement.change));
                    ASSERT_NEAR(actual, expected, tolerance)
                        << "type " << raw << ", frame " << frame << " of " << frames << ", from "
                        << movement.source << " by " << movement.change;
                }
    }
}

TEST(EasingCurves, StartExactlyAtTheSourceAndExpoAndElasticEndExactly) {
    for (int raw = 0; raw <= 41; ++raw) {
        const auto type = static_cast<EnumEasing>(raw);
        const bool bounce = raw >= 37 && raw <= 40;
        if (bounce)
            continue;  // bounce starts at its source only within rounding
        EXPECT_EQ(evaluate(type, 0, 0.25f, 3.0f, 7), 0.25f) << raw;
    }
    // Exact comparison works because 0.25, 3 and 3.25 have exact binary forms; an ease-out that
    // kept its 2^-10 remainder on the last frame would miss 3.25.
    for (auto type : {EnumEasing::EASING_easeOutExpo, EnumEasing::EASING_easeInOutExpo, EnumEasing::EASING_easeInElastic,
                      EnumEasing::EASING_easeOutElastic, EnumEasing::EASING_easeInOutElastic})
        EXPECT_EQ(evaluate(type, 7, 0.25f, 3.0f, 7), 3.25f) << rawValue(type);
}

TEST(EasingCurves, TheEditorsFadesPassTheirKnownValues) {
    const auto fadeIn = [](std::int64_t frame) { return Easing::easeOutExpo(frame, 0.0f, 1.0f, 320); };
    EXPECT_NEAR(fadeIn(1), 1.0 - std::pow(2.0, -10.0 / 320.0), 1e-6);  // about 0.0214
    // Frame 32 of 320 is t = 0.1, so the value is 1 - 2^-1.
    EXPECT_NEAR(fadeIn(32), 0.5, 1e-6);
    EXPECT_EQ(fadeIn(320), 1.0f);

    const auto fadeOut = [](std::int64_t frame) { return Easing::easeInExpo(frame, 1.0f, -1.0f, 120); };
    EXPECT_NEAR(fadeOut(1), 1.0 - std::pow(2.0, 10.0 * (1.0 / 120.0 - 1.0)), 1e-6);  // about 0.99897
    EXPECT_NEAR(fadeOut(119), 1.0 - std::pow(2.0, -10.0 / 120.0), 1e-6);            // about 0.0561
    EXPECT_EQ(fadeOut(120), 0.0f);
}

TEST(EasingCurves, OutInSplitsOddFrameCountsAtTheTrueMidpoint) {
    // Five frames of quadratic out-in from 0 by 1: frames 0 to 2 lie on the
    // ease-out half, frames 3 to 5 on the ease-in half, and the values rise.
    const std::vector<double> expected{0.0, 0.5 * 0.64, 0.5 * 0.96, 0.5 + 0.5 * 0.04, 0.5 + 0.5 * 0.36, 1.0};
    for (std::int64_t frame = 0; frame <= 5; ++frame)
        EXPECT_NEAR(Easing::easeOutInQuad(frame, 0.0f, 1.0f, 5), expected[frame], 1e-6) << frame;

    // Multiples of 4 are the out-in variants, since (raw - 1) % 4 is 3 for them.
    for (int raw = 4; raw <= 40; raw += 4) {
        if (raw == 32 || raw == 36 || raw == 40)
            continue;  // elastic, back and bounce are not monotone by design
        for (std::int64_t frames : {3, 5, 7, 9}) {
            float previous = evaluate(static_cast<EnumEasing>(raw), 0, 0.0f, 1.0f, frames);
            for (std::int64_t frame = 1; frame <= frames; ++frame) {
                const float value = evaluate(static_cast<EnumEasing>(raw), frame, 0.0f, 1.0f, frames);
                EXPECT_GE(value, previous) << "type " << raw << ", frame " << frame << " of " << frames;
                previous = value;
            }
        }
    }
}

TEST(EasingCurves, BackAndElasticLeaveTheRangeOfTheMovement) {
    // At t = 0.2 the back shape is about -0.046, and its mirror at t = 0.8 is about 1.046.
    EXPECT_LT(Easing::easeInBack(2, 0.0f, 1.0f, 10), 0.0f);
    EXPECT_GT(Easing::easeOutBack(8, 0.0f, 1.0f, 10), 1.0f);
    // Frame 3 of 20 is t = 0.15, where the sine is at an extreme: the value is about 1.354, and
    // its mirror at frame 17 about -0.354.
    EXPECT_GT(Easing::easeOutElastic(3, 0.0f, 1.0f, 20), 1.0f);
    EXPECT_LT(Easing::easeInElastic(17, 0.0f, 1.0f, 20), 0.0f);
}

TEST(EasingCurves, AnAnimatorFollowsTheCurveOfItsType) {
    // Ten frames from 2 to 7: after k frames the value is the curve at frame k.
    for (int raw = 0; raw <= 41; ++raw) {
        // The constructor takes the end value 7, while the reference takes the change, 5. No timer
        // is started: each animate() call is one frame.
        Animator animator(2.0f, 7.0f, 10, 0.009f, static_cast<EnumEasing>(raw));
        for (std::int64_t frame = 1; frame <= 10; ++frame) {
            animator.animate();
            ASSERT_NEAR(animator.getValue(), referenceCurve(raw, frame, 2.0, 5.0, 10), 2e-4)
                << "type " << raw << ", frame " << frame;
        }
        // The call after the last frame ends the run and leaves the exact end value; the tenth
        // frame is only held to a tolerance.
        animator.animate();
        EXPECT_EQ(animator.getValue(), 7.0f);
        EXPECT_TRUE(animator.isFinished());
    }
}

/*
 * Computes the value of a movement at a given frame for each easing curve, as source b plus amount
 * c times a shape that runs from 0 to 1. The functions keep no state, so a frame can be evaluated
 * in any order. They expect a frame from 0 to numFrames and a positive numFrames, since they
 * divide by it. The out-in curves share one template that joins two other curves, and curveFor()
 * picks a function by enum value.
 */
#include "shared/Common/Animators/EnumEasing.h"

#include <array>
#include <cmath>
#include <numbers>

namespace Easing {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2.0f * kPi;
constexpr float kBackOvershoot = 1.70158f;
constexpr float kBackOvershootInOut = kBackOvershoot * 1.525f;  // 2.5949094
constexpr float kElasticPeriod = 0.3f;
constexpr float kElasticPeriodInOut = 0.3f * 1.5f;              // 0.45000002, not 0.45f

float frames(std::int64_t value) { return static_cast<float>(value); }

// First half of the change along the family's ease-out shape, second half along
// its ease-in shape. The split is the true midpoint (2·T < D), so an odd frame
// count never sends the ease-in half to a negative frame.
template <Curve Out, Curve In>
float outIn(std::int64_t currentFrame, float sourceValue, float amount, std::int64_t numFrames) {
    // Each half covers half the amount but gets the full frame count, because the frame is
    // doubled. With 5 frames, frames 0, 1, 2 become 0, 2, 4 of the first shape and frames 3, 4, 5
    // become 1, 3, 5 of the second.
    const float half = amount / 2.0f;
    if (2 * currentFrame < numFrames)
        return Out(2 * currentFrame, sourceValue, half, numFrames);
    return In(2 * currentFrame - numFrames, sourceValue + half, half, numFrames);
}

} // namespace

// Frame 5 of 20 with b = 10 and c = 20 gives 20 · 5 / 20 + 10 = 15.
float easeNone(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    return c * frames(currentFrame) / frames(numFrames) + b;
}

// Quadratic

float easeInQuad(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    const float t = frames(currentFrame) / frames(numFrames);
    // Halfway through, t = 0.5 has covered a quarter of the amount.
    return c * t * t + b;
}

float easeOutQuad(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    const float t = frames(currentFrame) / frames(numFrames);
    // Equals c · (2t − t²): t = 0.5 has covered three quarters of the amount.
    return -c * t * (t - 2.0f) + b;
}

float easeInOutQuad(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    // u runs from 0 to 2, so 1 marks the middle, where both branches give c / 2.
    const float u = frames(currentFrame) / (frames(numFrames) / 2.0f);
    if (u < 1.0f)
        return c / 2.0f * u * u + b;
    const float v = u - 1.0f;
    // Frame 7 of 10 has u = 1.4 and v = 0.4; the bracket is −1.64, which makes 0.82 · c.
    return -c / 2.0f * (v * (v - 2.0f) - 1.0f) + b;
}

float easeOutInQuad(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    return outIn<easeOutQuad, easeInQuad>(currentFrame, b, c, numFrames);
}

// Cubic

float easeInCubic(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    const float t = frames(currentFrame) / frames(numFrames);
    return c * t * t * t + b;
}

float easeOutCubic(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    // s runs from −1 to 0, so its cube plus 1 rises from 0 to 1; at half time it is 1 − 0.125 =
    // 0.875.
    const float s = frames(currentFrame) / frames(numFrames) - 1.0f;
    return c * (s * s * s + 1.0f) + b;
}

float easeInOutCubic(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    const float u = frames(currentFrame) / (frames(numFrames) / 2.0f);
    if (u < 1.0f)
        return c / 2.0f * u * u * u + b;
    // v runs from −1 to 0 here, unlike the quadratic case, and the bracket grows from 1 to 2,
    // which continues from c / 2 up to c.
    const float v = u - 2.0f;
    return c / 2.0f * (v * v * v + 2.0f) + b;
}

float easeOutInCubic(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    return outIn<easeOutCubic, easeInCubic>(currentFrame, b, c, numFrames);
}

// Quartic

float easeInQuart(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    const float t = frames(currentFrame) / frames(numFrames);
    return c * t * t * t * t + b;
}

float easeOutQuart(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    const float s = frames(currentFrame) / frames(numFrames) - 1.0f;
    // An even power loses the sign of s, hence the negated form: at half time −(0.0625 − 1) =
    // 0.9375.
    return -c * (s * s * s * s - 1.0f) + b;
}

float easeInOutQuart(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    const float u = frames(currentFrame) / (frames(numFrames) / 2.0f);
    if (u < 1.0f)
        return c / 2.0f * u * u * u * u + b;
    const float v = u - 2.0f;
    // The bracket falls from −1 to −2, and the leading minus turns that into c / 2 up to c.
    return -c / 2.0f * (v * v * v * v - 2.0f) + b;
}

float easeOutInQuart(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    return outIn<easeOutQuart, easeInQuart>(currentFrame, b, c, numFrames);
}

// Quintic

float easeInQuint(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    const float t = frames(currentFrame) / frames(numFrames);
    return c * t * t * t * t * t + b;
}

float easeOutQuint(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    const float s = frames(currentFrame) / frames(numFrames) - 1.0f;
    // The odd power keeps the sign of s, so the plus form of the cubic curve applies again: at
    // half time 1 − 0.03125 = 0.96875.
    return c * (s * s * s * s * s + 1.0f) + b;
}

float easeInOutQuint(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    const float u = frames(currentFrame) / (frames(numFrames) / 2.0f);
    if (u < 1.0f)
        return c / 2.0f * u * u * u * u * u + b;
    const float v = u - 2.0f;
    return c / 2.0f * (v * v * v * v * v + 2.0f) + b;
}

float easeOutInQuint(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    return outIn<easeOutQuint, easeInQuint>(currentFrame, b, c, numFrames);
}

// Sine

float easeInSine(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    const float t = frames(currentFrame) / frames(numFrames);
    // The angle covers a quarter turn, so the cosine falls from 1 to 0; at half time about 0.293
    // of the amount is reached.
    return c - c * std::cos(t * kPi / 2.0f) + b;
}

float easeOutSine(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    const float t = frames(currentFrame) / frames(numFrames);
    return c * std::sin(t * kPi / 2.0f) + b;
}

float easeInOutSine(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    // One cosine over half a turn covers both halves without a branch: cos − 1 goes from 0 to −2,
    // and the factor −c / 2 maps that to 0 up to c.
    return b + c / -2.0f * (std::cos(kPi * frames(currentFrame) / frames(numFrames)) - 1.0f);
}

float easeOutInSine(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    return outIn<easeOutSine, easeInSine>(currentFrame, b, c, numFrames);
}

// Exponential

float easeInExpo(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    // The power is 2^−10 at t = 0, not 0, so without this case the movement would begin c / 1024
    // away from the source.
    if (currentFrame == 0)
        return b;
    const float t = frames(currentFrame) / frames(numFrames);
    return c * std::exp2(10.0f * (t - 1.0f)) + b;
}

float easeOutExpo(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    // The mirror case: the power still leaves c / 1024 missing at the last frame.
    if (currentFrame == numFrames)
        return b + c;
    return c * (1.0f - std::exp2(-10.0f * frames(currentFrame) / frames(numFrames))) + b;
}

float easeInOutExpo(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    if (currentFrame == 0)
        return b;
    // Without this case the second half would end c / 2048 short of the destination.
    if (currentFrame == numFrames)
        return b + c;
    const float u = frames(currentFrame) / (frames(numFrames) / 2.0f);
    if (u < 1.0f)
        return c / 2.0f * std::exp2(10.0f * (u - 1.0f)) + b;
    return c / 2.0f * (2.0f - std::exp2(-10.0f * (u - 1.0f))) + b;
}

float easeOutInExpo(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    return outIn<easeOutExpo, easeInExpo>(currentFrame, b, c, numFrames);
}

// Circular

float easeInCirc(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    const float t = frames(currentFrame) / frames(numFrames);
    // Follows a quarter circle: t = 0.6 gives 1 − 0.8 = 0.2. A frame beyond numFrames would make
    // the root's argument negative and the result NaN.
    return -c * (std::sqrt(1.0f - t * t) - 1.0f) + b;
}

float easeOutCirc(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    const float s = frames(currentFrame) / frames(numFrames) - 1.0f;
    // s runs from −1 to 0, so the root rises from 0 to 1; t = 0.4 gives s = −0.6 and 0.8 of the
    // amount.
    return c * std::sqrt(1.0f - s * s) + b;
}

float easeInOutCirc(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    const float u = frames(currentFrame) / (frames(numFrames) / 2.0f);
    if (u < 1.0f)
        return -c / 2.0f * (std::sqrt(1.0f - u * u) - 1.0f) + b;
    // v runs from −1 to 0. At the middle the root is 0 and the bracket 1, which meets the first
    // half at c / 2.
    const float v = u - 2.0f;
    return c / 2.0f * (std::sqrt(1.0f - v * v) + 1.0f) + b;
}

float easeOutInCirc(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    return outIn<easeOutCirc, easeInCirc>(currentFrame, b, c, numFrames);
}

// Elastic: amplitude c, period 0.3·D (0.45·D in-out), phase a quarter period.

float easeInElastic(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    if (currentFrame == 0)
        return b;
    const float d = frames(numFrames);
    const float t = frames(currentFrame) / d;
    // The exact comparison works because a nonzero finite number divided by itself is exactly 1.
    if (t == 1.0f)
        return b + c;
    const float p = kElasticPeriod * d;
    const float q = p / 4.0f;
    const float r = t - 1.0f;
    // d cancels out in the sine, so the number of swings does not depend on the frame count. Near
    // the end r approaches 0 and the quarter-period phase gives sin(−π/2) = −1, which the leading
    // minus turns into the full amount.
    return -(c * std::exp2(10.0f * r) * std::sin((r * d - q) * kTwoPi / p)) + b;
}

float easeOutElastic(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    if (currentFrame == 0)
        return b;
    const float d = frames(numFrames);
    const float t = frames(currentFrame) / d;
    if (t == 1.0f)
        return b + c;
    const float p = kElasticPeriod * d;
    const float q = p / 4.0f;
    // The swing is laid around the destination: at t = 0 the sine is −1 and cancels the added c,
    // and the power then damps it to 2^−10.
    return c * std::exp2(-10.0f * t) * std::sin((t * d - q) * kTwoPi / p) + c + b;
}

float easeInOutElastic(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    if (currentFrame == 0)
        return b;
    const float d = frames(numFrames);
    const float u = frames(currentFrame) / (d / 2.0f);
    // u is exactly 2 at the last frame, as d is divided by its own half.
    if (u == 2.0f)
        return b + c;
    const float p = kElasticPeriodInOut * d;
    const float q = p / 4.0f;
    const float r = u - 1.0f;
    const float wave = std::sin((r * d - q) * kTwoPi / p);
    // At u = 1 the power is 1 and the wave −1, so both branches meet at c / 2.
    if (u < 1.0f)
        return -0.5f * (c * std::exp2(10.0f * r) * wave) + b;
    return c * std::exp2(-10.0f * r) * wave * 0.5f + c + b;
}

float easeOutInElastic(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    return outIn<easeOutElastic, easeInElastic>(currentFrame, b, c, numFrames);
}

// Back: overshoot 1.70158 (1.70158 · 1.525 in-out).

float easeInBack(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    const float t = frames(currentFrame) / frames(numFrames);
    // The bracket is negative until t is about 0.63, so the value first moves back behind the
    // source: at t = 0.5 by about 0.088 · c. Callers must accept values outside the two end
    // points.
    return c * t * t * ((kBackOvershoot + 1.0f) * t - kBackOvershoot) + b;
}

float easeOutBack(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    const float s = frames(currentFrame) / frames(numFrames) - 1.0f;
    // Mirrors the ease-in shape, so it runs past the destination and returns: at t = 0.5 it stands
    // at about 1.088 · c.
    return c * (s * s * ((kBackOvershoot + 1.0f) * s + kBackOvershoot) + 1.0f) + b;
}

float easeInOutBack(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    const float u = frames(currentFrame) / (frames(numFrames) / 2.0f);
    if (u < 1.0f)
        return c / 2.0f * (u * u * ((kBackOvershootInOut + 1.0f) * u - kBackOvershootInOut)) + b;
    // At the middle v = −1 makes the product −1 and the bracket 1, which matches the first half's
    // c / 2 whatever the overshoot.
    const float v = u - 2.0f;
    return c / 2.0f * (v * v * ((kBackOvershootInOut + 1.0f) * v + kBackOvershootInOut) + 2.0f) + b;
}

float easeOutInBack(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    return outIn<easeOutBack, easeInBack>(currentFrame, b, c, numFrames);
}

// Bounce: four parabolas of falling height. Frame arithmetic stays in integers,
// which is exact where single precision is (below 2^24 frames).

float easeInBounce(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    // Plays the ease-out bounce backwards from the end. The inner call uses source 0, so b is
    // added only once.
    return c - easeOutBounce(numFrames - currentFrame, 0.0f, c, numFrames) + b;
}

float easeOutBounce(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    constexpr float kFirst = static_cast<float>(1.0 / 2.75);
    constexpr float kSecond = static_cast<float>(2.0 / 2.75);
    constexpr float kThird = static_cast<float>(2.5 / 2.75);
    float t = frames(currentFrame) / frames(numFrames);
    // 7.5625 is 2.75², so the first parabola reaches exactly 1 at t = 1 / 2.75, where the next arc
    // takes over.
    if (t < kFirst)
        return c * (7.5625f * t * t) + b;
    if (t < kSecond) {
        // Moves the origin to the middle of the arc. At its edges the offset is 0.5 / 2.75, which
        // gives 0.25 + 0.75 = 1, so neighbouring arcs join without a jump.
        t -= static_cast<float>(1.5 / 2.75);
        return c * (7.5625f * t * t + 0.75f) + b;
    }
    if (t < kThird) {
        t -= static_cast<float>(2.25 / 2.75);
        return c * (7.5625f * t * t + 0.9375f) + b;
    }
    // The last arc ends at t = 1 with offset 0.125 / 2.75: 0.015625 + 0.984375 = 1.
    t -= static_cast<float>(2.625 / 2.75);
    return c * (7.5625f * t * t + 0.984375f) + b;
}

float easeInOutBounce(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    // Both halves are computed from source 0 and then scaled, since halving a result that included
    // b would halve the source too. Frame 5 of 10 goes to the second half as frame 0 and gives c /
    // 2.
    if (2 * currentFrame < numFrames)
        return easeInBounce(2 * currentFrame, 0.0f, c, numFrames) * 0.5f + b;
    return easeOutBounce(2 * currentFrame - numFrames, 0.0f, c, numFrames) * 0.5f + c * 0.5f + b;
}

float easeOutInBounce(std::int64_t currentFrame, float b, float c, std::int64_t numFrames) {
    return outIn<easeOutBounce, easeInBounce>(currentFrame, b, c, numFrames);
}

Curve curveFor(EnumEasing type) {
#define KOV_EASING_CURVE_ENTRY(name) &name,
    // Entries follow the macro list, so the enum's raw values must have the same order; a longer
    // list than 41 would not compile.
    static constexpr std::array<Curve, 41> kCurves{KOV_EASING_CURVES(KOV_EASING_CURVE_ENTRY)};
#undef KOV_EASING_CURVE_ENTRY
    // The unsigned index lets one comparison also catch a negative raw value; anything outside the
    // table gets the linear curve.
    const auto index = static_cast<std::size_t>(rawValue(type));
    return index < kCurves.size() ? kCurves[index] : &easeNone;
}

} // namespace Easing

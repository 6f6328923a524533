#pragma once

#include <cstdint>
#include <optional>

// The easing types an Animator can follow. Families in the order Quad, Cubic,
// Quart, Quint, Sine, Expo, Circ, Elastic, Back, Bounce, four variants each
// (In, Out, InOut, OutIn): family f, variant v has raw value 1 + 4·f + v.
enum class EnumEasing : std::int32_t {
    EASING_easeNone = 0,
    EASING_easeInQuad, EASING_easeOutQuad, EASING_easeInOutQuad, EASING_easeOutInQuad,
    EASING_easeInCubic, EASING_easeOutCubic, EASING_easeInOutCubic, EASING_easeOutInCubic,
    EASING_easeInQuart, EASING_easeOutQuart, EASING_easeInOutQuart, EASING_easeOutInQuart,
    EASING_easeInQuint, EASING_easeOutQuint, EASING_easeInOutQuint, EASING_easeOutInQuint,
    EASING_easeInSine, EASING_easeOutSine, EASING_easeInOutSine, EASING_easeOutInSine,
    EASING_easeInExpo, EASING_easeOutExpo, EASING_easeInOutExpo, EASING_easeOutInExpo,
    EASING_easeInCirc, EASING_easeOutCirc, EASING_easeInOutCirc, EASING_easeOutInCirc,
    EASING_easeInElastic, EASING_easeOutElastic, EASING_easeInOutElastic, EASING_easeOutInElastic,
    EASING_easeInBack, EASING_easeOutBack, EASING_easeInOutBack, EASING_easeOutInBack,
    EASING_easeInBounce, EASING_easeOutBounce, EASING_easeInOutBounce, EASING_easeOutInBounce,
    EASING_easeLast,
};

static_assert(static_cast<int>(EnumEasing::EASING_easeOutInBounce) == 40);
static_assert(static_cast<int>(EnumEasing::EASING_easeLast) == 41);

constexpr std::int32_t rawValue(EnumEasing type) { return static_cast<std::int32_t>(type); }

// The case of a raw value 0 ... 41; none for any other number.
constexpr std::optional<EnumEasing> enumEasingFromRawValue(std::int64_t raw) {
    if (raw < 0 || raw > rawValue(EnumEasing::EASING_easeLast))
        return std::nullopt;
    return static_cast<EnumEasing>(raw);
}

// Every curve, in raw-value order (easeNone first). The list is written once and
// expanded wherever all curves are named: the free functions below and the
// Animator's overridable members.
#define KOV_EASING_CURVES(X)                                                                   \
    X(easeNone)                                                                                \
    X(easeInQuad) X(easeOutQuad) X(easeInOutQuad) X(easeOutInQuad)                             \
    X(easeInCubic) X(easeOutCubic) X(easeInOutCubic) X(easeOutInCubic)                         \
    X(easeInQuart) X(easeOutQuart) X(easeInOutQuart) X(easeOutInQuart)                         \
    X(easeInQuint) X(easeOutQuint) X(easeInOutQuint) X(easeOutInQuint)                         \
    X(easeInSine) X(easeOutSine) X(easeInOutSine) X(easeOutInSine)                             \
    X(easeInExpo) X(easeOutExpo) X(easeInOutExpo) X(easeOutInExpo)                             \
    X(easeInCirc) X(easeOutCirc) X(easeInOutCirc) X(easeOutInCirc)                             \
    X(easeInElastic) X(easeOutElastic) X(easeInOutElastic) X(easeOutInElastic)                 \
    X(easeInBack) X(easeOutBack) X(easeInOutBack) X(easeOutInBack)                             \
    X(easeInBounce) X(easeOutBounce) X(easeInOutBounce) X(easeOutInBounce)

// The easing equations in their (t, b, c, d) form: the value at `currentFrame`
// of a movement from `sourceValue` by `amount` over `numFrames` frames. Pure
// single-precision maths, callable from any thread; `numFrames` must be at least 1.
namespace Easing {

using Curve = float (*)(std::int64_t currentFrame, float sourceValue, float amount, std::int64_t numFrames);

#define KOV_DECLARE_EASING_CURVE(name)                                                          \
    float name(std::int64_t currentFrame, float sourceValue, float amount, std::int64_t numFrames);
KOV_EASING_CURVES(KOV_DECLARE_EASING_CURVE)
#undef KOV_DECLARE_EASING_CURVE

// The curve a type selects; EASING_easeLast selects easeNone.
Curve curveFor(EnumEasing type);

} // namespace Easing

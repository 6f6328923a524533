/*
 * Steps a value along an easing curve, one frame per animate() call, whether the call comes from
 * the own timer or from an outside driver. setup() stores the end points and binds the curve as a
 * member pointer. _frames doubles as the state: −1 means idle, 0 ends on the next call, and a
 * positive count is a movement in progress.
 */
#include "shared/Common/Animators/Animator.h"

#include <array>

std::atomic<std::int64_t> Animator::classCount{0};

Animator::Animator() { ++classCount; }

// Delegating counts the object once. The qualified call states that no override of a derived class
// can run during base construction.
Animator::Animator(float sourceValue, float destinationValue, std::int64_t frames, float interval, EnumEasing type)
    : Animator() {
    Animator::setup(sourceValue, destinationValue, frames, interval, type);
}

Animator::~Animator() { --classCount; }

std::int64_t Animator::getClassCount() { return classCount; }

void Animator::setClassCount(std::int64_t count) { classCount = count; }

#define KOV_DEFINE_ANIMATOR_CURVE(name)                                                          \
    float Animator::name(std::int64_t currentFrame, float sourceValue, float amount, std::int64_t numFrames) { \
        return Easing::name(currentFrame, sourceValue, amount, numFrames);                       \
    }
KOV_EASING_CURVES(KOV_DEFINE_ANIMATOR_CURVE)
#undef KOV_DEFINE_ANIMATOR_CURVE

Animator::CurveMember Animator::curveMember(EnumEasing type) {
#define KOV_ANIMATOR_CURVE_ENTRY(name) &Animator::name,
    // Built from the same macro list as the members, so the enum's raw values must follow the
    // list's order. Calls through these pointers still dispatch virtually and reach overrides.
    static constexpr std::array<CurveMember, 41> kCurves{KOV_EASING_CURVES(KOV_ANIMATOR_CURVE_ENTRY)};
#undef KOV_ANIMATOR_CURVE_ENTRY
    const auto index = static_cast<std::size_t>(rawValue(type));
    return index < kCurves.size() ? kCurves[index] : &Animator::easeNone;
}

void Animator::setup(float source, float destination, std::int64_t frames, float interval, EnumEasing type) {
    _source = source;
    _destination = destination;
    _value = _source;
    _amount = _destination - _source;
    _frames = frames;
    _frameCount = frames;
    _step = 0;
    _interval = interval;
    setType(type);
    // Zero frames send animate() straight to its end branch, so no curve divides by a frame count
    // of 0.
    if (_frames < 0 || _amount == 0.0f)
        _frames = 0;
}

// The arguments are passed by value, so the end points swap without a temporary.
void Animator::reverse() { setup(_destination, _source, _frames, _interval, _type); }

void Animator::rewind() {
    // Keeps the curve and the period, so a replay looks like the first run.
    setup(_source, _destination, _frameCount, _interval, _type);
}

// With one frame, the first call reports the source and computes frame 1; the second takes the end
// branch.
void Animator::undo() {
    setup(_source, _destination, 1, _interval, _type);
    animate();
    animate();
}

float Animator::getDestinationValue() const { return _destination; }

float Animator::getSourceValue() const { return _source; }

float Animator::getValue() const { return _value; }

void Animator::animate() {
    if (_frames < 0)
        return;
    // For 0 to 10 in 4 linear frames, ticks 1 to 4 report 0, 2.5, 5 and 7.5, and tick 5 sets 10.
    if (_step < _frames) {
        if (onAnimation) {
            onAnimation(*this, _value);
            if (_frames < 0)
                return;  // stopped from the callback: keep the value reached
        }
        ++_step;
        _value = (this->*_action)(_step, _source, _amount, _frames);
        return;
    }
    _value = _destination;
    if (looped) {
        if (onLoop)
            onLoop(*this);
        // Runs even if onLoop has just cleared looped; the way back is then the last movement.
        reverse();
        return;
    }
    // Stopping first lets onFinished set up and start a new movement without losing it.
    stop();
    if (onFinished)
        onFinished(*this, _value);
}

bool Animator::isFinished() const { return _frames < 0; }

void Animator::start() {
    _timer.schedule(*this, _interval, [](Animator& animator) { animator.animate(); });
}

void Animator::stop() {
    const auto self = weak_from_this().lock();  // the timer's block may hold the last reference
    _timer.invalidate();
    reset();
}

void Animator::reset() {
    _step = 0;
    _frames = -1;
    // setup() leaves looped alone, so without this a later movement would inherit it.
    looped = false;
}

void Animator::setType(EnumEasing type) {
    _type = type;
    _action = curveMember(type);
}

void Animator::setInterval(float interval) { _interval = interval; }

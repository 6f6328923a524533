#include "shared/Common/Animators/Impulse.h"

#include <cmath>

Impulse::Impulse() { reset(); }

Impulse::Impulse(std::int64_t frames, float amount, float interval, float intensity) : Impulse() {
    Impulse::setup(frames, amount, interval, intensity);
}

void Impulse::setup(std::int64_t frames, float amount, float interval, float intensity) {
    _frames = frames < 0 ? 0 : frames;
    _step = 0;
    _source = amount;
    // A kick that is no number would never fall below the threshold: it is no kick,
    // and the impulse ends on its first tick.
    _amount = std::isfinite(amount) && std::isfinite(intensity) ? amount : 0.0f;
    _intensity = intensity;
    _interval = interval;
}

void Impulse::setMinMax(bool enabled, float min, float max) {
    _collision = enabled;
    _minVal = min;
    _maxVal = max;
}

void Impulse::start() {
    _timer.schedule(*this, _interval, [](Impulse& impulse) { impulse.animate(); });
}

void Impulse::stop() {
    const auto self = weak_from_this().lock();  // the timer's block may hold the last reference
    _timer.invalidate();
    reset();
}

void Impulse::reset() {
    _frames = -1;
    _step = 0;
    _amount = 0.0f;
    _value = 0.0f;
}

void Impulse::animate() {
    _amount *= _intensity;
    if (!(std::fabs(_amount) >= _threshold)) {  // NaN ends the impulse too
        _amount = 0.0f;
        if (onFinished)
            onFinished(*this);  // still sees the last value
        stop();
        return;
    }
    ++_step;
    _value += _amount;
    if (_collision && (_value <= _minVal || _value >= _maxVal)) {
        _amount = -_amount;
        _value += _amount;  // takes this tick's move back
        if (onCollision)
            onCollision(*this);
    }
    if (onAnimation)
        onAnimation(*this);
}

bool Impulse::isFinished() const { return _frames < 0; }

float Impulse::getSourceValue() const { return _source; }

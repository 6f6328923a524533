#pragma once

#include "shared/Common/Animators/AnimationTimer.h"

#include <cstdint>
#include <functional>
#include <memory>

// A value kicked by an amount that coasts to rest: every tick multiplies the
// amount by the intensity and adds it to the value, so the moves are a·k, a·k²,
// … and the value approaches a·k / (1 − k). The tick on which the multiplied
// amount drops below 0.001 reports onFinished and stops (value back to 0).
// With bounds, a move onto or past a bound is taken back and the amount turns.
//
// Main thread only; callbacks run synchronously inside animate().
class Impulse : public std::enable_shared_from_this<Impulse> {
public:
    using Callback = std::function<void(Impulse& impulse)>;

    Impulse();
    Impulse(std::int64_t frames, float amount, float interval = 0.009f, float intensity = 0.75f);
    virtual ~Impulse() = default;
    Impulse(const Impulse&) = delete;
    Impulse& operator=(const Impulse&) = delete;

    Callback onAnimation;   // end of every tick that moved the value
    Callback onFinished;    // the tick on which the impulse ends, before it stops
    Callback onCollision;   // every tick on which the value reached a bound

    // Marks the impulse set up (the frame count does not limit the run) and
    // kicks it with `amount`; the value goes on from where it stands.
    virtual void setup(std::int64_t frames, float amount, float interval = 0.009f, float intensity = 0.75f);
    virtual void setMinMax(bool enabled, float min, float max);
    virtual void start();
    // Back to idle with value 0; no callback fires.
    virtual void stop();
    virtual void animate();
    virtual bool isFinished() const;
    virtual float getSourceValue() const;
    float getValue() const { return _value; }

private:
    void reset();

    AnimationTimer _timer;
    std::int64_t _frames = -1;      // −1: idle
    std::int64_t _step = 0;
    float _amount = 0.0f;
    float _value = 0.0f;
    float _source = 0.0f;
    float _intensity = 0.75f;
    float _threshold = 0.001f;
    float _interval = 0.009f;
    float _minVal = -1024.0f;
    float _maxVal = 1024.0f;
    bool _collision = false;
};

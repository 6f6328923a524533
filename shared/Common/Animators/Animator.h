#pragma once

#include "shared/Common/Animators/AnimationTimer.h"
#include "shared/Common/Animators/EnumEasing.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class AnimationSequencer;

// Moves one value from a source to a destination in a number of frames, one
// frame per tick of its own repeating timer, along an easing curve.
//
// Tick k of an N-frame movement reports the value of frame k − 1 through
// onAnimation (the source first) and computes frame k; tick N + 1 sets the
// destination exactly, stops, and then calls onFinished with it. A looped
// animator calls onLoop and runs back instead. Stacks, chains and sequencers
// drive animators by calling animate() themselves.
//
// Main thread only; callbacks run synchronously inside animate(). Create with
// std::make_shared so that the running timer can keep the animator alive.
class Animator : public std::enable_shared_from_this<Animator> {
public:
    using ValueCallback = std::function<void(Animator& animator, float value)>;
    using LoopCallback = std::function<void(Animator& animator)>;

    Animator();
    Animator(float sourceValue, float destinationValue, std::int64_t frames, float interval = 0.009f,
             EnumEasing type = EnumEasing::EASING_easeNone);
    virtual ~Animator();
    Animator(const Animator&) = delete;
    Animator& operator=(const Animator&) = delete;

    // Number of animators alive.
    static std::int64_t getClassCount();
    static void setClassCount(std::int64_t count);

    // The curves, overridable; the bound one is evaluated once per frame.
#define KOV_DECLARE_ANIMATOR_CURVE(name)                                                        \
    virtual float name(std::int64_t currentFrame, float sourceValue, float amount, std::int64_t numFrames);
    KOV_EASING_CURVES(KOV_DECLARE_ANIMATOR_CURVE)
#undef KOV_DECLARE_ANIMATOR_CURVE

    bool looped = false;
    ValueCallback onAnimation;   // each frame, with the value before the frame moves it
    ValueCallback onFinished;    // once at the end, with the destination, after the stop
    LoopCallback onLoop;         // at the end of each movement of a looped animator

    // Prepares a movement; frames below 0, or no change of value, make it 0 frames
    // (it then ends on its first tick). Leaves the timer, looped and the callbacks.
    virtual void setup(float source, float destination, std::int64_t frames, float interval = 0.009f,
                       EnumEasing type = EnumEasing::EASING_easeNone);
    // Back from the destination to the source with the current frames, period and curve.
    virtual void reverse();
    // Completes the movement at once: two frames in a row.
    virtual void undo();
    virtual float getDestinationValue() const;
    virtual float getSourceValue() const;
    virtual float getValue() const;
    virtual void animate();
    // True before the first setup and after the end of a movement or stop().
    virtual bool isFinished() const;
    virtual void start();
    // No callback fires; the value stays where it is.
    virtual void stop();
    // The same movement again with the frame count last given to setup.
    virtual void rewind();
    virtual void setType(EnumEasing type);
    // Taken by the next start(); a running timer keeps its period.
    virtual void setInterval(float interval);

    EnumEasing getType() const { return _type; }
    float getInterval() const { return _interval; }

private:
    friend class AnimationSequencer;
    using CurveMember = float (Animator::*)(std::int64_t, float, float, std::int64_t);

    static CurveMember curveMember(EnumEasing type);
    void reset();

    static std::atomic<std::int64_t> classCount;

    std::int64_t _startFrame = 0;   // the sequencer's bookkeeping
    std::int64_t _frameCount = 0;   // as last given to setup, uncorrected
    AnimationTimer _timer;
    float _source = 0.0f;
    float _value = 0.0f;
    float _destination = 0.0f;
    float _amount = 0.0f;
    std::int64_t _frames = -1;      // −1: not set up, or stopped
    std::int64_t _step = 0;
    float _interval = 0.005f;
    CurveMember _action = &Animator::easeNone;
    EnumEasing _type = EnumEasing::EASING_easeNone;
};

#pragma once

#include "shared/Common/Animators/AnimationTimer.h"
#include "shared/Common/Animators/Animator.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Advances several animators side by side from one timer of its own: every tick
// moves each unfinished member on by one frame and takes out the members that
// finish. A tick that finds nothing to advance reports onFinished and stops,
// which empties the list. The members' own timers stay unused.
//
// Main thread only; callbacks run synchronously inside animate().
class AnimatorStack : public std::enable_shared_from_this<AnimatorStack> {
public:
    using MemberCallback = std::function<void(AnimatorStack& stack, const std::shared_ptr<Animator>& member)>;
    using Callback = std::function<void(AnimatorStack& stack)>;

    AnimatorStack() = default;
    virtual ~AnimatorStack() = default;
    AnimatorStack(const AnimatorStack&) = delete;
    AnimatorStack& operator=(const AnimatorStack&) = delete;

    float interval = 0.005f;         // seconds, taken by start()
    MemberCallback onAnimation;      // just before a member is advanced
    Callback onFinished;             // a tick found nothing to advance
    MemberCallback onRemovedItem;    // after a finished member was taken out

    // Appends the animator (null is ignored); it is neither set up nor started.
    virtual void add(std::shared_ptr<Animator> item);
    virtual std::int64_t getCount() const;
    virtual std::vector<std::shared_ptr<Animator>> getItems() const;
    virtual void start();
    virtual void stop();
    virtual void animate();
    // Stops the timer and empties the list; no callback, members untouched.
    virtual void reset();

private:
    AnimationTimer _timer;
    std::vector<std::shared_ptr<Animator>> _animators;
};

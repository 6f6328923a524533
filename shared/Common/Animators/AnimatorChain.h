#pragma once

#include "shared/Common/Animators/AnimationTimer.h"
#include "shared/Common/Animators/Animator.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Runs animators one after another from one timer of its own, forwards or
// backwards. Synchronous (the default): each tick advances the current member by
// one frame and moves on in the tick in which it finishes. Asynchronous: each
// tick starts the current member on its own timer and moves on at once. The run
// ends (onFinished, then stop) when the index leaves the list in the direction
// of travel.
//
// Main thread only; callbacks run synchronously inside animate().
class AnimatorChain : public std::enable_shared_from_this<AnimatorChain> {
public:
    using MemberCallback = std::function<void(AnimatorChain& chain, const std::shared_ptr<Animator>& member)>;
    using Callback = std::function<void(AnimatorChain& chain)>;

    AnimatorChain() = default;
    virtual ~AnimatorChain() = default;
    AnimatorChain(const AnimatorChain&) = delete;
    AnimatorChain& operator=(const AnimatorChain&) = delete;

    float interval = 0.005f;        // seconds, taken by start()
    bool async = false;
    MemberCallback onAnimation;     // every tick, with the current member, before it moves
    Callback onFinished;            // the index left the list in the direction of travel

    // Appends the animator (null is ignored); it is neither set up nor started.
    virtual void add(std::shared_ptr<Animator> item);
    // Takes out the first entry that is this object; the members behind move up
    // under the unchanged index. Null or a non-member: nothing happens.
    virtual void remove(const std::shared_ptr<Animator>& item);
    virtual void removeAll();
    virtual std::int64_t getCount() const;
    virtual std::int64_t getCurrentIndex() const;
    // The member at the current index, or null when the index lies outside the list.
    virtual std::shared_ptr<Animator> getCurrentItem() const;
    // Begins at the current index (0 after stop()).
    virtual void start();
    // Stops the timer and sets the index to 0; members started in asynchronous
    // mode go on running on their own timers.
    virtual void stop();
    // Takes effect from the next tick.
    virtual void setBackwards(bool direction);
    virtual void animate();

private:
    void reset();

    AnimationTimer _timer;
    std::vector<std::shared_ptr<Animator>> _animators;
    std::int64_t _currentIndex = 0;
    std::int64_t _direction = 1;
    bool _warnedEmpty = false;      // the empty-list warning is printed once per run
};

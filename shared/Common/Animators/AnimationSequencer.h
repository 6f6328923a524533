#pragma once

#include "shared/Common/Animators/AnimationTimer.h"
#include "shared/Common/Animators/Animator.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Plays a timeline of animators, each placed at a start frame. Every tick counts
// one frame, takes in each unfinished animator whose start frame has come,
// advances every active animator by one frame and takes out those that finish;
// when the frame reaches the end of the timeline (the latest start frame plus
// frame count) it reports onFinished and stops. The animators' own timers stay
// unused. Pause, continue, seek and rewind move the timeline.
//
// Main thread only; callbacks run synchronously inside animate().
class AnimationSequencer : public std::enable_shared_from_this<AnimationSequencer> {
public:
    using MemberCallback = std::function<void(AnimationSequencer& sequencer, const std::shared_ptr<Animator>& item)>;
    using Callback = std::function<void(AnimationSequencer& sequencer)>;

    AnimationSequencer() = default;
    virtual ~AnimationSequencer() = default;
    AnimationSequencer(const AnimationSequencer&) = delete;
    AnimationSequencer& operator=(const AnimationSequencer&) = delete;

    float interval = 0.005f;         // seconds, taken by start()
    MemberCallback onAnimation;      // each active animator, each tick, before it moves
    Callback onFinished;             // the timeline reached its end

    // Places the animator at frame `at` (stable order by start frame) and widens
    // the timeline to its end; it is neither set up nor started.
    virtual void add(std::shared_ptr<Animator> item, std::int64_t at);
    // Takes the first entry that is this object off the timeline; an active one
    // goes on until it finishes. The end of the timeline never shrinks.
    virtual void remove(const std::shared_ptr<Animator>& item);
    // Empties the timeline and its end; active animators, frame and timer stay.
    virtual void removeAll();
    virtual std::int64_t getCount() const;
    virtual std::int64_t getCurrentCount() const;
    virtual std::int64_t getCurrentFrame() const;
    virtual std::int64_t getCurrentIndex() const;
    virtual void start();
    // Stops the timer and sets frame and index to 0; no callback fires.
    virtual void stop();
    // While paused, frames are still counted but nothing moves and the timeline
    // cannot end.
    virtual void pause();
    virtual void continue_();   // continue(), a keyword in C++
    // Sets every animator of the timeline up again.
    virtual void rewind();
    // Moves to frame `to`: animators starting before it are stopped, the others
    // rewound; past the end of the timeline, stops instead.
    virtual void seek(std::int64_t to);
    // One tick's work on the current frame, without counting it.
    virtual void animate();
    virtual void calculateFrames();

private:
    void findAnimators();
    void scheduleItem(const std::shared_ptr<Animator>& item);
    void reset();

    AnimationTimer _timer;
    std::int64_t _currentFrame = 0;
    std::int64_t _maxFrames = 0;
    std::vector<std::shared_ptr<Animator>> _animators;      // sorted by start frame
    std::vector<std::shared_ptr<Animator>> _animatedItems;  // active, in order of activation
    std::int64_t _currentIndex = 0;                         // where the search for due animators begins
    bool _suspended = false;
    bool _warnedEmpty = false;                              // once per run
};

/*
 * Runs a timeline of animators from one repeating timer. Each tick raises the frame counter, and
 * animate() then collects the due animators into the active list, advances them and compares the
 * frame with the cached end of the timeline. The sorted list and the search index work together:
 * the index skips animators already dealt with, while the active list keeps those still moving.
 */
#include "shared/Common/Animators/AnimationSequencer.h"

#include "shared/Common/PrintHelpers.h"

#include <algorithm>
#include <limits>

void AnimationSequencer::add(std::shared_ptr<Animator> item, std::int64_t at) {
    if (!item) {
        debugprint("FEHLER: Das Animator Objekt ist ungültig.");
        return;
    }
    // Set before the move, which leaves item empty. The start frame lives in the animator itself,
    // so adding one object twice gives both entries the latest frame.
    item->_startFrame = at;
    _animators.push_back(std::move(item));
    std::stable_sort(_animators.begin(), _animators.end(),
                     [](const auto& left, const auto& right) { return left->_startFrame < right->_startFrame; });
    calculateFrames();
}

void AnimationSequencer::remove(const std::shared_ptr<Animator>& item) {
    if (item) {
        const auto entry = std::find(_animators.begin(), _animators.end(), item);
        if (entry != _animators.end())
            _animators.erase(entry);
    }
    calculateFrames();
}

void AnimationSequencer::removeAll() {
    _animators.clear();
    _maxFrames = 0;
}

std::int64_t AnimationSequencer::getCount() const { return static_cast<std::int64_t>(_animators.size()); }

std::int64_t AnimationSequencer::getCurrentCount() const { return static_cast<std::int64_t>(_animatedItems.size()); }

std::int64_t AnimationSequencer::getCurrentFrame() const { return _currentFrame; }

std::int64_t AnimationSequencer::getCurrentIndex() const { return _currentIndex; }

void AnimationSequencer::start() {
    _warnedEmpty = false;
    // The frame is not reset here, so a run begun after seek(60) works on frame 61 in its first
    // tick.
    _timer.schedule(*this, interval, [](AnimationSequencer& sequencer) {
        ++sequencer._currentFrame;  // counted on every tick, also while paused
        sequencer.animate();
    });
}

void AnimationSequencer::stop() { reset(); }

void AnimationSequencer::reset() {
    const auto self = weak_from_this().lock();  // the timer's block may hold the last reference
    _timer.invalidate();
    _currentIndex = 0;
    _currentFrame = 0;
}

void AnimationSequencer::pause() { _suspended = true; }

void AnimationSequencer::continue_() { _suspended = false; }

void AnimationSequencer::rewind() {
    for (const auto& item : _animators)
        item->rewind();
}

void AnimationSequencer::seek(std::int64_t to) {
    _currentFrame = to;
    _currentIndex = 0;
    if (_maxFrames < to) {
        stop();
        return;
    }
    for (const auto& item : _animators) {
        // Because the list is sorted, the stopped animators form a prefix and their count is the
        // index of the first one still to play: starts 0, 50, 100 and a seek to 60 give index 2.
        if (item->_startFrame < to) {
            item->stop();
            ++_currentIndex;
        } else {
            item->rewind();
        }
    }
}

void AnimationSequencer::animate() {
    if (_suspended)
        return;
    if (_animators.empty()) {
        if (!_warnedEmpty) {
            _warnedEmpty = true;
            debugprint("WARNUNG: Es sind keine Animator Objekte definiert.");
        }
        return;
    }
    findAnimators();

    // The walk visits the animators active at its start, whatever it takes out.
    const auto snapshot = _animatedItems;
    // An active animator that seek() has stopped leaves here too: its animate() returns at once
    // and isFinished() is true.
    for (const auto& item : snapshot) {
        if (onAnimation)
            onAnimation(*this, item);
        item->animate();
        if (item->isFinished()) {
            const auto entry = std::find(_animatedItems.begin(), _animatedItems.end(), item);
            if (entry != _animatedItems.end())
                _animatedItems.erase(entry);
        }
    }

    // The frame alone decides the end. onFinished comes before stop(), so the callback still reads
    // the last frame, and a start() made inside it is cancelled.
    if (_currentFrame < _maxFrames)
        return;
    if (onFinished)
        onFinished(*this);
    stop();
}

void AnimationSequencer::findAnimators() {
    // After a removal the index can lie past the shortened list: then nothing is searched.
    for (std::int64_t index = std::max<std::int64_t>(_currentIndex, 0); index < getCount(); ++index) {
        const auto& item = _animators[static_cast<std::size_t>(index)];
        // The finished check keeps an animator that has run out from being activated again while
        // the index still points at it.
        if (_currentFrame >= item->_startFrame && !item->isFinished()) {
            _currentIndex = index;
            scheduleItem(item);
        }
    }
}

void AnimationSequencer::scheduleItem(const std::shared_ptr<Animator>& item) {
    // The search meets a running animator again on later ticks; a second entry would advance it
    // twice per tick.
    if (std::find(_animatedItems.begin(), _animatedItems.end(), item) == _animatedItems.end())
        _animatedItems.push_back(item);
}

void AnimationSequencer::calculateFrames() {
    for (const auto& item : _animators) {
        // A start frame at the edge of the range ends there rather than wrapping.
        std::int64_t end = 0;
        // The sum overflows upwards only for a positive frame count, so its sign picks the limit.
        // Otherwise start 100 with 50 frames ends at 150.
        if (__builtin_add_overflow(item->_startFrame, item->_frames, &end))
            end = item->_frames > 0 ? std::numeric_limits<std::int64_t>::max()
                                    : std::numeric_limits<std::int64_t>::min();
        _maxFrames = std::max(_maxFrames, end);
    }
}

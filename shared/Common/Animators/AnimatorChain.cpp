/*
 * Plays a list of animators in turn, with an index that moves by +1 or −1 when the current member
 * is done or, in asynchronous mode, has been started. start() only schedules the timer; animate()
 * does the work of a tick, and stop() puts the index back to 0. Callbacks may change the list
 * during a tick, so the end is tested against the count read afterwards.
 */
#include "shared/Common/Animators/AnimatorChain.h"

#include "shared/Common/PrintHelpers.h"

#include <algorithm>

void AnimatorChain::add(std::shared_ptr<Animator> item) {
    if (item)
        _animators.push_back(std::move(item));
}

void AnimatorChain::remove(const std::shared_ptr<Animator>& item) {
    if (!item)
        return;
    const auto entry = std::find(_animators.begin(), _animators.end(), item);
    if (entry != _animators.end())
        _animators.erase(entry);
}

void AnimatorChain::removeAll() {
    // stop() gives up its own hold when it returns, and the clear after it still needs the object.
    const auto self = weak_from_this().lock();  // the timer's block may hold the last reference
    stop();
    _animators.clear();
}

std::int64_t AnimatorChain::getCount() const { return static_cast<std::int64_t>(_animators.size()); }

std::int64_t AnimatorChain::getCurrentIndex() const { return _currentIndex; }

std::shared_ptr<Animator> AnimatorChain::getCurrentItem() const {
    if (_currentIndex < 0 || _currentIndex >= getCount())
        return nullptr;
    return _animators[static_cast<std::size_t>(_currentIndex)];
}

void AnimatorChain::start() {
    _warnedEmpty = false;
    _timer.schedule(*this, interval, [](AnimatorChain& chain) { chain.animate(); });
}

void AnimatorChain::stop() { reset(); }

void AnimatorChain::reset() {
    const auto self = weak_from_this().lock();  // the timer's block may hold the last reference
    _timer.invalidate();
    _currentIndex = 0;
    _warnedEmpty = false;
}

void AnimatorChain::setBackwards(bool direction) { _direction = direction ? -1 : 1; }

void AnimatorChain::animate() {
    // The timer keeps running on an empty list, so a member added later is taken up by the next
    // tick.
    if (_animators.empty()) {
        if (!_warnedEmpty) {
            _warnedEmpty = true;
            debugprint("WARNUNG: Es sind keine Animator Objekte definiert.");
        }
        return;
    }
    const std::int64_t count = getCount();
    // Removals can leave the index behind the shortened list: index 2 with two members left
    // becomes 1.
    if (_currentIndex < 0 || _currentIndex >= count)
        _currentIndex = count - 1;

    // Held here: a callback may take the member out of the list.
    const auto member = _animators[static_cast<std::size_t>(_currentIndex)];
    if (onAnimation)
        onAnimation(*this, member);
    if (async) {
        member->start();
        _currentIndex += _direction;
    } else {
        member->animate();
        if (member->isFinished())
            _currentIndex += _direction;
    }

    // The count is read again because callbacks may have changed the list. Only the end in the
    // direction of travel finishes the run.
    const bool pastEnd = _direction > 0 ? _currentIndex >= getCount() : _currentIndex < 0;
    if (pastEnd) {
        // The callback comes first and still sees the index outside the list; a start() made
        // inside it is undone by the stop that follows.
        if (onFinished)
            onFinished(*this);
        stop();
    }
}

#include "shared/Common/Animators/AnimatorStack.h"

#include <algorithm>

void AnimatorStack::add(std::shared_ptr<Animator> item) {
    if (item)
        _animators.push_back(std::move(item));
}

std::int64_t AnimatorStack::getCount() const { return static_cast<std::int64_t>(_animators.size()); }

std::vector<std::shared_ptr<Animator>> AnimatorStack::getItems() const { return _animators; }

void AnimatorStack::start() {
    _timer.schedule(*this, interval, [](AnimatorStack& stack) { stack.animate(); });
}

void AnimatorStack::stop() { reset(); }

void AnimatorStack::reset() {
    const auto self = weak_from_this().lock();  // the timer's block may hold the last reference
    _timer.invalidate();
    _animators.clear();
}

void AnimatorStack::animate() {
    // The tick visits the members it started with, whatever callbacks add or remove.
    const auto snapshot = _animators;
    bool advanced = false;
    for (const auto& member : snapshot) {
        if (member->isFinished())
            continue;
        if (onAnimation)
            onAnimation(*this, member);
        member->animate();
        advanced = true;
        if (member->isFinished()) {
            // A callback may have emptied the list (stop()); only a member
            // actually taken out is reported.
            const auto entry = std::find(_animators.begin(), _animators.end(), member);
            if (entry != _animators.end()) {
                _animators.erase(entry);
                if (onRemovedItem)
                    onRemovedItem(*this, member);
            }
        }
    }
    if (advanced)
        return;
    if (onFinished)
        onFinished(*this);
    stop();
}

/*
 * Turns mouse, touch and wheel events into pan, pinch, tap and long-press gestures. A filter on
 * the application hands events to handle, which drops those outside the view or already seen,
 * reduces presses and touches to a list of points in global pixels and passes the old and new
 * lists to touchesChanged; wheel turns go to wheel instead. The subclasses decide from these, and
 * from delayed work, when to call setState, which runs the actions and brings a final state back
 * to possible.
 */
#include "platform/ui/UIGestureRecognizer.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/UIView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QWheelEvent>

#include <cmath>

namespace platform {

namespace {

// An empty list gives the origin instead of dividing by zero; (0,0) and (10,20) give (5,10).
QPointF centroid(const std::vector<QPointF>& points) {
    QPointF sum;
    for (const auto& p : points) sum += p;
    return points.empty() ? sum : sum / static_cast<double>(points.size());
}

bool isFinal(UIGestureRecognizerState state) {
    return state == UIGestureRecognizerState::ended || state == UIGestureRecognizerState::cancelled
        || state == UIGestureRecognizerState::failed;
}

bool isActive(UIGestureRecognizerState state) {
    return state == UIGestureRecognizerState::began || state == UIGestureRecognizerState::changed;
}

// The application's filters see every object, the browser engine's too, whose
// classes are built without type information: the sanitizer's type check cannot
// tell them from freed memory. Whether an object is a widget is a flag of QObject.
__attribute__((no_sanitize("vptr"))) QWidget* asWidget(QObject* object) {
    return object->isWidgetType() ? static_cast<QWidget*>(object) : nullptr;
}

} // namespace

class UIGestureRecognizer::Filter : public QObject {
public:
    explicit Filter(UIGestureRecognizer& owner) : owner_(owner) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        owner_.handle(watched, event);
        return false;  // the event goes on to the view it is meant for
    }

private:
    UIGestureRecognizer& owner_;
};

UIGestureRecognizer::UIGestureRecognizer() = default;
// Defined here because deleting the filter through its unique_ptr needs the complete Filter type,
// which the header only declares.
UIGestureRecognizer::~UIGestureRecognizer() = default;

void UIGestureRecognizer::addTarget(Action action) {
    if (action) actions_.push_back(std::move(action));
}

// Only a gesture under way is reported as cancelled. The flag is set first, so the actions already
// see the recogniser as disabled.
void UIGestureRecognizer::setEnabled(bool enabled) {
    enabled_ = enabled;
    if (!enabled && isActive(state_)) setState(UIGestureRecognizerState::cancelled);
}

void UIGestureRecognizer::attach(UIView* view) {
    view_ = view;
    // Dropping the old touches makes the next press on the new view count as a fresh one.
    points_.clear();
    if (view == nullptr) {
        filter_.reset();
        return;
    }
    // The filter sits on the application, not on the view, so moving to another view keeps the
    // same one and only view_ changes.
    if (!filter_) {
        filter_ = std::make_unique<Filter>(*this);
        qApp->installEventFilter(filter_.get());
    }
}

CGPoint UIGestureRecognizer::locationInView(const UIView* view) const {
    // When the last touch lifts, points_ is already empty, so an action run for the ended state
    // gets the last known place.
    const QPointF global = points_.empty() ? lastLocation_ : centroid(points_);
    if (view == nullptr) return {global.x(), global.y()};
    return view->pointFromWidget(view->mapFromGlobal(global));
}

double UIGestureRecognizer::distance(const QPointF& a, const QPointF& b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

void UIGestureRecognizer::setState(UIGestureRecognizerState state) {
    state_ = state;
    if (state != UIGestureRecognizerState::failed) {
        // An action may destroy the recogniser. The weak pointer expires with alive_, and the loop
        // runs over a local copy, which also lets an action add targets without upsetting the
        // iteration.
        const std::weak_ptr<int> alive = alive_;
        const auto actions = actions_;
        for (const auto& action : actions) {
            action(*this);
            if (alive.expired()) return;
        }
    }
    // Tests the member and not the argument, since an action may have changed the state, for
    // instance by disabling the recogniser during changed, which has then already reset it.
    if (isFinal(state_)) {
        state_ = UIGestureRecognizerState::possible;
        reset();
    }
}

// The work keeps the generation of the moment it was queued; cancelPending raises the number and
// so drops all work queued before it.
void UIGestureRecognizer::after(double seconds, std::function<void()> work) {
    const std::weak_ptr<int> alive = alive_;
    const int generation = generation_;
    DispatchQueue::main().asyncAfter(seconds, [this, alive, generation, work = std::move(work)] {
        // The life check must come first: generation_ belongs to the recogniser and cannot be read
        // once that is gone.
        if (!alive.expired() && generation == generation_) work();
    });
}

bool UIGestureRecognizer::mayBeginOn(const QWidget* widget) const {
    // The walk stops below the recogniser's own view, which is not asked. Widgets that are no
    // UIView are passed over.
    for (; widget != nullptr && widget != view_.data(); widget = widget->parentWidget()) {
        auto* view = dynamic_cast<const UIView*>(widget);
        if (view && (view->coversWhatLiesBehind() || !view->gestureRecognizerShouldBegin(*this))) return false;
    }
    return true;
}

bool UIGestureRecognizer::handle(QObject* watched, QEvent* event) {
    // Only events on the view's own widgets are read: the browser engine posts
    // events made on its threads to its objects, a hand-over the race checker
    // cannot see.
    if (!enabled_ || !view_) return false;
    QWidget* widget = asWidget(watched);
    if (widget == nullptr || (widget != view_.data() && !view_->isAncestorOf(widget))) return false;

    std::vector<QPointF> next;
    bool cancelled = false;
    Seen seen;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Qt can also make mouse events out of touches; they are skipped, as is the mouse while a
        // finger is down, so that one press is not counted twice.
        if (mouse->source() != Qt::MouseEventNotSynthesized || touchDown_) return false;
        // On a release buttons() no longer holds the released button, so next stays empty and the
        // press ends.
        const bool pressing = (mouse->buttons() & Qt::LeftButton) != 0;
        if (event->type() == QEvent::MouseMove && (!pressing || points_.empty())) return false;
        if (event->type() != QEvent::MouseMove && mouse->button() != Qt::LeftButton) return false;
        seen = {int(event->type()), mouse->globalPosition(), mouse->timestamp(), int(mouse->buttons())};
        if (pressing) next.push_back(mouse->globalPosition());
        break;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        auto* touch = static_cast<QTouchEvent*>(event);
        seen = {int(event->type()), touch->points().isEmpty() ? QPointF() : touch->points().front().globalPosition(),
                touch->timestamp(), int(touch->points().size())};
        if (event->type() == QEvent::TouchCancel) {
            cancelled = true;
        } else {
            // A lifted finger is still listed in its event, so it is left out here; lifting one of
            // two leaves one point.
            for (const auto& point : touch->points())
                if (point.state() != QEventPoint::Released) next.push_back(point.globalPosition());
        }
        touchDown_ = !next.empty();
        break;
    }
    case QEvent::Wheel: {
        auto* wheelEvent = static_cast<QWheelEvent*>(event);
        // Packs the turn and the modifier keys into one number: a delta of 120 with Ctrl held
        // gives 120 * 16 + 4 = 1924.
        seen = {int(event->type()), wheelEvent->globalPosition(), wheelEvent->timestamp(),
                wheelEvent->angleDelta().y() * 16 + int(wheelEvent->modifiers() >> 24)};
        if (seen == lastSeen_) return false;
        lastSeen_ = seen;
        lastLocation_ = wheelEvent->globalPosition();
        // Qt reports 120 for one notch of a common wheel, so a delta of -60 is passed on as -0.5.
        wheel(wheelEvent->globalPosition(), wheelEvent->angleDelta().y() / 120.0,
              (wheelEvent->modifiers() & Qt::ControlModifier) != 0);
        return false;
    }
    default:
        return false;
    }
    // The innermost widget gets an event before its parents do, so the repeats dropped here are
    // the parents', and mayBeginOn below starts from the deepest widget.
    if (seen == lastSeen_) return false;
    lastSeen_ = seen;
    // A press that begins on a view keeping its presses is left to it until it ends.
    if (points_.empty() && !next.empty() && !ignoring_) ignoring_ = !mayBeginOn(widget);
    // points_ stays empty for the whole ignored press, so the subclass hears nothing of it, not
    // even its end.
    if (ignoring_) {
        if (next.empty() || cancelled) ignoring_ = false;
        return false;
    }
    // points_ is updated before the call so that actions asking for the touches or the location
    // get the new ones; the old list lives on as a local copy.
    const std::vector<QPointF> previous = points_;
    points_ = next;
    if (!next.empty()) lastLocation_ = centroid(next);
    touchesChanged(previous, next, cancelled);
    return false;
}

CGPoint UIPanGestureRecognizer::translationInView(const UIView* view) const {
    if (view == nullptr) return {current_.x() - start_.x(), current_.y() - start_.y()};
    // Both ends are converted before subtracting, so the result is in the view's own units even
    // when its content is scaled.
    const CGPoint a = view->pointFromWidget(view->mapFromGlobal(start_));
    const CGPoint b = view->pointFromWidget(view->mapFromGlobal(current_));
    return {b.x - a.x, b.y - a.y};
}

void UIPanGestureRecognizer::setTranslation(CGPoint translation, const UIView* view) {
    const QPointF scaled = view != nullptr ? view->widgetFromPoint(translation) : QPointF(translation.x, translation.y);
    // Moves the start, not the current place. Setting zero in every changed action yields steps:
    // with the touch at 50 the start becomes 50, and a move to 58 then reads 8.
    start_ = current_ - scaled;
}

void UIPanGestureRecognizer::touchesChanged(const std::vector<QPointF>& previous, const std::vector<QPointF>& points,
                                            bool cancelled) {
    if (cancelled) {
        if (isActive(state())) setState(UIGestureRecognizerState::cancelled);
        return;
    }
    if (points.empty()) {
        if (isActive(state())) setState(UIGestureRecognizerState::ended);
        return;
    }
    const QPointF where = centroid(points);
    // Example: one finger has gone from 0 to 30 when a second lands at 130. The centre jumps to
    // 80, the start moves to 0 + (80 - 30) = 50, and the translation is still 30.
    if (previous.empty() || points.size() != previous.size()) {
        // A new touch moves the reference, so the translation does not jump.
        start_ = previous.empty() ? where : start_ + (where - current_);
        current_ = where;
        return;
    }
    current_ = where;
    if (state() == UIGestureRecognizerState::possible) {
        // The start stays where it was, so the first translation reported already includes the
        // distance that was needed to begin.
        if (distance(start_, current_) > movementAllowance) setState(UIGestureRecognizerState::began);
    } else {
        setState(UIGestureRecognizerState::changed);
    }
}

void UIPinchGestureRecognizer::touchesChanged(const std::vector<QPointF>&, const std::vector<QPointF>& points,
                                              bool cancelled) {
    if (cancelled) {
        startDistance_ = 0.0;
        if (isActive(state())) setState(UIGestureRecognizerState::cancelled);
        return;
    }
    if (points.size() < 2) {
        startDistance_ = 0.0;
        // A pinch driven by the wheel has no touches and is ended by its timer, not by a finger
        // lifting.
        if (isActive(state()) && !byWheel_) setState(UIGestureRecognizerState::ended);
        return;
    }
    const double d = distance(points[0], points[1]);
    // The first event with two touches only sets the base distance. Touches at one spot give 0 and
    // leave the base unset, which avoids dividing by zero.
    if (startDistance_ <= 0.0) {
        startDistance_ = d;
        return;
    }
    // Touches 100 apart at first and 150 now give a scale of 1.5.
    scale_ = d / startDistance_;
    setState(state() == UIGestureRecognizerState::possible ? UIGestureRecognizerState::began
                                                           : UIGestureRecognizerState::changed);
}

void UIPinchGestureRecognizer::wheel(const QPointF&, double notches, bool control) {
    if (!control || notches == 0.0 || (isActive(state()) && !byWheel_)) return;
    const bool starting = state() == UIGestureRecognizerState::possible;
    if (starting) {
        scale_ = 1.0;
        byWheel_ = true;
    }
    // Each notch multiplies, so two notches give 1.21 and two back return to 1.
    scale_ *= std::pow(1.1, notches);
    // Drops the end queued by the previous turn, so the pause is counted from the latest one.
    cancelPending();
    setState(starting ? UIGestureRecognizerState::began : UIGestureRecognizerState::changed);
    // A wheel has no end of its own: a pause ends the gesture.
    after(0.3, [this] {
        if (byWheel_ && isActive(state())) {
            byWheel_ = false;
            setState(UIGestureRecognizerState::ended);
        }
    });
}

// A tap goes straight from possible to ended. Pending work has two uses: during a press it marks
// the press as held too long, and between taps it forgets the count.
void UITapGestureRecognizer::touchesChanged(const std::vector<QPointF>& previous, const std::vector<QPointF>& points,
                                            bool cancelled) {
    if (cancelled) {
        taps_ = 0;
        return;
    }
    if (previous.empty() && !points.empty()) {
        cancelPending();
        // Later taps may land up to 20 pixels from the first one; farther away the count starts
        // over.
        if (taps_ > 0 && distance(points[0], firstDown_) > 2 * movementAllowance) taps_ = 0;
        down_ = points[0];
        if (taps_ == 0) {
            firstDown_ = down_;
            failed_ = false;
        }
        after(tapInterval, [this] { failed_ = true; });  // a held press is no tap
        return;
    }
    if (!points.empty()) {
        // Once set, the failure lasts until the press ends, even if the finger comes back.
        if (distance(points[0], down_) > movementAllowance) failed_ = true;
        return;
    }
    if (previous.empty()) return;
    cancelPending();
    if (failed_) {
        taps_ = 0;
        return;
    }
    // With two taps required, the first release makes taps_ 1 and waits 0.35 seconds for the next
    // press; the second release reaches 2 and fires.
    if (++taps_ >= numberOfTapsRequired) {
        taps_ = 0;
        setState(UIGestureRecognizerState::ended);
        return;
    }
    after(tapInterval, [this] { taps_ = 0; });
}

void UILongPressGestureRecognizer::touchesChanged(const std::vector<QPointF>& previous, const std::vector<QPointF>& points,
                                                  bool cancelled) {
    if (cancelled) {
        pressing_ = false;
        cancelPending();
        if (isActive(state())) setState(UIGestureRecognizerState::cancelled);
        return;
    }
    if (previous.empty() && !points.empty()) {
        down_ = points[0];
        pressing_ = true;
        cancelPending();
        // Begins from the timer and not from an event, so a finger that stays still is enough. The
        // duration is read when the press starts.
        after(minimumPressDuration, [this] {
            if (pressing_ && state() == UIGestureRecognizerState::possible) setState(UIGestureRecognizerState::began);
        });
        return;
    }
    if (!points.empty()) {
        // Before the press has begun, moving over 10 pixels gives it up; afterwards a move of any
        // length is reported as changed.
        if (state() == UIGestureRecognizerState::possible) {
            if (distance(points[0], down_) > movementAllowance) {
                pressing_ = false;
                cancelPending();
            }
        } else if (isActive(state())) {
            setState(UIGestureRecognizerState::changed);
        }
        return;
    }
    pressing_ = false;
    cancelPending();
    if (isActive(state())) setState(UIGestureRecognizerState::ended);
}

} // namespace platform

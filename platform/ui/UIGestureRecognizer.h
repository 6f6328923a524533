#pragma once

#include "platform/foundation/Geometry.h"

#include <QPointF>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QEvent;
class QObject;
class QWidget;

namespace platform {

class UIView;

enum class UIGestureRecognizerState { possible, began, changed, ended, cancelled, failed };

// Watches the mouse, touch and wheel events of its view's subtree, leaving
// them to the views they are meant for, and reports its states to its
// actions. Times run on the main run loop's clock.
class UIGestureRecognizer {
public:
    using Action = std::function<void(UIGestureRecognizer& sender)>;

    UIGestureRecognizer();
    virtual ~UIGestureRecognizer();
    UIGestureRecognizer(const UIGestureRecognizer&) = delete;
    UIGestureRecognizer& operator=(const UIGestureRecognizer&) = delete;

    void addTarget(Action action);
    UIView* view() const { return view_.data(); }
    UIGestureRecognizerState state() const { return state_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    // Where the gesture is (its touches' centre), in the view's coordinates.
    CGPoint locationInView(const UIView* view) const;
    int numberOfTouches() const { return static_cast<int>(points_.size()); }

    // The view's add and remove call this.
    void attach(UIView* view);

protected:
    // The touches as they are now, in global pixels.
    virtual void touchesChanged(const std::vector<QPointF>& previous, const std::vector<QPointF>& points, bool cancelled) = 0;
    virtual void wheel(const QPointF&, double, bool) {}
    virtual void reset() {}

    // Sets the state and calls the actions; a final state returns to possible after.
    void setState(UIGestureRecognizerState state);
    static double distance(const QPointF& a, const QPointF& b);
    const std::vector<QPointF>& points() const { return points_; }
    // Work after a delay on the main queue, dropped when the recogniser is gone or reset.
    void after(double seconds, std::function<void()> work);
    void cancelPending() { ++generation_; }

    static constexpr double movementAllowance = 10.0;

private:
    class Filter;
    bool handle(QObject* watched, QEvent* event);
    // Whether the views from `widget` up to this recogniser's view let it watch a press there.
    bool mayBeginOn(const QWidget* widget) const;

    QPointer<UIView> view_;
    std::unique_ptr<Filter> filter_;
    std::vector<Action> actions_;
    std::vector<QPointF> points_;
    QPointF lastLocation_;
    bool touchDown_ = false;
    bool ignoring_ = false;  // the press under way belongs to a control
    UIGestureRecognizerState state_ = UIGestureRecognizerState::possible;
    bool enabled_ = true;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    int generation_ = 0;
    // The last event handled, so one that travels up the view tree counts once.
    struct Seen {
        int type = 0;
        QPointF position;
        unsigned long long timestamp = 0;
        int buttons = 0;
        bool operator==(const Seen&) const = default;
    } lastSeen_;
};

class UIPanGestureRecognizer : public UIGestureRecognizer {
public:
    // Since the touch went down, in the given view's coordinates.
    CGPoint translationInView(const UIView* view) const;
    void setTranslation(CGPoint translation, const UIView* view);

protected:
    void touchesChanged(const std::vector<QPointF>& previous, const std::vector<QPointF>& points, bool cancelled) override;

private:
    QPointF start_;
    QPointF current_;
};

// Two touches, or Ctrl and the mouse wheel.
class UIPinchGestureRecognizer : public UIGestureRecognizer {
public:
    double scale() const { return scale_; }
    void setScale(double scale) { scale_ = scale; }

protected:
    void touchesChanged(const std::vector<QPointF>& previous, const std::vector<QPointF>& points, bool cancelled) override;
    void wheel(const QPointF& position, double notches, bool control) override;

private:
    double startDistance_ = 0.0;
    double scale_ = 1.0;
    bool byWheel_ = false;
};

class UITapGestureRecognizer : public UIGestureRecognizer {
public:
    int numberOfTapsRequired = 1;
    static constexpr double tapInterval = 0.35;

protected:
    void touchesChanged(const std::vector<QPointF>& previous, const std::vector<QPointF>& points, bool cancelled) override;

private:
    QPointF down_;
    QPointF firstDown_;
    int taps_ = 0;
    bool failed_ = false;
};

class UILongPressGestureRecognizer : public UIGestureRecognizer {
public:
    double minimumPressDuration = 0.5;

protected:
    void touchesChanged(const std::vector<QPointF>& previous, const std::vector<QPointF>& points, bool cancelled) override;

private:
    QPointF down_;
    bool pressing_ = false;
};

} // namespace platform

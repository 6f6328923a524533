/*
 * Gives a QWidget the geometry, layout and touch handling of a UIView. Position and size are kept
 * in points, and applyGeometry turns them into whole-pixel widget rectangles using the scales of
 * the views above. A changed size runs layoutPass: constraints first, then layoutSubviews, then
 * the observer. Mouse and touch-screen events both go through deliver, while tracking_ records
 * that this view has taken a touch, so hiding the view can cancel it. Painting scales the painter
 * so that draw works in points.
 */
#include "platform/ui/UIView.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/UIGestureRecognizer.h"

#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace platform {

NSLayoutConstraint NSLayoutAnchor::constraintEqualToAnchor(const NSLayoutAnchor& other, double constant) const {
    // A new constraint is inactive and has no effect until activateConstraints stores it.
    return {*this, other, constant, false};
}

void NSLayoutConstraint::activateConstraints(std::vector<NSLayoutConstraint> constraints) {
    std::vector<UIView*> superviews;
    for (auto& constraint : constraints) {
        if (constraint.first.view == nullptr || constraint.second.view == nullptr) continue;
        // Set before the copy is stored on the first view, because applyConstraints skips inactive
        // entries.
        constraint.isActive = true;
        constraint.first.view->constraints_.push_back(constraint);
        // Each superview is collected once, so it is laid out once however many constraints it
        // gets. A view with no superview yet keeps its constraints, and addSubview applies them
        // later.
        if (UIView* superview = constraint.first.view->superview())
            if (std::find(superviews.begin(), superviews.end(), superview) == superviews.end())
                superviews.push_back(superview);
    }
    for (UIView* superview : superviews) {
        superview->applyConstraints();
        superview->setNeedsLayout();
    }
}

CGPoint UITouch::locationInView(const UIView* target) const {
    if (target == nullptr) return {globalPosition.x(), globalPosition.y()};
    return target->pointFromWidget(target->mapFromGlobal(globalPosition));
}

CGPoint UITouch::previousLocationInView(const UIView* target) const {
    if (target == nullptr) return {previousGlobalPosition.x(), previousGlobalPosition.y()};
    return target->pointFromWidget(target->mapFromGlobal(previousGlobalPosition));
}

UIView::UIView(const CGRect& frame) : QWidget(nullptr) {
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_AcceptTouchEvents);
    // During construction virtual calls stop at UIView, so a subclass's layoutSubviews does not
    // run for this first frame.
    setFrame(frame);
}

UIView::~UIView() {
    // Recognisers are shared and may outlive the view, so they are told that it is gone.
    for (auto& recognizer : recognizers_) recognizer->attach(nullptr);
}

void UIView::addGestureRecognizer(std::shared_ptr<UIGestureRecognizer> recognizer) {
    if (!recognizer) return;
    // A recogniser belongs to one view at a time. Adding it again to the same view first removes
    // it, so it is never listed twice.
    if (UIView* previous = recognizer->view()) previous->removeGestureRecognizer(recognizer.get());
    recognizer->attach(this);
    recognizers_.push_back(std::move(recognizer));
}

void UIView::removeGestureRecognizer(const UIGestureRecognizer* recognizer) {
    std::erase_if(recognizers_, [recognizer](const auto& held) {
        if (held.get() != recognizer) return false;
        held->attach(nullptr);
        return true;
    });
}

// A transform scales the view about its centre and then shifts it. Origin 10, 10 and size 100 by
// 40 at scale 2 give a frame at -40, -10 of 200 by 80.
CGRect UIView::frame() const {
    if (transform_.isIdentity()) return {origin_.x, origin_.y, size_.width, size_.height};
    const double sx = std::fabs(transform_.a), sy = std::fabs(transform_.d);
    const double width = size_.width * sx, height = size_.height * sy;
    const CGPoint c = center();
    return {c.x + transform_.tx - width / 2.0, c.y + transform_.ty - height / 2.0, width, height};
}

void UIView::setFrame(const CGRect& rect) {
    // NaN and infinite values are refused here because they have no valid rounding to pixels in
    // applyGeometry.
    if (!std::isfinite(rect.origin.x) || !std::isfinite(rect.origin.y) || !std::isfinite(rect.size.width)
        || !std::isfinite(rect.size.height))
        return;
    const CGRect f = rect.standardized();
    const double sx = std::fabs(transform_.a), sy = std::fabs(transform_.d);
    const CGSize oldSize = size_;
    // Undoes the scale, so that frame() gives back the rectangle set here: 200 wide at scale 2 is
    // stored as 100. A zero scale cannot be undone, so the size is taken as it is.
    size_ = {sx > 0.0 ? f.width() / sx : f.width(), sy > 0.0 ? f.height() / sy : f.height()};
    if (transform_.isIdentity()) {
        origin_ = f.origin;
    } else {
        origin_ = {f.minX() + f.width() / 2.0 - transform_.tx - size_.width / 2.0,
                   f.minY() + f.height() / 2.0 - transform_.ty - size_.height / 2.0};
    }
    applyGeometry();
    // Only a new size needs layout; a plain move skips it. This also ends the chain when
    // constraints set a frame that already fits.
    if (!(oldSize == size_)) layoutPass();
}

void UIView::setBounds(const CGRect& rect) {
    const CGRect b = rect.standardized();
    if (!std::isfinite(b.width()) || !std::isfinite(b.height())) return;
    const CGSize oldSize = size_;
    // Taken before the size changes, so the view grows or shrinks about its centre. The origin of
    // the given rectangle is not used.
    const CGPoint c = center();
    size_ = {b.width(), b.height()};
    origin_ = {c.x - size_.width / 2.0, c.y - size_.height / 2.0};
    applyGeometry();
    if (!(oldSize == size_)) layoutPass();
}

void UIView::setCenter(CGPoint center) {
    if (!std::isfinite(center.x) || !std::isfinite(center.y)) return;
    origin_ = {center.x - size_.width / 2.0, center.y - size_.height / 2.0};
    applyGeometry();
}

void UIView::setTransform(const CGAffineTransform& transform) {
    transform_ = transform;
    applyGeometry();
    // A zero scale hides the view, so visibility is worked out again along with the geometry.
    applyVisibility();
    update();
}

void UIView::setAlpha(double alpha) {
    alpha_ = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0;
    // The effect is used only between 0 and 1, since Qt has to draw the widget through an extra
    // buffer for it. At 0 the view is hidden instead, and at 1 the effect is removed.
    if (alpha_ > 0.0 && alpha_ < 1.0) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
        if (effect == nullptr) {
            effect = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(effect);
        }
        effect->setOpacity(alpha_);
    } else if (graphicsEffect() != nullptr) {
        setGraphicsEffect(nullptr);
    }
    applyVisibility();
}

void UIView::setHidden(bool hidden) {
    hidden_ = hidden;
    applyVisibility();
}

void UIView::setBackgroundColor(std::optional<UIColor> color) {
    backgroundColor_ = color;
    update();
}

void UIView::setUserInteractionEnabled(bool enabled) {
    userInteractionEnabled_ = enabled;
    // Qt then passes over this view and its children when it looks for the widget under the mouse.
    setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
}

UIView* UIView::superview() const { return dynamic_cast<UIView*>(parentWidget()); }

std::vector<UIView*> UIView::subviews() const {
    std::vector<UIView*> result;
    // Qt keeps child widgets in stacking order, so the result runs from back to front. Children
    // that are not UIViews are left out.
    for (QObject* child : children())
        if (auto* view = dynamic_cast<UIView*>(child)) result.push_back(view);
    return result;
}

void UIView::addSubview(UIView* view) {
    // Adding a view to itself or to one of its own descendants would make a cycle of parents.
    if (view == nullptr || view == this || isDescendantOfView(view)) return;
    view->setParent(this);
    view->raise();
    // A new parent can mean a new scale, and setParent hides the widget, so geometry and
    // visibility are both applied again.
    view->applyGeometry();
    view->applyVisibility();
    applyConstraints();
    view->didMoveToSuperview();
}

void UIView::insertSubviewAtIndex(UIView* view, int index) {
    addSubview(view);
    const auto views = subviews();
    // addSubview has put the view on top. With three others, index 1 moves it between the first
    // and second, while index 3 or a negative index leaves it on top.
    if (index >= 0 && static_cast<std::size_t>(index) + 1 < views.size()) view->stackUnder(views[static_cast<std::size_t>(index)]);
}

void UIView::bringSubviewToFront(UIView* view) {
    if (view != nullptr && view->parentWidget() == this) view->raise();
}

void UIView::removeFromSuperview() {
    if (parentWidget() == nullptr) return;
    setParent(nullptr);
    didMoveToSuperview();
    // A view owned by a controller is left for the controller to delete.
    if (ownedByController_) return;
    // Deleted later, unless it found a new home or owner meanwhile.
    QPointer<UIView> self(this);
    // Waiting for the queue lets the caller add the view elsewhere first. After this call, a view
    // with no parent or controller must not be kept by plain pointer.
    DispatchQueue::main().async([self] {
        if (self && self->parentWidget() == nullptr && !self->ownedByController_) delete self.data();
    });
}

// A view counts as its own descendant, and null gives false.
bool UIView::isDescendantOfView(const UIView* view) const {
    for (const QWidget* widget = this; widget != nullptr; widget = widget->parentWidget())
        if (widget == view) return true;
    return false;
}

void UIView::setNeedsDisplay() { update(); }

void UIView::setNeedsDisplayInRect(const CGRect& rect) {
    const CGRect r = rect.standardized();
    const QPointF topLeft = widgetFromPoint({r.minX(), r.minY()});
    const QPointF bottomRight = widgetFromPoint({r.maxX(), r.maxY()});
    // Rounds outwards, so partly covered edge pixels are repainted too.
    update(QRectF(topLeft, bottomRight).toAlignedRect());
}

void UIView::setNeedsLayout() {
    // The flag folds many requests into one queued pass. If layoutIfNeeded runs sooner, the queued
    // call finds the flag clear and does nothing.
    if (needsLayout_) return;
    needsLayout_ = true;
    QPointer<UIView> self(this);
    DispatchQueue::main().async([self] {
        if (self) self->layoutIfNeeded();
    });
}

void UIView::layoutIfNeeded() {
    if (needsLayout_) layoutPass();
}

// Pixels per point: this view's scale times those of all its superviews, so 2 inside 1.5 gives 3.
CGSize UIView::contentScale() const {
    CGSize scale{transform_.a, transform_.d};
    if (const UIView* superview = this->superview()) {
        const CGSize above = superview->contentScale();
        scale.width *= above.width;
        scale.height *= above.height;
    }
    return scale;
}

CGPoint UIView::pointFromWidget(const QPointF& position) const {
    const CGSize scale = contentScale();
    return {scale.width != 0.0 ? position.x() / scale.width : 0.0, scale.height != 0.0 ? position.y() / scale.height : 0.0};
}

QPointF UIView::widgetFromPoint(CGPoint point) const {
    const CGSize scale = contentScale();
    return {point.x * scale.width, point.y * scale.height};
}

CGPoint UIView::convertPointToView(CGPoint point, const UIView* view) const {
    // Going through global pixels lets the two views sit in different trees or windows.
    const QPointF global = mapToGlobal(widgetFromPoint(point));
    if (view == nullptr) return {global.x(), global.y()};
    return view->pointFromWidget(view->mapFromGlobal(global));
}

CGPoint UIView::convertPointFromView(CGPoint point, const UIView* view) const {
    if (view == nullptr) return pointFromWidget(mapFromGlobal(QPointF(point.x, point.y)));
    return view->convertPointToView(point, this);
}

void UIView::applyGeometry() {
    CGSize scale{1.0, 1.0};
    // The frame is in the superview's points, so only the scales above apply here; this view's own
    // scale is already in frame().
    if (const UIView* superview = this->superview()) scale = superview->contentScale();
    const CGRect f = frame();
    // Rounds the edges, not the width, so neighbours meet without a gap. At scale 1.5, frames 0 to
    // 15 and 15 to 30 become 0 to 23 and 23 to 45.
    const long x0 = std::lround(f.minX() * scale.width), x1 = std::lround(f.maxX() * scale.width);
    const long y0 = std::lround(f.minY() * scale.height), y1 = std::lround(f.maxY() * scale.height);
    auto clampInt = [](long v) { return static_cast<int>(std::clamp<long>(v, -(1L << 24), 1L << 24)); };
    // Lets resizeEvent tell this change from one made by the window.
    applyingGeometry_ = true;
    // A negative scale above swaps the edges, so the smaller one is taken as the origin and the
    // difference as a positive size.
    setGeometry(QRect(clampInt(std::min(x0, x1)), clampInt(std::min(y0, y1)), clampInt(std::labs(x1 - x0)),
                      clampInt(std::labs(y1 - y0))));
    applyingGeometry_ = false;
    // Subviews depend on this view's scale, so their pixel rectangles follow.
    for (UIView* view : subviews()) view->applyGeometry();
}

void UIView::applyVisibility() {
    const bool visible = !hidden_ && alpha_ > 0.0 && transform_.a != 0.0 && transform_.d != 0.0;
    if (!visible) cancelTracking();
    // Showing a widget without a parent would open it as a window of its own, so a root view is
    // only ever hidden here.
    if (parentWidget() != nullptr) {
        setVisible(visible);
    } else if (!visible) {
        hide();
    }
}

void UIView::layoutPass() {
    // Cleared first, so a setNeedsLayout call made during the pass queues another one.
    needsLayout_ = false;
    applyConstraints();
    layoutSubviews();
    if (layoutObserver_) layoutObserver_();
}

void UIView::applyConstraints() {
    for (UIView* view : subviews()) {
        std::optional<double> top, bottom, leading, trailing;
        for (const auto& constraint : view->constraints_) {
            // Only constraints that tie an edge to the same edge of this view are applied. If an
            // edge is tied twice, the later constraint wins.
            if (!constraint.isActive || constraint.second.view != this || constraint.first.edge != constraint.second.edge)
                continue;
            switch (constraint.first.edge) {
            case NSLayoutEdge::top: top = constraint.constant; break;
            // Bottom and trailing constants count from the far edge, so an inset is negative:
            // height 200 with -10 puts the bottom at 190.
            case NSLayoutEdge::bottom: bottom = size_.height + constraint.constant; break;
            case NSLayoutEdge::leading: leading = constraint.constant; break;
            case NSLayoutEdge::trailing: trailing = size_.width + constraint.constant; break;
            }
        }
        if (!top && !bottom && !leading && !trailing) continue;
        CGRect f = view->frame();
        // Two opposite edges set the size: leading 15 and trailing -15 in a width of 320 give x 15
        // and width 290. A single edge only moves the view.
        if (leading && trailing) {
            f = {*leading, f.origin.y, *trailing - *leading, f.size.height};
        } else if (leading) {
            f.origin.x = *leading;
        } else if (trailing) {
            f.origin.x = *trailing - f.size.width;
        }
        if (top && bottom) {
            f = {f.origin.x, *top, f.size.width, *bottom - *top};
        } else if (top) {
            f.origin.y = *top;
        } else if (bottom) {
            f.origin.y = *bottom - f.size.height;
        }
        view->setFrame(f);
    }
}

void UIView::draw(const CGRect&) {}

// These defaults mark the touch as not handled, so a press goes on to the parent. An override that
// does not call them keeps the touch.
void UIView::touchesBegan(const UITouch&) { touchIgnored_ = true; }
void UIView::touchesMoved(const UITouch&) { touchIgnored_ = true; }
void UIView::touchesEnded(const UITouch&) { touchIgnored_ = true; }
void UIView::touchesCancelled(const UITouch&) { touchIgnored_ = true; }

// Calls the touch member for the phase; false when the view let it pass.
bool UIView::deliver(UITouchPhase phase, const QPointF& globalPosition, int tapCount) {
    // Before tracking starts there is no earlier point, so the previous position equals the
    // current one.
    UITouch touch{globalPosition, tracking_ ? lastGlobal_ : globalPosition, phase, this, tapCount};
    lastGlobal_ = globalPosition;
    touchIgnored_ = false;
    QPointer<UIView> self(this);
    switch (phase) {
    case UITouchPhase::began: touchesBegan(touch); break;
    case UITouchPhase::moved:
    case UITouchPhase::stationary: touchesMoved(touch); break;
    case UITouchPhase::ended: touchesEnded(touch); break;
    case UITouchPhase::cancelled: touchesCancelled(touch); break;
    }
    // The handler may have deleted the view, so self is tested before the member is read.
    return self && !touchIgnored_;
}

void UIView::cancelTracking() {
    if (!tracking_) return;
    // Cleared before the call, so a handler that hides the view does not cause a second cancel.
    tracking_ = false;
    trackingTouchScreen_ = false;
    deliver(UITouchPhase::cancelled, lastGlobal_);
}

void UIView::mousePressEvent(QMouseEvent* event) {
    // Touches already arrived as touch events; Qt's copies are not counted twice.
    if (event->source() != Qt::MouseEventNotSynthesized || event->button() != Qt::LeftButton || tracking_) {
        event->ignore();
        return;
    }
    // Only a press that was taken starts tracking; an ignored one is offered to the parent by Qt.
    if (!deliver(UITouchPhase::began, event->globalPosition())) {
        event->ignore();
        return;
    }
    tracking_ = true;
    event->accept();
}

// Qt sends this in place of the second press, so it begins a touch of its own, with a tap count of
// 2.
void UIView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->source() != Qt::MouseEventNotSynthesized || event->button() != Qt::LeftButton || tracking_) {
        event->ignore();
        return;
    }
    if (!deliver(UITouchPhase::began, event->globalPosition(), 2)) {
        event->ignore();
        return;
    }
    tracking_ = true;
    event->accept();
}

void UIView::mouseMoveEvent(QMouseEvent* event) {
    if (!tracking_ || trackingTouchScreen_ || event->source() != Qt::MouseEventNotSynthesized) {
        event->ignore();
        return;
    }
    deliver(UITouchPhase::moved, event->globalPosition());
}

void UIView::mouseReleaseEvent(QMouseEvent* event) {
    if (!tracking_ || trackingTouchScreen_ || event->source() != Qt::MouseEventNotSynthesized
        || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Cleared first, so a handler that hides the view is not sent a cancel after the end.
    tracking_ = false;
    deliver(UITouchPhase::ended, event->globalPosition());
}

void UIView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Also covers a view that disappears because one above it was hidden.
    cancelTracking();
}

bool UIView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto* touchEvent = static_cast<QTouchEvent*>(event);
        if (touchEvent->points().isEmpty()) return false;
        if (event->type() == QEvent::TouchBegin) {
            const QEventPoint& first = touchEvent->points().front();
            const bool taken = !tracking_ && deliver(UITouchPhase::began, first.globalPosition());
            // A view with recognisers keeps the touch stream for them.
            if (!taken && recognizers_.empty()) {
                event->ignore();
                return false;
            }
            tracking_ = taken;
            trackingTouchScreen_ = true;
            // Only the first finger is followed; later events are matched by its id, and other
            // fingers are passed over.
            touchId_ = first.id();
        } else if (trackingTouchScreen_) {
            const QEventPoint* first = nullptr;
            for (const auto& point : touchEvent->points())
                if (point.id() == touchId_) first = &point;
            // The touch ends when the followed finger lifts, even if others stay down.
            const bool ended = event->type() == QEvent::TouchEnd || (first != nullptr && first->state() == QEventPoint::Released);
            if (ended) trackingTouchScreen_ = false;
            if (tracking_ && first != nullptr && (ended || first->state() == QEventPoint::Updated)) {
                if (ended) tracking_ = false;
                deliver(ended ? UITouchPhase::ended : UITouchPhase::moved, first->globalPosition());
            } else if (tracking_ && ended) {
                tracking_ = false;
                // The last event may not contain the followed finger. The touch then ends at its
                // last known place, so the view still gets its end.
                deliver(UITouchPhase::ended, lastGlobal_);
            }
        }
        event->accept();
        return true;
    }
    case QEvent::TouchCancel:
        // cancelTracking returns early when nothing is tracked, so this assignment clears the flag
        // in that case.
        trackingTouchScreen_ = tracking_;
        cancelTracking();
        event->accept();
        return true;
    case QEvent::UngrabMouse:
        // Once the mouse grab is lost, the release may never arrive, so the drag is cancelled.
        if (!trackingTouchScreen_) cancelTracking();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void UIView::layoutSubviews() {}

void UIView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const CGSize scale = contentScale();
    if (scale.width == 0.0 || scale.height == 0.0) return;
    painter.scale(scale.width, scale.height);
    CGContext context(painter);
    // Makes this painter the current context for drawing calls made inside draw; the pop at the
    // end must match it.
    UIGraphicsPushContext(&context);
    if (backgroundColor_) {
        context.setFillColor(*backgroundColor_);
        context.fillRect(bounds());
    }
    const QRect dirty = event->rect();
    const CGPoint topLeft = pointFromWidget(dirty.topLeft());
    // Adds width and height by hand because QRect's own bottom right corner lies one pixel short.
    const CGPoint bottomRight = pointFromWidget(QPointF(dirty.x() + dirty.width(), dirty.y() + dirty.height()));
    draw({topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y});
    UIGraphicsPopContext();
}

void UIView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Skips changes made by applyGeometry, and views with a superview, whose size comes from their
    // frame.
    if (applyingGeometry_ || superview() != nullptr) return;
    // A root view resized from outside (its window): take the new size.
    const CGSize scale = contentScale();
    const QRect g = geometry();
    // Turns the window's pixels back into points: 800 pixels at scale 2 are 400 points.
    const CGSize size{scale.width != 0.0 ? g.width() / scale.width : 0.0, scale.height != 0.0 ? g.height() / scale.height : 0.0};
    if (size == size_) return;
    size_ = size;
    for (UIView* view : subviews()) view->applyGeometry();
    layoutPass();
}

} // namespace platform

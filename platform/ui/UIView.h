#pragma once

#include "platform/foundation/Geometry.h"
#include "platform/ui/CGAffineTransform.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UITouch.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

class UIView;
class UIGestureRecognizer;
struct NSLayoutConstraint;

enum class NSLayoutEdge { top, leading, bottom, trailing };

// One edge of a view, for edge constraints.
struct NSLayoutAnchor {
    UIView* view = nullptr;
    NSLayoutEdge edge = NSLayoutEdge::top;
    NSLayoutConstraint constraintEqualToAnchor(const NSLayoutAnchor& other, double constant = 0.0) const;
};

// first.edge = second.edge + constant. Only edges of a view against the same
// edges of its superview are laid out, by the superview's layout pass.
struct NSLayoutConstraint {
    NSLayoutAnchor first;
    NSLayoutAnchor second;
    double constant = 0.0;
    bool isActive = false;

    static void activateConstraints(std::vector<NSLayoutConstraint> constraints);
};

// A view is a QWidget with a frame in double precision (its Qt geometry is the
// frame rounded, scaled by the transforms above it), a scale transform over
// itself and its subviews, an alpha and a hidden flag. A view belongs to its
// superview, the Qt parent. draw(rect) paints in the view's own coordinates
// through the current context. A change of size lays the view out: its
// subviews' edge constraints are applied, then layoutSubviews and the layout
// observer run.
class UIView : public QWidget {
public:
    explicit UIView(const CGRect& frame = {});
    ~UIView() override;

    CGRect frame() const;
    void setFrame(const CGRect& frame);
    CGRect bounds() const { return {0.0, 0.0, size_.width, size_.height}; }
    void setBounds(const CGRect& bounds);
    CGPoint center() const { return {origin_.x + size_.width / 2.0, origin_.y + size_.height / 2.0}; }
    void setCenter(CGPoint center);

    // Scale and translation are honoured; rotation is not.
    CGAffineTransform transform() const { return transform_; }
    void setTransform(const CGAffineTransform& transform);
    double alpha() const { return alpha_; }
    void setAlpha(double alpha);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    std::optional<UIColor> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<UIColor> color);
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled);
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

    UIView* superview() const;
    // The subviews in drawing order, back to front.
    std::vector<UIView*> subviews() const;
    // The view becomes this view's child; a view with another superview moves.
    void addSubview(UIView* view);
    void insertSubviewAtIndex(UIView* view, int index);
    void bringSubviewToFront(UIView* view);
    // Detaches the view; the caller, or the controller whose root it is, keeps
    // it, and a view nobody keeps is deleted once control returns to the loop.
    void removeFromSuperview();
    bool isDescendantOfView(const UIView* view) const;

    void setNeedsDisplay();
    void setNeedsDisplayInRect(const CGRect& rect);
    void setNeedsLayout();
    void layoutIfNeeded();

    // Points between this view's coordinates and another view's (or the window's when null).
    CGPoint convertPointToView(CGPoint point, const UIView* view) const;
    CGPoint convertPointFromView(CGPoint point, const UIView* view) const;
    // A Qt position in this widget's pixels, in the view's coordinates.
    CGPoint pointFromWidget(const QPointF& position) const;
    QPointF widgetFromPoint(CGPoint point) const;
    // The product of the scales of this view and all above it.
    CGSize contentScale() const;

    bool translatesAutoresizingMaskIntoConstraints() const { return translatesMask_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool value) { translatesMask_ = value; }
    NSLayoutAnchor topAnchor() { return {this, NSLayoutEdge::top}; }
    NSLayoutAnchor leadingAnchor() { return {this, NSLayoutEdge::leading}; }
    NSLayoutAnchor bottomAnchor() { return {this, NSLayoutEdge::bottom}; }
    NSLayoutAnchor trailingAnchor() { return {this, NSLayoutEdge::trailing}; }
    const std::vector<NSLayoutConstraint>& constraints() const { return constraints_; }

    // Called after every layout pass (the view controller listens here).
    void setLayoutObserver(std::function<void()> observer) { layoutObserver_ = std::move(observer); }

    // A controller marks the root view it owns while the view has no superview.
    void setOwnedByController(bool owned) { ownedByController_ = owned; }

    // The view keeps its recognisers; each watches the view and its subviews.
    void addGestureRecognizer(std::shared_ptr<UIGestureRecognizer> recognizer);
    void removeGestureRecognizer(const UIGestureRecognizer* recognizer);
    const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

    // Areas inside this view, in its coordinates, that take touches of their own
    // (a drawn panel's hot spots): for layout checks and assistive tools. None by default.
    virtual std::vector<CGRect> touchAreas() const { return {}; }

    // Whether a recogniser may watch a press that begins on this view (or inside it).
    virtual bool gestureRecognizerShouldBegin(const UIGestureRecognizer&) const { return true; }

    // A presented screen covers what lies behind it: presses on it are its own,
    // and the recognisers of the views it covers never see them.
    void setCoversWhatLiesBehind(bool covers) { coversWhatLiesBehind_ = covers; }
    bool coversWhatLiesBehind() const { return coversWhatLiesBehind_; }

    // Touches from the mouse or the touch screen (the first finger). A view that
    // does not override these passes its touches on to its superview.
    virtual void touchesBegan(const UITouch& touch);
    virtual void touchesMoved(const UITouch& touch);
    virtual void touchesEnded(const UITouch& touch);
    virtual void touchesCancelled(const UITouch& touch);

protected:
    virtual void draw(const CGRect& rect);
    virtual void layoutSubviews();
    // Called when the view's superview changes (after the move).
    virtual void didMoveToSuperview() {}

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool coversWhatLiesBehind_ = false;
    friend struct NSLayoutConstraint;
    void applyGeometry();
    void applyVisibility();
    void layoutPass();
    void applyConstraints();
    bool deliver(UITouchPhase phase, const QPointF& globalPosition, int tapCount = 1);
    void cancelTracking();

    CGPoint origin_;  // of the frame without the transform
    CGSize size_;
    CGAffineTransform transform_;
    double alpha_ = 1.0;
    bool hidden_ = false;
    std::optional<UIColor> backgroundColor_;
    bool userInteractionEnabled_ = true;
    int tag_ = 0;
    bool translatesMask_ = true;
    bool ownedByController_ = false;
    bool needsLayout_ = false;
    bool applyingGeometry_ = false;
    std::vector<NSLayoutConstraint> constraints_;
    std::function<void()> layoutObserver_;
    std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers_;
    bool touchIgnored_ = false;
    bool tracking_ = false;
    bool trackingTouchScreen_ = false;
    QPointF lastGlobal_;
    int touchId_ = -1;
};

} // namespace platform

#pragma once

#include "platform/foundation/Geometry.h"
#include "platform/ui/CGAffineTransform.h"
#include "platform/ui/UIColor.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <memory>
#include <vector>

namespace platform {

enum class CGLineCap { butt, round, square };
enum class CGLineJoin { miter, round, bevel };

// A drawing context over a QPainter: the paint pass of a view or an image.
// Besides what QPainter keeps it holds the drawing state QPainter lacks (fill
// and stroke colours, line style, alpha, shadow), saved and restored with it.
// Shadow offsets and blur are in device pixels whatever the transform. A
// transparency layer is drawn offscreen, sized to the clip, and composited as
// one image with the alpha and shadow in effect when it began.
class CGContext {
public:
    explicit CGContext(QPainter& painter);
    ~CGContext();
    CGContext(const CGContext&) = delete;
    CGContext& operator=(const CGContext&) = delete;

    void saveGState();
    void restoreGState();

    void translateBy(double tx, double ty);
    void scaleBy(double sx, double sy);
    void rotateBy(double angle);  // radians, clockwise on screen
    void concatenateCTM(const CGAffineTransform& transform);
    // User space to device pixels.
    CGAffineTransform ctm() const;

    void clipToRect(const CGRect& rect);
    void clipToPath(const QPainterPath& path);
    // The clip in user space (the whole device when nothing clips).
    CGRect clipBoundingBox() const;

    void setAlpha(double alpha);
    double alpha() const;
    // Offset right and down, in device pixels. The colour defaults to black at a third.
    void setShadow(CGSize offset, double blur);
    void setShadow(CGSize offset, double blur, const UIColor& color);

    void beginTransparencyLayer();
    void endTransparencyLayer();
    // Ends the innermost layer laying down only the shadow it casts, not its own
    // pixels: a picture kept for reuse so holds a shadow whose caster is drawn over
    // it later, on each pass. Without a shadow in effect nothing is laid down.
    void endTransparencyLayerCastingShadowOnly();

    void setFillColor(const UIColor& color);
    void setStrokeColor(const UIColor& color);
    const UIColor& fillColor() const;
    const UIColor& strokeColor() const;
    void setLineWidth(double width);
    void setLineCap(CGLineCap cap);
    void setLineJoin(CGLineJoin join);

    void fillRect(const CGRect& rect);
    void strokeRect(const CGRect& rect);
    void fillPath(const QPainterPath& path);
    // Strokes with the given style, or the context's line style when none is given.
    void strokePath(const QPainterPath& path);
    void strokePath(const QPainterPath& path, double width, CGLineCap cap, CGLineJoin join);
    void drawImage(const QImage& image, const CGRect& rect);

    // Runs a drawing operation on the painter in use (a layer's, inside one),
    // with the context's alpha and, when a shadow is set, casting it.
    void paint(const std::function<void(QPainter&)>& operation);

    QPainter& painter();

private:
    struct Shadow {
        CGSize offset;
        double blur = 0.0;
        UIColor color = UIColor::withWhite(0.0, 1.0 / 3.0);
        bool active = false;
    };
    struct State {
        UIColor fill;
        UIColor stroke;
        double lineWidth = 1.0;
        CGLineCap cap = CGLineCap::butt;
        CGLineJoin join = CGLineJoin::miter;
        double alpha = 1.0;
        Shadow shadow;
    };
    struct Layer;

    void beginLayer();
    void endLayer(bool withContent = true);
    QPainter& current();
    QPen pen(double width, CGLineCap cap, CGLineJoin join) const;

    QPainter& base_;
    State state_;
    std::vector<State> saved_;
    std::vector<std::unique_ptr<Layer>> layers_;
};

// The context stack of the thread: paint passes and image contexts push theirs.
CGContext* UIGraphicsGetCurrentContext();
void UIGraphicsPushContext(CGContext* context);
void UIGraphicsPopContext();

// An image being drawn: makes its own context current for its lifetime. Sizes
// are in points; `scale` gives the pixels per point.
class UIGraphicsImageContext {
public:
    explicit UIGraphicsImageContext(CGSize size, bool opaque = false, double scale = 1.0);
    ~UIGraphicsImageContext();
    UIGraphicsImageContext(const UIGraphicsImageContext&) = delete;
    UIGraphicsImageContext& operator=(const UIGraphicsImageContext&) = delete;

    CGContext& context() { return *context_; }
    // What has been drawn so far.
    QImage image() const;

private:
    QImage image_;
    std::unique_ptr<QPainter> painter_;
    std::unique_ptr<CGContext> context_;
};

void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, double scale);
// The image of the innermost image context begun above (null outside one).
QImage UIGraphicsGetImageFromCurrentImageContext();
void UIGraphicsEndImageContext();

} // namespace platform

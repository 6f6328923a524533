/*
 * Sends drawing to the innermost painter: the base one, or that of the newest open layer. Fills,
 * strokes and images go through paint, which sets the opacity and, under an active shadow, wraps
 * the operation in a layer of its own. Beginning a layer moves alpha and shadow from the state
 * onto the layer; ending it puts them back and draws the layer's image into the painter below. Two
 * stacks per thread stand beside this: one of borrowed contexts, the last being current, and one
 * owning image contexts, which enter and leave the first as they are built and destroyed.
 */
#include "platform/ui/CGContext.h"

#include "platform/ui/CGContextShadow.h"

#include <QPaintDevice>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Borrowed pointers: whoever pushes a context has to pop it before the context goes away.
thread_local std::vector<CGContext*> contextStack;
thread_local std::vector<std::unique_ptr<UIGraphicsImageContext>> imageContextStack;

Qt::PenCapStyle qtCap(CGLineCap cap) {
    switch (cap) {
    case CGLineCap::round: return Qt::RoundCap;
    case CGLineCap::square: return Qt::SquareCap;
    case CGLineCap::butt: break;
    }
    return Qt::FlatCap;
}

Qt::PenJoinStyle qtJoin(CGLineJoin join) {
    switch (join) {
    case CGLineJoin::round: return Qt::RoundJoin;
    case CGLineJoin::bevel: return Qt::BevelJoin;
    case CGLineJoin::miter: break;
    }
    // This join turns a corner longer than the miter limit set in pen into a bevel, as SVG defines
    // it.
    return Qt::SvgMiterJoin;
}

} // namespace

// An offscreen image with its painter, and the alpha and shadow taken from the state at its start,
// held until endLayer applies them.
struct CGContext::Layer {
    QImage image;
    std::unique_ptr<QPainter> painter;
    QPoint origin;  // in the device of the painter below
    double alpha = 1.0;
    Shadow shadow;
};

CGContext::CGContext(QPainter& painter) : base_(painter) {
    base_.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
}

// Layers still open are composited here, innermost first, so their drawing reaches the base
// painter, which must therefore still be active.
CGContext::~CGContext() {
    while (!layers_.empty()) endLayer();
}

QPainter& CGContext::current() { return layers_.empty() ? base_ : *layers_.back()->painter; }
QPainter& CGContext::painter() { return current(); }

// The state and the painter are saved as a pair, on the painter in use at the time. A save made
// inside a layer thus has to be restored before that layer ends, or the state would be paired with
// another painter.
void CGContext::saveGState() {
    saved_.push_back(state_);
    current().save();
}

void CGContext::restoreGState() {
    // An unmatched restore does nothing at all, so the painter's own stack stays in step with
    // saved_.
    if (saved_.empty()) return;
    state_ = saved_.back();
    saved_.pop_back();
    current().restore();
}

void CGContext::translateBy(double tx, double ty) { current().translate(tx, ty); }
void CGContext::scaleBy(double sx, double sy) { current().scale(sx, sy); }
void CGContext::rotateBy(double angle) { current().rotate(angle * 180.0 / M_PI); }

void CGContext::concatenateCTM(const CGAffineTransform& t) {
    // True combines with the present transform instead of replacing it: points pass through t
    // first, then through what was set before.
    current().setWorldTransform(QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty), true);
}

CGAffineTransform CGContext::ctm() const {
    QTransform transform = layers_.empty() ? base_.worldTransform() : layers_.back()->painter->worldTransform();
    // A layer's painter counts pixels from its own image's corner. Each origin is relative to the
    // painter below, so all of them add up: origins (10, 20) and (5, 5) shift the result by (15,
    // 25).
    for (const auto& layer : layers_) transform *= QTransform::fromTranslate(layer->origin.x(), layer->origin.y());
    return {transform.m11(), transform.m12(), transform.m21(), transform.m22(), transform.dx(), transform.dy()};
}

void CGContext::clipToRect(const CGRect& rect) {
    const CGRect r = rect.standardized();
    auto& painter = current();
    // The first clip replaces the painter's unclipped state; later ones can only narrow it.
    painter.setClipRect(QRectF(r.minX(), r.minY(), r.width(), r.height()),
                        painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

void CGContext::clipToPath(const QPainterPath& path) {
    auto& painter = current();
    painter.setClipPath(path, painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

CGRect CGContext::clipBoundingBox() const {
    const QPainter& painter = layers_.empty() ? base_ : *layers_.back()->painter;
    // Without a clip, the device rectangle is taken back through the inverse transform: under a
    // scale of 2, a device 200 pixels wide gives a width of 100.
    QRectF box = painter.hasClipping()
        ? painter.clipBoundingRect()
        : painter.worldTransform().inverted().mapRect(QRectF(0, 0, painter.device()->width(), painter.device()->height()));
    return {box.x(), box.y(), box.width(), box.height()};
}

void CGContext::setAlpha(double alpha) { state_.alpha = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0; }
double CGContext::alpha() const { return state_.alpha; }

void CGContext::setShadow(CGSize offset, double blur) { setShadow(offset, blur, UIColor::withWhite(0.0, 1.0 / 3.0)); }

void CGContext::setShadow(CGSize offset, double blur, const UIColor& color) {
    state_.shadow.offset = offset;
    state_.shadow.blur = std::isfinite(blur) ? std::max(blur, 0.0) : 0.0;
    state_.shadow.color = color;
    // An invisible colour or an unusable offset leaves the shadow inactive, which spares paint the
    // cost of a layer.
    state_.shadow.active = color.alpha() > 0.0 && std::isfinite(offset.width) && std::isfinite(offset.height);
}

void CGContext::beginTransparencyLayer() { beginLayer(); }
void CGContext::endTransparencyLayer() {
    if (!layers_.empty()) endLayer();
}

void CGContext::endTransparencyLayerCastingShadowOnly() {
    if (!layers_.empty()) endLayer(false);
}

void CGContext::beginLayer() {
    QPainter& below = current();
    const QRect device(0, 0, below.device()->width(), below.device()->height());
    QRect area = device;
    // The clip is brought to device pixels, rounded outward so that partly covered edge pixels are
    // kept, and limited to the device.
    if (below.hasClipping())
        area = below.worldTransform().mapRect(below.clipBoundingRect()).toAlignedRect() & device;

    auto layer = std::make_unique<Layer>();
    layer->origin = area.topLeft();
    // At least one pixel each way, since a painter cannot draw on a null image.
    layer->image = QImage(std::max(area.width(), 1), std::max(area.height(), 1), QImage::Format_ARGB32_Premultiplied);
    layer->image.fill(Qt::transparent);
    layer->painter = std::make_unique<QPainter>(&layer->image);
    layer->painter->setRenderHints(below.renderHints());
    // The same transform as below, then shifted so that the device pixel at the area's corner
    // becomes pixel (0, 0) of the image. It has to be set before the clip path, which is given in
    // user space and read through it.
    layer->painter->setWorldTransform(below.worldTransform() * QTransform::fromTranslate(-area.x(), -area.y()));
    if (below.hasClipping()) layer->painter->setClipPath(below.clipPath());
    // Nothing is visible here, so an empty clip keeps drawing off the one pixel that stands in for
    // the area.
    if (area.isEmpty()) layer->painter->setClipRect(QRect(), Qt::ReplaceClip);
    layer->alpha = state_.alpha;
    layer->shadow = state_.shadow;
    // Drawing inside the layer starts at full alpha and without a shadow; otherwise both would
    // apply to each shape and again to the whole.
    state_.alpha = 1.0;
    state_.shadow = Shadow{};
    layers_.push_back(std::move(layer));
}

// Needs an open layer; the callers check this or have just begun one. The layer leaves the list
// first, so that current() then gives the painter below it.
void CGContext::endLayer(bool withContent) {
    auto layer = std::move(layers_.back());
    layers_.pop_back();
    // Painting has to be finished before the image is read.
    layer->painter->end();
    state_.alpha = layer->alpha;
    state_.shadow = layer->shadow;

    QPainter& below = current();
    below.save();
    // The image and the shadow offset are already in device pixels, so the user transform must not
    // apply to them again.
    below.setWorldTransform(QTransform());
    below.setOpacity(layer->alpha);
    if (layer->shadow.active) {
        // The blur is twice the standard deviation: a blur of 8 is cast with a sigma of 4. The
        // shadow is drawn before the content, so it lies beneath it, and the layer's alpha fades
        // both.
        const auto shadow =
            CGContextShadow::forThisThread().cast(layer->image, layer->shadow.color, layer->shadow.blur / 2.0);
        if (!shadow.image.isNull())
            below.drawImage(QPointF(layer->origin.x() + shadow.origin.x() + layer->shadow.offset.width,
                                    layer->origin.y() + shadow.origin.y() + layer->shadow.offset.height),
                            shadow.image);
    }
    if (withContent) below.drawImage(layer->origin, layer->image);
    below.restore();
}

void CGContext::setFillColor(const UIColor& color) { state_.fill = color; }
void CGContext::setStrokeColor(const UIColor& color) { state_.stroke = color; }
const UIColor& CGContext::fillColor() const { return state_.fill; }
const UIColor& CGContext::strokeColor() const { return state_.stroke; }
// An unusable width is ignored and the earlier one stays.
void CGContext::setLineWidth(double width) {
    if (std::isfinite(width) && width >= 0.0) state_.lineWidth = width;
}
void CGContext::setLineCap(CGLineCap cap) { state_.cap = cap; }
void CGContext::setLineJoin(CGLineJoin join) { state_.join = join; }

QPen CGContext::pen(double width, CGLineCap cap, CGLineJoin join) const {
    QPen pen(QBrush(state_.stroke.qcolor()), width, Qt::SolidLine, qtCap(cap), qtJoin(join));
    pen.setMiterLimit(10.0);
    return pen;
}

void CGContext::paint(const std::function<void(QPainter&)>& operation) {
    // Read before beginLayer, which clears the shadow from the state; the end of the layer must
    // follow this value. Inside the layer the alpha is 1, so the opacity set below has no effect
    // there and the real alpha is applied once, when compositing.
    const bool shadowed = state_.shadow.active;
    if (shadowed) beginLayer();
    QPainter& painter = current();
    painter.setOpacity(state_.alpha);
    operation(painter);
    if (shadowed) endLayer();
}

void CGContext::fillRect(const CGRect& rect) {
    QPainterPath path;
    const CGRect r = rect.standardized();
    path.addRect(r.minX(), r.minY(), r.width(), r.height());
    fillPath(path);
}

void CGContext::strokeRect(const CGRect& rect) {
    QPainterPath path;
    const CGRect r = rect.standardized();
    path.addRect(r.minX(), r.minY(), r.width(), r.height());
    strokePath(path);
}

void CGContext::fillPath(const QPainterPath& path) {
    const QColor color = state_.fill.qcolor();
    paint([&](QPainter& painter) { painter.fillPath(path, color); });
}

void CGContext::strokePath(const QPainterPath& path) { strokePath(path, state_.lineWidth, state_.cap, state_.join); }

void CGContext::strokePath(const QPainterPath& path, double width, CGLineCap cap, CGLineJoin join) {
    const QPen stroke = pen(width, cap, join);
    paint([&](QPainter& painter) { painter.strokePath(path, stroke); });
}

void CGContext::drawImage(const QImage& image, const CGRect& rect) {
    const CGRect r = rect.standardized();
    paint([&](QPainter& painter) { painter.drawImage(QRectF(r.minX(), r.minY(), r.width(), r.height()), image); });
}

CGContext* UIGraphicsGetCurrentContext() { return contextStack.empty() ? nullptr : contextStack.back(); }

void UIGraphicsPushContext(CGContext* context) { contextStack.push_back(context); }

void UIGraphicsPopContext() {
    if (!contextStack.empty()) contextStack.pop_back();
}

UIGraphicsImageContext::UIGraphicsImageContext(CGSize size, bool opaque, double scale) {
    if (!std::isfinite(scale) || scale <= 0.0) scale = 1.0;
    auto pixels = [scale](double points) {
        // Part of a pixel counts as a whole one: 10.2 points at scale 2 are 20.4, giving 21
        // pixels. The bounds are applied before the conversion, so a huge size cannot overflow the
        // int.
        return std::isfinite(points) ? static_cast<int>(std::clamp(std::ceil(points * scale), 1.0, 16384.0)) : 1;
    };
    image_ = QImage(pixels(size.width), pixels(size.height), QImage::Format_ARGB32_Premultiplied);
    image_.fill(opaque ? Qt::white : Qt::transparent);
    painter_ = std::make_unique<QPainter>(&image_);
    painter_->scale(scale, scale);
    context_ = std::make_unique<CGContext>(*painter_);
    UIGraphicsPushContext(context_.get());
}

UIGraphicsImageContext::~UIGraphicsImageContext() {
    // Searched for rather than popped, since other contexts may have been pushed above it.
    auto it = std::find(contextStack.begin(), contextStack.end(), context_.get());
    if (it != contextStack.end()) contextStack.erase(it);
    // The context goes first, because ending its open layers still draws through the painter.
    context_.reset();
    painter_->end();
}

// A deep copy, unaffected by later drawing. Layers still open are not in it yet.
QImage UIGraphicsImageContext::image() const { return image_.copy(); }

void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, double scale) {
    imageContextStack.push_back(std::make_unique<UIGraphicsImageContext>(size, opaque, scale));
}

QImage UIGraphicsGetImageFromCurrentImageContext() {
    return imageContextStack.empty() ? QImage() : imageContextStack.back()->image();
}

void UIGraphicsEndImageContext() {
    // Destroying the image context also takes its drawing context off the thread's stack.
    if (!imageContextStack.empty()) imageContextStack.pop_back();
}

} // namespace platform

/*
 * Renders a picture into an offscreen image in device pixels and lays it back over a context.
 * beginDrawing or continueDrawing opens a painter on the image, and endDrawing closes it; until
 * then fits, copyPixels and drawInto turn the picture down. The mapping stored by beginDrawing
 * decides whether the picture can be shown again and where it lands.
 */
#include "platform/ui/CGLayer.h"

#include <QPaintDevice>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// A picture larger than this on either side is not kept: it is drawn directly.
constexpr int kLargestSide = 16384;

} // namespace

// The rectangle is rounded outwards to whole pixels: at scale 1, x from 0.5 to 10.2 takes pixels 0
// to 10, a width of 11.
CGLayer::Mapping CGLayer::mappingOf(CGContext& target, const CGRect& area) {
    const QPainter& painter = target.painter();
    const QTransform transform = painter.deviceTransform();
    const QRectF user(area.minX(), area.minY(), area.width(), area.height());
    return {transform, transform.mapRect(user).toAlignedRect()};
}

// The transform is compared too, so a shift within one pixel asks for a fresh picture.
bool CGLayer::fits(CGContext& target, const CGRect& area) const {
    return !image_.isNull() && !painter_ && mappingOf(target, area) == mapping_;
}

CGContext* CGLayer::beginDrawing(CGContext& target, const CGRect& area, Start start) {
    // Drops the old view before storage_ can be replaced: image_ only borrows that memory.
    clear();
    const Mapping mapping = mappingOf(target, area);
    const QRect& pixels = mapping.pixels;
    if (pixels.isEmpty() || pixels.width() > kLargestSide || pixels.height() > kLargestSide)
        return nullptr;
    // Each side grows by itself: 800 by 600 asked for 600 by 900 becomes 800 by 900.
    if (storage_.width() < pixels.width() || storage_.height() < pixels.height()) {
        storage_ = QImage(std::max(storage_.width(), pixels.width()), std::max(storage_.height(), pixels.height()),
                          QImage::Format_ARGB32_Premultiplied);
        if (storage_.isNull())
            return nullptr;
    }
    image_ = QImage(storage_.bits(), pixels.width(), pixels.height(), storage_.bytesPerLine(),
                    QImage::Format_ARGB32_Premultiplied);
    if (start == Start::transparent)
        image_.fill(Qt::transparent);
    mapping_ = mapping;
    painter_ = std::make_unique<QPainter>(&image_);
    // Maps to device pixels first, then moves the picture's corner to 0,0: with pixels starting at
    // (40, 25), device point (43, 30) lands on (3, 5).
    painter_->setWorldTransform(mapping.deviceTransform * QTransform::fromTranslate(-pixels.x(), -pixels.y()));
    context_ = std::make_unique<CGContext>(*painter_);
    return context_.get();
}

CGContext* CGLayer::continueDrawing() {
    if (image_.isNull()) return nullptr;
    if (context_) return context_.get();
    painter_ = std::make_unique<QPainter>(&image_);
    painter_->setWorldTransform(mapping_.deviceTransform *
                                QTransform::fromTranslate(-mapping_.pixels.x(), -mapping_.pixels.y()));
    context_ = std::make_unique<CGContext>(*painter_);
    return context_.get();
}

bool CGLayer::copyPixels(const CGLayer& source, const CGRect& area) {
    // A cleared picture keeps its mapping: only its pixels say it is gone.
    if (image_.isNull() || source.image_.isNull() || painter_ || source.painter_ || !(source.mapping_ == mapping_))
        return false;
    const QRectF user(area.minX(), area.minY(), area.width(), area.height());
    // An area wholly outside the picture leaves an empty rectangle: nothing is copied, yet the
    // result is true.
    const QRect pixels = mapping_.deviceTransform.mapRect(user).toAlignedRect().translated(-mapping_.pixels.topLeft()) &
                         image_.rect();
    const auto bytes = static_cast<std::size_t>(pixels.width()) * sizeof(QRgb);
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        std::memcpy(image_.scanLine(y) + pixels.left() * sizeof(QRgb),
                    source.image_.constScanLine(y) + pixels.left() * sizeof(QRgb), bytes);
    return true;
}

void CGLayer::endDrawing() {
    // The context was made on the painter, so it goes first.
    context_.reset();
    if (painter_) painter_->end();
    painter_.reset();
}

void CGLayer::drawInto(CGContext& target) const {
    if (image_.isNull() || painter_) return;
    QPainter& painter = target.painter();
    painter.save();
    // Device pixels: a world transform that undoes what the painter adds after it (the
    // device's pixel ratio, and a child widget's offset into the window it paints in).
    const QTransform afterWorld = painter.worldTransform().inverted() * painter.deviceTransform();
    // With a pixel ratio of 2 this scales by 0.5, so one image pixel covers one device pixel.
    painter.setWorldTransform(afterWorld.inverted());
    painter.setOpacity(target.alpha());
    painter.drawImage(mapping_.pixels.topLeft(), image_);
    painter.restore();
}

// storage_ stays for the next beginDrawing to reuse.
void CGLayer::clear() {
    endDrawing();
    image_ = QImage();
}

} // namespace platform

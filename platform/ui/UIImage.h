#pragma once

#include "platform/foundation/Geometry.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace platform {

// An immutable bitmap with a size in points (pixels divided by its scale).
class UIImage {
public:
    explicit UIImage(QImage image, double scale = 1.0);

    // A PNG from the resources folder by name (".png" may be left off), loaded
    // once and then shared; a missing or unreadable file gives null and a line.
    static std::shared_ptr<UIImage> imageNamed(std::string_view name);
    // Decodes PNG, JPEG or another format Qt reads; null when the data is no image.
    static std::shared_ptr<UIImage> imageWithData(std::span<const std::uint8_t> data);

    CGSize size() const;
    double scale() const { return scale_; }
    const QImage& qimage() const { return image_; }

    // Into the current context, at the image's size in points or into a rectangle.
    void drawAtPoint(CGPoint point) const;
    void drawInRect(const CGRect& rect) const;

private:
    QImage image_;
    double scale_ = 1.0;
};

} // namespace platform

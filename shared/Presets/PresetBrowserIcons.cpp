/*
 * Paints the row icons with QPainter instead of loading image files. Each accessor hands its
 * drawing steps to one helper, which supplies the canvas, and keeps the result in a static local,
 * so the drawing happens at the first call and later calls share the image.
 */
#include "shared/Presets/PresetBrowserIcons.h"

#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

constexpr int pixels = 64;

std::shared_ptr<platform::UIImage> drawn(const std::function<void(QPainter&)>& draw) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined content, so it is cleared before anything is painted.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    // Painting has to end before the image is moved away from under the painter.
    painter.end();
    return std::make_shared<platform::UIImage>(std::move(image), 2.0);
}

} // namespace

std::shared_ptr<platform::UIImage> PresetBrowserIcons::folder() {
    static const auto icon = drawn([](QPainter& painter) {
        painter.setPen(QPen(QColor(176, 124, 20), 2));
        painter.setBrush(QColor(240, 184, 64));
        QPainterPath tab;
        tab.addRoundedRect(QRectF(6, 12, 22, 12), 3, 3);
        painter.drawPath(tab);
        // The body starts at y 18 and covers the lower part of the tab, which reaches down to 24.
        painter.drawRoundedRect(QRectF(6, 18, 52, 36), 4, 4);
    });
    return icon;
}

std::shared_ptr<platform::UIImage> PresetBrowserIcons::preset() {
    static const auto icon = drawn([](QPainter& painter) {
        painter.setPen(QPen(QColor(30, 70, 140), 2));
        painter.setBrush(QColor(70, 130, 220));
        painter.drawRoundedRect(QRectF(6, 8, 52, 48), 8, 8);
        // A sweeping wave: what a flanger does to a sound.
        QPainterPath wave;
        wave.moveTo(12, 32);
        // x runs over 12, 22, 32, 42 and 52, and the control point alternates between 16 and 48,
        // above and below the middle line at 32.
        for (int x = 12; x <= 52; x += 10) wave.quadTo(x + 2.5, x % 20 == 12 ? 16 : 48, x + 5, 32);
        painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
        // drawPath also fills with the current brush, so the brush is removed to leave a bare
        // line.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(wave);
    });
    return icon;
}

std::shared_ptr<platform::UIImage> PresetBrowserIcons::unsupported() {
    static const auto icon = drawn([](QPainter& painter) {
        painter.setPen(QPen(QColor(110, 110, 110), 2));
        painter.setBrush(QColor(235, 235, 235));
        painter.drawRect(QRectF(14, 6, 36, 52));
        QFont font = painter.font();
        font.setPixelSize(30);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QRectF(14, 6, 36, 52), Qt::AlignCenter, "?");
    });
    return icon;
}

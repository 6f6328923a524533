// Draws the knob film strips: one row of 99 square frames, frame 0 at the
// left, the pointer of frame i at −135° + 270°·i/98 from straight up, clockwise;
// and the application's icon, the knob turned halfway on the panel's colour.
// Usage: kov_knob_strips <output folder>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>

namespace {

// Paints knobs with QPainter into images in memory and saves them as PNG. main() runs writeStrip()
// for frames of 120 and 108 pixels and then writeIcon(); both draw the knob through drawFrame(),
// so the strips and the icon share one look. frameCount sets the strips' width and the step
// between frames alike (270/98, about 2.76°), so code that cuts the strips must count with the
// same number.
constexpr int frameCount = 99;

void drawFrame(QPainter& painter, double left, double size, int index) {
    const QPointF centre(left + size / 2, size / 2);
    // One pixel short of half the frame, so that the smoothed edge stays out of the neighbouring
    // frame: 59 for a size of 120.
    const double radius = size / 2 - 1;

    // Cap: lit from the top left, dark at the rim.
    QRadialGradient shading(centre + QPointF(-radius * 0.35, -radius * 0.35), radius * 1.45);
    shading.setColorAt(0.0, QColor(118, 118, 122));
    shading.setColorAt(0.7, QColor(58, 58, 62));
    shading.setColorAt(1.0, QColor(26, 26, 28));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shading);
    painter.drawEllipse(centre, radius, radius);
    painter.setPen(QPen(QColor(12, 12, 12), size / 60.0));
    painter.setBrush(Qt::NoBrush);
    // The rim's outer edge meets the cap's: at size 120 the pen is 2 wide and centred on 58, so it
    // reaches 59.
    painter.drawEllipse(centre, radius - size / 120.0, radius - size / 120.0);

    const double angle = (-135.0 + 270.0 * index / (frameCount - 1)) * std::numbers::pi / 180.0;
    // The image's y axis points down, hence the minus: frame 49 has angle 0 and points to (0, −1),
    // straight up.
    const QPointF direction(std::sin(angle), -std::cos(angle));
    QPen pointer(QColor(250, 250, 250), size / 16.0, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pointer);
    painter.drawLine(centre + direction * (radius * 0.12), centre + direction * (radius * 0.86));
}

bool writeStrip(const std::string& path, int frameSize) {
    QImage strip(frameSize * frameCount, frameSize, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    {
        QPainter painter(&strip);
        painter.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < frameCount; ++i) drawFrame(painter, static_cast<double>(frameSize) * i, frameSize, i);
    }
    if (strip.save(QString::fromStdString(path), "PNG")) return true;
    std::fprintf(stderr, "kov_knob_strips: ERROR: could not write %s\n", path.c_str());
    return false;
}

bool writeIcon(const std::string& path) {
    constexpr int size = 256;
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    {
        QPainter painter(&icon);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(32, 34, 40));
        painter.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
        painter.translate(size * 0.1, size * 0.1);
        // This is frame 69, its pointer about 55° clockwise from straight up. The translation
        // centres the knob, which takes 0.8 of the icon's side.
        drawFrame(painter, 0.0, size * 0.8, (frameCount - 1) / 2 + 20);
    }
    if (icon.save(QString::fromStdString(path), "PNG")) return true;
    std::fprintf(stderr, "kov_knob_strips: ERROR: could not write %s\n", path.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    // Set before the application object reads it, so that no display is needed; a platform already
    // chosen in the environment stays.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    const std::string folder = argv[1];
    // The first image that fails stops the rest, and the exit status is 1.
    const bool written = writeStrip(folder + "/knob2.png", 120) && writeStrip(folder + "/knob1.png", 108) &&
                         writeIcon(folder + "/AppIcon.png");
    return written ? 0 : 1;
}

/*
 * Measures, shortens and draws UTF-8 text with Qt's text layout. Measuring and drawing share
 * layOut, so a text wrapped at the same width with the same attributes breaks into the same lines
 * in both. In the truncating modes layOut first has the text cut to one line by truncated, which
 * checks Qt's elision against the width the layout itself measures. All of it is laid out against
 * one shared 72 dpi device, whatever the screen.
 */
#include "platform/ui/NSStringDrawing.h"

#include "platform/ui/CGContext.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace platform {

namespace {

// Fonts are laid out against a device of 72 dots per inch, so one point of a
// font's size is one unit of the drawing space on every screen.
const QPaintDevice* layoutDevice() {
    // Made once and kept, so the pointer handed out stays valid. Qt takes whole dots per metre: 72
    // / 0.0254 is 2834.6, set as 2835.
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(static_cast<int>(std::lround(72.0 / 0.0254)));
        image.setDotsPerMeterY(static_cast<int>(std::lround(72.0 / 0.0254)));
        return image;
    }();
    return &device;
}

// A QTextLine is only a handle into its QTextLayout and must not outlive it; top is measured from
// the top of the whole text.
struct LaidOutLine {
    QTextLine line;
    double top;
    double height;
};

// Owns the paragraphs that the lines point into. They are held by pointer so that their addresses
// stay the same when the vector grows or the Layout is moved.
struct Layout {
    std::vector<std::unique_ptr<QTextLayout>> paragraphs;
    std::vector<LaidOutLine> lines;
    double width = 0.0;
    double height = 0.0;
};

Qt::Alignment qtAlignment(NSTextAlignment alignment) {
    switch (alignment) {
    case NSTextAlignment::center: return Qt::AlignHCenter;
    case NSTextAlignment::right: return Qt::AlignRight;
    case NSTextAlignment::left:
    case NSTextAlignment::natural: break;
    }
    return Qt::AlignLeft;
}

bool truncates(const NSStringAttributes& attributes) {
    return attributes.paragraphStyle.lineBreakMode != NSLineBreakMode::byWordWrapping;
}

// The width of the text on one line, as the layout draws it.
double lineWidth(const QString& text, const QFont& font) {
    QTextLayout layout(text, font, const_cast<QPaintDevice*>(layoutDevice()));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    double width = 0.0;
    if (line.isValid()) {
        // Wide enough to hold the text on one line; the natural width read next is that of the
        // text, not of this limit.
        line.setLineWidth(1.0e6);
        width = line.naturalTextWidth();
    }
    layout.endLayout();
    return width;
}

// Qt's metrics elide by a measure that shaping can exceed by a fraction of a
// point: the cut moves on until the layout's own measure fits.
QString truncated(const QString& text, double width, const NSStringAttributes& attributes) {
    // An infinite width has nothing to cut to, so the text comes back whole.
    if (!truncates(attributes) || !std::isfinite(width)) return text;
    const QFont font = attributes.font.qfont();
    const QFontMetricsF metrics(font, const_cast<QPaintDevice*>(layoutDevice()));
    const Qt::TextElideMode mode =
        attributes.paragraphStyle.lineBreakMode == NSLineBreakMode::byTruncatingMiddle ? Qt::ElideMiddle : Qt::ElideRight;
    QString shown = metrics.elidedText(text, mode, std::max(width, 0.0));
    // For a width of 50 the cut is tried at 50, then 49, 48 and so on, until the shaped text
    // measures 50 or less or no room is left. Text that Qt did not cut at all is accepted without
    // measuring.
    for (double room = width - 1.0; room > 0.0 && shown != text && lineWidth(shown, font) > width; room -= 1.0)
        shown = metrics.elidedText(text, mode, room);
    return shown;
}

Layout layOut(std::string_view text, double width, bool wrap, const NSStringAttributes& attributes) {
    Layout layout;
    const QFont font = attributes.font.qfont();
    QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (truncates(attributes)) {
        // Line breaks become spaces so that the whole text counts as one line, and wrapping is
        // switched off even if the caller asked for it.
        whole = truncated(whole.replace(u'\n', u' '), width, attributes);
        wrap = false;
    }
    // Empty parts are kept: "a\n\nb" gives three paragraphs, the middle one blank.
    const QStringList paragraphs = whole.split(u'\n');
    const double lineWidth = wrap && std::isfinite(width) && width > 0.0 ? width : std::numeric_limits<double>::infinity();
    double y = 0.0;
    for (const QString& paragraph : paragraphs) {
        auto textLayout = std::make_unique<QTextLayout>(paragraph, font, const_cast<QPaintDevice*>(layoutDevice()));
        QTextOption option(qtAlignment(attributes.paragraphStyle.alignment));
        // Breaks between words where it can, and inside a word that is wider than the line.
        option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        textLayout->setTextOption(option);
        textLayout->beginLayout();
        for (QTextLine line = textLayout->createLine(); line.isValid(); line = textLayout->createLine()) {
            line.setLineWidth(std::isfinite(lineWidth) ? lineWidth : 1.0e6);
            line.setPosition(QPointF(0.0, y));
            // Leading is left out, and y runs on from paragraph to paragraph: lines with ascent 11
            // and descent 3 have their tops at 0, 14 and 28.
            const double height = line.ascent() + line.descent();
            layout.lines.push_back({line, y, height});
            layout.width = std::max(layout.width, line.naturalTextWidth());
            y += height;
        }
        textLayout->endLayout();
        layout.paragraphs.push_back(std::move(textLayout));
    }
    layout.height = y;
    return layout;
}

} // namespace

// Only size.width is used; size.height limits nothing, and the result can be taller. The
// fractional sizes are returned without rounding.
CGRect boundingRectWithSize(std::string_view text, CGSize size, unsigned options, const NSStringAttributes& attributes) {
    const bool wrap = (options & NSStringDrawingUsesLineFragmentOrigin) != 0;
    const Layout layout = layOut(text, size.width, wrap, attributes);
    return {0.0, 0.0, layout.width, layout.height};
}

// With the word wrapping mode the text comes back unchanged, whatever the width.
std::string truncatedToWidth(std::string_view text, double width, const NSStringAttributes& attributes) {
    return truncated(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), width, attributes).toStdString();
}

void drawInRect(std::string_view text, const CGRect& rect, const NSStringAttributes& attributes) {
    CGContext* context = UIGraphicsGetCurrentContext();
    if (context == nullptr || text.empty()) return;
    const CGRect box = rect.standardized();
    const Layout layout = layOut(text, box.width(), true, attributes);
    const QColor color = attributes.foregroundColor.qcolor();
    // Line heights are sums of fractions, so a box exactly as high as its text could otherwise
    // lose its last line to a rounding error.
    constexpr double tolerance = 1e-6;
    context->paint([&](QPainter& painter) {
        painter.save();
        // Narrows the clip already set instead of replacing it; restore brings back the old clip
        // and pen.
        painter.setClipRect(QRectF(box.minX(), box.minY(), box.width(), box.height()), Qt::IntersectClip);
        painter.setPen(color);
        for (const auto& line : layout.lines) {
            if (&line != &layout.lines.front() && line.top + line.height > box.height() + tolerance) break;
            line.line.draw(&painter, QPointF(box.minX(), box.minY()));
        }
        painter.restore();
    });
}

} // namespace platform

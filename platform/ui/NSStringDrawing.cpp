#include "platform/ui/NSStringDrawing.h"

#include "platform/ui/CGContext.h"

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
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(static_cast<int>(std::lround(72.0 / 0.0254)));
        image.setDotsPerMeterY(static_cast<int>(std::lround(72.0 / 0.0254)));
        return image;
    }();
    return &device;
}

struct LaidOutLine {
    QTextLine line;
    double top;
    double height;
};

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

Layout layOut(std::string_view text, double width, bool wrap, const NSStringAttributes& attributes) {
    Layout layout;
    const QFont font = attributes.font.qfont();
    const QStringList paragraphs = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).split(u'\n');
    const double lineWidth = wrap && std::isfinite(width) && width > 0.0 ? width : std::numeric_limits<double>::infinity();
    double y = 0.0;
    for (const QString& paragraph : paragraphs) {
        auto textLayout = std::make_unique<QTextLayout>(paragraph, font, const_cast<QPaintDevice*>(layoutDevice()));
        QTextOption option(qtAlignment(attributes.paragraphStyle.alignment));
        option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        textLayout->setTextOption(option);
        textLayout->beginLayout();
        for (QTextLine line = textLayout->createLine(); line.isValid(); line = textLayout->createLine()) {
            line.setLineWidth(std::isfinite(lineWidth) ? lineWidth : 1.0e6);
            line.setPosition(QPointF(0.0, y));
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

CGRect boundingRectWithSize(std::string_view text, CGSize size, unsigned options, const NSStringAttributes& attributes) {
    const bool wrap = (options & NSStringDrawingUsesLineFragmentOrigin) != 0;
    const Layout layout = layOut(text, size.width, wrap, attributes);
    return {0.0, 0.0, layout.width, layout.height};
}

void drawInRect(std::string_view text, const CGRect& rect, const NSStringAttributes& attributes) {
    CGContext* context = UIGraphicsGetCurrentContext();
    if (context == nullptr || text.empty()) return;
    const CGRect box = rect.standardized();
    const Layout layout = layOut(text, box.width(), true, attributes);
    const QColor color = attributes.foregroundColor.qcolor();
    constexpr double tolerance = 1e-6;
    context->paint([&](QPainter& painter) {
        painter.save();
        painter.setPen(color);
        for (const auto& line : layout.lines) {
            if (line.top + line.height > box.height() + tolerance) break;
            line.line.draw(&painter, QPointF(box.minX(), box.minY()));
        }
        painter.restore();
    });
}

} // namespace platform

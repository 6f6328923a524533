/*
 * Makes a shadow image from a picture's alpha. The covered part is cut out, its alpha scaled by
 * the colour's and set in a mask with a margin for the blur; three box passes each way soften the
 * mask, and the result is coloured. Blurred masks are kept with the most recently used first, so
 * drawing the same shape again skips the blur. Each thread has its own instance and thus its own
 * store, which needs no lock.
 */
#include "platform/ui/CGContextShadow.h"

#include <QRect>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>

namespace platform {

namespace {

// x · y / 255, rounded as Qt's own blending rounds it.
int multiplied(int x, int y) {
    // Gives the quotient without a division: 255 · 255 stays 255, and 128 · 128 gives 64.
    const int t = x * y + 128;
    return (t + (t >> 8)) >> 8;
}

// The smallest rectangle holding every pixel that is not fully transparent.
QRect coveredArea(const QImage& picture) {
    const int width = picture.width(), height = picture.height();
    int left = width, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < height; ++y) {
        // Pixels are read as 32-bit premultiplied values, in which full transparency makes the
        // whole value zero.
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        int first = 0;
        while (first < width && line[first] == 0) ++first;
        if (first == width) continue;
        // No bound is needed: the row is known to hold a covered pixel at first.
        int last = width - 1;
        while (line[last] == 0) --last;
        left = std::min(left, first);
        right = std::max(right, last);
        if (top < 0) top = y;
        bottom = y;
    }
    // Both corners are inclusive, so a single covered pixel gives a 1 by 1 rectangle.
    return top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// One box pass of 2·radius + 1 values, zero beyond the edges, rounded to the
// nearest level: along each row, then down each column.
void boxPassAlongRows(std::vector<std::uint8_t>& values, int width, int height, int radius) {
    const int window = 2 * radius + 1;
    // The row with `radius` zeros before it and `radius + 1` after: no edge to test.
    std::vector<int> padded(static_cast<std::size_t>(width + window), 0);
    for (int row = 0; row < height; ++row) {
        std::uint8_t* line = values.data() + std::ptrdiff_t(row) * width;
        // The copy lets the row be overwritten while its old values are still needed for the sum.
        std::copy(line, line + width, padded.begin() + radius);
        int sum = 0;
        for (int i = 0; i < window; ++i) sum += padded[std::size_t(i)];
        for (int x = 0; x < width; ++x) {
            // With radius 1 the values 0 0 9 0 0 become 0 3 3 3 0: each sum of 9 gives (9 + 1) / 3
            // = 3. The sum then takes in the next value and drops the oldest, so the cost per
            // pixel does not depend on the radius.
            line[x] = std::uint8_t((sum + window / 2) / window);
            sum += padded[std::size_t(x + window)] - padded[std::size_t(x)];
        }
    }
}

// All columns at once, a row at a time, so that memory is read in order.
void boxPassDownColumns(std::vector<std::uint8_t>& values, int width, int height, int radius) {
    const int window = 2 * radius + 1;
    // Rows leaving the window have already been overwritten in values, so they must be subtracted
    // from an untouched copy.
    const std::vector<std::uint8_t> source = values;
    std::vector<int> sums(static_cast<std::size_t>(width), 0);
    const auto addRow = [&](int row, int sign) {
        // Rows outside the image count as zeros.
        if (row < 0 || row >= height) return;
        const std::uint8_t* line = source.data() + std::ptrdiff_t(row) * width;
        for (int x = 0; x < width; ++x) sums[std::size_t(x)] += sign * line[x];
    };
    // Fills the sums for row 0; after each row the window moves down by one.
    for (int row = -radius; row <= radius; ++row) addRow(row, 1);
    for (int row = 0; row < height; ++row) {
        std::uint8_t* line = values.data() + std::ptrdiff_t(row) * width;
        for (int x = 0; x < width; ++x) line[x] = std::uint8_t((sums[std::size_t(x)] + window / 2) / window);
        addRow(row - radius, -1);
        addRow(row + radius + 1, 1);
    }
}

} // namespace

CGContextShadow& CGContextShadow::forThisThread() {
    thread_local CGContextShadow shadow;
    return shadow;
}

CGContextShadow::Cast CGContextShadow::cast(const QImage& picture, const UIColor& color, double sigma) {
    const QRect covered = coveredArea(picture);
    // An empty result has a null image, which the caller tests before drawing.
    if (covered.isEmpty()) return {};
    if (!(sigma > 0.0)) sigma = 0.0;  // NaN too
    // The extent in double first: a shadow larger than any image is left out
    // before an integer could overflow.
    const double reach = std::ceil(3.0 * sigma) + 1.0;
    const double extent = (covered.width() + 2.0 * reach) * (covered.height() + 2.0 * reach);
    // Written as a negation so that a value that does not compare, or an infinite extent, is
    // turned away as well.
    if (!(extent <= double(largestShadow))) return {};
    const int margin = static_cast<int>(reach);
    // Three boxes of this radius have together about the variance of a Gaussian of sigma: (2 ·
    // radius + 1)² = 4 · sigma² + 1. A sigma of 4 gives 3.53, rounded to 4, with a margin of 13
    // that holds the 12 pixels the three passes spread. A sigma of 0 gives radius 0, hence no
    // blur.
    const int radius = static_cast<int>(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0));
    const int width = covered.width() + 2 * margin, height = covered.height() + 2 * margin;

    const QColor tint = color.qcolor();
    const int tintAlpha = tint.alpha();
    std::vector<std::uint8_t> mask;
    try {
        mask.assign(std::size_t(width) * std::size_t(height), 0);
    } catch (const std::bad_alloc&) {
        return {};
    }
    for (int y = 0; y < covered.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(covered.top() + y)) + covered.left();
        std::uint8_t* target = mask.data() + std::ptrdiff_t(y + margin) * width + margin;
        // The colour's alpha goes in before the blur, so it is part of what the store compares,
        // while red, green and blue are not: shadows differing only in these share one blurred
        // mask.
        for (int x = 0; x < covered.width(); ++x) target[x] = std::uint8_t(multiplied(qAlpha(line[x]), tintAlpha));
    }
    const Kept* kept = nullptr;
    try {
        kept = &blurred(radius, width, height, std::move(mask));
    } catch (const std::bad_alloc&) {
        return {};
    }
    const Kept& shadow = *kept;

    // Null when memory ran out: the shadow is left out.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    const int red = tint.red(), green = tint.green(), blue = tint.blue();
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const std::uint8_t* alpha = shadow.blurred.data() + std::ptrdiff_t(y) * width;
        for (int x = 0; x < width; ++x) {
            const int a = alpha[x];
            // The format wants colours multiplied by alpha: a red of 200 at alpha 128 is stored as
            // 100.
            line[x] = qRgba(multiplied(red, a), multiplied(green, a), multiplied(blue, a), a);
        }
    }
    // The origin is relative to the picture's corner and can be negative, as the margin may reach
    // beyond it.
    return {std::move(image), covered.topLeft() - QPoint(margin, margin)};
}

// Finds the blurred form of a mask or makes it. The reference stays good only until a later call
// drops that entry, so cast finishes with it before returning.
const CGContextShadow::Kept& CGContextShadow::blurred(int radius, int width, int height,
                                                      std::vector<std::uint8_t>&& mask) {
    const std::size_t hash = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(mask.data()), mask.size()));
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        // The hash and sizes rule out most entries cheaply; the full comparison makes sure that
        // two masks with the same hash are not confused.
        if (it->hash == hash && it->radius == radius && it->width == width && it->height == height && it->mask == mask) {
            // Splicing moves the entry to the front without copying it, which keeps the list in
            // order of last use.
            kept_.splice(kept_.begin(), kept_, it);
            return kept_.front();
        }
    }
    ++blurs_;
    Kept shadow{radius, width, height, hash, std::move(mask), {}};
    shadow.blurred = shadow.mask;
    for (int pass = 0; radius > 0 && pass < 3; ++pass) {
        boxPassAlongRows(shadow.blurred, width, height, radius);
        boxPassDownColumns(shadow.blurred, width, height, radius);
    }
    // Counted twice because the mask and its blurred copy have the same size; the removal below
    // must subtract the same amount.
    keptBytes_ += 2 * shadow.mask.size();
    kept_.push_front(std::move(shadow));
    // The oldest entries go first, but the newest stays even when it alone exceeds the byte limit,
    // since it is about to be returned.
    while (kept_.size() > 1 && (kept_.size() > keptShadows || keptBytes_ > keptBytes)) {
        keptBytes_ -= 2 * kept_.back().mask.size();
        kept_.pop_back();
    }
    return kept_.front();
}

} // namespace platform

#pragma once

#include <algorithm>
#include <cmath>

namespace platform {

struct CGPoint {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const CGPoint&, const CGPoint&) = default;
};

struct CGSize {
    double width = 0.0;
    double height = 0.0;
    friend bool operator==(const CGSize&, const CGSize&) = default;
};

// A rectangle as an origin and a size; the size may be negative, and the min/max
// accessors and standardized() read it as the rectangle it spans.
struct CGRect {
    CGPoint origin;
    CGSize size;

    CGRect() = default;
    CGRect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}

    double minX() const { return std::min(origin.x, origin.x + size.width); }
    double minY() const { return std::min(origin.y, origin.y + size.height); }
    double maxX() const { return std::max(origin.x, origin.x + size.width); }
    double maxY() const { return std::max(origin.y, origin.y + size.height); }
    double width() const { return std::fabs(size.width); }
    double height() const { return std::fabs(size.height); }
    // The same rectangle with a non-negative size.
    CGRect standardized() const { return {minX(), minY(), width(), height()}; }

    friend bool operator==(const CGRect&, const CGRect&) = default;
};

} // namespace platform

#pragma once

#include "platform/ui/UIColor.h"

#include <QImage>
#include <QPoint>

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

namespace platform {

// The blurred shadow a picture casts. Only the alpha is blurred (the tint is one
// colour), and only over the area the picture covers plus the blur's reach, not
// over the whole layer it was drawn in. The shadows last blurred are kept: a
// picture with the same alpha (the same shape at the same scale, wherever it lies)
// and the same blur gets its kept shadow back without blurring again. Drawing is
// done on one thread at a time, so each thread keeps its own.
class CGContextShadow {
public:
    // 16384 by 16384, a gigabyte of image: far beyond any view's shadow.
    static constexpr std::size_t largestShadow = std::size_t{1} << 28;

    struct Cast {
        QImage image;   // premultiplied; null when the picture casts nothing
        QPoint origin;  // the image's top left in the picture's pixels
    };

    // The shadow of a premultiplied picture, tinted with `color` and blurred as a
    // Gaussian of deviation `sigma` device pixels (three box passes each way).
    // A shadow of more than largestShadow pixels, or one memory ran out for, is
    // left out (a null image); a sigma that is no number blurs nothing.
    Cast cast(const QImage& picture, const UIColor& color, double sigma);

    // Shadows blurred so far, not counting those taken from the kept ones.
    std::size_t blurs() const { return blurs_; }
    // Drops the kept shadows, so that the next cast of each picture blurs anew.
    void forgetKept() {
        kept_.clear();
        keptBytes_ = 0;
    }

    static CGContextShadow& forThisThread();

private:
    struct Kept {
        int radius = 0;
        int width = 0, height = 0;
        std::size_t hash = 0;
        std::vector<std::uint8_t> mask;     // the tinted alpha before the blur
        std::vector<std::uint8_t> blurred;  // and after it
    };
    // Enough for every knob of both pages at a few scales.
    static constexpr std::size_t keptShadows = 32;
    static constexpr std::size_t keptBytes = std::size_t{32} << 20;

    const Kept& blurred(int radius, int width, int height, std::vector<std::uint8_t>&& mask);

    std::list<Kept> kept_;  // most recently used first
    std::size_t keptBytes_ = 0;
    std::size_t blurs_ = 0;
};

} // namespace platform

#pragma once

#include "platform/foundation/Geometry.h"
#include "platform/ui/CGContext.h"

#include <QImage>
#include <QPainter>
#include <QTransform>

#include <memory>

namespace platform {

// A picture kept offscreen in the device pixels of the context it is shown in:
// drawn once through its own context, then laid over that context again by one
// blit for as long as the context maps the picture's area to the same pixels.
// What the drawing reads besides the mapping is the caller's to watch: it asks
// for a fresh picture when that changes.
class CGLayer {
public:
    CGLayer() = default;
    CGLayer(const CGLayer&) = delete;
    CGLayer& operator=(const CGLayer&) = delete;

    // Whether the picture exists and covers `area` (user space of target) at the
    // device pixels target maps it to now.
    bool fits(CGContext& target, const CGRect& area) const;

    // Starts a fresh, transparent picture of `area` as target maps it and returns
    // its context: what is drawn into it lands on the pixels it would in target.
    // Returns null, keeping no picture, when the area maps to no pixels or to an
    // unreasonably large picture.
    CGContext* beginDrawing(CGContext& target, const CGRect& area);
    // Opens the picture kept for more drawing, over what it holds (null without one).
    CGContext* continueDrawing();
    void endDrawing();

    // Copies the pixels of `area` (user space of the target both were made for) from
    // a picture of the same mapping; false, copying nothing, when the mappings differ,
    // either picture is missing (never drawn or cleared) or either is being drawn.
    bool copyPixels(const CGLayer& source, const CGRect& area);

    // Lays the picture over target at its device pixels, at target's alpha.
    void drawInto(CGContext& target) const;

    void clear();

private:
    struct Mapping {
        QTransform deviceTransform;
        QRect pixels;
        bool operator==(const Mapping&) const = default;
    };
    static Mapping mappingOf(CGContext& target, const CGRect& area);

    Mapping mapping_;
    QImage image_;
    std::unique_ptr<QPainter> painter_;
    std::unique_ptr<CGContext> context_;
};

} // namespace platform

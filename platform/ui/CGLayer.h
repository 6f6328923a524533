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

    // What a fresh picture holds before anything is drawn into it.
    enum class Start { transparent, undefined };
    // Starts a fresh picture of `area` as target maps it and returns its context:
    // what is drawn into it lands on the pixels it would in target. Returns null,
    // keeping no picture, when the area maps to no pixels or to an unreasonably
    // large picture. A picture about to be covered whole (copyPixels) may start
    // undefined and skip the wipe.
    CGContext* beginDrawing(CGContext& target, const CGRect& area, Start start = Start::transparent);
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
    // The picture is a view on the top left of storage_, which only grows: a window
    // being resized asks for a new size on every pass, and fresh memory of that
    // size costs more than the drawing (it is faulted in page by page).
    QImage storage_;
    QImage image_;
    std::unique_ptr<QPainter> painter_;
    std::unique_ptr<CGContext> context_;
};

} // namespace platform

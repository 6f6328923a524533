/*
 * Defines a small colour value that is passed and compared by copy. The constructor with
 * components clamps them and nothing changes them one by one later, so a colour stays in range for
 * its whole life. The named colours and fromQColor go through that constructor.
 */
#pragma once

#include <QColor>

namespace platform {

// An RGBA colour with components from 0 to 1 (values outside are clamped).
class UIColor {
public:
    UIColor() = default;  // opaque black
    UIColor(double red, double green, double blue, double alpha = 1.0);
    static UIColor withWhite(double white, double alpha = 1.0) { return {white, white, white, alpha}; }
    static UIColor fromQColor(const QColor& color);

    static UIColor blackColor() { return withWhite(0.0); }
    static UIColor darkGrayColor() { return withWhite(1.0 / 3.0); }
    static UIColor grayColor() { return withWhite(0.5); }
    static UIColor lightGrayColor() { return withWhite(2.0 / 3.0); }
    static UIColor whiteColor() { return withWhite(1.0); }
    // Black with no alpha, so it does not equal a fully transparent white.
    static UIColor clearColor() { return withWhite(0.0, 0.0); }
    static UIColor redColor() { return {1, 0, 0}; }
    static UIColor greenColor() { return {0, 1, 0}; }
    static UIColor blueColor() { return {0, 0, 1}; }
    static UIColor yellowColor() { return {1, 1, 0}; }
    static UIColor orangeColor() { return {1, 0.5, 0}; }

    double red() const { return red_; }
    double green() const { return green_; }
    double blue() const { return blue_; }
    double alpha() const { return alpha_; }

    // Replaces the alpha instead of multiplying it: 0.4 on a half-transparent colour gives 0.4,
    // not 0.2.
    UIColor colorWithAlphaComponent(double alpha) const { return {red_, green_, blue_, alpha}; }

    // Make this the fill colour, the stroke colour, or both, of the current context.
    void setFill() const;
    void setStroke() const;
    void set() const;

    QColor qcolor() const;

    // Compares the doubles exactly, with no tolerance.
    friend bool operator==(const UIColor&, const UIColor&) = default;

private:
    double red_ = 0.0, green_ = 0.0, blue_ = 0.0, alpha_ = 1.0;
};

} // namespace platform

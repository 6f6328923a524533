#pragma once

// How far a modulated delay swings, read from the sound alone. A sine of f0 through an
// effect comes out as a fixed part (dry paths, filters' leakage, still taps) plus a part
// whose phase follows the moving delay: its phasor runs on a circle around the fixed
// part. The angle swept around the circle's centre, over 2 pi f0, is the delay's swing.

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace delay_swing {

// The phasor of the sine at f0 in Hann windows of `window` seconds, one every `hop` seconds.
inline std::vector<std::complex<double>> phasors(const std::vector<float>& y, double rate, double f0,
                                                 double window = 0.004, double hop = 0.001)
{
    const auto length = std::size_t(std::lround(window * rate));
    const auto step = std::max<std::size_t>(1, std::size_t(std::lround(hop * rate)));
    std::vector<std::complex<double>> track;
    for (std::size_t start = 0; start + length <= y.size(); start += step) {
        std::complex<double> sum;
        for (std::size_t k = 0; k < length; ++k) {
            const double taper = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (double(k) + 0.5) / double(length));
            const double at = double(start + k) / rate;
            sum += taper * double(y[start + k]) * std::polar(1.0, -2 * std::numbers::pi * f0 * at);
        }
        track.push_back(sum);
    }
    return track;
}

// Centre of the circle nearest the points: algebraic least squares, x^2 + y^2 + D x + E y + F = 0.
inline std::complex<double> circle_centre(const std::vector<std::complex<double>>& points)
{
    std::complex<double> mean;
    for (const auto& p : points)
        mean += p;
    mean /= double(points.size());
    double sxx = 0, sxy = 0, syy = 0, sxz = 0, syz = 0;
    for (const auto& p : points) {
        const double x = p.real() - mean.real(), y = p.imag() - mean.imag(), z = x * x + y * y;
        sxx += x * x;
        sxy += x * y;
        syy += y * y;
        sxz += x * z;
        syz += y * z;
    }
    // With centred points F drops out: [sxx sxy; sxy syy] [D E] = -[sxz syz].
    const double det = sxx * syy - sxy * sxy;
    const double d = -(sxz * syy - syz * sxy) / det;
    const double e = -(sxx * syz - sxy * sxz) / det;
    return mean + std::complex<double>(-d / 2, -e / 2);
}

// Seconds between the shortest and the longest delay a sine of f0 went through in y.
inline double seconds(const std::vector<float>& y, double rate, double f0)
{
    const std::vector<std::complex<double>> track = phasors(y, rate, f0);
    if (track.size() < 3)
        return 0;
    const std::complex<double> centre = circle_centre(track);
    double angle = std::arg(track.front() - centre), lowest = angle, highest = angle;
    for (const auto& p : track) {
        const double a = std::arg(p - centre);
        angle += std::remainder(a - angle, 2 * std::numbers::pi);
        lowest = std::min(lowest, angle);
        highest = std::max(highest, angle);
    }
    return (highest - lowest) / (2 * std::numbers::pi * f0);
}

} // namespace delay_swing

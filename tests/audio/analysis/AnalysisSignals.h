#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

// Test signals and measurements for the spectral processors, computed
// directly (no FFT) so they stay independent of the engine.
namespace analysis_signals {

inline constexpr double kRate = 48000.0;

inline std::vector<float> sine(std::size_t length, double hz, double amplitude, double phase = 0.0,
                               double rate = kRate)
{
    std::vector<float> out(length);
    for (std::size_t n = 0; n < length; ++n)
        out[n] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / rate + phase));
    return out;
}

inline std::vector<float> operator+(std::vector<float> a, const std::vector<float>& b)
{
    for (std::size_t n = 0; n < a.size() && n < b.size(); ++n)
        a[n] += b[n];
    return a;
}

// Amplitude of the component at hz in x[from, from + length), Hann-weighted so
// that other components leak little.
inline double amplitudeAt(const std::vector<float>& x, std::size_t from, std::size_t length, double hz,
                          double rate = kRate)
{
    std::complex<double> sum;
    double weights = 0.0;
    for (std::size_t n = 0; n < length; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n)
                                              / static_cast<double>(length));
        const double t = static_cast<double>(from + n);
        sum += w * x[from + n] * std::polar(1.0, -2.0 * std::numbers::pi * hz * t / rate);
        weights += w;
    }
    return 2.0 * std::abs(sum) / weights;
}

// The frequency (in steps of stepHz up to maxHz) with the largest amplitude.
inline double peakFrequency(const std::vector<float>& x, std::size_t from, std::size_t length, double maxHz,
                            double stepHz = 5.0)
{
    double best = 0.0, bestHz = 0.0;
    for (double hz = stepHz; hz <= maxHz; hz += stepHz) {
        const double a = amplitudeAt(x, from, length, hz);
        if (a > best) {
            best = a;
            bestHz = hz;
        }
    }
    return bestHz;
}

inline double rms(const std::vector<float>& x, std::size_t from, std::size_t length)
{
    double sum = 0.0;
    for (std::size_t n = from; n < from + length; ++n)
        sum += static_cast<double>(x[n]) * x[n];
    return std::sqrt(sum / static_cast<double>(length));
}

inline double decibels(double ratio)
{
    return 20.0 * std::log10(ratio);
}

} // namespace analysis_signals

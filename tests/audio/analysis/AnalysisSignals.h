#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <utility>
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

// The frequency of the strongest component between loHz and hiHz in
// x[from, from + length): the loudest bin of a Hann-windowed DFT of the first
// (at most) 8192 samples, then the loudest bin near it of the DFT of the whole
// span, refined by a parabola through the log magnitudes of that bin and its two
// neighbours.
inline double interpolatedPeakFrequency(const std::vector<float>& x, std::size_t from, std::size_t length,
                                        double loHz, double hiHz, double rate = kRate)
{
    const auto loudestBin = [&](std::size_t span, double lo, double hi, std::vector<double>& levels) {
        std::vector<double> window(span);
        for (std::size_t n = 0; n < span; ++n)
            window[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(span));
        const double binHz = rate / static_cast<double>(span);
        levels.clear();
        double best = std::max(1.0, std::ceil(lo / binHz));
        const double first = best;
        for (double bin = first; bin * binHz <= hi; bin += 1.0) {
            // One phasor turned by recurrence per bin.
            const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * bin / static_cast<double>(span));
            std::complex<double> turn = 1.0, sum = 0.0;
            for (std::size_t n = 0; n < span; ++n, turn *= step)
                sum += window[n] * static_cast<double>(x[from + n]) * turn;
            levels.push_back(std::log(std::abs(sum) + 1e-30));
            if (levels.back() > levels[static_cast<std::size_t>(best - first)])
                best = bin;
        }
        return std::make_pair(best, first);
    };
    std::vector<double> levels;
    const std::size_t shortSpan = std::min<std::size_t>(length, 8192);
    const double coarse = loudestBin(shortSpan, loHz, hiHz, levels).first * rate / static_cast<double>(shortSpan);
    const double coarseHz = rate / static_cast<double>(shortSpan), binHz = rate / static_cast<double>(length);
    const auto [best, first] = loudestBin(length, coarse - 2.0 * coarseHz, coarse + 2.0 * coarseHz, levels);
    const std::size_t i = static_cast<std::size_t>(best - first);
    if (i == 0 || i + 1 >= levels.size())
        return best * binHz;
    const double curve = levels[i - 1] - 2.0 * levels[i] + levels[i + 1];
    const double offset = curve < 0.0 ? 0.5 * (levels[i - 1] - levels[i + 1]) / curve : 0.0;
    return (best + offset) * binHz;
}

inline double cents(double hz, double reference)
{
    return 1200.0 * std::log2(hz / reference);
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

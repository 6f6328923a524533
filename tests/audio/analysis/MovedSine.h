#pragma once

#include "tests/audio/analysis/AnalysisSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <utility>
#include <vector>

// A 440 Hz sine moved by a pitch processor must come out as one sine at its
// new pitch: its level kept within 3 dB and every other component far below
// it. The spectrum is the test's own (a Blackman-Harris window, whose side
// lobes lie 92 dB down, and a radix-2 DFT), independent of the engine.
namespace moved_sine {

inline constexpr double kHz = 440.0;
inline constexpr double kAmplitude = 0.5;
// Long enough to part the tone from sidebands rate / hop away by 8 bins or more.
inline constexpr std::size_t kSpan = 8192;

struct Case {
    double factor;
    int size;
    int overlap;
    float rate;
};

// Octave down and up, a semitone down, a fifth up and next to no move at all,
// each with every pair of frame size, overlap and rate met once.
inline std::vector<Case> cases()
{
    struct Frame {
        int size;
        int overlap;
        float rate;
    };
    const Frame frames[] = {{1024, 4, 96000.0f}, {4096, 4, 44100.0f}, {1024, 8, 44100.0f}, {4096, 8, 96000.0f}};
    std::vector<Case> table;
    for (const double factor : {0.5, std::pow(2.0, -1.0 / 12.0), 1.0001, 1.5, 2.0})
        for (const Frame& f : frames)
            table.push_back({factor, f.size, f.overlap, f.rate});
    return table;
}

inline testing::Message describe(const Case& c)
{
    return testing::Message() << "factor " << c.factor << ", N " << c.size << ", overlap " << c.overlap << ", "
                              << c.rate << " Hz";
}

// Where the measurement starts: where the output holds frames from the 13th
// on only, past a glide of up to 12 frames.
inline std::size_t settled(const Case& c)
{
    return static_cast<std::size_t>(c.size + 13 * (c.size / c.overlap));
}

inline std::vector<float> input(const Case& c)
{
    return analysis_signals::sine(settled(c) + kSpan, kHz, kAmplitude, 0.0, c.rate);
}

// Forward DFT in place; the length is a power of two.
inline void transform(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        for (std::size_t k = 0; k < length / 2; ++k) {
            const std::complex<double> w =
                std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(length));
            for (std::size_t i = k; i < n; i += length) {
                const std::complex<double> t = w * a[i + length / 2];
                a[i + length / 2] = a[i] - t;
                a[i] += t;
            }
        }
    }
}

struct Peak {
    double hz = 0.0;
    double amplitude = 0.0;
};

struct Measured {
    std::vector<Peak> tones; // the strongest component near each expected pitch
    Peak strongestOther;     // the strongest anywhere else
};

// Amplitude spectrum of x[from, from + kSpan), bins 0 to kSpan / 2.
inline std::vector<double> amplitudes(const std::vector<float>& x, std::size_t from)
{
    std::vector<std::complex<double>> bins(kSpan);
    double weights = 0.0;
    for (std::size_t n = 0; n < kSpan; ++n) {
        const double t = 2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(kSpan);
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2.0 * t) - 0.01168 * std::cos(3.0 * t);
        bins[n] = w * static_cast<double>(x[from + n]);
        weights += w;
    }
    transform(bins);
    std::vector<double> a(kSpan / 2 + 1);
    for (std::size_t k = 0; k < a.size(); ++k)
        a[k] = 2.0 * std::abs(bins[k]) / weights;
    return a;
}

// The peak at bin k refined by a parabola through the log amplitudes of k and
// its neighbours.
inline Peak refined(const std::vector<double>& a, std::size_t k, double rate)
{
    const double binHz = rate / static_cast<double>(kSpan);
    if (k == 0 || k + 1 >= a.size() || a[k] <= 0.0)
        return {static_cast<double>(k) * binHz, a[k]};
    const double l = std::log(a[k - 1] + 1e-300), c = std::log(a[k]), r = std::log(a[k + 1] + 1e-300);
    const double curve = l - 2.0 * c + r;
    const double offset = curve < 0.0 ? std::clamp(0.5 * (l - r) / curve, -0.5, 0.5) : 0.0;
    return {(static_cast<double>(k) + offset) * binHz, std::exp(c - 0.25 * (l - r) * offset)};
}

inline Measured measure(const std::vector<float>& x, std::size_t from, const std::vector<double>& expectedHz,
                        double rate)
{
    const std::vector<double> a = amplitudes(x, from);
    std::vector<bool> taken(a.size(), false);
    Measured m;
    for (const double hz : expectedHz) {
        const auto expected = static_cast<std::size_t>(std::lround(hz * kSpan / rate));
        std::size_t bin = expected - 3;
        for (std::size_t k = bin; k <= expected + 3; ++k)
            if (a[k] > a[bin])
                bin = k;
        m.tones.push_back(refined(a, bin, rate));
        // The window's main lobe is 4 bins wide on each side; beyond it a tone leaks 92 dB down.
        for (std::size_t k = bin - std::min<std::size_t>(bin, 4); k <= bin + 4 && k < a.size(); ++k)
            taken[k] = true;
    }
    std::size_t other = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (!taken[k] && (taken[other] || a[k] > a[other]))
            other = k;
    m.strongestOther = refined(a, other, rate);
    return m;
}

// The processor's output of input(c): one sine at 440 Hz times the factor,
// within 3 dB of the input's level, every other component 30 dB below it at an
// overlap of 4 and 40 dB at 8.
inline void expectOneSine(const std::vector<float>& output, const Case& c)
{
    const Measured m = measure(output, settled(c), {kHz * c.factor}, c.rate);
    const Peak& tone = m.tones.front();
    EXPECT_NEAR(analysis_signals::decibels(tone.amplitude / kAmplitude), 0.0, 3.0);
    EXPECT_LE(analysis_signals::decibels(m.strongestOther.amplitude / tone.amplitude), c.overlap >= 8 ? -40.0 : -30.0)
        << "at " << m.strongestOther.hz << " Hz";
}

} // namespace moved_sine

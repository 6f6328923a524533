#include "audio/analysis/PeakShifter.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace SPECTRO {

namespace {

constexpr float kTurn = 2.0f * std::numbers::pi_v<float>;

// The Hann window's transform x bins off its centre, relative to its centre.
float hannLobe(float x)
{
    if (std::fabs(x) < 1.0e-6f)
        return 1.0f;
    const float px = std::numbers::pi_v<float> * x;
    return std::sin(px) / px / (1.0f - x * x);
}

} // namespace

void PeakShifter::setSize(int n)
{
    half = n / 2;
    const auto bins = static_cast<std::size_t>(half + 1);
    peaks.assign(bins, 0);
    regionEnds.assign(bins, 0);
    power.assign(bins, 0.0f);
    moved.assign(2 * bins, 0.0f);
    rotation.assign(bins, 0.0f);
    nextRotation.assign(bins, 0.0f);
    loudest.assign(bins, 0.0f);
    peakCount = 0;
}

bool PeakShifter::findRegions(const Frame& frame)
{
    if (!frame.bins || !frame.frequencies || half < 2 || frame.size != 2 * half)
        return false;
    for (int k = 0; k <= half; ++k) {
        const float re = frame.bins[2 * k], im = frame.bins[2 * k + 1];
        power[static_cast<std::size_t>(k)] = re * re + im * im;
    }
    peakCount = 0;
    for (int k = 1; k < half; ++k) {
        const auto i = static_cast<std::size_t>(k);
        if (power[i] > power[i - 1] && power[i] >= power[i + 1])
            peaks[static_cast<std::size_t>(peakCount++)] = k;
    }
    // A region ends at the lowest bin before the next peak; the last one at half.
    for (int p = 0; p < peakCount; ++p) {
        const auto i = static_cast<std::size_t>(p);
        if (p + 1 == peakCount) {
            regionEnds[i] = half;
            continue;
        }
        const auto from = power.begin() + peaks[i], to = power.begin() + peaks[i + 1];
        regionEnds[i] = static_cast<std::int32_t>(std::min_element(from, to) - power.begin());
    }
    std::fill(moved.begin(), moved.end(), 0.0f);
    std::fill(nextRotation.begin(), nextRotation.end(), 0.0f);
    std::fill(loudest.begin(), loudest.end(), 0.0f);
    return true;
}

void PeakShifter::moveRegion(const Frame& frame, int p, float factor, float maxHz)
{
    const auto i = static_cast<std::size_t>(p);
    const int peak = peaks[i];
    const float from = frame.frequencies[peak];
    const float to = factor * from;
    if (!(factor > 0.0f) || !(from > 0.0f) || !(to <= maxHz))
        return; // also NaN
    const float binHz = frame.samplerate / static_cast<float>(frame.size);
    const float bins = (to - from) / binHz;
    const int shift = static_cast<int>(std::lround(bins));
    const int target = peak + shift;
    if (target < 1 || target > half)
        return;

    // The rotation makes the peak's phase run at the moved frequency from frame to frame.
    const float turn = std::remainder(
        rotation[static_cast<std::size_t>(target)]
            + kTurn * (to - from) * static_cast<float>(frame.hop) / frame.samplerate,
        kTurn);
    // Bins measure phase from the frame's start: a move by one bin turns the
    // frame's centre, where the analysis window weighs most, by half a turn.
    const float angle = turn + ((shift & 1) ? std::numbers::pi_v<float> : 0.0f);
    // Frames of a partial moved by a fraction of a bin less than its
    // frequency change add up weaker by the window's transform at that fraction.
    const float gain = 1.0f / hannLobe(bins - static_cast<float>(shift));
    const float c = gain * std::cos(angle), s = gain * std::sin(angle);

    const int first = std::max(p == 0 ? 1 : regionEnds[i - 1] + 1, 1 - shift);
    const int last = std::min(static_cast<int>(regionEnds[i]), half - shift);
    for (int k = first; k <= last; ++k) {
        const float re = frame.bins[2 * k], im = frame.bins[2 * k + 1];
        const auto out = static_cast<std::size_t>(k + shift);
        moved[2 * out] += re * c - im * s;
        moved[2 * out + 1] += re * s + im * c;
        const float pw = power[static_cast<std::size_t>(k)];
        if (pw > loudest[out]) {
            loudest[out] = pw;
            nextRotation[out] = turn;
        }
    }
}

void PeakShifter::finish(const Frame& frame)
{
    std::copy(moved.begin(), moved.end(), frame.bins);
    std::swap(rotation, nextRotation);
}

} // namespace SPECTRO

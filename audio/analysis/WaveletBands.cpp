/*
 * Filters a stream through the whole wavelet bank with one gain per frequency bin. Construction,
 * init() and a successful rate change rebuild that gain table by walking the bank; after that a
 * frame only reads it. onBufferReady() then takes the frame to the spectrum, scales the bins and
 * transforms back, and doOutput() adds the finished hop to its destination.
 */
#include "audio/analysis/WaveletBands.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace SPECTRO {

SuperSpectro::SuperSpectro(int size, int overlap, float samplerate)
    : FFTBase(size, overlap, samplerate)
{
    // Calls made while the base constructor runs cannot reach this class's init(), so the table is
    // filled here.
    computeWeights();
}

SuperSpectro::~SuperSpectro() = default;

bool SuperSpectro::setSamplerate(float hz)
{
    if (!FFTBase::setSamplerate(hz))
        return false;
    computeWeights();
    return true;
}

void SuperSpectro::init()
{
    FFTBase::init();
    computeWeights();
}

SuperSpectro::Bank SuperSpectro::getBank() const
{
    Bank bank;
    bank.sMax = static_cast<float>(samplerate / kLowest);
    bank.sMin = std::max(static_cast<float>(samplerate / kHighest), 2.0f);
    const float span = bank.sMax - bank.sMin;
    bank.count = span >= 0.0f ? static_cast<int>(span) + 1 : 0;
    // At 44100 Hz the scales run from about 50.1 to 400.9, giving a count of 351 and a ratio of
    // about 1.006.
    bank.ratio = std::pow(static_cast<double>(bank.sMax) / bank.sMin, 1.0 / static_cast<double>(span));
    return bank;
}

SuperSpectro::BinRange SuperSpectro::binsOf(double s, int size)
{
    return {static_cast<int>(size * 0.9 / s), static_cast<int>(size * 1.1 / s)};
}

// Calls visit(s, bins) for every band; returns how many there are.
template <typename Visit>
int SuperSpectro::visitBands(Visit&& visit) const
{
    const Bank bank = getBank();
    int b = 0;
    // Repeated multiplication rounds, so the last scale may land just past sMax and drop out;
    // getBandCount() therefore walks the loop instead of returning count.
    for (double s = bank.sMin; s <= bank.sMax && b < bank.count; s *= bank.ratio, ++b)
        visit(s, binsOf(s, size));
    return b;
}

int SuperSpectro::getBandCount() const
{
    return visitBands([](double, BinRange) {});
}

float SuperSpectro::wavelet(float k, float x, float w0) const
{
    const double twoPiF0 = static_cast<double>(kTwoPi) * w0;
    const float sx = w0 * x;
    // Equals 2 pi w0 (k x - 1). With w0 = 10, a bin 10% off centre gives a = 2 pi and a factor
    // near 3e-9, so little is lost beyond binsOf()'s limits.
    const double a = static_cast<double>(kTwoPi * k * sx) - twoPiF0;
    // 1.88279... is the fourth root of 4 pi.
    return std::sqrt(sx) * static_cast<float>(1.8827925275534296 * std::exp(-0.5 * a * a));
}

void SuperSpectro::computeWeights()
{
    if (!isActive() || !bandWeights.ensure(half + 1))
        return;
    // Neighbouring bands overlap and are added up, so old sums must go first.
    bandWeights.clear();
    float* w = bandWeights.getBuffer();
    const float frame = static_cast<float>(size);
    visitBands([&](double s, BinRange bins) {
        // At the smallest scale, 2, the range would reach past the last bin, half.
        const int high = std::min(bins.high, half + 1);
        for (int k = std::max(bins.low, 0); k < high; ++k)
            w[k] += wavelet(static_cast<float>(k), static_cast<float>(s) / frame, kCentre);
    });
}

float SuperSpectro::getBandWeight(int k) const
{
    const float* w = bandWeights.getBuffer();
    return w && k >= 0 && k <= half && k < bandWeights.getSize() ? w[k] : 0.0f;
}

void SuperSpectro::process(float* samples, int count)
{
    streamInPlace(samples, count);
}

void SuperSpectro::doOutput(float* out)
{
    if (!out)
        out = output.getBuffer();
    const float* acc = accumulator.getBuffer();
    if (!out || !acc)
        return;
    for (int i = 0; i < hop; ++i)
        out[i] += acc[i];
}

void SuperSpectro::onBufferReady()
{
    float* out = output.getBuffer();
    if (!out || bandWeights.getSize() < half + 1)
        return;
    // doOutput() adds to what is there, so the hop has to start silent.
    std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(hop));
    buffer2complex(nullptr, nullptr);
    weightBands(complex.getBuffer());
    complex2buffer(nullptr, nullptr);
}

// Both parts of every bin and of its mirror take the bin's summed weight.
void SuperSpectro::weightBands(float* bins)
{
    const float* w = bandWeights.getBuffer();
    if (!bins || !w)
        return;
    for (int k = 0; k <= half; ++k)
        scaleBin(bins, k, w[k]);
}

} // namespace SPECTRO

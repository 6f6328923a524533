#include "audio/analysis/Analyzer.h"

#include "platform/foundation/Console.h"

#include <cmath>
#include <limits>

namespace SPECTRO {

Analyzer::Analyzer(int size, int overlap, float samplerate)
    : FFTBase(size, overlap, samplerate)
{
    setChromatic(false);
    setUpdateRate(128);
    platform::Console::printf("DIAGNOSTICS: FFT Analyzer loaded. [ %p ]\n", static_cast<void*>(this));
}

Analyzer::~Analyzer() = default;

bool Analyzer::setSamplerate(float hz)
{
    if (!FFTBase::setSamplerate(hz))
        return false;
    computeDivider();
    return true;
}

void Analyzer::setUpdateRate(int rate)
{
    updateRate = rate > 0 ? rate : 0;
    computeDivider();
    frameCounter = 0;
}

// ceiling(frames per second / analyses per second), at least 1.
void Analyzer::computeDivider()
{
    divider = 1;
    if (updateRate <= 0 || N <= 0)
        return;
    const float frames = std::ceil(samplerate / static_cast<float>(N) * static_cast<float>(osamp)
                                   / static_cast<float>(updateRate));
    if (frames >= static_cast<float>(std::numeric_limits<std::int32_t>::max()))
        divider = std::numeric_limits<std::int32_t>::max();
    else if (frames > 1.0f)
        divider = static_cast<std::int32_t>(frames);
}

void Analyzer::init()
{
    FFTBase::init();
    computeDivider();
    frameCounter = 0;
    if (chromatic)
        sizeChromatic();
}

// The map and the pools follow the frame: one entry per bin.
void Analyzer::sizeChromatic()
{
    scale.clear(); // the tones may list records that are about to move
    const std::size_t bins = static_cast<std::size_t>(half) + 1;
    map.assign(bins, 0);
    records.assign(bins, SpectrumRecord{});
    scale.reserve(static_cast<int>(bins));
}

void Analyzer::setChromatic(bool on)
{
    chromatic = on;
    scale.clear();
    map.clear();
    map.shrink_to_fit();
    records.clear();
    records.shrink_to_fit();
    if (on)
        sizeChromatic();
}

void Analyzer::process(float* samples, int count)
{
    if (!isActive() || !samples)
        return;
    for (int i = 0; i < count; ++i)
        stream(samples[i]);
}

void Analyzer::process(float* left, float* right, int count)
{
    if (!isActive() || !left || !right)
        return;
    for (int i = 0; i < count; ++i)
        stream(left[i] + right[i]);
}

void Analyzer::clear()
{
    FFTBase::clear();
    frameCounter = 0;
}

void Analyzer::onBufferReady()
{
    const std::int32_t c = frameCounter;
    frameCounter = c + 1 < divider ? c + 1 : 0;
    if (c == 0) {
        buffer2complex(nullptr, nullptr);
        complex2frequencies(nullptr);
    }
}

void Analyzer::onAnalysis(float* freq, float* magn)
{
    FFTBase::onAnalysis(freq, magn);
    if (chromatic)
        createSpectrum();
}

void Analyzer::createSpectrum()
{
    const float* magn = magnitudes.getBuffer();
    const float* freq = frequencies.getBuffer();
    const float* phase = phases.getBuffer();
    const std::size_t bins = static_cast<std::size_t>(half) + 1;
    if (!magn || !freq || !phase || N == 0 || map.size() < bins || records.size() < bins)
        return;

    scale.clear();
    constexpr int kLast = Scala::kTones - 1;
    int t = 0;
    for (int k = 0; k <= half; ++k) {
        const float f = freq[k];
        int n = kLast;
        // The tone index only moves upwards; a bin below the current tone's
        // band goes to the tone just below it.
        for (;;) {
            const Tone& tone = scale.tone(t);
            if (f <= tone.lower) {
                n = t > 0 ? t - 1 : 0;
                break;
            }
            if (f <= tone.upper) {
                n = t;
                if (t < kLast)
                    ++t;
                break;
            }
            if (t < kLast) {
                ++t;
                continue;
            }
            n = kLast; // above the last band, or not a number
            break;
        }
        SpectrumRecord& record = records[static_cast<std::size_t>(k)];
        record = SpectrumRecord{magn[k], freq[k], phase[k]};
        scale.assign(n, &record);
        map[static_cast<std::size_t>(k)] = n;
    }
    scale.chromaticScaleSums(0, 127);
}

} // namespace SPECTRO

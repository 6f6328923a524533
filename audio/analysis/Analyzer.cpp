/*
 * Feeds samples to the base frame engine and decides, frame by frame, whether to analyse, to
 * transform for the phases alone or to do nothing. The divider sets that rhythm: it depends on
 * frame size, overlap, sample rate and update rate, so the calls that change these compute it
 * again. In chromatic mode an analysis goes on to sort the bins into tones, using per-bin storage
 * that must hold half + 1 entries.
 */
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
    // At 44100 Hz with N = 1024, osamp = 4 and a rate of 128, 172.3 frames per second / 128 =
    // 1.35, so every second frame is analysed.
    const float frames = std::ceil(samplerate / static_cast<float>(N) * static_cast<float>(osamp)
                                   / static_cast<float>(updateRate));
    // Converting a float beyond the integer range is undefined, hence the cap; a NaN fails both
    // tests and leaves the divider at 1.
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
    tones.resize(half + 1);
}

void Analyzer::setChromatic(bool on)
{
    chromatic = on;
    tones.resize(on ? half + 1 : 0);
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

bool Analyzer::nextFrameIsAnalysed()
{
    const std::int32_t c = frameCounter;
    // With divider 3 the counter runs 0, 1, 2, 0. A divider lowered below the current count simply
    // wraps it to 0 here.
    frameCounter = c + 1 < divider ? c + 1 : 0;
    return c == 0;
}

// A frame's true frequencies come from the phase advance since the frame one hop
// before, so the frame before each analysed one is transformed for its phases.
void Analyzer::onBufferReady()
{
    // This call advances the counter, so it must run once per frame and before
    // followingFrameIsAnalysed reads the result.
    if (nextFrameIsAnalysed()) {
        buffer2complex(nullptr, nullptr);
        complex2frequencies(nullptr);
    } else if (followingFrameIsAnalysed()) {
        buffer2complex(nullptr, nullptr);
        keepPhases(nullptr);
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
    if (N == 0 || tones.getSize() < half + 1)
        return;
    tones.assign(magnitudes.getBuffer(), frequencies.getBuffer(), phases.getBuffer());
    tones.getScale().chromaticScaleSums(0, 127);
}

} // namespace SPECTRO

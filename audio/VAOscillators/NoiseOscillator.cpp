/*
 * Keeps a relative frequency and a sample rate, and derives the absolute frequency as their
 * product when either is set.
 */
#include "audio/VAOscillators/NoiseOscillator.h"

#include <algorithm>
#include <cmath>

NoiseOscillator::NoiseOscillator() noexcept
{
    init();
    setSamplerate(44100.f);
    setFrequency(fFrequency);
}

void NoiseOscillator::init() noexcept
{
    noise = noise2 = last = inc = skip = 0.f;
}

void NoiseOscillator::setSamplerate(float rate) noexcept
{
    if (!std::isfinite(rate))
        return;
    samplerate = rate;
    freq = fFrequency * rate;
    if (freq < 1.f)
        freq = 1.f;
    // The cap comes after the floor, so at a rate below 1 the rate wins.
    if (freq > rate)
        freq = rate;
}

void NoiseOscillator::setFrequency(float relative) noexcept
{
    if (!std::isfinite(relative))
        return;
    fFrequency = std::clamp(relative, 0.f, 1.f);
    freq = fFrequency * samplerate;
}

/*
 * Transposes a stream frame by frame. A full frame goes through buffer2complex() and
 * complex2frequencies(), whose closing onAnalysis() call moves the partials and resynthesises, so
 * a hop's output is produced inside the analysis call.
 */
#include "audio/analysis/PitchShifter.h"

namespace SPECTRO {

PitchShifter::PitchShifter(int size, int overlap, float samplerate)
    : FFTBase(size, overlap, samplerate)
    , maxFreq(0.5f * this->samplerate)
{
    glide.setInitialValue(shift);
    // The base constructor reaches only the base init(), so the partials get their size here.
    sizeSynthesis();
}

PitchShifter::~PitchShifter() = default;

bool PitchShifter::setSamplerate(float hz)
{
    if (!FFTBase::setSamplerate(hz))
        return false;
    maxFreq = 0.5f * samplerate;
    return true;
}

void PitchShifter::init()
{
    FFTBase::init();
    sizeSynthesis();
}

void PitchShifter::sizeSynthesis()
{
    if (!isActive())
        return;
    partials.setSize(N);
}

void PitchShifter::process(float* samples, int count)
{
    if (isShifting())
        streamInPlace(samples, count);
}

void PitchShifter::setShift(float factor)
{
    shift = factor;
    glide.setDestinationValue(shift, kGlideFrames);
}

void PitchShifter::onBufferReady()
{
    buffer2complex(nullptr, nullptr);
    if (isShifting())
        complex2frequencies(nullptr);
}

void PitchShifter::onAnalysis(float* /*freq*/, float* /*magn*/)
{
    if (isShifting())
        shiftPitch();
    complex2buffer(nullptr, nullptr);
}

void PitchShifter::shiftPitch()
{
    float* bins = complex.getBuffer();
    if (!bins)
        return;
    const float f = glide.getValue();
    if (!(f > 0.0f))
        return; // the frame goes out as analysed
    partials.move({bins, frequencies.getBuffer(), N, hop, samplerate}, maxFreq, [f](int) { return f; });
    // move() rebuilds bins 0 to half only; without this the upper half would still mirror the
    // untransposed frame.
    mirrorSpectrum(bins);
}

} // namespace SPECTRO

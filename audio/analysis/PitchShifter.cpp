#include "audio/analysis/PitchShifter.h"

namespace SPECTRO {

PitchShifter::PitchShifter(int size, int overlap, float samplerate)
    : FFTBase(size, overlap, samplerate)
    , maxFreq(0.5f * this->samplerate)
{
    glide.setInitialValue(shift);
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
    const int bins = half + 1;
    synFreq.ensure(bins);
    synMagn.ensure(bins);
    sumPhase.ensure(bins);
    synFreq.clear();
    synMagn.clear();
    startSynthesisPhases(sumPhase.getBuffer());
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
    float* magn = magnitudes.getBuffer();
    float* freq = frequencies.getBuffer();
    float* sm = synMagn.getBuffer();
    float* sf = synFreq.getBuffer();
    if (!magn || !freq || !sm || !sf || !sumPhase.getBuffer() || synMagn.getSize() < half + 1)
        return;

    magn[0] = 0.0f; // DC is dropped
    freq[0] = 0.0f;
    synMagn.clear();
    synFreq.clear();
    const float f = glide.getValue();
    if (!(f > 0.0f))
        return; // the frame goes out as analysed
    for (int k = 0; k <= half; ++k) {
        const std::int32_t s = round1(static_cast<float>(k) / f);
        if (s < 0 || s > half)
            continue;
        sm[k] = magn[s];
        sf[k] = freq[s] * f;
        if (sf[k] > maxFreq)
            sm[k] = sf[k] = 0.0f;
    }
    frequencies2complex(sm, sf, sumPhase.getBuffer(), nullptr);
}

} // namespace SPECTRO

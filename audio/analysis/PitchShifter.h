#pragma once

#include "audio/analysis/FFTBase.h"
#include "audio/analysis/PeakShifter.h"
#include "audio/Interpolator2.h"

namespace SPECTRO {

// Transposes a signal in place by a factor (2 = an octave up), gliding to a
// new factor over 12 analysed frames. At a factor of exactly 1 the samples
// pass untouched and without delay; otherwise the output runs N samples
// behind. Each partial moves with the bins around it, their phases locked to
// its peak (see PeakShifter), so a moved sine stays one sine. Partials that
// would land above maxFreq (half the rate) are dropped.
class PitchShifter : public FFTBase {
public:
    static constexpr long kGlideFrames = 12;

    PitchShifter(int size, int overlap, float samplerate);
    ~PitchShifter() override;

    bool setSamplerate(float hz) override;
    void process(float* samples, int count) override;
    void init() override;
    void onBufferReady() override;
    void onAnalysis(float* freq, float* magn) override;

    virtual void setShift(float factor);
    virtual float getShift() const { return shift; }
    using FFTBase::onComplex;
    virtual void onComplex() {}
    // Rebuilds the frame's bins transposed by the next factor of the glide.
    // The DC bin is dropped.
    virtual void shiftPitch();

    float getMaxFreq() const { return maxFreq; }

protected:
    bool isShifting() const { return shift != 1.0f; }

    float shift = 1.0f;
    Interpolator2 glide;
    PeakShifter partials;
    float maxFreq = 0.0f;

private:
    void sizeSynthesis();
};

} // namespace SPECTRO

#pragma once

#include "audio/analysis/ChromaticFilter.h"
#include "audio/analysis/PeakShifter.h"
#include "audio/DynaBuffer.h"

namespace SPECTRO {

// The chromatic filter with per-tone spectral modes:
//   0  moves each partial by the pitch factor of the tone its peak belongs to,
//      the bins around the peak with it, their phases locked to the peak
//      (see PeakShifter),
//   1  moves magnitudes by the factor and scales them by it (frequencies kept),
//   2  scales magnitudes by the tone's gain, keeping the analysed phases,
//   3  the chromatic filter,
//   4  (and any other value) resynthesises the frames unchanged.
// Modes 0 to 2 analyse every frame unless rate limited. Pitch factors are
// indexed by tone like the gains. Starts in mode 4 with every factor 1.
class ChromaticPitch : public ChromaticFilter {
public:
    ChromaticPitch(int size, int overlap, float samplerate);
    ~ChromaticPitch() override;

    void init() override;
    void onBufferReady() override;
    void onComplex(float* bins) override;
    void setChromaticFilterRange(int lowest, int highest, float outside) override;
    void setOutsideRange(float value) override;

    virtual void setMode(int m) { mode = m; }
    virtual int getMode() const { return mode; }
    // Pitch values indexed by tone (140 of them; null does nothing) for notes
    // 0 to 127, each made a factor with the range (see pitchFactor).
    virtual void setChromaticPitches(const float* values, float range);
    virtual void setChromaticPitch(int note, float value, float range);
    virtual void shiftPitches();
    virtual void shiftMagnitudes();
    virtual void filter2();

    // range^value: 1 at 0, range at 1, 1 / range at -1. A result that is not
    // a finite number gives 0, which silences the tone.
    static float pitchFactor(float value, float range);
    float getFactor(int tone) const { return tone >= 0 && tone < kTones ? factors[tone] : 0.0f; }
    void setRateLimited(bool on) { rateLimited = on; }
    bool isRateLimited() const { return rateLimited; }

protected:
    DynaBuffer synFreq;
    DynaBuffer synMagn;
    DynaBuffer sumPhase;
    PeakShifter partials;
    float factors[kTones];
    bool rateLimited = false;
    int mode = 4;

private:
    void sizeSynthesis();
    bool analysesEveryFrame() const { return !rateLimited && mode != 4; }
};

} // namespace SPECTRO

#pragma once

#include "audio/analysis/FFTBase.h"
#include "audio/analysis/ToneAssignment.h"
#include "audio/DynaBuffer.h"

#include <cstdint>

namespace SPECTRO {

// Imposes the spectrum of a first signal, weighted note by note by its
// chromatic energy and by an amount, on a second signal, which it returns in
// place N samples late. Each bin of the second keeps its phase and is scaled by
// the magnitude of the first's bin, taken so that a full-scale sine centred on
// a bin weighs 1, times the note sum of the bin's own note. The note sums are refreshed every 8th frame over notes rangeLow (included)
// to rangeHigh (excluded); tones outside them weigh 0. Starts at amount 1
// over every note.
class CrossModulator : public FFTBase {
public:
    static constexpr int kRefreshFrames = 8;

    CrossModulator(int size, int overlap, float samplerate);
    ~CrossModulator() override;

    // One signal is not enough: does nothing.
    void process(float* samples, int count) override;
    void init() override;
    void clear() override;
    void onBufferReady() override;
    void onAnalysis(float* freq, float* magn) override;
    void onComplex(float* bins) override;

    virtual void setRange(int low, int high);
    virtual void setAmount(float value) { amount = value; }
    virtual float getAmount() const { return amount; }
    // Streams the first signal into the analysis and the second through the
    // modulation; the second is replaced by the output.
    virtual void process(float* first, float* second, int count);
    virtual void crossmodulate();
    virtual void createChromaticBands();

    int getRangeLow() const { return rangeLow; }
    int getRangeHigh() const { return rangeHigh; }
    const std::int32_t* getMap() const { return tones.getMap(); }
    Scala& getScale() { return tones.getScale(); }

protected:
    float amount = 1.0f;
    std::int32_t rangeLow = 0;
    std::int32_t rangeHigh = 128;
    DynaBuffer wave2;
    DynaBuffer complex2;
    ToneAssignment tones;
    std::int32_t frameCounter = 0;

private:
    void sizeArrays();
};

} // namespace SPECTRO

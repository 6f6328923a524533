#pragma once

#include "audio/analysis/FFTBase.h"
#include "audio/analysis/ToneAssignment.h"

#include <cstdint>

namespace SPECTRO {

// Analysis only: streams one channel (or the sum of two) through the frame
// engine, analyses one frame in every divider frames (so about updateRate
// analyses per second; the frame before each is transformed too, for the phases
// the analysis measures its advance from), and in chromatic mode assigns every
// bin to one of the scale's 140 tones and accumulates per-note energy. Produces
// no audio.
//
// Set-up calls (constructor, setSize, setOverlap, setChromatic) allocate; the
// streaming path, chromatic mode included, does not: the per-bin records and
// the tones' list nodes come from pools sized with the frame.
class Analyzer : public FFTBase {
public:
    Analyzer(int size, int overlap, float samplerate);
    ~Analyzer() override;

    bool setSamplerate(float hz) override;
    using FFTBase::process;
    void process(float* samples, int count) override;
    void clear() override;
    void onBufferReady() override;
    void onAnalysis(float* freq, float* magn) override;
    void init() override;

    // Analyses per second; 0 or below means every frame.
    virtual void setUpdateRate(int rate);
    virtual void setChromatic(bool on);
    // Each sample fed is left[i] + right[i] (not halved).
    virtual void process(float* left, float* right, int count);
    // Assigns bins 0 to half to tones (map[k] = the tone of bin k) and adds
    // this frame's tone sums to the scale's note sums 0 to 126.
    virtual void createSpectrum();

    int getUpdateRate() const { return updateRate; }
    int getDivider() const { return divider; }
    bool isChromatic() const { return chromatic; }
    // One tone index per bin while chromatic mode is on, else null.
    const std::int32_t* getMap() const { return chromatic ? tones.getMap() : nullptr; }
    int getMapSize() const { return chromatic ? tones.getSize() : 0; }
    Scala& getScale() { return tones.getScale(); }

protected:
    // Counts the frame; true when it is one to analyse (one in every divider).
    bool nextFrameIsAnalysed();
    // After nextFrameIsAnalysed(): whether the frame after this one is analysed, so
    // that this one must leave its phases (keepPhases) for it.
    bool followingFrameIsAnalysed() const { return frameCounter == 0; }

    std::int32_t frameCounter = 0;          // frames since the last analysis, modulo divider
    std::int32_t divider = 1;

private:
    void computeDivider();
    void sizeChromatic();

    ToneAssignment tones;                   // half + 1 bins while chromatic
    bool chromatic = false;
    std::int32_t updateRate = 0;
};

} // namespace SPECTRO

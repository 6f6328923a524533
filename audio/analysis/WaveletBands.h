#pragma once

#include "audio/analysis/FFTBase.h"
#include "audio/DynaBuffer.h"

namespace SPECTRO {

// Splits each frame into a bank of narrow bands, Gaussian (Morlet-type)
// wavelets in the frequency domain at scales s spaced geometrically so that
// the band centres (samplerate / s) run from 880 Hz down to 110 Hz, and
// returns the sum of the bands in place, N samples late. Every band weights
// the bins from size 0.9 / s to size 1.1 / s; the weights of all bands are
// summed per bin once per sizing, so each frame costs one forward and one
// inverse transform.
class SuperSpectro : public FFTBase {
public:
    static constexpr double kLowest = 110.0;  // Hz, the band at the largest scale
    static constexpr double kHighest = 880.0; // Hz, the band at the smallest scale
    static constexpr float kCentre = 10.0f;   // w0 of the bands' wavelet

    // The scales of the bank.
    struct Bank {
        float sMin = 0.0f;
        float sMax = 0.0f;
        int count = 0;      // bands at most
        double ratio = 1.0; // from one scale to the next
    };
    // The bins a band at scale s weights: from low up to (not including) high.
    struct BinRange {
        int low = 0;
        int high = 0;
    };

    SuperSpectro(int size, int overlap, float samplerate);
    ~SuperSpectro() override;

    bool setSamplerate(float hz) override;
    void process(float* samples, int count) override;
    void init() override;
    // Adds the finished hop into the destination (null: the output queue).
    void doOutput(float* out) override;
    void onBufferReady() override;

    // The wavelet weight of bin k at x = s / size around w0; it peaks at k = 1 / x.
    float wavelet(float k, float x, float w0) const;

    Bank getBank() const;
    static BinRange binsOf(double s, int size);
    // The bands the bank holds at this rate and size.
    int getBandCount() const;
    // The summed weight of every band at bin k (0 to half).
    float getBandWeight(int k) const;

private:
    template <typename Visit>
    int visitBands(Visit&& visit) const;
    void computeWeights();
    void weightBands(float* bins);

    DynaBuffer bandWeights; // half + 1: the bands' weights summed per bin
};

} // namespace SPECTRO

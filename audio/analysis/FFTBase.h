#pragma once

#include "audio/DynaBuffer.h"

#include <cstdint>

namespace SPECTRO {

// A short-time Fourier engine in the manner of a phase vocoder. Samples go into
// an input queue; every hop = N / overlap samples the last N of them are
// windowed (periodic Hann) and transformed with a radix-2 FFT. Analysis gives
// each bin's magnitude and true frequency (from the phase advance since the
// previous frame); resynthesis is an inverse FFT overlap-added into an
// accumulator, hop finished samples per frame, with unity gain for an
// unmodified spectrum at overlaps of 2 and more. A sample fed in comes out N
// samples later.
//
// Subclasses supply process() (streaming through stream()) and decide per frame
// in onBufferReady(); they may override any operation. Sizing (constructor,
// setSize, setOverlap) allocates and belongs to set-up time; streaming and the
// frame operations never allocate. The frame size must be a power of two and
// the overlap must divide it; other values are refused with a message, and an
// engine constructed with them stays inactive (every operation does nothing)
// until a valid pair is set. An array argument of null means the engine's own.
class FFTBase {
public:
    static constexpr int kMaxSize = 1 << 24;
    static constexpr float kDefaultSamplerate = 48000.0f;
    static constexpr float kTwoPi = 6.2831855f;
    static constexpr float kPi = 3.1415927f;

    FFTBase(int size, int overlap, float samplerate);
    virtual ~FFTBase();

    FFTBase(const FFTBase&) = delete;
    FFTBase& operator=(const FFTBase&) = delete;

    // Changes the rate and the bin spacing only. Refuses non-finite or
    // non-positive rates.
    virtual bool setSamplerate(float hz);
    // Store the value and re-initialise; false (nothing changed) when refused.
    virtual bool setSize(int n);
    virtual bool setOverlap(int n);
    virtual float getSamplerate() const { return samplerate; }
    virtual int getSize() const { return size; }
    virtual int getOverlap() const { return overlap; }

    virtual float* getFrequencies() { return frequencies.getBuffer(); }
    virtual float* getMagnitudes() { return magnitudes.getBuffer(); }
    virtual float* getMagnitudesNormalized() { return magnitudesNormalized.getBuffer(); }
    virtual float* getMagnitudesPeaks() { return magnitudesPeaks.getBuffer(); }
    virtual float* getPhases() { return phases.getBuffer(); }
    virtual float* getWave() { return wave.getBuffer(); }
    // No bounds check: i from 0 to half for the analysis arrays, below N for the wave.
    virtual float getFrequencies(int i) { return *frequencies[i]; }
    virtual float getMagnitudes(int i) { return *magnitudes[i]; }
    virtual float getMagnitudesNormalized(int i) { return *magnitudesNormalized[i]; }
    virtual float getMagnitudesPeaks(int i) { return *magnitudesPeaks[i]; }
    virtual float getPhases(int i) { return *phases[i]; }
    virtual float getWave(int i) { return *wave[i]; }

    virtual void process(float* samples, int count) = 0;
    virtual void reset();

    // Windowed forward transform of N samples into 2N interleaved floats.
    virtual void buffer2complex(float* in, float* out);
    // Magnitudes and true frequencies of bins 0 to half, then onAnalysis().
    virtual void complex2frequencies(float* bins);
    // Bins from magnitudes and true frequencies, advancing the running phases:
    // the full spectrum of a real frame (bin N - k the conjugate of bin k, each
    // of modulus m / 2), so that complex2buffer() keeps the level.
    virtual void frequencies2complex(float* m, float* f, float* p, float* bins);
    // Inverse transform (bins are overwritten), overlap-add, then doOutput()
    // and shiftResyn().
    virtual void complex2buffer(float* bins, float* out);
    virtual void doOutput(float* out);
    virtual void shiftInput(float* queue);
    virtual void shiftResyn();
    // Sizes the arrays (they only grow), computes the window and the derived
    // values and starts from silence. Subclasses with arrays sized from the
    // frame override it and call the base first.
    virtual void init();
    // Silences the queues and the analysis arrays (not magnitudes) without
    // reallocating.
    virtual void clear();
    virtual void onBufferReady() = 0;
    // Default: follows the loudest frame with the normaliser (falling by 0.01
    // per frame), normalises the magnitudes and keeps peaks decaying by 0.93.
    virtual void onAnalysis(float* freq, float* magn);
    virtual void onComplex(float* bins);
    // In-place radix-2 complex FFT of N points (2N interleaved floats); sign -1
    // forward, +1 inverse, no scaling.
    virtual void fft(int sign, float* bins);

    bool isActive() const { return N > 0; }
    int getFrameSize() const { return N; }
    int getHop() const { return hop; }
    int getLatency() const { return latency; }
    float getFreqPerBin() const { return freqPerBin; }
    float getExpectedPhase() const { return expectedPhase; }
    float getNormaliser() const { return normaliser; }

    // Whether a frame of size samples with the overlap is accepted.
    static bool accepts(int size, int overlap);

protected:
    // One sample through the queues: returns the resynthesised sample N
    // samples behind it; runs onBufferReady() once per complete frame. Only
    // while isActive().
    float stream(float x);
    // Replaces each sample by the one stream() gives back.
    void streamInPlace(float* samples, int count);
    // Stores the phases of bins 0 to half (null: the engine's own bins) without an
    // analysis, so that the next analysis measures its phase advance over one hop.
    void keepPhases(const float* bins);
    // Running synthesis phases for bins 0 to half to start from: pi in every odd
    // bin, 0 in every even one. A windowed partial's neighbouring bins stand half a
    // turn apart, which centres each resynthesised frame where the analysis window
    // centred it; bins started in phase would put the frame's energy at its edges,
    // and the overlap-add would split a tone into sidebands rate / hop apart.
    void startSynthesisPhases(float* p) const;
    // Bin k and its mirror N - k (once for bins 0 and half) times g.
    void scaleBin(float* bins, int k, float g) const;
    // Bins N - half + 1 to N - 1 as the conjugates of bins half - 1 to 1, as a
    // real frame's spectrum is.
    void mirrorSpectrum(float* bins) const;

    DynaBuffer window;
    DynaBuffer complex;
    DynaBuffer wave;
    DynaBuffer output;
    DynaBuffer frequencies;
    DynaBuffer magnitudes;
    DynaBuffer magnitudesNormalized;
    DynaBuffer magnitudesPeaks;
    DynaBuffer phases;
    DynaBuffer accumulator;

    std::int32_t size = 0;
    float samplerate = kDefaultSamplerate;
    std::int32_t overlap = 0;
    float normaliser = 1.0f;
    float freqPerBin = 0.0f;
    float expectedPhase = 0.0f;
    std::int32_t N = 0;
    std::int32_t half = 0;
    std::int32_t twoN = 0;
    std::int32_t latency = 0;
    std::int32_t osamp = 0;
    std::int32_t hop = 0;
    std::int32_t rover = 0;

private:
    bool configure(int newSize, int newOverlap);
    void deactivate();
};

} // namespace SPECTRO

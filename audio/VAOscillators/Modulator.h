#pragma once

#include "audio/VAOscillators/NoiseOscillator.h"

#include <atomic>
#include <cstdint>

// Wave-table modulation source. Its class-wide tables (note frequencies, unipolar
// waveforms, linear, cubic and logarithmic ramps) are built once per program, on the
// first `init`, thread-safely; afterwards they are read-only and safe on any thread.
// The band filters map their 0..1 cutoff scale through `getValueFrequencyScaled`.
class Modulator {
public:
    static constexpr int kTableSize = 4096;
    static constexpr int kNoteCount = 128;

    Modulator() noexcept;
    ~Modulator();
    Modulator(const Modulator&) = delete;
    Modulator& operator=(const Modulator&) = delete;

    void init() noexcept;

    void setSamplerate(float rate) noexcept;
    float getSamplerate() const noexcept { return fSamplerate; }
    void setMode(int mode) noexcept { lMode = mode; }
    int getMode() const noexcept { return lMode; }
    // Fraction of a cycle; negative gives 0, whole cycles are dropped.
    void setPhase(float fraction) noexcept;
    float getPhase() const noexcept;
    // Hz, kept within 0 and one below the sample rate.
    void setFrequency(float hz) noexcept;
    float getFrequency() const noexcept { return fFrequency; }
    void setGain(float gain) noexcept;
    float getGain() const noexcept { return fGain; }
    void setShape(float shape) noexcept;
    float getShape() const noexcept { return fShape; }
    void retrigger() noexcept;
    void setNumCycles(int n) noexcept { numCycles = n; }
    int getNumCycles() const noexcept { return numCycles; }

    // Two tables of `size` floats (size > 0), held by reference.
    void setTables(const float* table1, const float* table2, int size) noexcept;
    // 0..2: sine with triangle, saw, square; 3..64: sine with that stored table;
    // anything else: the class-wide unipolar sine twice.
    void setTable(int number) noexcept;

    const float* getWaveTable1() const noexcept { return waveTable1; }
    const float* getWaveTable2() const noexcept { return waveTable2; }
    std::int64_t getLobits() const noexcept { return lobits; }
    std::int64_t getRawPhase() const noexcept { return phase; }
    const NoiseOscillator& getNoise() const noexcept { return noise; }

    // Maps the 0..1 cutoff scale onto a frequency coefficient along the logarithmic
    // ramp: 0 at 0, 1/64 at 0.5, 1 at 1 and above; odd in x; NaN gives 0.
    static float getValueFrequencyScaled(float x) noexcept;

    // Class-wide tables (built on first use).
    static const float* freqTable() noexcept;
    static const float* freqFactors() noexcept;
    static const float* waveSine() noexcept;
    static const float* waveSaw() noexcept;
    static const float* waveSineSquar() noexcept;
    static const float* waveSineQuad() noexcept;
    static const float* waveRampLinDown() noexcept;
    static const float* waveRampLinUp() noexcept;
    static const float* waveRampExponDown() noexcept;
    static const float* waveRampExponUp() noexcept;
    static const float* wave100() noexcept;
    static const float* waveRampLogUp() noexcept;
    static const float* waveRampLogDown() noexcept;
    static float maxFrequency() noexcept;
    // init calls minus destructions.
    static std::int64_t instanceCount() noexcept { return count.load(std::memory_order_relaxed); }

private:
    NoiseOscillator noise;
    int lMode = 9;
    float fSamplerate = 48000.f;
    float fFrequency = 1.f;
    float fGain = 1.f;
    float fShape = 1.f;
    float currentValue = 0.f;
    float sicvt = 0.f;
    std::int64_t lobits = 0;
    std::int64_t phase = 0;
    std::int64_t currentIndex = 0;
    int cycles = 0;
    int numCycles = 0;
    const float* waveTable1 = nullptr;
    const float* waveTable2 = nullptr;

    static std::atomic<std::int64_t> count;
};

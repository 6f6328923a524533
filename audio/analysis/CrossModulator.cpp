#include "audio/analysis/CrossModulator.h"

#include <cmath>

namespace SPECTRO {

CrossModulator::CrossModulator(int size, int overlap, float samplerate)
    : FFTBase(size, overlap, samplerate)
{
    sizeArrays();
}

CrossModulator::~CrossModulator() = default;

void CrossModulator::init()
{
    FFTBase::init();
    sizeArrays();
}

void CrossModulator::sizeArrays()
{
    frameCounter = 0;
    if (!isActive())
        return;
    wave2.ensure(N);
    complex2.ensure(2 * (N + 1));
    wave2.clear();
    complex2.clear();
    tones.resize(half + 1);
}

void CrossModulator::clear()
{
    FFTBase::clear();
    wave2.clear();
    complex2.clear();
    frameCounter = 0;
}

void CrossModulator::setRange(int low, int high)
{
    rangeLow = low;
    rangeHigh = high;
}

void CrossModulator::process(float* /*samples*/, int /*count*/)
{
}

void CrossModulator::process(float* first, float* second, int count)
{
    float* queue2 = wave2.getBuffer();
    if (!isActive() || !first || !second || !queue2 || wave2.getSize() < N)
        return;
    for (int i = 0; i < count; ++i) {
        queue2[rover] = second[i]; // before stream() moves rover on
        second[i] = stream(first[i]);
    }
}

void CrossModulator::onBufferReady()
{
    buffer2complex(nullptr, nullptr);
    complex2frequencies(nullptr);
    if (complex2.getSize() >= 2 * (N + 1)) {
        buffer2complex(wave2.getBuffer(), complex2.getBuffer());
        complex2buffer(complex2.getBuffer(), nullptr);
    }
    // The engine shifts its own queue after this frame; the second follows.
    shiftInput(wave2.getBuffer());
}

void CrossModulator::onAnalysis(float* /*freq*/, float* /*magn*/)
{
    const std::int32_t c = frameCounter;
    frameCounter = c + 1 < kRefreshFrames ? c + 1 : 0;
    if (c == 0)
        createChromaticBands();
}

void CrossModulator::onComplex(float* bins)
{
    if (bins && bins == complex2.getBuffer())
        crossmodulate();
}

void CrossModulator::createChromaticBands()
{
    if (N == 0 || tones.getSize() < half + 1)
        return;
    tones.assign(magnitudes.getBuffer(), frequencies.getBuffer(), phases.getBuffer());
    tones.getScale().chromaticScaleSums(rangeLow, rangeHigh);
}

void CrossModulator::crossmodulate()
{
    float* first = complex.getBuffer();
    float* second = complex2.getBuffer();
    const std::int32_t* map = tones.getMap();
    if (N == 0 || !first || !second || !map || tones.getSize() < half + 1)
        return;

    constexpr int kSummedNotes = Scala::kTones - Scala::kNoteOffset;
    const float* sums = tones.getScale().getChromatic(0, kSummedNotes, true);
    // A periodic Hann window sums to N / 2: a full-scale sine centred on a bin
    // leaves N / 4 in it.
    const float unit = amount / (0.25f * static_cast<float>(N));
    for (int k = 0; k <= half; ++k) {
        const int note = map[k] - Scala::kNoteOffset; // the bin's own note
        const bool summed = note >= rangeLow && note < rangeHigh && note >= 0 && note < kSummedNotes;
        const float weight = summed ? sums[note] * unit * std::hypot(first[2 * k], first[2 * k + 1]) : 0.0f;
        // The second keeps its phases: multiplied by the first's, a partial's
        // neighbouring bins would come out in phase and split it into sidebands.
        scaleBin(second, k, weight);
    }
}

} // namespace SPECTRO

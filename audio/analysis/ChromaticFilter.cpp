/*
 * Scales each bin of a frame by a gain looked up through the bin's tone, between the forward and
 * the inverse transform. A frame due for analysis also renews the bin-to-tone map; the others
 * reuse it. The range and band setters only write the gain table, so they act on the next frame
 * filtered.
 */
#include "audio/analysis/ChromaticFilter.h"

#include <algorithm>
#include <iterator>

namespace SPECTRO {

ChromaticFilter::ChromaticFilter(int size, int overlap, float samplerate)
    : Analyzer(size, overlap, samplerate)
{
    std::fill(std::begin(gains), std::end(gains), 1.0f);
    setChromatic(true); // the filter reads the bin map
}

ChromaticFilter::~ChromaticFilter() = default;

void ChromaticFilter::process(float* samples, int count)
{
    streamInPlace(samples, count);
}

void ChromaticFilter::onBufferReady()
{
    buffer2complex(nullptr, nullptr);
    // Every frame is transformed: each leaves its phases for the next analysis.
    if (nextFrameIsAnalysed())
        complex2frequencies(nullptr);
    else
        keepPhases(nullptr);
    complex2buffer(nullptr, nullptr);
}

void ChromaticFilter::onComplex(float* bins)
{
    filter(bins);
}

void ChromaticFilter::filter(float* bins)
{
    if (!bins)
        bins = complex.getBuffer();
    const std::int32_t* map = getMap();
    if (!bins || !map || N == 0 || getMapSize() < half + 1)
        return;
    for (int k = 0; k <= half; ++k)
        scaleBin(bins, k, gains[map[k]]);
}

float ChromaticFilter::gainFromBandValue(float value)
{
    // 0.25 gives 0.5, and 0.75 gives 1.5 squared, 2.25. The two branches meet at gain 1, so there
    // is no jump.
    const float g = 2.0f * value;
    return g > 1.0f ? g * g : g;
}

bool ChromaticFilter::cutsTone(int t, int lowest, int highest) const
{
    // Both ends count as inside: notes 60 to 72 are tones 63 to 75. With lowest above highest
    // nothing is inside, so every note is cut unless inverted.
    const bool inside = t >= lowest + Scala::kNoteOffset && t <= highest + Scala::kNoteOffset;
    return inverted ? inside : !inside;
}

void ChromaticFilter::setChromaticFilterRange(int lowest, int highest, float outside)
{
    // Only zeros are written, so widening the range later does not bring a cut note back; its gain
    // must be set again.
    for (int t = kFirstNote + Scala::kNoteOffset; t <= kLastNote + Scala::kNoteOffset; ++t) {
        if (cutsTone(t, lowest, highest))
            gains[t] = 0.0f;
    }
    setOutsideRange(outside);
}

void ChromaticFilter::setChromaticFilterBands(const float* values, float outside)
{
    if (!values)
        return;
    for (int t = kFirstNote + Scala::kNoteOffset; t <= kLastNote + Scala::kNoteOffset; ++t)
        gains[t] = gainFromBandValue(values[t]);
    setOutsideRange(outside);
}

void ChromaticFilter::setChromaticFilterBand(int note, float value)
{
    if (isNote(note))
        gains[note + Scala::kNoteOffset] = gainFromBandValue(value);
}

void ChromaticFilter::setChromaticFilterBand2(int note, float gain)
{
    if (isNote(note))
        gains[note + Scala::kNoteOffset] = gain;
}

void ChromaticFilter::setInverted(bool on)
{
    // Leaves the gains as they are; the flag counts at the next setChromaticFilterRange.
    inverted = on;
}

void ChromaticFilter::setOutsideRange(float value)
{
    for (int t = 0; t < kTones; ++t) {
        if (!isNote(t - Scala::kNoteOffset))
            gains[t] = value;
    }
}

void ChromaticFilter::createChromaticSpectrum()
{
    createSpectrum();
}

} // namespace SPECTRO

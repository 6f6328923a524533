/*
 * Reshapes the spectrum tone by tone, in a mode picked in onComplex, before the frame is turned
 * back into samples. Two tables indexed by tone steer it: modes 0 and 1 read the pitch factors,
 * modes 2 and 3 the inherited gains. Unless rate limited or in mode 4, every frame is analysed
 * first, so a mode works on that frame's own frequencies and map. The mode functions leave the
 * bins alone when the map is missing or smaller than half + 1.
 */
#include "audio/analysis/ChromaticPitch.h"

#include "audio/Interpolator2.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace SPECTRO {

ChromaticPitch::ChromaticPitch(int size, int overlap, float samplerate)
    : ChromaticFilter(size, overlap, samplerate)
{
    std::fill(std::begin(factors), std::end(factors), 1.0f);
    // While the base classes are being constructed a virtual init cannot reach this class's
    // override, so the synthesis buffers are sized here as well.
    sizeSynthesis();
}

ChromaticPitch::~ChromaticPitch() = default;

void ChromaticPitch::init()
{
    // The base goes first, because the sizes below are taken from its half and N.
    ChromaticFilter::init();
    sizeSynthesis();
}

void ChromaticPitch::sizeSynthesis()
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
    partials.setSize(N);
}

void ChromaticPitch::onBufferReady()
{
    if (!analysesEveryFrame()) {
        ChromaticFilter::onBufferReady();
        return;
    }
    buffer2complex(nullptr, nullptr);
    complex2frequencies(nullptr);
    complex2buffer(nullptr, nullptr);
}

void ChromaticPitch::onComplex(float* bins)
{
    switch (mode) {
    case 0:
        shiftPitches();
        break;
    case 1:
        shiftMagnitudes();
        break;
    case 2:
        filter2();
        break;
    case 3:
        filter(bins);
        break;
    default:
        break;
    }
}

float ChromaticPitch::pitchFactor(float value, float range)
{
    // With range 2, a value of 0.5 gives 1.41 and -1 gives 0.5. A negative range with a fractional
    // value yields NaN, and range 0 with a negative value infinity; both end as 0.
    const float f = std::pow(range, value);
    return std::isfinite(f) ? f : 0.0f;
}

void ChromaticPitch::setChromaticPitches(const float* values, float range)
{
    if (!values)
        return;
    for (int t = kFirstNote + Scala::kNoteOffset; t <= kLastNote + Scala::kNoteOffset; ++t)
        factors[t] = pitchFactor(values[t], range);
}

void ChromaticPitch::setChromaticPitch(int note, float value, float range)
{
    if (isNote(note))
        factors[note + Scala::kNoteOffset] = pitchFactor(value, range);
}

void ChromaticPitch::setChromaticFilterRange(int lowest, int highest, float outside)
{
    for (int t = kFirstNote + Scala::kNoteOffset; t <= kLastNote + Scala::kNoteOffset; ++t) {
        if (cutsTone(t, lowest, highest)) {
            gains[t] = 0.0f;
            // Modes 0 and 1 never read the gains, so the factor is zeroed too for the cut to hold
            // there. Bringing the note back takes both a gain and a factor.
            factors[t] = 0.0f;
        }
    }
    setOutsideRange(outside);
}

void ChromaticPitch::setOutsideRange(float value)
{
    // One value serves both tables: 0 silences the outside tones and 1 leaves them alone, but 0.5
    // halves them in modes 2 and 3 and moves them an octave down in mode 0.
    ChromaticFilter::setOutsideRange(value);
    for (int t = 0; t < kTones; ++t) {
        if (!isNote(t - Scala::kNoteOffset))
            factors[t] = value;
    }
}

// Each bin k takes the magnitude of the bin nearest k / f, times f, and keeps
// that bin's frequency.
void ChromaticPitch::shiftMagnitudes()
{
    float* magn = magnitudes.getBuffer();
    float* freq = frequencies.getBuffer();
    float* sm = synMagn.getBuffer();
    float* sf = synFreq.getBuffer();
    float* bins = complex.getBuffer();
    const std::int32_t* map = getMap();
    if (!magn || !freq || !sm || !sf || !sumPhase.getBuffer() || !bins || !map
        || getMapSize() < half + 1 || synMagn.getSize() < half + 1)
        return;

    magn[0] = 0.0f; // DC is dropped
    freq[0] = 0.0f;
    // Bins skipped in the loop must read as silence, not as the previous frame's values.
    synMagn.clear();
    synFreq.clear();
    const float nyquist = 0.5f * samplerate;
    for (int k = 0; k <= half; ++k) {
        // The factor belongs to the tone of the bin being written, not of the bin read. With f =
        // 2, bin 100 takes bin 50's magnitude doubled.
        const float f = factors[map[k]];
        if (!(f > 0.0f)) // also NaN
            continue;
        const std::int32_t s = round1(static_cast<float>(k) / f);
        if (s < 0 || s > half)
            continue;
        sm[k] = magn[s] * f;
        sf[k] = freq[s];
        if (sf[k] > nyquist)
            sm[k] = sf[k] = 0.0f;
    }
    frequencies2complex(sm, sf, sumPhase.getBuffer(), bins);
}

void ChromaticPitch::shiftPitches()
{
    float* bins = complex.getBuffer();
    const std::int32_t* map = getMap();
    if (!bins || !map || getMapSize() < half + 1)
        return;
    // Below this a pitch factor silences its tone.
    constexpr float kLowestFactor = 0.01f;
    const auto factorAt = [this, map](int k) {
        // A NaN factor fails this comparison and so counts as 0.
        const float f = factors[map[k]];
        return f > kLowestFactor ? f : 0.0f;
    };
    partials.move({bins, frequencies.getBuffer(), N, hop, samplerate}, 0.5f * samplerate, factorAt);
    mirrorSpectrum(bins);
}

void ChromaticPitch::filter2()
{
    float* magn = magnitudes.getBuffer();
    float* freq = frequencies.getBuffer();
    const float* phase = phases.getBuffer();
    float* sm = synMagn.getBuffer();
    float* sf = synFreq.getBuffer();
    float* bins = complex.getBuffer();
    const std::int32_t* map = getMap();
    if (!magn || !freq || !phase || !sm || !sf || !bins || !map || getMapSize() < half + 1
        || synMagn.getSize() < half + 1)
        return;

    magn[0] = 0.0f;
    freq[0] = 0.0f;
    for (int k = 0; k <= half; ++k) {
        // A magnitude of 0.8 with gain 0.5 gives 0.4 here, and so an amplitude of 0.2 in the bin.
        sm[k] = magn[k] * gains[map[k]];
        sf[k] = freq[k];
        // One-sided magnitude: half to bin k, half to its mirror.
        const float a = 0.5f * sm[k];
        bins[2 * k] = a * std::cos(phase[k]);
        bins[2 * k + 1] = a * std::sin(phase[k]);
    }
    // The loop wrote bins 0 to half only; a real signal needs the upper bins to be their conjugate
    // mirror.
    mirrorSpectrum(bins);
}

} // namespace SPECTRO

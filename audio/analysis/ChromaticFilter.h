#pragma once

#include "audio/analysis/Analyzer.h"

namespace SPECTRO {

// Filters a signal note by note, in place: every bin of every frame is scaled
// by the gain of the scale tone it belongs to. Gains are indexed by tone (tone
// index = note + 3); tones 0 to 2 and 131 to 139 are the outside range. Frames
// between analyses are filtered with the last bin-to-tone map. Starts neutral:
// chromatic mode on, every gain 1, not inverted. Output runs N samples behind
// the input.
class ChromaticFilter : public Analyzer {
public:
    static constexpr int kTones = Scala::kTones;
    static constexpr int kFirstNote = 0;
    static constexpr int kLastNote = 127;

    ChromaticFilter(int size, int overlap, float samplerate);
    ~ChromaticFilter() override;

    using Analyzer::process;
    void process(float* samples, int count) override;
    void onBufferReady() override;
    void onComplex(float* bins) override;

    // Notes 0 to 127 outside lowest to highest (inside when inverted) get gain
    // 0, the others keep theirs; then setOutsideRange(outside).
    virtual void setChromaticFilterRange(int lowest, int highest, float outside);
    // Band values indexed by tone (140 of them; null does nothing) for notes
    // 0 to 127, then setOutsideRange(outside).
    virtual void setChromaticFilterBands(const float* values, float outside);
    // Gain of the note from a band value v: 2v, squared above 1 (0 cuts, 0.5
    // passes, 1 gives 4).
    virtual void setChromaticFilterBand(int note, float value);
    // Gain of the note as given.
    virtual void setChromaticFilterBand2(int note, float gain);
    virtual void setInverted(bool on);
    virtual void setOutsideRange(float value);
    // Scales bins 0 to half and their mirrors by the tones' gains (null: the
    // engine's bins). Does nothing without a map (chromatic mode off).
    virtual void filter(float* bins);
    virtual void createChromaticSpectrum();

    static float gainFromBandValue(float value);
    float getGain(int tone) const { return tone >= 0 && tone < kTones ? gains[tone] : 0.0f; }
    bool isInverted() const { return inverted; }

protected:
    static bool isNote(int note) { return note >= kFirstNote && note <= kLastNote; }
    // Whether the range zeroing of setChromaticFilterRange cuts tone t.
    bool cutsTone(int t, int lowest, int highest) const;

    float gains[kTones];
    bool inverted = false;
};

} // namespace SPECTRO

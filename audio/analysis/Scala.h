#pragma once

#include "tools/CPointerList.h"

#include <cstddef>
#include <cstdint>

// One analysed bin as the scale receives it: three floats. Records belong to
// whoever assigns them (the analyser keeps a pool); a tone only lists them.
struct SpectrumRecord {
    float magnitude = 0.0f;
    float frequency = 0.0f; // Hz
    float phase = 0.0f;
};

// Note names and the white-key test for MIDI notes 0 to 127.
class Names {
public:
    constexpr Names()
        : names{"C ", "C#", "D ", "D#", "E ", "F ", "F#", "G ", "G#", "A ", "A#", "B "}
        , result{}
    {
    }

    // The two-character name followed by the octave in decimal ("A 4", "C -1"),
    // in a buffer every call overwrites; "-" for notes outside 0 to 127.
    const char* getName(int note, int octave);
    // 1 for a white key, 0 for a black one, -1 outside 0 to 127.
    int getWhite(int note) const;
    // getName into a caller's buffer of the given capacity (truncated to fit).
    void formatName(int note, int octave, char* out, std::size_t capacity) const;

private:
    char names[12][3];
    char result[12];
};

// value in decimal (radix is ignored) into buffer, at most 128 characters;
// a null buffer means a shared static one. " " when formatting fails.
const char* itoa(int value, char* buffer, int radix);

// One equal-tempered semitone band and the spectrum records assigned to it in
// the current frame.
class Tone {
public:
    Tone() = default;
    Tone(const Tone&) = delete;
    Tone& operator=(const Tone&) = delete;

    // Forgets the records (they are not released: the assigner owns them).
    void clear();
    // The sum of the records' magnitudes; 0 for none.
    float getSum();

    ZUL::CPointerList list;
    std::int32_t index = -1;
    std::int32_t note = -1;   // index - 3; 69 is A 440 Hz
    std::int32_t octave = -2;
    std::int32_t position = -1; // 1 for C to 12 for B
    std::int32_t white = -1;    // 1 white key, 0 black, -1 outside notes 0 to 127
    float lower = 0.0f;         // band edges and centre in Hz
    float centre = 0.0f;
    float upper = 0.0f;
    char name[12] = {};
};

// 140 semitone bands from 6.875 Hz to about 21.7 kHz (A = 440 Hz), each
// reaching a quarter tone either side of its centre, and per-note energy sums
// accumulated over frames. Building it allocates; with reserve() called for the
// records per frame, clear() and assigning records do not.
class Scala {
public:
    static constexpr int kTones = 140;
    static constexpr int kNoteOffset = 3; // tone index of note 0

    Scala();
    Scala(const Scala&) = delete;
    Scala& operator=(const Scala&) = delete;

    // Empties every tone's record list.
    void clear();
    // Room for n records over all tones without allocating.
    void reserve(int n);
    // Appends a record to tone t (ignored outside 0 to 139).
    void assign(int t, SpectrumRecord* record);

    // Adds each tone's sum to sums[from .. to - 1] (indexed by note). The first
    // accumulation after a getChromatic() starts the sums afresh.
    void chromaticScaleSums(int from, int to);
    // Averages sums[from .. to - 1] over the accumulations (and with normalise,
    // scales them so the largest is 1 when it is above 1). Returns sums.
    float* getChromatic(int from, int to, bool normalise);

    const Tone& tone(int t) const { return tones[t]; }
    Tone& tone(int t) { return tones[t]; }
    const float* getSums() const { return sums; }
    int getCount() const { return count; }

    // Shared by every scale; constant-initialised, so ready before any scale.
    static inline constinit Names names{};

private:
    ZUL::CPointerList::ItemPool nodes; // before tones: outlives their lists
    Tone tones[kTones];
    float sums[kTones] = {};
    bool consumed = false;
    std::int32_t count = 0;
};

/*
 * Sorts spectrum records into semitone bands and averages each band's magnitude over several
 * frames. For a frame, assign() files the records under their tones and chromaticScaleSums() adds
 * the tones' sums to the running ones; getChromatic() then turns these into averages and marks
 * them consumed. Summing does not empty the lists, so clear() has to come between frames.
 */
#include "audio/analysis/Scala.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

bool isTiny(float x)
{
    const int kind = std::fpclassify(x);
    return kind == FP_ZERO || kind == FP_SUBNORMAL;
}

} // namespace

// Names

void Names::formatName(int note, int octave, char* out, std::size_t capacity) const
{
    if (capacity == 0)
        return;
    if (note < 0 || note > 127) {
        std::snprintf(out, capacity, "-");
        return;
    }
    std::snprintf(out, capacity, "%s%d", names[note % 12], octave);
}

const char* Names::getName(int note, int octave)
{
    if (note < 0 || note > 127)
        return "-";
    // The text lives in one buffer, which the next call overwrites.
    formatName(note, octave, result, sizeof(result));
    return result;
}

int Names::getWhite(int note) const
{
    if (note < 0 || note > 127)
        return -1;
    switch (note % 12) {
    case 0: case 2: case 4: case 5: case 7: case 9: case 11:
        return 1;
    default:
        return 0;
    }
}

const char* itoa(int value, char* buffer, int /*radix*/)
{
    static char shared[128];
    char* out = buffer ? buffer : shared;
    if (std::snprintf(out, 128, "%d", value) < 0)
        return " ";
    return out;
}

// Tone

void Tone::clear()
{
    if (list.Count() > 0)
        list.Clear();
}

float Tone::getSum()
{
    float sum = 0.0f;
    // The walk uses the list's own cursor, so it has to start from the front; an empty list sums
    // to 0.
    list.Rewind();
    while (void* p = list.Next())
        sum += static_cast<const SpectrumRecord*>(p)->magnitude;
    return sum;
}

// Scala

Scala::Scala()
{
    int octave = -2;
    float previousUpper = 0.0f;
    for (int i = 0; i < kTones; ++i) {
        Tone& t = tones[i];
        t.list.setItemPool(&nodes);
        t.index = i;
        t.note = i - kNoteOffset;
        if (t.note % 12 == 0)
            ++octave;
        t.octave = octave;
        // In C++ the remainder of a negative note is negative, so 12 is added before the second
        // modulo: note -3 gives 9 and position 10.
        t.position = (t.note % 12 + 12) % 12 + 1;
        names.formatName(t.note, octave, t.name, sizeof(t.name));
        t.white = names.getWhite(t.note);
        // Quarter-tone steps above 6.875 Hz: centre at 2i, upper edge at 2i + 1.
        t.lower = previousUpper;
        // i counts semitones: i = 12 gives 13.75 Hz, i = 48 gives 110 Hz.
        t.centre = static_cast<float>(6.875 * std::exp(std::log(2.0) * (2.0 * i) / 24.0));
        t.upper = static_cast<float>(6.875 * std::exp(std::log(2.0) * (2.0 * i + 1.0) / 24.0));
        previousUpper = t.upper;
    }
}

void Scala::clear()
{
    for (Tone& t : tones)
        t.clear();
}

void Scala::reserve(int n)
{
    nodes.reserve(n);
}

void Scala::assign(int t, SpectrumRecord* record)
{
    if (t >= 0 && t < kTones)
        tones[t].list.Push(record);
}

void Scala::chromaticScaleSums(int from, int to)
{
    // The reset waits for the first sum after a getChromatic(), so the array that call returned
    // keeps its values until then.
    if (consumed) {
        std::fill(std::begin(sums), std::end(sums), 0.0f);
        count = 0;
        consumed = false;
    }
    from = std::max(from, 0);
    // from and to are notes, while tones is indexed from kNoteOffset notes lower; this limit keeps
    // t + kNoteOffset inside the table.
    to = std::min(to, kTones - kNoteOffset);
    for (int t = from; t < to; ++t)
        sums[t] += tones[t + kNoteOffset].getSum();
    ++count;
}

float* Scala::getChromatic(int from, int to, bool normalise)
{
    if (count == 0)
        return sums;
    from = std::max(from, 0);
    to = std::min(to, kTones);
    float largest = 0.0f;
    for (int i = from; i < to; ++i) {
        // Averages in place, once per round of sums: 24 gathered over 8 frames becomes 3.
        float v = sums[i] / static_cast<float>(count);
        if (isTiny(v))
            v = 0.0f;
        sums[i] = v;
        largest = std::max(largest, v);
    }
    // Scales down only: with a largest average of 6, a 3 becomes 0.5, while averages all at or
    // below 1 stay as they are.
    if (normalise && largest > 1.0f) {
        for (int i = from; i < to; ++i) {
            float v = sums[i] / largest;
            sums[i] = isTiny(v) ? 0.0f : v;
        }
    }
    consumed = true;
    return sums;
}

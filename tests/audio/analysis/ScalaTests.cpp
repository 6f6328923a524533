/*
 * Checks a table of semitone tones, with their band edges, names and sums, against equal
 * temperament computed apart from it. Tones are addressed by an index that runs three ahead of the
 * note number, so A 440 Hz is index 72 and note 69. The summing tests share one order of calls:
 * assign records to tones, add them up with chromaticScaleSums, then read with getChromatic, which
 * also ends the running average.
 */
#include "audio/analysis/Scala.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// Two characters each, the naturals padded with a space, so appending the octave gives "A 4" but
// "C#-1".
const char* const kNoteNames[12] = {"C ", "C#", "D ", "D#", "E ", "F ", "F#", "G ", "G#", "A ", "A#", "B "};

// Equal temperament around A 440 Hz (tone 72), computed apart from the scale.
double centreOf(int index)
{
    // Twelve steps double the frequency: index 84 gives 880 Hz, index 60 gives 220 Hz.
    return 440.0 * std::pow(2.0, (index - 72) / 12.0);
}

// One accumulation in which note carries the given magnitude.
void accumulate(Scala& scale, SpectrumRecord& record, int note, float magnitude)
{
    // Drops the record assigned by the call before, which could otherwise be counted again.
    scale.clear();
    record.magnitude = magnitude;
    scale.assign(note + Scala::kNoteOffset, &record);
    scale.chromaticScaleSums(0, 127);
}

} // namespace

TEST(Scala, SpotTones)
{
    Scala scale;
    // Indices 0 and 139 lie outside notes 0 to 127: name and white become "-" and -1, while octave
    // and position still run on. Note 136 has octave 136 / 12 - 1 = 10 and position 136 % 12 + 1 =
    // 5.
    const struct {
        int index, note, octave, position, white;
        const char* name;
        float lower, centre, upper;
    } spots[] = {
        {72, 69, 4, 10, 1, "A 4", 427.47406f, 440.0f, 452.89297f},
        {3, 0, -1, 1, 1, "C -1", 7.9430498f, 8.1757989f, 8.4153681f},
        {4, 1, -1, 2, 0, "C#-1", 8.4153681f, 8.6619572f, 8.9157719f},
        {0, -3, -2, 10, -1, "-", 0.0f, 6.875f, 7.0764527f},
        {130, 127, 9, 8, 1, "G 9", 12186.755f, 12543.854f, 12911.417f},
        {139, 136, 10, 5, -1, "-", 20495.597f, 21096.164f, 21714.328f},
    };
    for (const auto& spot : spots) {
        SCOPED_TRACE(spot.index);
        const Tone& tone = scale.tone(spot.index);
        EXPECT_EQ(tone.index, spot.index);
        EXPECT_EQ(tone.note, spot.note);
        EXPECT_EQ(tone.octave, spot.octave);
        EXPECT_EQ(tone.position, spot.position);
        EXPECT_EQ(tone.white, spot.white);
        EXPECT_STREQ(tone.name, spot.name);
        // The tolerance is relative, so for tone 0, whose lower edge is 0, it demands exactly 0.
        EXPECT_NEAR(tone.lower, spot.lower, spot.lower * 1e-6f);
        EXPECT_NEAR(tone.centre, spot.centre, spot.centre * 1e-6f);
        EXPECT_NEAR(tone.upper, spot.upper, spot.upper * 1e-6f);
    }
    EXPECT_FLOAT_EQ(scale.tone(72).lower, 427.47406f);
    EXPECT_FLOAT_EQ(scale.tone(72).upper, 452.89297f);
    EXPECT_FLOAT_EQ(scale.tone(0).upper, 7.0764527f);
}

TEST(Scala, EveryToneFollowsEqualTemperament)
{
    Scala scale;
    for (int i = 0; i < Scala::kTones; ++i) {
        SCOPED_TRACE(i);
        const Tone& tone = scale.tone(i);
        const int note = i - 3;
        // Half a semitone, the distance from a centre to either edge: 440 * 1.0293 = 452.89.
        const double quarterTone = std::pow(2.0, 1.0 / 24.0);
        EXPECT_NEAR(tone.centre, centreOf(i), centreOf(i) * 1e-6);
        EXPECT_NEAR(tone.upper, centreOf(i) * quarterTone, centreOf(i) * 1e-6);
        EXPECT_NEAR(tone.lower, i == 0 ? 0.0 : centreOf(i) / quarterTone, centreOf(i) * 1e-6);
        if (i > 0) {
            EXPECT_EQ(tone.lower, scale.tone(i - 1).upper); // bands touch
        }
        // Integer division rounds towards zero, so -3 / 12 - 1 would give -1; the negative notes
        // need their own case.
        const int octave = note < 0 ? -2 : note / 12 - 1;
        EXPECT_EQ(tone.octave, octave);
        EXPECT_EQ(tone.position, (note + 12) % 12 + 1);
        if (note >= 0 && note <= 127) {
            EXPECT_EQ(std::string(tone.name), kNoteNames[note % 12] + std::to_string(octave));
        } else {
            EXPECT_STREQ(tone.name, "-");
        }
    }
}

TEST(Scala, NamesAndNumbers)
{
    Names names;
    EXPECT_STREQ(names.getName(61, 4), "C#4");
    EXPECT_STREQ(names.getName(128, 4), "-");
    EXPECT_STREQ(names.getName(-1, 4), "-");
    EXPECT_EQ(names.getWhite(1), 0);
    EXPECT_EQ(names.getWhite(60), 1);
    EXPECT_EQ(names.getWhite(128), -1);
    // A long octave text is cut to the 12-character buffer.
    const char* longest = names.getName(0, INT_MIN);
    EXPECT_EQ(std::strlen(longest), 11u);
    // Eleven characters and the terminator fill the buffer, leaving "C -21474836".
    EXPECT_EQ(std::string(longest), std::string("C -2147483648").substr(0, 11));

    // The text is decimal even when base 16 is asked for, and a null buffer still yields a string.
    EXPECT_STREQ(itoa(-12, nullptr, 16), "-12");
    char buffer[128];
    EXPECT_EQ(itoa(INT_MAX, buffer, 10), buffer);
    EXPECT_STREQ(buffer, "2147483647");
}

TEST(Scala, SumsAverageOverEveryAccumulationSinceTheLastRead)
{
    Scala scale;
    SpectrumRecord record;
    EXPECT_EQ(scale.getChromatic(0, 127, false)[10], 0.0f); // nothing accumulated

    accumulate(scale, record, 10, 2.0f);
    accumulate(scale, record, 10, 4.0f);
    // The mean of 2 and 4. This read also starts a new average, so the 5 that follows stands
    // alone.
    EXPECT_FLOAT_EQ(scale.getChromatic(0, 127, false)[10], 3.0f);

    accumulate(scale, record, 10, 5.0f);
    EXPECT_FLOAT_EQ(scale.getChromatic(0, 127, false)[10], 5.0f);

    // Averaging goes on after the first read.
    accumulate(scale, record, 10, 5.0f);
    accumulate(scale, record, 10, 7.0f);
    // Five accumulations have been made by now, but just the two since the last read count.
    EXPECT_EQ(scale.getCount(), 2);
    EXPECT_FLOAT_EQ(scale.getChromatic(0, 127, false)[10], 6.0f);
}

TEST(Scala, NormalisingScalesOnlyLoudSums)
{
    SpectrumRecord loud, quiet;
    quiet.magnitude = 0.4f;
    for (float largest : {0.8f, 4.0f}) {
        SCOPED_TRACE(largest);
        Scala scale;
        loud.magnitude = largest;
        scale.assign(20 + Scala::kNoteOffset, &loud);
        scale.assign(30 + Scala::kNoteOffset, &quiet);
        scale.chromaticScaleSums(0, 127);
        const float* sums = scale.getChromatic(0, 127, true);
        // A largest sum of 4 scales everything by 0.25, giving 1 and 0.1; at 0.8 both sums stay as
        // they are.
        const float factor = largest > 1.0f ? 1.0f / largest : 1.0f;
        EXPECT_FLOAT_EQ(sums[20], largest * factor);
        EXPECT_FLOAT_EQ(sums[30], 0.4f * factor);
        scale.clear();
    }
}

TEST(Scala, ToneSumsAddTheirRecords)
{
    Scala scale;
    SpectrumRecord records[3] = {{1.5f, 440.0f, 0.0f}, {2.0f, 441.0f, 0.0f}, {0.25f, 445.0f, 0.0f}};
    for (SpectrumRecord& r : records)
        scale.assign(72, &r);
    // The tone's own sum is there straight after assign, without chromaticScaleSums.
    EXPECT_FLOAT_EQ(scale.tone(72).getSum(), 3.75f);
    EXPECT_EQ(scale.tone(71).getSum(), 0.0f);
    scale.clear();
    EXPECT_EQ(scale.tone(72).getSum(), 0.0f);
    EXPECT_EQ(records[1].magnitude, 2.0f); // records belong to the caller
}

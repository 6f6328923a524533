/*
 * Checks SPECTRO::ChromaticFilter in two ways: the gain table its setters produce, and the sound
 * that comes out when sines are processed in place. The table tests call setters and read getGain
 * by tone, where note n sits at tone n + 3. The audio tests set gains first, process the whole
 * signal, skip the start-up frames and measure what remains at each sine's frequency.
 */
#include "audio/analysis/ChromaticFilter.h"

#include "tests/audio/analysis/AnalysisSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace analysis_signals;

namespace {

constexpr int kNoteOffset = Scala::kNoteOffset;

bool isOutsideTone(int t)
{
    // Notes 0 to 127 occupy tones 3 to 130; the tones on either side take the separate outside
    // gain.
    return t < kNoteOffset || t > 127 + kNoteOffset;
}

} // namespace

TEST(ChromaticFilter, StartsNeutral)
{
    SPECTRO::ChromaticFilter filter(1024, 4, 48000.0f);
    EXPECT_TRUE(filter.isChromatic());
    EXPECT_FALSE(filter.isInverted());
    for (int t = 0; t < Scala::kTones; ++t)
        EXPECT_EQ(filter.getGain(t), 1.0f) << t;
}

TEST(ChromaticFilter, BandValuesBecomeGains)
{
    // The expected gains follow 2v up to 0.5 and the square of 2v above it: 0.75 gives 1.5 * 1.5 =
    // 2.25. Both meet at 1.
    const struct {
        float value, gain;
    } cases[] = {{0.0f, 0.0f}, {0.25f, 0.5f}, {0.5f, 1.0f}, {0.75f, 2.25f}, {1.0f, 4.0f}};
    SPECTRO::ChromaticFilter filter(1024, 4, 48000.0f);
    for (const auto& c : cases) {
        filter.setChromaticFilterBand(69, c.value);
        EXPECT_FLOAT_EQ(filter.getGain(72), c.gain) << c.value;
    }

    // The table form: tones 3 to 130 from the values, the outside tones as given.
    std::vector<float> values(Scala::kTones, 0.75f);
    filter.setChromaticFilterBands(values.data(), 0.125f);
    for (int t = 0; t < Scala::kTones; ++t)
        EXPECT_FLOAT_EQ(filter.getGain(t), isOutsideTone(t) ? 0.125f : 2.25f) << t;
    // A null table leaves everything as it was, including the outside gain: 7 is not taken over.
    filter.setChromaticFilterBands(nullptr, 7.0f);
    EXPECT_FLOAT_EQ(filter.getGain(0), 0.125f);

    // Notes outside 0 to 127 change nothing (and touch no memory beyond the table).
    filter.setChromaticFilterBand(128, 1.0f);
    // Notes 128 and -1 would land on tones 131 and 2, right beside the note range, so those two
    // are checked for change.
    filter.setChromaticFilterBand2(-1, 9.0f);
    EXPECT_FLOAT_EQ(filter.getGain(131), 0.125f);
    EXPECT_FLOAT_EQ(filter.getGain(2), 0.125f);
}

TEST(ChromaticFilter, RangeZeroingPlainAndInverted)
{
    for (const bool inverted : {false, true}) {
        SPECTRO::ChromaticFilter filter(1024, 4, 48000.0f);
        // This setter stores the gain as given, while setChromaticFilterBand would turn 0.5 into
        // 1. It and the inversion come before the range call, which works on the state they leave.
        filter.setChromaticFilterBand2(64, 0.5f); // kept values keep their own gain
        filter.setInverted(inverted);
        filter.setChromaticFilterRange(60, 71, 0.0f);
        for (int t = 0; t < Scala::kTones; ++t) {
            const bool inside = t >= 63 && t <= 74;
            // Plain mode zeroes the notes outside 60 to 71 and inverted mode those inside, so a
            // tone survives when exactly one of the two flags holds.
            float expected = inside != inverted ? 1.0f : 0.0f;
            if (t == 67 && !inverted)
                expected = 0.5f;
            // The outside tones take the range call's third argument in both modes.
            if (isOutsideTone(t))
                expected = 0.0f;
            EXPECT_EQ(filter.getGain(t), expected) << "tone " << t << " inverted " << inverted;
        }
    }
}

TEST(ChromaticFilter, UnityGainsReproduceTheInputAfterTheLatency)
{
    const int size = 1024;
    // A chromatic filter with its map and one that has chromatic mode off
    // (no map: the frames pass unfiltered).
    for (const bool chromatic : {true, false}) {
        SPECTRO::ChromaticFilter filter(size, 4, 48000.0f);
        filter.setChromatic(chromatic);
        const std::vector<float> input = sine(12 * size, 440.0, 0.5) + sine(12 * size, 3100.0, 0.25, 1.0);
        std::vector<float> output = input;
        filter.process(output.data(), static_cast<int>(output.size()));
        double worst = 0.0;
        // The output lags the input by one frame, hence input[n - size]. Starting at two frames
        // leaves out the start-up, so the first sample compared is input[1024].
        for (std::size_t n = 2 * size; n < output.size(); ++n)
            worst = std::max(worst, std::fabs(static_cast<double>(output[n]) - input[n - size]));
        EXPECT_LT(worst, 1e-4) << "chromatic " << chromatic;
    }
}

TEST(ChromaticFilter, CuttingTheNotesAroundASineRemovesItAndSparesAnother)
{
    const int size = 4096;
    SPECTRO::ChromaticFilter filter(size, 4, 48000.0f);
    // Notes 65 to 73 span about 349 to 554 Hz, four semitones either side of the sine, and leave
    // 2000 Hz, near note 95, untouched.
    for (int note = 65; note <= 73; ++note) // A 440 Hz is note 69
        filter.setChromaticFilterBand2(note, 0.0f);
    const std::size_t length = 16 * size;
    std::vector<float> output = sine(length, 440.0, 0.5) + sine(length, 2000.0, 0.5);
    filter.process(output.data(), static_cast<int>(output.size()));

    const std::size_t from = 4 * size, span = length - from;
    // -40 dB means less than 0.005 of amplitude is left from 0.5.
    EXPECT_LT(decibels(amplitudeAt(output, from, span, 440.0) / 0.5), -40.0);
    EXPECT_NEAR(decibels(amplitudeAt(output, from, span, 2000.0) / 0.5), 0.0, 0.1);
}

// Between analyses the filter keeps the last map; analysing one frame in every
// divider still finds the tone's bins, so cutting note 69 cuts 440 Hz.
TEST(ChromaticFilter, CutsTheToneWhateverTheDivider)
{
    // With a divider of 10 and a hop of 512 the map is renewed every 5120 samples; the 8192
    // samples skipped below cover more than one such gap.
    const struct {
        int size, overlap, updateRate, divider;
    } cases[] = {{2048, 4, 0, 1}, {1024, 4, 128, 2}, {2048, 4, 10, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.divider);
        SPECTRO::ChromaticFilter filter(c.size, c.overlap, 48000.0f);
        filter.setUpdateRate(c.updateRate);
        ASSERT_EQ(filter.getDivider(), c.divider);
        filter.setChromaticFilterBand2(69, 0.0f); // A 440 Hz
        const std::size_t length = static_cast<std::size_t>(24 * c.size);
        std::vector<float> output = sine(length, 440.0, 0.5) + sine(length, 2000.0, 0.5);
        filter.process(output.data(), static_cast<int>(output.size()));

        const std::size_t from = static_cast<std::size_t>(4 * c.size), span = length - from;
        // Only the sine's own note is cut here, not its neighbours, and the limit is -30 dB.
        EXPECT_LT(decibels(amplitudeAt(output, from, span, 440.0) / 0.5), -30.0);
        EXPECT_NEAR(decibels(amplitudeAt(output, from, span, 2000.0) / 0.5), 0.0, 0.2);
    }
}

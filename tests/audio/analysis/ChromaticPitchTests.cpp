#include "audio/analysis/ChromaticPitch.h"

#include "tests/audio/analysis/AnalysisSignals.h"
#include "tests/audio/analysis/MovedSine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace analysis_signals;

namespace {

// Records which per-frame treatment a frame gets.
class Dispatch : public SPECTRO::ChromaticPitch {
public:
    using ChromaticPitch::ChromaticPitch;
    void shiftPitches() override { called += "shiftPitches "; }
    void shiftMagnitudes() override { called += "shiftMagnitudes "; }
    void filter2() override { called += "filter2 "; }
    void filter(float*) override { called += "filter "; }
    std::string called;
};

std::vector<float> run(SPECTRO::ChromaticPitch& processor, std::vector<float> samples)
{
    processor.process(samples.data(), static_cast<int>(samples.size()));
    return samples;
}

// Every tone, notes and outside range alike, gets the factor range^1.
void setEveryFactor(SPECTRO::ChromaticPitch& processor, float factor)
{
    const std::vector<float> ones(Scala::kTones, 1.0f);
    processor.setChromaticPitches(ones.data(), factor);
    processor.setOutsideRange(factor);
}

} // namespace

TEST(ChromaticPitch, StartsNeutralInMode4)
{
    SPECTRO::ChromaticPitch processor(1024, 4, 48000.0f);
    EXPECT_EQ(processor.getMode(), 4);
    EXPECT_FALSE(processor.isRateLimited());
    EXPECT_TRUE(processor.isChromatic());
    for (int t = 0; t < Scala::kTones; ++t) {
        EXPECT_EQ(processor.getFactor(t), 1.0f);
        EXPECT_EQ(processor.getGain(t), 1.0f);
    }
}

TEST(ChromaticPitch, ModesDispatchToTheirTreatments)
{
    const struct {
        int mode;
        const char* called;
    } cases[] = {{0, "shiftPitches "}, {1, "shiftMagnitudes "}, {2, "filter2 "}, {3, "filter "},
                 {4, ""},           {5, ""},                 {-1, ""}};
    Dispatch processor(256, 2, 48000.0f);
    for (const auto& c : cases) {
        processor.called.clear();
        processor.setMode(c.mode);
        processor.onComplex(nullptr);
        EXPECT_EQ(processor.called, c.called) << "mode " << c.mode;
    }
}

TEST(ChromaticPitch, PitchValuesBecomeFactors)
{
    const float r = 4.0f;
    const struct {
        float value, factor;
    } cases[] = {{0.0f, 1.0f}, {1.0f, r}, {-1.0f, 1.0f / r}, {0.5f, 2.0f}, {1e-6f, 1.0f}, {-0.5f, 0.5f}};
    SPECTRO::ChromaticPitch processor(1024, 4, 48000.0f);
    for (const auto& c : cases) {
        processor.setChromaticPitch(60, c.value, r);
        EXPECT_NEAR(processor.getFactor(63), c.factor, 1e-5f) << c.value;
    }
    // A factor that is not a number silences the tone rather than poisoning the phases.
    processor.setChromaticPitch(60, 0.5f, -4.0f);
    EXPECT_EQ(processor.getFactor(63), 0.0f);

    // The range and outside setters treat factors as the filter treats gains.
    std::vector<float> values(Scala::kTones, 1.0f);
    processor.setChromaticPitches(values.data(), 2.0f);
    processor.setChromaticFilterRange(60, 71, 0.25f);
    for (const int t : {0, 62, 63, 74, 75, 131})
        EXPECT_EQ(processor.getFactor(t), t < 3 || t > 130 ? 0.25f : (t >= 63 && t <= 74 ? 2.0f : 0.0f)) << t;
}

TEST(ChromaticPitch, Mode0WithFactor2MovesASineAnOctaveUp)
{
    const int size = 2048;
    SPECTRO::ChromaticPitch processor(size, 4, 48000.0f);
    processor.setMode(0);
    setEveryFactor(processor, 2.0f);
    const std::vector<float> output = run(processor, sine(16 * size, 1000.0, 0.5));
    const std::size_t from = 4 * size, span = 8 * size;
    EXPECT_NEAR(peakFrequency(output, from, span, 4000.0), 2000.0, 10.0);
    EXPECT_GT(amplitudeAt(output, from, span, 2000.0), 0.25);
    EXPECT_LT(amplitudeAt(output, from, span, 1000.0), 0.005);
}

// Mode 0 moves every partial by its tone's factor: a 440 Hz sine lands on 440 Hz
// times the factor, within a few cents, whatever the rate and frame size. (With the
// synthesis phases all starting at 0 a factor of 2 gave 786 Hz: 880 Hz split into
// sidebands rate / hop = 93.75 Hz apart.)
TEST(ChromaticPitch, Mode0MovesASineToItsFactorTimesItsFrequency)
{
    for (const float rate : {48000.0f, 96000.0f}) {
        for (const int size : {2048, 4096}) {
            for (const float factor : {0.5f, 1.5f, 2.0f}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, N " << size << ", factor " << factor);
                SPECTRO::ChromaticPitch processor(size, 4, rate);
                processor.setMode(0);
                setEveryFactor(processor, factor);
                const std::size_t length = 12 * 4096;
                const std::vector<float> output = run(processor, sine(length, 440.0, 0.5, 0.0, rate));
                const std::size_t from = 4 * 4096, span = length - from;
                const double target = 440.0 * factor;
                const double measured = interpolatedPeakFrequency(output, from, span, 100.0, 2000.0, rate);
                EXPECT_NEAR(cents(measured, target), 0.0, 3.0) << measured << " Hz";
                // The level of the moved partial varies with how its bins fall (within
                // 10 dB of the input's here); the input's pitch is gone.
                EXPECT_GT(amplitudeAt(output, from, span, target, rate), 0.15);
                EXPECT_LT(amplitudeAt(output, from, span, 440.0, rate), 0.01);
            }
        }
    }
}

// Mode 0 moves a sine as one sine, at its level, whatever the frame, overlap and rate.
TEST(ChromaticPitch, Mode0MovesASineAsOneSine)
{
    for (const moved_sine::Case& c : moved_sine::cases()) {
        SCOPED_TRACE(moved_sine::describe(c));
        SPECTRO::ChromaticPitch processor(c.size, c.overlap, c.rate);
        processor.setMode(0);
        setEveryFactor(processor, static_cast<float>(c.factor));
        moved_sine::expectOneSine(run(processor, moved_sine::input(c)), c);
    }
}

// Each partial moves by the factor of the tone its peak belongs to: A4 goes up
// an octave while a partial at 1.5 kHz, whose tone keeps a factor of 1, stays.
TEST(ChromaticPitch, Mode0MovesEachPartialByTheFactorOfItsTone)
{
    const int size = 4096;
    SPECTRO::ChromaticPitch processor(size, 4, 48000.0f);
    processor.setMode(0);
    processor.setChromaticPitch(69, 1.0f, 2.0f);
    const std::size_t from = 2 * size, length = from + moved_sine::kSpan;
    const std::vector<float> output = run(processor, sine(length, 440.0, 0.5) + sine(length, 1500.0, 0.25, 1.0));
    const moved_sine::Measured m = moved_sine::measure(output, from, {880.0, 1500.0}, 48000.0);
    EXPECT_NEAR(decibels(m.tones[0].amplitude / 0.5), 0.0, 3.0);
    EXPECT_NEAR(decibels(m.tones[1].amplitude / 0.25), 0.0, 3.0);
    EXPECT_LE(decibels(m.strongestOther.amplitude / m.tones[1].amplitude), -30.0) << "at " << m.strongestOther.hz << " Hz";
}

TEST(ChromaticPitch, ATinyFactorSilences)
{
    const int size = 2048;
    for (const int mode : {0, 1}) {
        SPECTRO::ChromaticPitch processor(size, 4, 48000.0f);
        processor.setMode(mode);
        setEveryFactor(processor, mode == 0 ? 0.005f : 0.0f);
        const std::vector<float> output = run(processor, sine(8 * size, 1000.0, 0.5));
        EXPECT_LT(rms(output, 2 * size, 6 * size), 1e-6) << "mode " << mode;
    }
}

TEST(ChromaticPitch, NeutralModesReproduceTheInput)
{
    const int size = 1024;
    for (const int mode : {2, 3, 4}) {
        SPECTRO::ChromaticPitch processor(size, 4, 48000.0f);
        processor.setMode(mode);
        const std::vector<float> input = sine(12 * size, 440.0, 0.5) + sine(12 * size, 5000.0, 0.25, 2.0);
        const std::vector<float> output = run(processor, input);
        double worst = 0.0;
        for (std::size_t n = 2 * size; n < output.size(); ++n)
            worst = std::max(worst, std::fabs(static_cast<double>(output[n]) - input[n - size]));
        EXPECT_LT(worst, 1e-3) << "mode " << mode;
    }
}

TEST(ChromaticPitch, Mode2ScalesByTheGainsKeepingThePhases)
{
    const int size = 2048;
    SPECTRO::ChromaticPitch processor(size, 4, 48000.0f);
    processor.setMode(2);
    processor.setChromaticFilterBand2(69, 0.25f); // A 440 Hz
    const std::size_t length = 16 * size;
    const std::vector<float> input = sine(length, 440.0, 0.5) + sine(length, 2000.0, 0.5);
    const std::vector<float> output = run(processor, input);
    const std::size_t from = 4 * size, span = length - from;
    EXPECT_NEAR(amplitudeAt(output, from, span, 440.0), 0.125, 0.01);
    EXPECT_NEAR(amplitudeAt(output, from, span, 2000.0), 0.5, 0.01);
}

namespace {

// Records, frame by frame, how far the spectrum handed to the inverse transform is from
// that of a real signal: bin N - k must be the conjugate of bin k.
class SymmetryProbe : public SPECTRO::ChromaticPitch {
public:
    using ChromaticPitch::ChromaticPitch;
    void onComplex(float* bins) override
    {
        ChromaticPitch::onComplex(bins);
        const int n = getSize();
        for (int k = 1; k < n / 2; ++k) {
            const double scale = std::fabs(bins[2 * k]) + std::fabs(bins[2 * k + 1]) + 1e-3;
            const double re = bins[2 * (n - k)] - bins[2 * k];
            const double im = bins[2 * (n - k) + 1] + bins[2 * k + 1];
            worst = std::max(worst, std::max(std::fabs(re), std::fabs(im)) / scale);
        }
        ++frames;
    }
    double worst = 0.0;
    int frames = 0;
};

} // namespace

TEST(ChromaticPitch, EveryModeHandsBackTheSpectrumOfARealSignal)
{
    // Neighbouring tones get very different gains and factors, so a bin and its mirror
    // scaled by different tones stand out.
    const int size = 1024;
    for (const int mode : {0, 1, 2, 3}) {
        SymmetryProbe processor(size, 4, 48000.0f);
        processor.setMode(mode);
        std::vector<float> values(Scala::kTones);
        for (int t = 0; t < Scala::kTones; ++t)
            values[t] = t % 3 == 0 ? 0.1f : (t % 3 == 1 ? 0.9f : 0.5f);
        processor.setChromaticFilterBands(values.data(), 0.3f);
        for (int note = 0; note < 128; ++note)
            processor.setChromaticPitch(note, values[note + Scala::kNoteOffset] - 0.5f, 2.0f);
        const std::vector<float> input = sine(10 * size, 300.0, 0.3) + sine(10 * size, 1234.0, 0.3)
                                         + sine(10 * size, 5555.0, 0.2) + sine(10 * size, 11111.0, 0.1);
        const std::vector<float> output = run(processor, input);
        EXPECT_GE(processor.frames, 30) << "mode " << mode;
        EXPECT_LT(processor.worst, 1e-4) << "mode " << mode;
        EXPECT_GT(rms(output, 2 * size, 6 * size), 0.01) << "mode " << mode;
    }
}

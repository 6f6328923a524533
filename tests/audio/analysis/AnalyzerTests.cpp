/*
 * Feeds synthetic signals to SPECTRO::Analyzer and checks its printed line, its choice of frames
 * to analyse, the frequencies it reads and its map from bins to tones. A probe derived from the
 * analyzer overrides the two callbacks, passes each call on to the base and records one entry per
 * analysis in parallel vectors, which the tests read after process() returns. How many entries
 * appear depends on the hop, which is frame size over overlap, and on the divider derived from the
 * update rate. The tests therefore set the rate and mode before streaming and size their input in
 * whole hops.
 */
#include "audio/analysis/Analyzer.h"

#include "platform/foundation/Console.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

// Counts frames and keeps what each analysis saw.
class Probe : public SPECTRO::Analyzer {
public:
    using Analyzer::Analyzer;

    void onBufferReady() override
    {
        // Counting before the base call makes frames - 1 the zero-based index of the current frame
        // when onAnalysis runs.
        ++frames;
        Analyzer::onBufferReady();
    }

    void onAnalysis(float* freq, float* magn) override
    {
        // The base runs first, so the magnitudes, frequencies and map below are read as it leaves
        // them.
        Analyzer::onAnalysis(freq, magn);
        analysedFrames.push_back(frames - 1);
        // The strict comparison keeps the lowest bin on a tie, so silence reports bin 0.
        int loudest = 0;
        for (int k = 1; k <= getFrameSize() / 2; ++k) {
            if (magn[k] > magn[loudest])
                loudest = k;
        }
        loudestBins.push_back(loudest);
        loudestFrequencies.push_back(freq[loudest]);
        // The louder bin beside the loudest lies within a bin of the partial too
        // and should read it as well.
        int neighbour = loudest + 1;
        // Bin 0 has nothing below it, so loudest > 0 is tested before magn[loudest - 1] is read,
        // and the upper neighbour stands.
        if (loudest == half || (loudest > 0 && magn[loudest - 1] > magn[loudest + 1]))
            neighbour = loudest - 1;
        louderNeighbourFrequencies.push_back(freq[neighbour]);
        // Without chromatic mode there is no map, and -1 marks that in place of a tone index.
        loudestTones.push_back(getMap() ? getMap()[loudest] : -1);
    }

    // Nothing here clears the count, so it runs on across reset() and frame indices stay unique
    // within a test.
    int frames = 0;
    // These vectors grow together, one entry per analysis, so index i means the same analysis in
    // each.
    std::vector<int> analysedFrames;
    std::vector<int> loudestBins;
    std::vector<float> loudestFrequencies;
    std::vector<float> louderNeighbourFrequencies;
    std::vector<int> loudestTones;
};

// Sum of sines (Hz, amplitude) plus an offset, at 48 kHz.
std::vector<float> tones(std::size_t length, std::initializer_list<std::pair<double, double>> partials,
                         double offset = 0.0)
{
    // The rate is fixed at 48 kHz, so a test at another rate has to build its own sine. Each
    // partial starts at phase 0.
    std::vector<float> out(length);
    for (std::size_t n = 0; n < length; ++n) {
        double v = offset;
        for (const auto& [hz, amplitude] : partials)
            v += amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / 48000.0);
        out[n] = static_cast<float>(v);
    }
    return out;
}

std::string diagnosticLine(const void* analyzer)
{
    // The line carries the object's own address, so the expected text can only be built once the
    // analyzer exists. It has no newline; a comparison with the raw output must add one.
    char line[128];
    std::snprintf(line, sizeof(line), "DIAGNOSTICS: FFT Analyzer loaded. [ %p ]", analyzer);
    return line;
}

// Every bin lands in exactly one tone, so the tones hold the whole magnitude.
void expectTonesHoldEveryBin(Probe& analyzer)
{
    // Needs chromatic mode and a finished analysis, because the tone sums and the magnitudes must
    // come from the same frame.
    Scala& scale = analyzer.getScale();
    double tones = 0.0, bins = 0.0;
    for (int t = 0; t < Scala::kTones; ++t)
        tones += scale.tone(t).getSum();
    for (int k = 0; k <= analyzer.getFrameSize() / 2; ++k)
        bins += analyzer.getMagnitudes(k);
    // The tolerance scales with the total, since the sums are accumulated from floats and grow
    // with the frame size.
    EXPECT_NEAR(tones, bins, bins * 1e-5);
}

} // namespace

TEST(Analyzer, PrintsOneDiagnosticLinePerConstruction)
{
    // The capture has to exist before the analyzer, because the constructor is what prints.
    platform::ScopedConsoleCapture capture;
    SPECTRO::Analyzer first(4096, 2, 48000.0f);
    EXPECT_EQ(capture.output(), diagnosticLine(&first) + "\n");
    {
        SPECTRO::Analyzer second(1024, 4, 44100.0f);
        ASSERT_EQ(capture.lines().size(), 2u);
        EXPECT_EQ(capture.lines()[1], diagnosticLine(&second));
    }
    // Still two lines after the inner analyzer is gone, so destruction prints nothing.
    EXPECT_EQ(capture.lines().size(), 2u);
    EXPECT_TRUE(capture.errorLines().empty());
    EXPECT_EQ(first.getUpdateRate(), 128);
    EXPECT_EQ(first.getDivider(), 1);
    EXPECT_FALSE(first.isChromatic());
    EXPECT_EQ(first.getMap(), nullptr);
}

TEST(Analyzer, DividerIsTheCeilingOfFramesPerAnalysis)
{
    platform::ScopedConsoleCapture quiet;
    const struct {
        int rate;
        float samplerate;
        int updateRate, divider;
    } cases[] = {
        {128, 48000.0f, 128, 1}, // 0.18 frames per analysis
        {10, 48000.0f, 10, 3},   // 2.34
        {10, 96000.0f, 10, 5},   // 4.69
        {128, 96000.0f, 128, 1}, // 0.37
        {0, 48000.0f, 0, 1},
        {-5, 96000.0f, 0, 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << test.rate << " at " << test.samplerate);
        // Each case starts at 48 kHz, so both setters must recompute the divider. For rate 10 at
        // 96 kHz it is first 3, then 96000 / 4096 * 2 / 10 = 4.69 rounds up to 5.
        SPECTRO::Analyzer analyzer(4096, 2, 48000.0f);
        analyzer.setUpdateRate(test.rate);
        analyzer.setSamplerate(test.samplerate);
        EXPECT_EQ(analyzer.getUpdateRate(), test.updateRate);
        EXPECT_EQ(analyzer.getDivider(), test.divider);
        // A rate of zero or below would divide by zero or go negative here; such rates read back
        // as 0 and mean a divider of 1.
        EXPECT_EQ(analyzer.getDivider(),
                  test.rate > 0 ? static_cast<int>(std::ceil(test.samplerate / 4096.0 * 2.0 / test.rate)) : 1);
    }
}

TEST(Analyzer, AnalysesEveryDividerthFrame)
{
    platform::ScopedConsoleCapture quiet;
    Probe analyzer(4096, 2, 48000.0f);
    analyzer.setUpdateRate(10);
    // Seven hops of 4096 / 2 = 2048 samples. At 10 analyses a second the divider is 3, which picks
    // frames 0, 3 and 6.
    std::vector<float> silence(7 * 2048);
    analyzer.process(silence.data(), static_cast<int>(silence.size()));
    EXPECT_EQ(analyzer.frames, 7); // the first frame is complete after one hop
    EXPECT_EQ(analyzer.analysedFrames, (std::vector<int>{0, 3, 6}));

    analyzer.reset(); // restarts the count
    analyzer.process(silence.data(), 2048);
    // Without the restart the next analysis would fall on frame 9; index 7 is the first frame
    // after the reset.
    EXPECT_EQ(analyzer.analysedFrames.back(), 7);
}

TEST(Analyzer, SineOf1000HzReadsItsTrueFrequency)
{
    platform::ScopedConsoleCapture quiet;
    Probe analyzer(4096, 2, 48000.0f);
    // Rate 0 gives a divider of 1, so six hops yield six analyses.
    analyzer.setUpdateRate(0);
    std::vector<float> sine = tones(6 * 2048, {{1000.0, 1.0}});
    analyzer.process(sine.data(), static_cast<int>(sine.size()));
    ASSERT_EQ(analyzer.loudestBins.size(), 6u);
    for (std::size_t i = 0; i < analyzer.loudestBins.size(); ++i) {
        SCOPED_TRACE(i);
        // 1000 / (48000 / 4096) = 85.33: bin 85, centred on 996.1 Hz.
        EXPECT_EQ(analyzer.loudestBins[i], 85);
        // The first frame is half silence (the queue starts a hop before its
        // end) and the second is compared with it; from the third on both
        // frames hold only the sine.
        if (i >= 2) {
            // Bins lie 11.72 Hz apart, so a reading this close cannot come from the bin's position
            // alone.
            EXPECT_NEAR(analyzer.loudestFrequencies[i], 1000.0f, 0.001f);
        }
    }
}

// Analysing one frame in every divider reads what analysing every frame reads: a
// 440 Hz tone is 440 Hz, tone 72 (note 69), however many frames lie between.
TEST(Analyzer, SkippedFramesLeaveTheEstimateAndTheTone)
{
    platform::ScopedConsoleCapture quiet;
    const struct {
        int size, overlap;
        float samplerate;
        int updateRate, divider;
    } cases[] = {
        {4096, 2, 48000.0f, 128, 1}, {2048, 2, 48000.0f, 0, 1},  {1024, 4, 48000.0f, 128, 2},
        {2048, 4, 96000.0f, 128, 2}, {2048, 2, 48000.0f, 5, 10}, {4096, 4, 96000.0f, 10, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << "/" << c.overlap << " at " << c.samplerate << " Hz, divider "
                                        << c.divider);
        Probe analyzer(c.size, c.overlap, c.samplerate);
        analyzer.setChromatic(true);
        analyzer.setUpdateRate(c.updateRate);
        ASSERT_EQ(analyzer.getDivider(), c.divider);
        const int hop = c.size / c.overlap;
        // Enough hops for at least five analyses at any divider: with 10 there are 52 hops, and
        // frames 0, 10, 20, 30, 40 and 50 are analysed.
        std::vector<float> sine(static_cast<std::size_t>((5 * c.divider + 2) * hop));
        for (std::size_t n = 0; n < sine.size(); ++n)
            sine[n] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(n)
                                                        / static_cast<double>(c.samplerate)));
        analyzer.process(sine.data(), static_cast<int>(sine.size()));
        ASSERT_GE(analyzer.loudestBins.size(), 5u);
        // The first two analyses compare with the silence the queue starts from.
        for (std::size_t i = 2; i < analyzer.loudestBins.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(analyzer.loudestFrequencies[i], 440.0f, 0.05f);
            EXPECT_NEAR(analyzer.louderNeighbourFrequencies[i], 440.0f, 0.05f);
            EXPECT_EQ(analyzer.loudestTones[i], 72);
        }
    }
}

TEST(Analyzer, TwoChannelsAreSummed)
{
    platform::ScopedConsoleCapture quiet;
    SPECTRO::Analyzer analyzer(4096, 2, 48000.0f);
    std::vector<float> left(10, 0.5f), right(10, 0.5f);
    // Ten samples are less than a hop, so no frame completes and the wave can be read where it was
    // queued. New input starts at 2048 because the queue begins one hop before its end. 0.5 + 0.5
    // is exact in float, which allows the equality test.
    analyzer.process(left.data(), right.data(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(analyzer.getWave(2048 + i), 1.0f);
}

TEST(Analyzer, ChromaticModeAssignsBinsToTones)
{
    platform::ScopedConsoleCapture quiet;
    Probe analyzer(4096, 2, 48000.0f);
    analyzer.setUpdateRate(0);
    analyzer.setChromatic(true);
    ASSERT_EQ(analyzer.getMapSize(), 2049);
    // Before the first analysis every bin maps to tone 0.
    for (int k = 0; k < analyzer.getMapSize(); ++k)
        ASSERT_EQ(analyzer.getMap()[k], 0);

    // A DC offset (bin 0 at 0 Hz), A 440 Hz and a partial above the last band.
    std::vector<float> signal = tones(4 * 4096, {{440.0, 0.5}, {23000.0, 0.25}}, 0.25);
    analyzer.process(signal.data(), static_cast<int>(signal.size()));
    ASSERT_GE(analyzer.analysedFrames.size(), 3u);

    const std::int32_t* map = analyzer.getMap();
    EXPECT_EQ(map[0], 0);
    // 440 Hz falls between bins 37 and 38 (440 / 11.72 = 37.5), so the bins are picked by the
    // frequency they read, not by their position.
    int near440 = 0, near23k = 0;
    for (int k = 0; k <= 2048; ++k) {
        const float f = analyzer.getFrequencies(k);
        if (std::fabs(f - 440.0f) < 0.5f) {
            ++near440;
            EXPECT_EQ(map[k], 72) << k;
        }
        if (std::fabs(f - 23000.0f) < 0.5f) {
            ++near23k;
            EXPECT_EQ(map[k], 139) << k;
        }
    }
    EXPECT_GE(near440, 2); // the partial's neighbouring bins all read its frequency
    EXPECT_GE(near23k, 2);
    expectTonesHoldEveryBin(analyzer);

    // One accumulation per analysis: the note sums are the tones' last sums
    // when read after a single frame.
    analyzer.getScale().getChromatic(0, 127, false);
    // One hop is one frame, and with a divider of 1 it is exactly one analysis between the two
    // reads.
    analyzer.process(signal.data(), 2048);
    const float* sums = analyzer.getScale().getChromatic(0, 127, false);
    // The sums are indexed by note and the tones start three lower, so note 69 is compared with
    // tone 72.
    EXPECT_FLOAT_EQ(sums[69], analyzer.getScale().tone(72).getSum());
    EXPECT_GT(sums[69], sums[68]);

    analyzer.setChromatic(false);
    EXPECT_EQ(analyzer.getMap(), nullptr);
}

TEST(Analyzer, ChromaticArraysFollowTheFrameSize)
{
    platform::ScopedConsoleCapture quiet;
    Probe analyzer(256, 2, 48000.0f);
    analyzer.setUpdateRate(0);
    analyzer.setChromatic(true);
    std::vector<float> signal = tones(8 * 4096, {{440.0, 0.5}, {3000.0, 0.5}});
    analyzer.process(signal.data(), 4096);
    ASSERT_EQ(analyzer.getMapSize(), 129);

    // The steps grow, shrink and grow the frame again. The overlap of 4 survives the later size
    // changes, which is why 1024 has a hop of 256 and 8192 one of 2048.
    const struct {
        bool bySize;
        int value, frameSize, hop;
    } changes[] = {{true, 4096, 4096, 2048}, {false, 4, 4096, 1024}, {true, 1024, 1024, 256},
                   {true, 8192, 8192, 2048}};
    for (const auto& change : changes) {
        SCOPED_TRACE(testing::Message() << (change.bySize ? "size " : "overlap ") << change.value);
        EXPECT_TRUE(change.bySize ? analyzer.setSize(change.value) : analyzer.setOverlap(change.value));
        EXPECT_EQ(analyzer.getFrameSize(), change.frameSize);
        EXPECT_EQ(analyzer.getHop(), change.hop);
        EXPECT_EQ(analyzer.getMapSize(), change.frameSize / 2 + 1);
        // The probe's records pile up over all changes, so only growth from here shows that the
        // new size is analysed.
        const std::size_t before = analyzer.analysedFrames.size();
        analyzer.process(signal.data(), static_cast<int>(signal.size()));
        EXPECT_GT(analyzer.analysedFrames.size(), before);
        expectTonesHoldEveryBin(analyzer);
        const int loudest = analyzer.loudestBins.back();
        // Both partials have the same amplitude, so either may be loudest depending on how it
        // falls between bins. 440 Hz belongs to tone 72, and 3000 Hz is nearest note 102, tone
        // 105.
        EXPECT_EQ(analyzer.getMap()[loudest], analyzer.loudestFrequencies.back() < 1000.0f ? 72 : 105);
    }
}

TEST(Analyzer, StreamingDoesNotAllocateInEitherMode)
{
    platform::ScopedConsoleCapture quiet;
    std::vector<float> signal = tones(8 * 4096, {{440.0, 0.5}, {3000.0, 0.5}}, 0.1);
    for (bool chromatic : {false, true}) {
        SCOPED_TRACE(chromatic);
        Probe analyzer(4096, 2, 48000.0f);
        analyzer.setUpdateRate(0);
        analyzer.setChromatic(chromatic);
        // The probe's own push_back calls would otherwise allocate inside the counted stretch; 16
        // frames fit well within 64.
        analyzer.analysedFrames.reserve(64);
        analyzer.loudestBins.reserve(64);
        analyzer.loudestFrequencies.reserve(64);
        analyzer.louderNeighbourFrequencies.reserve(64);
        analyzer.loudestTones.reserve(64);

        // Created after construction, mode change and reserves, so that only process() is
        // measured.
        test_support::AllocationCounter counter;
        analyzer.process(signal.data(), static_cast<int>(signal.size()));
        EXPECT_EQ(counter.count(), 0u);
        // Guards against a count of zero that merely means nothing was analysed; the signal holds
        // 16 hops.
        EXPECT_GE(analyzer.analysedFrames.size(), 15u);
    }
}

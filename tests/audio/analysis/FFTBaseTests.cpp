/*
 * Checks the FFT engine's transform, windowing, resynthesis, parameter checks and analysis state.
 * A small subclass feeds samples one at a time into the engine's stream; when a frame is ready it
 * is turned into complex bins, which then go either back to samples or on to magnitudes and
 * frequencies. Other tests skip the stream and call a single conversion with their own arrays.
 * Expected results come from a slow reference DFT, from seeded random signals or from values
 * worked out by hand.
 */
#include "audio/analysis/FFTBase.h"

#include "platform/foundation/Console.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Streams samples in place; per frame either analyses or passes the spectrum
// unmodified to the resynthesis.
class Engine : public SPECTRO::FFTBase {
public:
    using FFTBase::FFTBase;

    // An inactive engine returns before any sample is streamed, so the samples stay as they were
    // and no frame is counted.
    void process(float* samples, int count) override
    {
        if (!isActive())
            return;
        for (int i = 0; i < count; ++i)
            samples[i] = stream(samples[i]);
    }

    // The bins have to be filled first, as both branches read them. A null argument selects the
    // engine's own storage, which is why bins() and getMagnitudes() can be read after such calls.
    void onBufferReady() override
    {
        ++frames;
        buffer2complex(nullptr, nullptr);
        if (resynthesise)
            complex2buffer(nullptr, nullptr);
        else
            complex2frequencies(nullptr);
    }

    // Bins are interleaved: bin k has its real part at 2k and its imaginary part at 2k + 1, giving
    // 2N floats for a frame of N.
    float* bins() { return complex.getBuffer(); }
    float windowAt(int i) { return *window[i]; }

    bool resynthesise = false;
    int frames = 0;
};

using Spectrum = std::vector<std::complex<double>>;

// Textbook O(N^2) transform: X[k] = sum x[n] exp(sign 2 pi i k n / N).
Spectrum naiveDft(const Spectrum& x, int sign)
{
    const std::size_t n = x.size();
    Spectrum out(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            // Reducing k * j modulo n leaves the result unchanged, since whole turns drop out, but
            // keeps the angle below one turn and so precise. For n = 8 and k = j = 7, 49 becomes
            // 1, an eighth of a turn.
            const double angle = sign * 2.0 * std::numbers::pi * static_cast<double>((k * j) % n)
                / static_cast<double>(n);
            sum += x[j] * std::polar(1.0, angle);
        }
        out[k] = sum;
    }
    return out;
}

std::vector<float> randomSignal(std::size_t n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> out(n);
    for (float& v : out)
        v = uniform(generator);
    return out;
}

} // namespace

TEST(FFTBase, TransformMatchesTheTextbookDftBothWays)
{
    for (int n : {2, 8, 64, 1024}) {
        SCOPED_TRACE(n);
        Engine engine(n, 1, 48000.0f);
        // Two floats per point make a fully complex input, so the transform is tested without the
        // symmetry a real signal would give its spectrum.
        const std::vector<float> data = randomSignal(2 * static_cast<std::size_t>(n), 7u + n);
        Spectrum input(n);
        for (int i = 0; i < n; ++i)
            input[i] = {data[2 * i], data[2 * i + 1]};
        // Float rounding grows with log2 N; values are sums of up to N terms of size 1.
        const double tolerance = 2e-6 * std::sqrt(static_cast<double>(n)) * std::log2(2.0 * n);

        for (int sign : {-1, +1}) {
            SCOPED_TRACE(sign);
            std::vector<float> bins = data;
            engine.fft(sign, bins.data());
            const Spectrum expected = naiveDft(input, sign);
            double worst = 0.0;
            for (int k = 0; k < n; ++k)
                worst = std::max(worst, std::abs(std::complex<double>(bins[2 * k], bins[2 * k + 1]) - expected[k]));
            EXPECT_LT(worst, tolerance);
        }

        // Neither direction scales, so forward followed by inverse multiplies by n: with n = 1024,
        // an input of 0.5 comes back as 512. The allowed error is widened to suit these larger
        // values.
        std::vector<float> roundTrip = data;
        engine.fft(-1, roundTrip.data());
        engine.fft(+1, roundTrip.data());
        for (std::size_t i = 0; i < data.size(); ++i)
            ASSERT_NEAR(roundTrip[i], n * data[i], tolerance * std::sqrt(static_cast<double>(n))) << i;
    }
}

TEST(FFTBase, DerivedValuesFollowSizeOverlapAndRate)
{
    // The hop is size / overlap, the latency size - hop, the bin width rate / size and the
    // expected phase 2 pi / overlap. For 1024 and 4 at 44100 Hz that gives 256, 768, about 43.07
    // Hz and pi / 2.
    const struct {
        int size, overlap;
        float rate;
        int hop, latency;
        float freqPerBin, expectedPhase;
    } cases[] = {
        {4096, 2, 48000.0f, 2048, 2048, 11.71875f, 3.1415927f},
        {1024, 4, 44100.0f, 256, 768, 43.06640625f, 3.1415927f / 2.0f},
        {8192, 8, 96000.0f, 1024, 7168, 11.71875f, 3.1415927f / 4.0f},
        {64, 1, 48000.0f, 64, 0, 750.0f, 6.2831855f},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << test.size << "/" << test.overlap);
        Engine engine(test.size, test.overlap, test.rate);
        ASSERT_TRUE(engine.isActive());
        EXPECT_EQ(engine.getHop(), test.hop);
        EXPECT_EQ(engine.getLatency(), test.latency);
        EXPECT_FLOAT_EQ(engine.getFreqPerBin(), test.freqPerBin);
        EXPECT_FLOAT_EQ(engine.getExpectedPhase(), test.expectedPhase);
        // Periodic Hann: 0 at the start, 1 in the middle, symmetric around it.
        EXPECT_EQ(engine.windowAt(0), 0.0f);
        EXPECT_FLOAT_EQ(engine.windowAt(test.size / 2), 1.0f);
        EXPECT_NEAR(engine.windowAt(test.size / 4), 0.5f, 1e-6f);
        EXPECT_NEAR(engine.windowAt(3 * test.size / 4), 0.5f, 1e-6f);
    }

    // A new rate changes only the bin width, here to about 10.77 Hz; hop, latency and expected
    // phase depend on size and overlap alone.
    Engine engine(4096, 2, 48000.0f);
    EXPECT_TRUE(engine.setSamplerate(44100.0f));
    EXPECT_FLOAT_EQ(engine.getFreqPerBin(), 44100.0f / 4096.0f);
    EXPECT_EQ(engine.getHop(), 2048);
    EXPECT_EQ(engine.getLatency(), 2048);
    EXPECT_FLOAT_EQ(engine.getExpectedPhase(), 3.1415927f);
}

TEST(FFTBase, ConstantInputGivesADcMagnitudeOfN)
{
    for (int n : {64, 4096}) {
        Engine engine(n, 2, 48000.0f);
        std::vector<float> ones(n, 1.0f);
        engine.buffer2complex(ones.data(), nullptr);
        engine.complex2frequencies(nullptr);
        // 2 |sum of the window| = 2 N / 2.
        EXPECT_NEAR(engine.getMagnitudes(0), static_cast<float>(n), 1e-3f * n) << n;
        // A Hann window spreads a constant over bin 0 and its direct neighbours only, so bin 3 has
        // to be empty apart from rounding.
        EXPECT_NEAR(engine.getMagnitudes(3), 0.0f, 1e-3f) << n;
    }
}

TEST(FFTBase, UnmodifiedSpectrumIsResynthesisedAtUnityGain)
{
    constexpr int kN = 256;
    const std::vector<float> input = randomSignal(24 * kN, 11u);
    for (int overlap : {2, 4, 8}) {
        SCOPED_TRACE(overlap);
        Engine engine(kN, overlap, 48000.0f);
        engine.resynthesise = true;
        std::vector<float> signal = input;
        // Uneven block lengths: the frame boundaries fall inside blocks.
        for (std::size_t at = 0; at < signal.size();) {
            // The last block is cut to what remains: 6144 samples make 63 blocks of 97 and one of
            // 33.
            const int block = std::min<int>(97, static_cast<int>(signal.size() - at));
            engine.process(signal.data() + at, block);
            at += static_cast<std::size_t>(block);
        }
        // A sample comes out N samples later, complete once every overlapping
        // frame has added its part.
        double worst = 0.0;
        for (std::size_t n = 2 * kN; n < signal.size(); ++n)
            worst = std::max(worst, static_cast<double>(std::fabs(signal[n] - input[n - kN])));
        EXPECT_LT(worst, 1e-5);
    }
}

TEST(FFTBase, MagnitudesAndFrequenciesRebuildTheSpectrum)
{
    constexpr int kN = 64;
    Engine engine(kN, 4, 48000.0f);
    std::vector<float> frame = randomSignal(kN, 3u);
    engine.buffer2complex(frame.data(), nullptr);
    const std::vector<float> original(engine.bins(), engine.bins() + 2 * kN);

    // Bin-centred frequencies advance each phase by k x expectedPhase; start
    // the running phases that much short of the bins' own phases.
    std::vector<float> m(kN / 2 + 1), f(kN / 2 + 1), p(kN / 2 + 1);
    // Only bins 0 to N / 2 are described, 33 for N = 64, because the rest of a real signal's
    // spectrum mirrors them as conjugates. Magnitudes carry a factor of 2 over the bin's absolute
    // value.
    for (int k = 0; k <= kN / 2; ++k) {
        const std::complex<float> bin(original[2 * k], original[2 * k + 1]);
        m[k] = 2.0f * std::abs(bin);
        f[k] = static_cast<float>(k) * engine.getFreqPerBin();
        p[k] = std::arg(bin) - static_cast<float>(k) * engine.getExpectedPhase();
    }
    // The filler 99 exposes any slot left unwritten. The comparison below covers all 2N floats, so
    // the mirrored upper half has to be filled in as well.
    std::vector<float> bins(2 * kN, 99.0f);
    engine.frequencies2complex(m.data(), f.data(), p.data(), bins.data());
    for (int i = 0; i < 2 * kN; ++i)
        EXPECT_NEAR(bins[i], original[i], 2e-4f) << i;
}

TEST(FFTBase, RunningPhasesStayWithinATurn)
{
    constexpr int kN = 256;
    Engine engine(kN, 4, 48000.0f);
    std::vector<float> m(kN / 2 + 1, 1.0f), f(kN / 2 + 1), p(kN / 2 + 1, 0.0f), bins(2 * kN);
    for (int k = 0; k <= kN / 2; ++k)
        f[k] = (static_cast<float>(k) + 0.37f) * engine.getFreqPerBin();
    // Frames in which a plain running sum would reach about 4 x 10^6, where a
    // float's step is a quarter of a radian.
    double expected = 0.0;
    // Bin 125 advances by 125.37 quarter turns, about 197 radians, in each frame, so its phase has
    // to be wrapped again and again.
    const int k = kN / 2 - 3;
    for (int frame = 0; frame < 20000; ++frame) {
        engine.frequencies2complex(m.data(), f.data(), p.data(), bins.data());
        expected += (static_cast<double>(k) + 0.37) * 2.0 * std::numbers::pi / 4.0;
    }
    for (const float phase : p)
        ASSERT_LE(std::fabs(phase), SPECTRO::FFTBase::kPi + 1e-6f);
    // The reference sum is never wrapped, so the two are compared modulo a full turn: remainder()
    // brings their difference to between -pi and pi.
    EXPECT_NEAR(std::remainder(static_cast<double>(p[k]) - expected, 2.0 * std::numbers::pi), 0.0, 0.05);
}

TEST(FFTBase, InvalidFramesAreRefused)
{
    // Sizes have to be positive powers of two up to kMaxSize. An overlap of 3 is refused, and so
    // is one larger than the size, as in 4/8.
    const struct {
        int size, overlap;
    } invalid[] = {{0, 2}, {-8, 2}, {3000, 2}, {4096, 0}, {4096, -2}, {4096, 3}, {4, 8},
                   {SPECTRO::FFTBase::kMaxSize * 2, 1}};
    for (const auto& test : invalid) {
        SCOPED_TRACE(testing::Message() << test.size << "/" << test.overlap);
        // The capture has to exist before the engine, because the error line is written during
        // construction.
        platform::ScopedConsoleCapture capture;
        Engine engine(test.size, test.overlap, 48000.0f);
        EXPECT_FALSE(engine.isActive());
        EXPECT_EQ(capture.errorLines().size(), 1u);
        // 5000 samples are more than the largest hop or frame a 4096 setup could need, so an
        // engine wrongly left active would count a frame. The direct conversions must also return
        // without harm on an inactive engine.
        std::vector<float> samples(5000, 1.0f);
        engine.process(samples.data(), static_cast<int>(samples.size()));
        engine.buffer2complex(samples.data(), nullptr);
        engine.complex2frequencies(nullptr);
        engine.complex2buffer(nullptr, nullptr);
        EXPECT_EQ(engine.frames, 0);
    }

    platform::ScopedConsoleCapture capture;
    Engine running(1024, 4, 48000.0f);
    // Size 2 is a power of two but smaller than the current overlap of 4; overlap 2048 likewise
    // exceeds the size of 1024. Validity is thus judged on the pair, not on each value alone.
    for (int size : {0, -8, 3000, 2, SPECTRO::FFTBase::kMaxSize * 2})
        EXPECT_FALSE(running.setSize(size)) << size;
    for (int overlap : {0, -2, 3, 2048})
        EXPECT_FALSE(running.setOverlap(overlap)) << overlap;
    // Five sizes and four overlaps give one line each. The count is taken before the next refused
    // construction, which would add a line to the same capture.
    EXPECT_EQ(capture.errorLines().size(), 9u);
    EXPECT_EQ(running.getSize(), 1024);
    EXPECT_EQ(running.getOverlap(), 4);
    EXPECT_EQ(running.getHop(), 256);

    // A refused construction is repaired by valid values.
    Engine engine(4096, 0, 48000.0f);
    // The size of 4096 survived the refused construction, so supplying a valid overlap is enough
    // to activate the engine.
    EXPECT_TRUE(engine.setOverlap(2));
    EXPECT_TRUE(engine.isActive());
    EXPECT_EQ(engine.getHop(), 2048);

    // An unusable rate is replaced by the default at construction, whereas the setter refuses it
    // and keeps the current one.
    Engine rate(1024, 2, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(rate.getSamplerate(), SPECTRO::FFTBase::kDefaultSamplerate);
    EXPECT_FALSE(rate.setSamplerate(0.0f));
    EXPECT_FALSE(rate.setSamplerate(std::numeric_limits<float>::infinity()));
    EXPECT_EQ(rate.getSamplerate(), SPECTRO::FFTBase::kDefaultSamplerate);
}

TEST(FFTBase, ClearKeepsOnlyTheMagnitudes)
{
    constexpr int kN = 256;
    Engine engine(kN, 2, 48000.0f);
    std::vector<float> signal = randomSignal(4 * kN, 5u);
    engine.process(signal.data(), static_cast<int>(signal.size()));
    ASSERT_GT(engine.frames, 0);
    const float magnitude = engine.getMagnitudes(10);
    // With a magnitude of zero, the check that clear() keeps it would prove nothing.
    ASSERT_NE(magnitude, 0.0f);

    engine.clear();
    EXPECT_EQ(engine.getMagnitudes(10), magnitude);
    for (int k = 0; k <= kN / 2; ++k) {
        ASSERT_EQ(engine.getFrequencies(k), 0.0f);
        ASSERT_EQ(engine.getMagnitudesNormalized(k), 0.0f);
        ASSERT_EQ(engine.getMagnitudesPeaks(k), 0.0f);
        ASSERT_EQ(engine.getPhases(k), 0.0f);
    }
    for (int i = 0; i < kN; ++i)
        ASSERT_EQ(engine.getWave(i), 0.0f);
}

TEST(FFTBase, NormaliserFollowsTheLoudestFrameAndFalls)
{
    constexpr int kN = 64;
    Engine engine(kN, 2, 48000.0f);
    std::vector<float> magnitudes(kN / 2 + 1, 0.5f);
    std::vector<float> frequencies(kN / 2 + 1, 0.0f);
    magnitudes[7] = 5.0f;
    // Calling the analysis step directly gives it exact magnitudes. The frame is divided by its
    // peak of 5 before the normaliser drops by 0.01, so bin 7 reads exactly 1 although the
    // normaliser already shows 4.99.
    engine.onAnalysis(frequencies.data(), magnitudes.data());
    EXPECT_FLOAT_EQ(engine.getNormaliser(), 4.99f);
    EXPECT_FLOAT_EQ(engine.getMagnitudesNormalized(7), 1.0f);
    EXPECT_FLOAT_EQ(engine.getMagnitudesPeaks(7), 1.0f);

    // In a silent frame the normaliser falls by another 0.01 and each held peak is multiplied by
    // 0.93: bin 7 goes from 1 to 0.93, bin 3 from 0.1 to 0.093.
    std::fill(magnitudes.begin(), magnitudes.end(), 0.0f);
    engine.onAnalysis(frequencies.data(), magnitudes.data());
    EXPECT_FLOAT_EQ(engine.getNormaliser(), 4.98f);
    EXPECT_FLOAT_EQ(engine.getMagnitudesPeaks(7), 0.93f);
    EXPECT_FLOAT_EQ(engine.getMagnitudesPeaks(3), 0.93f * 0.5f / 5.0f);
}

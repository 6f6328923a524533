/*
 * Checks a stereo splitter that cuts each channel into low, middle and high bands which add up to
 * the input again. The high-pass at the upper split point runs first, the low-pass at the lower
 * point filters what is left, and the middle is the remainder. The tests compare the bands with
 * transfer functions, with separate filter passes and with the section's equations in double, both
 * at fixed split points and while they glide. Filter state carries over from one split call to the
 * next, so splitters that are compared must be fed the same frames.
 */
#include "audio/BandSplitFilter3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 48000;
constexpr double kPi = std::numbers::pi;

// The splitter is 150 kB: keep it off the stack.
std::unique_ptr<BandSplitFilter3> makeSplitter(float lower, float upper)
{
    // The upper point goes first because setCutoff1 holds the lower point at or below the upper
    // one in force. In the other order the result could depend on the points a new splitter starts
    // with.
    auto s = std::make_unique<BandSplitFilter3>();
    s->setCutoff2(upper);
    s->setCutoff1(lower);
    return s;
}

std::vector<float> noise(int n, unsigned seed)
{
    // A fixed seed repeats the same signal on each run, and different seeds keep the channels
    // distinct.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.f, 1.f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

TEST(DspBandSplit, BandsSumBackToTheInput)
{
    auto s = makeSplitter(std::sqrt(0.33f), std::sqrt(0.66f));
    const int n = 4096;
    // The channels carry different signals, so mixed-up channels would fail the sum as well.
    std::vector<float> left = noise(n, 1), right(n);
    for (int i = 0; i < n; ++i)
        right[i] = float(0.7 * std::sin(2 * kPi * 440.0 * i / kRate) + 0.2 * std::sin(2 * kPi * 9000.0 * i / kRate));
    std::vector<float> outL(n), outR(n);
    for (int block = 0; block < 4; ++block) {  // the filter state runs on between calls
        s->split(left.data(), right.data(), n);
        s->mix(outL.data(), outR.data(), n);
        for (int i = 0; i < n; ++i) {
            ASSERT_NEAR(outL[i], left[i], 2e-6f) << i;
            ASSERT_NEAR(outR[i], right[i], 2e-6f) << i;
        }
    }
}

// Band responses from the section's difference equations in the z-domain:
//   L = z^-1 L + cf B,  H = x/2 - L - cq B,  z B = B + cf H
//   => H/x = (z-1)^2 / 2D,  L/x = cf^2 z / 2D,  D = (z-1)^2 + cf^2 z + cq cf (z-1)
// with cf = S(c) = T 2^(10T - 10), T = floor(4096 c) / 4096, cq = 0.8 / (2 - S), gain 1.65.
struct Section {
    // Closed form of one filter section, used for steady-state gains. A cutoff of 0.5 gives cf =
    // 0.5 * 2^-5 = 0.015625 and cq = 0.8 / 1.984375 = 0.403.
    double cf, cq;
    explicit Section(double cutoff)
    {
        const double t = std::floor(4096.0 * cutoff) / 4096.0;
        // The floor at 0.0012 takes effect for small cutoffs: 0.1 would give about 0.0002.
        cf = std::max(t * std::pow(2.0, 10.0 * t - 10.0), 0.0012);
        cq = 0.8 / (2.0 - cf);
    }
    std::complex<double> denominator(std::complex<double> z) const
    {
        return (z - 1.0) * (z - 1.0) + cf * cf * z + cq * cf * (z - 1.0);
    }
    std::complex<double> highPass(std::complex<double> z) const { return 1.65 * 0.5 * (z - 1.0) * (z - 1.0) / denominator(z); }
    // At z = 1 the high-pass is 0 and this is 1.65 * 0.5 = 0.825, so part of even a constant input
    // ends up in the middle band.
    std::complex<double> lowPass(std::complex<double> z) const { return 1.65 * 0.5 * cf * cf * z / denominator(z); }
};

TEST(DspBandSplit, BandGainsMatchTheTransferFunctions)
{
    const float lower = std::sqrt(0.33f), upper = std::sqrt(0.66f);
    const Section low(lower), high(upper);
    const int measure = 16384;  // whole cycles of every test frequency
    // Bins of 48000 / 16384 = 2.93 Hz, so the test runs from 29 Hz to 20.5 kHz.
    for (int bin : {10, 40, 150, 500, 1500, 4000, 7000}) {
        const double omega = 2 * kPi * bin / measure;
        SCOPED_TRACE(bin * kRate / measure);
        auto s = makeSplitter(lower, upper);
        std::complex<double> acc[3];
        std::vector<float> in(4096), dummy(4096);
        // Two stretches of four blocks each: the first lets the filters settle, the second is
        // measured.
        for (int start = 0; start < 2 * measure; start += 4096) {
            for (int i = 0; i < 4096; ++i)
                in[i] = float(std::sin(omega * (start + i)));
            s->split(in.data(), in.data(), 4096);
            if (start < measure)
                continue;  // settling
            const float* bands[3] = {s->getLPLeft(), s->getBPLeft(), s->getHPLeft()};
            // Correlates each band with the test frequency. The phase counts from start + i, not
            // from the block's beginning, so that the blocks add up in step.
            for (int b = 0; b < 3; ++b)
                for (int i = 0; i < 4096; ++i)
                    acc[b] += double(bands[b][i]) * std::polar(1.0, -omega * (start + i));
        }
        const std::complex<double> z = std::polar(1.0, omega);
        const std::complex<double> hp = high.highPass(z);
        // The low-pass is fed the input minus the high band, so its response is multiplied by this
        // remainder, and the middle is what the low-pass leaves of it.
        const std::complex<double> rest = 1.0 - hp;
        const std::complex<double> lp = low.lowPass(z) * rest;
        const std::complex<double> expected[3] = {lp, rest - lp, hp};
        const char* names[3] = {"low", "middle", "high"};
        for (int b = 0; b < 3; ++b) {
            const double expectedDb = 20 * std::log10(std::abs(expected[b]));
            // So far down, float rounding may outweigh a tolerance of 0.05 dB.
            if (expectedDb < -80)
                continue;
            // A sine of amplitude 1 correlates to measure / 2 over whole cycles, hence the factor
            // 2 / measure.
            const double measuredDb = 20 * std::log10(std::abs(acc[b]) * 2 / measure);
            EXPECT_NEAR(measuredDb, expectedDb, 0.05) << names[b];
        }
    }
}

TEST(DspBandSplit, SplitPointSetters)
{
    auto s = makeSplitter(0.4f, 0.8f);
    const float before1 = s->getCutoff1(), before2 = s->getCutoff2();
    // Values outside 0 to 1 leave the split points as they were. NaN fails every ordered
    // comparison, so a range check has to be written to reject it too.
    for (float bad : {-0.1f, 1.5f, std::nanf(""), INFINITY}) {
        s->setCutoff1(bad);
        s->setCutoff2(bad);
    }
    EXPECT_EQ(s->getCutoff1(), before1);
    EXPECT_EQ(s->getCutoff2(), before2);

    s->setCutoff1(0.9f);  // above the upper point: both points meet
    EXPECT_EQ(s->getCutoff1(), 0.8f);
    // Equal points must also mean equal coefficients, not just equal values from the getters.
    EXPECT_EQ(s->lowPass(0).getCoefficientF(), s->highPass(0).getCoefficientF());
    s->setCutoff2(0.1f);  // below the lower point: raised to it
    EXPECT_EQ(s->getCutoff2(), 0.8f);

    // With a coefficient of 0 the section's state would stop changing and the filter would stand
    // still.
    s->setCutoff1(0.f);
    EXPECT_EQ(s->lowPass(0).getCoefficientF(), 0.0012f);  // clamped, never 0
    EXPECT_EQ(s->lowPass(1).getCoefficientF(), 0.0012f);
    // The top of the range: cf = 1 * 2^0 = 1 and cq = 0.8 / (2 - 1) = 0.8.
    s->setCutoff2(1.f);
    EXPECT_EQ(s->highPass(1).getCoefficientF(), 1.f);
    EXPECT_FLOAT_EQ(s->highPass(1).getCoefficientQ(), 0.8f);
    EXPECT_FLOAT_EQ(s->highPass(1).getBooster(), 1.65f);
}

TEST(DspBandSplit, ResetKeepsTheSplitPointsAndEqualsAFreshSplitter)
{
    const float lower = std::sqrt(0.2f), upper = std::sqrt(0.7f);
    auto used = makeSplitter(lower, upper);
    auto fresh = makeSplitter(lower, upper);
    const std::vector<float> a = noise(4096, 3), b = noise(4096, 4);
    // Leaves state behind in the filters and the band buffers, so that reset has something to
    // clear.
    used->split(a.data(), b.data(), 4096);
    used->reset();
    EXPECT_EQ(used->getCutoff1(), lower);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(used->lowPass(c).getCoefficientF(), fresh->lowPass(c).getCoefficientF());
        EXPECT_EQ(used->highPass(c).getCoefficientF(), fresh->highPass(c).getCoefficientF());
    }
    // The band buffers are cleared as well, not just the filter state.
    EXPECT_EQ(used->getBPLeft()[100], 0.f);

    used->split(b.data(), a.data(), 4096);
    fresh->split(b.data(), a.data(), 4096);
    for (int i = 0; i < 4096; ++i) {
        // Exact equality: any state that survived the reset would show up as a difference.
        ASSERT_EQ(used->getBPLeft()[i], fresh->getBPLeft()[i]);
        ASSERT_EQ(used->getHPRight()[i], fresh->getHPRight()[i]);
    }
}

TEST(DspBandSplit, LongCallsAreCutTo4096Frames)
{
    auto s = makeSplitter(0.5f, 0.7f);
    auto ref = makeSplitter(0.5f, 0.7f);
    const std::vector<float> in = noise(5000, 5);
    s->split(in.data(), in.data(), 5000);
    ref->split(in.data(), in.data(), 4096);
    // 42 lies outside the noise's range of -1 to 1, so it marks the samples that mix leaves alone.
    std::vector<float> l(5000, 42.f), r(5000, 42.f);
    s->mix(l.data(), r.data(), 5000);
    EXPECT_EQ(l[4095], in[4095] + (l[4095] - in[4095]));  // written
    EXPECT_NEAR(l[4095], in[4095], 2e-6f);
    EXPECT_EQ(l[4096], 42.f);  // not written
    EXPECT_EQ(r[4999], 42.f);
    // The filter state advanced by exactly 4096 frames.
    s->split(in.data(), in.data(), 64);
    // Both splitters go on from frame 4096. Had the long call run through all 5000 frames, its low
    // band would differ from here on.
    ref->split(in.data(), in.data(), 64);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(s->getLPLeft()[i], ref->getLPLeft()[i]);
    s->split(in.data(), in.data(), -3);  // nothing
}

// The splitter equals separate passes: high-pass each channel, then low-pass the rest.
TEST(DspBandSplit, SplitEqualsSeparateFilterPasses)
{
    const float lower = 0.45f, upper = 0.75f;
    auto s = makeSplitter(lower, upper);
    SVFilter4Pole1 hp[2], lp[2];
    for (int c = 0; c < 2; ++c) {
        hp[c].setCutoff(upper);
        lp[c].setCutoff(lower);
    }
    const std::vector<float> in[2] = {noise(1000, 8), noise(1000, 9)};
    std::vector<float> high[2], low[2], middle[2];
    for (int c = 0; c < 2; ++c) {
        high[c].resize(1000), low[c].resize(1000), middle[c].resize(1000);
        // The high band goes to high and the rest to middle, which is then both the input of the
        // low-pass and the place for its own rest.
        hp[c].processBufferHP(in[c].data(), high[c].data(), middle[c].data(), 1000);
        lp[c].processBufferLP(middle[c].data(), low[c].data(), middle[c].data(), 1000);
    }
    s->split(in[0].data(), in[1].data(), 1000);
    for (int i = 0; i < 1000; ++i) {
        // Compared exactly, so the splitter must round as the single filters do. A change that
        // regroups the arithmetic in one place has to be made in the other.
        ASSERT_EQ(s->getHPLeft()[i], high[0][i]);
        ASSERT_EQ(s->getHPRight()[i], high[1][i]);
        ASSERT_EQ(s->getLPLeft()[i], low[0][i]);
        ASSERT_EQ(s->getLPRight()[i], low[1][i]);
        ASSERT_EQ(s->getBPLeft()[i], middle[0][i]);
        ASSERT_EQ(s->getBPRight()[i], middle[1][i]);
    }
}

TEST(DspBandSplit, SampleAndBufferFormsAgree)
{
    SVFilter4Pole1 a, b;
    a.setCutoff(0.6f);
    b.setCutoff(0.6f);
    const std::vector<float> in = noise(512, 6);
    std::vector<float> outA(512), restA(512), outB(512), restB(512);
    // One filter goes sample by sample, the other takes the whole buffer; state carried between
    // single calls must give the same bits.
    for (int i = 0; i < 512; ++i)
        a.processSampleLP(&in[i], &outA[i], &restA[i]);
    b.processBufferLP(in.data(), outB.data(), restB.data(), 512);
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(outA[i], outB[i]);
        ASSERT_EQ(restA[i], restB[i]);
    }
    // In place: the rest may overwrite the input.
    std::vector<float> inplace = in;
    SVFilter4Pole1 c;
    c.setCutoff(0.6f);
    std::vector<float> hp(512);
    // The input is also the rest buffer, so each sample must be read before its rest is written
    // over it.
    c.processBufferHP(inplace.data(), hp.data(), inplace.data(), 512);
    for (int i = 0; i < 512; ++i)
        ASSERT_NEAR(inplace[i] + hp[i], in[i], 1e-6f);
}

} // namespace

namespace {

// One section as its equations read, in double: L = r1 + cf b1, H = 0.5 x - L - cq b1,
// b1 += cf H, r1 = L.
struct ReferenceSection {
    // The time-domain twin of Section, keeping double-precision state. Coefficients are plain
    // fields so that a test can change them between frames.
    double cf, cq, booster, b1 = 0.0, r1 = 0.0;

    explicit ReferenceSection(const SVFilter4Pole1& f)
        : cf(f.getCoefficientF()), cq(f.getCoefficientQ()), booster(f.getBooster())
    {
    }
    // Returns the filter output, booster H or booster L.
    double step(double x, bool high)
    {
        // The order matters: l and h both use b1 from the frame before, and h uses the new l. The
        // booster scales just the returned value and stays out of the state.
        const double l = r1 + cf * b1;
        const double h = 0.5 * x - l - cq * b1;
        b1 += cf * h;
        r1 = l;
        return booster * (high ? h : l);
    }
};

} // namespace

// The splitter's regrouped arithmetic stays within float rounding of the equations, over
// the split points' range and across calls of any length.
TEST(DspBandSplit, BandsFollowTheSectionEquations)
{
    // The first pair falls on the coefficient floor at both points, the third reaches the top of
    // the range, and in the last both points coincide.
    const std::pair<float, float> points[] = {{0.f, 0.1f}, {0.574f, 0.812f}, {0.3f, 1.f}, {0.9f, 0.9f}};
    const std::vector<float> in[2] = {noise(6000, 21), noise(6000, 22)};
    for (auto [lower, upper] : points) {
        SCOPED_TRACE(testing::Message() << lower << " " << upper);
        auto s = makeSplitter(lower, upper);
        ReferenceSection hp[2] = {ReferenceSection(s->highPass(0)), ReferenceSection(s->highPass(1))};
        ReferenceSection lp[2] = {ReferenceSection(s->lowPass(0)), ReferenceSection(s->lowPass(1))};
        double worst = 0.0;
        int at = 0;
        // The lengths add up to the 6000 samples of noise, and none exceeds the 4096 frames a call
        // handles.
        for (int frames : {1, 2, 3, 7, 64, 4096, 1827}) {
            s->split(in[0].data() + at, in[1].data() + at, frames);
            const float* out[2][3] = {{s->getLPLeft(), s->getBPLeft(), s->getHPLeft()},
                                      {s->getLPRight(), s->getBPRight(), s->getHPRight()}};
            for (int c = 0; c < 2; ++c) {
                for (int i = 0; i < frames; ++i) {
                    // The input is read at the running position, but the band buffers start again
                    // at 0 with each split call.
                    const double x = in[c][at + i];
                    const double high = hp[c].step(x, true);
                    const double low = lp[c].step(x - high, false);
                    worst = std::max({worst, std::fabs(out[c][2][i] - high), std::fabs(out[c][0][i] - low),
                                      std::fabs(out[c][1][i] - (x - high - low))});
                }
            }
            at += frames;
        }
        EXPECT_LT(worst, 2e-5);
    }
}

TEST(DspBandSplit, SplitPointsGlideToExactlyTheCoefficientsOfAJump)
{
    auto gliding = makeSplitter(0.3f, 0.6f);
    auto jumped = makeSplitter(0.3f, 0.6f);
    // Both points start towards their targets over 480 frames; jumped gets the same targets at
    // once and serves as the reference for the end.
    gliding->setCutoff2(0.9f, 480);
    gliding->setCutoff1(0.1f, 480);
    jumped->setCutoff2(0.9f);
    jumped->setCutoff1(0.1f);
    const std::vector<float> in = noise(1000, 23);
    // Half way the coefficient is between the two; at the end it is the jump's.
    gliding->split(in.data(), in.data(), 240);
    const float from = makeSplitter(0.3f, 0.6f)->highPass(0).getCoefficientF();
    const float to = jumped->highPass(0).getCoefficientF();
    // The coefficient itself moves in a straight line: from 0.037 to 0.450 the middle is 0.244.
    // Gliding the cutoff instead would pass 0.75, whose coefficient is about 0.133.
    EXPECT_NEAR(gliding->highPass(0).getCoefficientF(), 0.5f * (from + to), 0.01f * std::fabs(to - from));
    // Brings the total to 1000 frames, so the glide ends inside this call.
    gliding->split(in.data() + 240, in.data() + 240, 760);
    for (int c = 0; c < 2; ++c) {
        for (auto [a, b] : {std::pair{&gliding->highPass(c), &jumped->highPass(c)},
                            std::pair{&gliding->lowPass(c), &jumped->lowPass(c)}}) {
            EXPECT_FALSE(a->gliding());
            // Exact equality rules out a glide that stops at a sum of rounded steps just beside
            // its target.
            EXPECT_EQ(a->getCoefficientF(), b->getCoefficientF());
            EXPECT_EQ(a->getCoefficientQ(), b->getCoefficientQ());
            EXPECT_EQ(a->getBooster(), b->getBooster());
        }
    }
    // A jump during a glide ends it.
    gliding->setCutoff2(0.5f, 480);
    gliding->setCutoff2(0.7f);
    EXPECT_FALSE(gliding->highPass(0).gliding());
    // The reference uses 0.1 as its lower point because that glide has already finished there.
    EXPECT_EQ(gliding->highPass(0).getCoefficientF(), makeSplitter(0.1f, 0.7f)->highPass(0).getCoefficientF());
}

// While the split points glide, each channel's three bands still follow the section
// equations, frame by frame with the coefficients of that frame (read from a twin
// splitter fed one frame a call), and so still sum to the input.
TEST(DspBandSplit, BandsOfBothChannelsFollowTheEquationsWhileTheSplitGlides)
{
    // block takes the signal in one call and framewise frame by frame; both are given the same
    // glide, so their coefficients can be matched.
    auto block = makeSplitter(0.3f, 0.6f);
    auto framewise = makeSplitter(0.3f, 0.6f);
    for (BandSplitFilter3* s : {block.get(), framewise.get()}) {
        s->setCutoff2(0.9f, 300);
        s->setCutoff1(0.1f, 300);
    }
    const int frames = 500;  // the glide ends inside the block
    const std::vector<float> in[2] = {noise(frames, 31), noise(frames, 32)};
    block->split(in[0].data(), in[1].data(), frames);

    // These copies are taken after the glide, so their cf and cq are replaced in each frame below.
    // The booster is not, so the comparison relies on it staying constant during the glide.
    ReferenceSection hp[2] = {ReferenceSection(block->highPass(0)), ReferenceSection(block->highPass(1))};
    ReferenceSection lp[2] = {ReferenceSection(block->lowPass(0)), ReferenceSection(block->lowPass(1))};
    const float* out[2][3] = {{block->getLPLeft(), block->getBPLeft(), block->getHPLeft()},
                              {block->getLPRight(), block->getBPRight(), block->getHPRight()}};
    double worst = 0.0;
    for (int i = 0; i < frames; ++i) {
        // Must come before the coefficients are read, since it is this call that advances the
        // twin's glide to frame i.
        framewise->split(in[0].data() + i, in[1].data() + i, 1);
        for (int c = 0; c < 2; ++c) {
            for (auto [section, filter] : {std::pair{&hp[c], &framewise->highPass(c)}, {&lp[c], &framewise->lowPass(c)}}) {
                section->cf = filter->getCoefficientF();
                section->cq = filter->getCoefficientQ();
            }
            const double x = in[c][std::size_t(i)];
            const double high = hp[c].step(x, true);
            const double low = lp[c].step(x - high, false);
            const double bands[3] = {low, x - high - low, high};
            for (int b = 0; b < 3; ++b)
                worst = std::max(worst, std::fabs(out[c][b][i] - bands[b]));
        }
    }
    EXPECT_FALSE(block->highPass(0).gliding());
    // Shows that the glide really moved the coefficient; fixed split points would satisfy the
    // equations too.
    EXPECT_NE(block->highPass(0).getCoefficientF(), makeSplitter(0.3f, 0.6f)->highPass(0).getCoefficientF());
    EXPECT_LT(worst, 2e-5);
}

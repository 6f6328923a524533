// Band split and flanger delay lines on 4096-frame stereo blocks; reports frames per second.
#include "audio/BandSplitFilter3.h"
#include "audio/vesk/src/simple_flanger.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// At 48 kHz a block is about 85 ms of sound; a reported rate divided by 48000 tells how many times
// faster than real time the code runs.
constexpr int kFrames = 4096;
constexpr int kRate = 48000;

// The same noise block for every case.
struct StereoBlock : bench::StereoNoise {
    StereoBlock() : StereoNoise(kFrames, 11) {}
};

using flanger_t = dsp::simple_flanger<float, 2048>;

// The flanger module's default settings.
void configure(flanger_t& f, float phase)
{
    // Both channels get the same settings and differ in phase alone, 0 on the left and 0.25 on the
    // right, so their cost is measured with the lines apart.
    f.set_dry(1.f);
    f.set_wet(0.5f);
    f.set_rate(0.1f);
    f.set_min_delay(0.0002f);
    f.set_mod_depth(0.002f);
    f.set_fb(0.8f);
    f.setup(kRate);
    f.reset_phase(phase);
}

// Ties the reported rate to kFrames, so every benchmark must process exactly one such block per
// iteration.
void setFrameRate(benchmark::State& state) { bench::setFrameRate(state, kFrames); }

void BM_BandSplit(benchmark::State& state)
{
    // Built before the timed loop, so construction is not measured and the filter state runs on
    // from one iteration to the next.
    auto bands = std::make_unique<BandSplitFilter3>();
    bands->setCutoff1(std::sqrt(0.33f));
    bands->setCutoff2(std::sqrt(0.66f));
    StereoBlock in;
    std::vector<float> outL(kFrames), outR(kFrames);
    for (auto _ : state) {
        // Mix receives no input, only output buffers: it sums what split left in the object, so
        // split has to come first.
        bands->split(in.left.data(), in.right.data(), kFrames);
        bands->mix(outL.data(), outR.data(), kFrames);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        // Together with DoNotOptimize this makes the compiler treat the output as read, so the
        // work that fills it cannot be dropped.
        benchmark::ClobberMemory();
    }
    setFrameRate(state);
}
BENCHMARK(BM_BandSplit);

void BM_FlangerLines(benchmark::State& state)
{
    // One flanger per channel, because each keeps its own state across blocks.
    auto left = std::make_unique<flanger_t>();
    auto right = std::make_unique<flanger_t>();
    configure(*left, 0.f);
    configure(*right, 0.25f);
    StereoBlock in;
    std::vector<float> outL(kFrames), outR(kFrames);
    for (auto _ : state) {
        left->process(outL.data(), in.left.data(), kFrames, true, 1.f, 1.f);
        right->process(outR.data(), in.right.data(), kFrames, true, 1.f, 1.f);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
    }
    setFrameRate(state);
}
BENCHMARK(BM_FlangerLines);

// Split, flange the middle band in place, sum: the chain the effect runs per block.
void BM_SplitFlangeMix(benchmark::State& state)
{
    auto bands = std::make_unique<BandSplitFilter3>();
    // The same cutoffs as in BM_BandSplit and the same flanger settings as in BM_FlangerLines, so
    // this time can be compared with the sum of those two.
    bands->setCutoff1(std::sqrt(0.33f));
    bands->setCutoff2(std::sqrt(0.66f));
    auto left = std::make_unique<flanger_t>();
    auto right = std::make_unique<flanger_t>();
    configure(*left, 0.f);
    configure(*right, 0.25f);
    StereoBlock in;
    std::vector<float> outL(kFrames), outR(kFrames);
    for (auto _ : state) {
        bands->split(in.left.data(), in.right.data(), kFrames);
        // Source and destination are the same band buffer, so mix picks up the flanged signal;
        // these calls must stay between split and mix.
        left->process(bands->getBPLeft(), bands->getBPLeft(), kFrames, true, 1.f, 1.f);
        right->process(bands->getBPRight(), bands->getBPRight(), kFrames, true, 1.f, 1.f);
        bands->mix(outL.data(), outR.data(), kFrames);
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    setFrameRate(state);
}
BENCHMARK(BM_SplitFlangeMix);

} // namespace

// The pitch processors of the spectral library on 4096-sample blocks of noise (N 2048,
// overlap 4, 48 kHz), each side by side with the frame engine's bare round trip (analysis and
// resynthesis of every frame unchanged) on the same signal. Each benchmark runs both in
// alternation and reports samples per second for each and their ratio, the round trip's rate
// over the processor's (goal: the pitch shifter at most 1.5 times the round trip's cost, the
// chromatic pitch processor, which also assigns every frame's bins to tones, at most 3).
#include "audio/analysis/ChromaticPitch.h"
#include "audio/analysis/FFTBase.h"
#include "audio/analysis/PitchShifter.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

constexpr int kBlock = 4096;
constexpr int kSize = 2048;
constexpr int kOverlap = 4;
constexpr float kRate = 48000.0f;

// Every frame analysed and resynthesised as it is: the cost any frame processor starts from.
class RoundTrip : public SPECTRO::FFTBase {
public:
    RoundTrip() : FFTBase(kSize, kOverlap, kRate) {}
    void process(float* samples, int count) override { streamInPlace(samples, count); }
    void onBufferReady() override
    {
        buffer2complex(nullptr, nullptr);
        complex2frequencies(nullptr);
        complex2buffer(nullptr, nullptr);
    }
};

void runAgainstRoundTrip(benchmark::State& state, SPECTRO::FFTBase& processor)
{
    const bench::StereoNoise noise(kBlock, 5);
    std::vector<float> block(kBlock);
    RoundTrip reference;
    using Clock = std::chrono::steady_clock;
    Clock::duration processorTime{}, referenceTime{};
    for (auto _ : state) {
        block = noise.left;
        const Clock::time_point start = Clock::now();
        processor.process(block.data(), kBlock);
        benchmark::DoNotOptimize(block.data());
        const Clock::time_point middle = Clock::now();
        block = noise.left;
        const Clock::time_point restart = Clock::now();
        reference.process(block.data(), kBlock);
        benchmark::DoNotOptimize(block.data());
        processorTime += middle - start;
        referenceTime += Clock::now() - restart;
    }
    const double samples = double(state.iterations()) * kBlock;
    const double processorRate = samples / std::chrono::duration<double>(processorTime).count();
    const double referenceRate = samples / std::chrono::duration<double>(referenceTime).count();
    state.counters["samples/s"] = processorRate;
    state.counters["round trip samples/s"] = referenceRate;
    state.counters["ratio"] = referenceRate / processorRate;
}

void BM_PitchShifterVersusRoundTrip(benchmark::State& state)
{
    SPECTRO::PitchShifter shifter(kSize, kOverlap, kRate);
    shifter.setShift(1.5f);
    runAgainstRoundTrip(state, shifter);
}
BENCHMARK(BM_PitchShifterVersusRoundTrip);

void BM_ChromaticPitchMode0VersusRoundTrip(benchmark::State& state)
{
    SPECTRO::ChromaticPitch processor(kSize, kOverlap, kRate);
    processor.setMode(0);
    processor.setOutsideRange(1.5f);
    for (int note = 0; note < 128; ++note)
        processor.setChromaticPitch(note, 1.0f, 1.5f);
    runAgainstRoundTrip(state, processor);
}
BENCHMARK(BM_ChromaticPitchMode0VersusRoundTrip);

} // namespace

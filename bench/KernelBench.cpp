// The effect kernel on 4096-frame stereo blocks at its default settings, side by side with
// libsox's "flanger" effect (through its effects API) on the same signal. The comparison
// benchmark runs both in alternation and reports frames per second for each and their ratio
// (goal: kernel at least 5 times the reference).
#include "bench/BenchSupport.h"
#include "extension/kernel/KOV_QZ_Flanger_Extension_Parameters.h"
#include "extension/kernel/dsp/KOV_QZ_Flanger_Extension_DSPKernel.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RenderMessageQueue.h"

#include <benchmark/benchmark.h>

#ifdef KOV_HAVE_SOX
#include "bench/SoxFlanger.h"
#endif

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr AUAudioFrameCount kFrames = 4096;
constexpr double kRate = 48000.0;

struct Signal : bench::StereoNoise {
    Signal() : StereoNoise(kFrames, 7) {}
};

// The kernel as the adapter drives it: in place on a stereo buffer list.
class KernelRunner {
public:
    KernelRunner() : kernel_(std::make_unique<KOV_QZ_Flanger_Extension_DSPKernel>()), list_(2)
    {
        platform::ScopedConsoleCapture quiet;
        kernel_->init(2, kRate);
        for (const auto& parameter : KOV_QZ_Flanger_Extension_Parameters::kDefinitions)
            kernel_->setParameter(parameter.address, parameter.defaultValue);
        platform::RenderMessageQueue::shared().drain();
    }

    void run(Signal& block)
    {
        list_->mBuffers[0] = AudioBuffer{1, kFrames * 4, block.left.data()};
        list_->mBuffers[1] = AudioBuffer{1, kFrames * 4, block.right.data()};
        kernel_->setBuffers(list_.list(), list_.list(), 0);
        kernel_->processWithEvents(&stamp_, kFrames, nullptr, midiOut_);
        stamp_.mSampleTime += kFrames;
    }

private:
    std::unique_ptr<KOV_QZ_Flanger_Extension_DSPKernel> kernel_;
    AudioBufferListOwner list_;
    AudioTimeStamp stamp_{};
    AUMIDIOutputEventBlock midiOut_;
};

void setFrameRate(benchmark::State& state) { bench::setFrameRate(state, kFrames); }

void BM_KernelDefaults(benchmark::State& state)
{
    const Signal source;
    Signal block;
    KernelRunner kernel;
    for (auto _ : state) {
        block = source;  // the same input every round, so feedback cannot drift into denormals
        kernel.run(block);
        benchmark::DoNotOptimize(block.left.data());
    }
    setFrameRate(state);
}
BENCHMARK(BM_KernelDefaults);

#ifdef KOV_HAVE_SOX

void BM_SoxFlanger(benchmark::State& state)
{
    bench::SoxFlanger sox(kFrames, kRate);
    if (!sox.ready()) {
        state.SkipWithError("libsox flanger could not be set up");
        return;
    }
    sox.load(Signal());
    for (auto _ : state)
        sox.run();
    setFrameRate(state);
}
BENCHMARK(BM_SoxFlanger);

// Both in alternation, block by block, timed separately.
void BM_KernelVersusSox(benchmark::State& state)
{
    bench::SoxFlanger sox(kFrames, kRate);
    if (!sox.ready()) {
        state.SkipWithError("libsox flanger could not be set up");
        return;
    }
    const Signal source;
    sox.load(source);
    Signal block;
    KernelRunner kernel;
    using Clock = std::chrono::steady_clock;
    Clock::duration kernelTime{}, soxTime{};
    for (auto _ : state) {
        block = source;
        const Clock::time_point start = Clock::now();
        kernel.run(block);
        benchmark::DoNotOptimize(block.left.data());
        const Clock::time_point middle = Clock::now();
        sox.run();
        kernelTime += middle - start;
        soxTime += Clock::now() - middle;
    }
    const double frames = double(state.iterations()) * kFrames;
    const double kernelRate = frames / std::chrono::duration<double>(kernelTime).count();
    const double soxRate = frames / std::chrono::duration<double>(soxTime).count();
    state.counters["kernel frames/s"] = kernelRate;
    state.counters["sox frames/s"] = soxRate;
    state.counters["ratio"] = kernelRate / soxRate;
}
BENCHMARK(BM_KernelVersusSox)->MinTime(1.0);

#endif

} // namespace

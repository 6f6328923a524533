// The whole audio unit's render (kernel, then the output limiter) on 512-frame
// stereo blocks, beside the kernel adapter alone on the same signal. Reports
// frames per second for each and, in BM_UnitAgainstKernel, the time the unit
// takes per block over the time the kernel alone takes (goal: close to 1, the
// limiter and the block's event walk being cheap next to the flanger); BM_UnitVersusSox
// sets the whole unit beside libsox's flanger.
#include "extension/unit/KOV_QZ_Flanger_Extension_AudioUnit.h"

#include "platform/audio/PeakLimiterStereoLoop.h"
#include "platform/audio/PeakLimiterUnit.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"

#include "bench/BenchSupport.h"
#ifdef KOV_HAVE_SOX
#include "bench/SoxFlanger.h"
#endif

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr AUAudioFrameCount kFrames = 512;

struct Signal : bench::StereoNoise {
    std::vector<float> outLeft, outRight;
    AudioBufferListOwner output{2};
    AURenderPullInputBlock pull;
    AudioTimeStamp time{};

    Signal() : StereoNoise(kFrames, 7, 0.9f), outLeft(kFrames), outRight(kFrames) {
        pull = [this](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount frames, NSInteger,
                      AudioBufferList* input) -> AUAudioUnitStatus {
            std::copy_n(left.data(), frames, static_cast<float*>(input->mBuffers[0].mData));
            std::copy_n(right.data(), frames, static_cast<float*>(input->mBuffers[1].mData));
            return noErr;
        };
    }
    Signal(const Signal&) = delete;
    AudioBufferList* out() {
        output->mBuffers[0] = {1, kFrames * 4, outLeft.data()};
        output->mBuffers[1] = {1, kFrames * 4, outRight.data()};
        time.mSampleTime += kFrames;
        return output.list();
    }
};

// A prepared unit with the limiter on; console output is kept off the terminal.
struct Prepared {
    platform::ScopedConsoleCapture quiet;
    std::shared_ptr<KOV_QZ_Flanger_Extension_AudioUnit> unit =
        KOV_QZ_Flanger_Extension_AudioUnit::create(KOV_QZ_Flanger_Extension_AudioUnit::kComponentDescription);
    AUInternalRenderBlock block;
    Signal signal;

    Prepared() {
        unit->allocateRenderResources();
        unit->setParameter(kFinalLimiter, 1.0f);
        block = unit->internalRenderBlock();
        platform::RunLoop::main().drain();
    }
    ~Prepared() {
        block = nullptr;
        unit->deallocateRenderResources();
        platform::RunLoop::main().drain();
    }
    AUAudioUnitStatus renderUnit() {
        AudioUnitRenderActionFlags flags = 0;
        return block(&flags, &signal.time, kFrames, 0, signal.out(), nullptr, &signal.pull);
    }
    AUAudioUnitStatus renderKernel() {
        AudioUnitRenderActionFlags flags = 0;
        return unit->kernelAdapter()->render(&flags, &signal.time, kFrames, 0, signal.out(), nullptr, &signal.pull);
    }
};

void setFrameRate(benchmark::State& state) { bench::setFrameRate(state, kFrames); }

void BM_KernelAlone(benchmark::State& state) {
    Prepared prepared;
    for (auto _ : state)
        benchmark::DoNotOptimize(prepared.renderKernel());
    setFrameRate(state);
}
BENCHMARK(BM_KernelAlone);

void BM_WholeUnit(benchmark::State& state) {
    Prepared prepared;
    for (auto _ : state)
        benchmark::DoNotOptimize(prepared.renderUnit());
    setFrameRate(state);
}
BENCHMARK(BM_WholeUnit);

void BM_UnitAgainstKernel(benchmark::State& state) {
    Prepared prepared;
    using Clock = std::chrono::steady_clock;
    Clock::duration kernel{}, unit{};
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(prepared.renderKernel());
        auto middle = Clock::now();
        benchmark::DoNotOptimize(prepared.renderUnit());
        unit += Clock::now() - middle;
        kernel += middle - start;
    }
    state.counters["unit/kernel"] = kernel.count() > 0 ? double(unit.count()) / double(kernel.count()) : 0.0;
}
BENCHMARK(BM_UnitAgainstKernel);

#ifdef KOV_HAVE_SOX
// The whole unit (kernel and limiter) and libsox's flanger in alternation on the same
// blocks, with the ratio of their frame rates.
void BM_UnitVersusSox(benchmark::State& state) {
    Prepared prepared;
    bench::SoxFlanger sox(kFrames, 48000.0);
    if (!sox.ready()) {
        state.SkipWithError("libsox flanger could not be set up");
        return;
    }
    sox.load(prepared.signal);
    using Clock = std::chrono::steady_clock;
    Clock::duration unitTime{}, soxTime{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(prepared.renderUnit());
        const Clock::time_point middle = Clock::now();
        sox.run();
        unitTime += middle - start;
        soxTime += Clock::now() - middle;
    }
    const double frames = double(state.iterations()) * kFrames;
    const double unitRate = frames / std::chrono::duration<double>(unitTime).count();
    const double soxRate = frames / std::chrono::duration<double>(soxTime).count();
    state.counters["unit frames/s"] = unitRate;
    state.counters["sox frames/s"] = soxRate;
    state.counters["ratio"] = unitRate / soxRate;
}
BENCHMARK(BM_UnitVersusSox)->MinTime(1.0);
#endif

// The output limiter alone on the same 512-frame stereo blocks, its input pulled
// from the signal as in the unit, on its widest stereo loop (argument 0) and on the
// portable one that processors without AVX2 run (1). The portable one is measured
// first: run after the AVX2 loop in the same process its SSE code takes more than
// twice as long, which no processor that runs it for real would see.
void BM_PeakLimiterAlone(benchmark::State& state) {
    auto limiter = PeakLimiterUnit::create(PeakLimiterUnit::kComponentDescription, 0);
    const bool portable = state.range(0) == 1;
    using peak_limiter::StereoLoop;
    peak_limiter::setStereoLoop(*limiter, portable ? StereoLoop::portable : StereoLoop::widest);
    state.SetLabel(portable ? "portable loop" : "widest loop");
    limiter->setMaximumFramesToRender(kFrames);
    if (!limiter->allocateRenderResources()) {
        state.SkipWithError("the limiter could not allocate");
        return;
    }
    AUInternalRenderBlock block = limiter->internalRenderBlock();
    Signal signal;
    for (auto _ : state) {
        AudioUnitRenderActionFlags flags = 0;
        benchmark::DoNotOptimize(block(&flags, &signal.time, kFrames, 0, signal.out(), nullptr, &signal.pull));
    }
    setFrameRate(state);
    block = nullptr;
    limiter->deallocateRenderResources();
}
BENCHMARK(BM_PeakLimiterAlone)->Arg(1)->Arg(0);

} // namespace

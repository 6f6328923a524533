// The effect kernel on 4096-frame stereo blocks at its default settings, side by side with
// libsox's "flanger" effect (through its effects API) on the same signal. The comparison
// benchmark runs both in alternation and reports frames per second for each and their ratio
// (goal: kernel at least 3 times the reference).
#include "bench/BenchSupport.h"
#include "extension/kernel/KOV_QZ_Flanger_Extension_Parameters.h"
#include "extension/kernel/dsp/KOV_QZ_Flanger_Extension_DSPKernel.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RenderMessageQueue.h"

#include <benchmark/benchmark.h>

#ifdef KOV_HAVE_SOX
#include <sox.h>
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

// libsox's flanger with the module's default sound: 0.2 ms delay, 2 ms depth, 80 %
// regeneration, 50 % wet (as wet 0.5 to dry 1), 0.1 Hz sine, 25 % (90 degree) phase.
class SoxFlanger {
public:
    SoxFlanger()
    {
        if (sox_init() != SOX_SUCCESS)
            return;
        initialised_ = true;
        const sox_effect_handler_t* handler = sox_find_effect("flanger");
        if (!handler)
            return;
        // A multi-channel effect sees both channels interleaved; otherwise one flow per channel.
        const bool multiChannel = (handler->flags & SOX_EFF_MCHAN) != 0;
        flows_ = multiChannel ? 1 : 2;
        channelsPerFlow_ = multiChannel ? 2 : 1;
        for (int f = 0; f < flows_; ++f) {
            sox_effect_t* effect = sox_create_effect(handler);
            char delay[] = "0.2", depth[] = "2", regen[] = "80", width[] = "50", speed[] = "0.1", shape[] = "sine",
                 phase[] = "25", interp[] = "linear";
            char* args[] = {delay, depth, regen, width, speed, shape, phase, interp};
            if (sox_effect_options(effect, 8, args) != SOX_SUCCESS) {
                free(effect);
                return;
            }
            sox_signalinfo_t signal{};
            signal.rate = kRate;
            signal.channels = unsigned(channelsPerFlow_);
            signal.precision = 32;
            effect->in_signal = signal;
            effect->out_signal = signal;
            if (effect->handler.start && effect->handler.start(effect) != SOX_SUCCESS) {
                free(effect);
                return;
            }
            effects_[f] = effect;
        }
        ready_ = true;
    }

    ~SoxFlanger()
    {
        for (sox_effect_t* effect : effects_) {
            if (!effect)
                continue;
            if (effect->handler.stop)
                effect->handler.stop(effect);
            if (effect->handler.kill)
                effect->handler.kill(effect);
            free(effect->priv);
            free(effect);
        }
        if (initialised_)
            sox_quit();
    }

    bool ready() const { return ready_; }

    // The signal in libsox's sample format, laid out per flow.
    void load(const Signal& signal)
    {
        input_.assign(std::size_t(kFrames) * 2, 0);
        output_.assign(input_.size(), 0);
        for (AUAudioFrameCount i = 0; i < kFrames; ++i) {
            const sox_sample_t l = sox_sample_t(std::lrint(double(signal.left[i]) * 2147483647.0));
            const sox_sample_t r = sox_sample_t(std::lrint(double(signal.right[i]) * 2147483647.0));
            if (flows_ == 1) {
                input_[2 * i] = l;
                input_[2 * i + 1] = r;
            } else {
                input_[i] = l;
                input_[kFrames + i] = r;
            }
        }
    }

    void run()
    {
        const std::size_t perFlow = std::size_t(kFrames) * std::size_t(channelsPerFlow_);
        for (int f = 0; f < flows_; ++f) {
            std::size_t in = perFlow, out = perFlow;
            effects_[f]->handler.flow(effects_[f], input_.data() + f * perFlow, output_.data() + f * perFlow, &in,
                                      &out);
        }
        benchmark::DoNotOptimize(output_.data());
    }

private:
    bool initialised_ = false;
    bool ready_ = false;
    int flows_ = 0;
    int channelsPerFlow_ = 0;
    sox_effect_t* effects_[2] = {nullptr, nullptr};
    std::vector<sox_sample_t> input_, output_;
};

void BM_SoxFlanger(benchmark::State& state)
{
    SoxFlanger sox;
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
    SoxFlanger sox;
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

// The other effect modules and the filter, dynamics and lo-fi primitives on 4096-frame
// stereo blocks, each timed beside the flanger module in the same run. Reports frames
// per second of the case and "vs_flanger": the case's time per block over the flanger
// module's. Goal: every module, at its defaults and at the settings that cost it most,
// within 10 times the flanger; the other figures show where each family stands.
#include "audio/vesk/src/biquad_filter_module.h"
#include "audio/vesk/src/bitreduction.h"
#include "audio/vesk/src/crossover.h"
#include "audio/vesk/src/flanger_audio_module.h"
#include "audio/vesk/src/lookahead_limiter.h"
#include "audio/vesk/src/multichorus_audio_module.h"
#include "audio/vesk/src/phaser_audio_module.h"
#include "audio/vesk/src/pulsator_audio_module.h"
#include "audio/vesk/src/reverb.h"
#include "audio/vesk/src/ringmodulator_audio_module.h"
#include "audio/vesk/src/rotary_speaker_audio_module.h"
#include "audio/vesk/src/simple_phaser.h"
#include "audio/vesk/src/tap_distortion.h"
#include "audio/vesk/src/transients.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Sizes every buffer here and is the frame count of each timed block and of the rate counter, so
// changing it keeps them in step. At kRate, 4096 frames are about 85 ms of sound.
constexpr int kFrames = 4096;
constexpr unsigned kRate = 48000;

// The fixed seed gives every instance the same noise, so a case and the reference flanger read
// equal input from separate memory. Outputs have their own vectors, which leaves the input
// unchanged from one iteration to the next.
struct StereoBlock : bench::StereoNoise {
    std::vector<float> out_left = std::vector<float>(kFrames), out_right = std::vector<float>(kFrames);
    StereoBlock() : StereoNoise(kFrames, 23) {}
};

// Hands the module raw pointers into the block's vectors. The block must outlive the last
// process_slice call, and its vectors must not be resized after this.
template <class Module>
void connect(Module& m, StereoBlock& b)
{
    m.ins[0] = b.left.data();
    m.ins[1] = b.right.data();
    m.outs[0] = b.out_left.data();
    m.outs[1] = b.out_right.data();
}

// Times `block` per iteration and the flanger module on the same signal right after it.
template <class Block>
void beside_flanger(benchmark::State& state, Block&& block)
{
    using clock = std::chrono::steady_clock;
    // The reference is built and connected before the loop, so its setup is in neither total. It
    // keeps its state from one iteration to the next, as the cases do.
    auto flanger = std::make_unique<effects::flanger_audio_module>();
    flanger->set_sample_rate(kRate);
    StereoBlock reference;
    connect(*flanger, reference);
    double case_seconds = 0, flanger_seconds = 0;
    for (auto _ : state) {
        // Case and flanger alternate block by block, so a change in machine speed during the run
        // falls on both sides of the ratio. t1 ends one span and starts the other. ClobberMemory
        // before each closing clock read makes the compiler finish pending writes inside the span
        // they belong to.
        const auto t0 = clock::now();
        block();
        benchmark::ClobberMemory();
        const auto t1 = clock::now();
        flanger->process_slice(0, kFrames);
        benchmark::DoNotOptimize(reference.out_left.data());
        benchmark::ClobberMemory();
        const auto t2 = clock::now();
        const double c = std::chrono::duration<double>(t1 - t0).count();
        case_seconds += c;
        flanger_seconds += std::chrono::duration<double>(t2 - t1).count();
        // Only the case's time goes to the library, which is why each registration asks for
        // UseManualTime. Without that, the reported time would include the flanger's share of the
        // loop.
        state.SetIterationTime(c);
    }
    // Under manual time the library divides a rate counter by the seconds given to
    // SetIterationTime, so the flanger's time does not lower this figure.
    bench::setFrameRate(state, kFrames);
    // A ratio of totals, not a mean of per-block ratios: 0.30 s for the case against 0.10 s for
    // the flanger gives 3. The test avoids dividing by zero when no flanger time was measured.
    state.counters["vs_flanger"] = flanger_seconds > 0 ? case_seconds / flanger_seconds : 0;
}

template <class Module>
void BM_Module(benchmark::State& state)
{
    auto m = std::make_unique<Module>();
    m->set_sample_rate(kRate);
    m->params_changed();
    StereoBlock b;
    connect(*m, b);
    beside_flanger(state, [&] {
        m->process_slice(0, kFrames);
        benchmark::DoNotOptimize(b.out_left.data());
    });
}
BENCHMARK(BM_Module<effects::phaser_audio_module>)->UseManualTime();
BENCHMARK(BM_Module<effects::rotary_speaker_audio_module>)->UseManualTime();
BENCHMARK(BM_Module<effects::multichorus_audio_module>)->UseManualTime();
BENCHMARK(BM_Module<effects::pulsator_audio_module>)->UseManualTime();
BENCHMARK(BM_Module<effects::ringmodulator_audio_module>)->UseManualTime();

// Each module at the settings that cost it most, beside its defaults above.
using Settings = std::vector<std::pair<const char*, float>>;

// Finds each parameter by its short_name and sets it, then calls params_changed once for the whole
// list. A name that matches nothing is skipped without an error, so a parameter renamed in a
// module must be renamed in the tables below too. If a name is listed twice, the later value is
// set last.
template <class Module>
void apply(Module& m, const Settings& settings)
{
    for (const auto& [name, value] : settings)
        for (int i = 0; i < Module::param_count; ++i)
            if (std::strcmp(Module::param_props[i].short_name, name) == 0)
                m.set_param(i, value);
    m.params_changed();
}

// The table comes in as a pointer because a vector cannot be a template argument, while the
// address of a namespace-scope object can. Registration uses only that address; the contents are
// read when the benchmark runs.
template <class Module, const Settings* At>
void BM_ModuleAt(benchmark::State& state)
{
    auto m = std::make_unique<Module>();
    m->set_sample_rate(kRate);
    apply(*m, *At);
    StereoBlock b;
    connect(*m, b);
    beside_flanger(state, [&] {
        m->process_slice(0, kFrames);
        benchmark::DoNotOptimize(b.out_left.data());
    });
}
// The keys in these tables are short_name strings for apply. A parameter left out stays as apply
// found it.
const Settings kFlangerFastDeep = {{"mod_rate", 10}, {"min_delay", 10}, {"mod_depth", 10}, {"feedback", 0.95f}};
const Settings kPhaserTwelveStages = {{"stages", 12}, {"mod_rate", 10}, {"feedback", 0.95f}};
const Settings kRotaryTremolo = {{"vib_speed", 2}, {"reflection", 1}};
const Settings kChorusEightVoices = {{"voices", 8}, {"mod_rate", 10}, {"min_delay", 10}, {"mod_depth", 10}};
const Settings kPulsatorSine = {{"mode", 0}, {"hz", 10}, {"mono", 1}};
const Settings kRingModulatorSweeps = {{"lfo1_mod_freq_active", 1}, {"lfo1_mod_detune_active", 1},
                                       {"lfo2_lfo1_freq_active", 1}, {"lfo2_mod_amount_active", 1}};
// Here the case and the reference are the same module type, so vs_flanger shows what these
// settings add to the flanger's cost.
BENCHMARK_TEMPLATE2(BM_ModuleAt, effects::flanger_audio_module, &kFlangerFastDeep)->UseManualTime();
BENCHMARK_TEMPLATE2(BM_ModuleAt, effects::phaser_audio_module, &kPhaserTwelveStages)->UseManualTime();
BENCHMARK_TEMPLATE2(BM_ModuleAt, effects::rotary_speaker_audio_module, &kRotaryTremolo)->UseManualTime();
BENCHMARK_TEMPLATE2(BM_ModuleAt, effects::multichorus_audio_module, &kChorusEightVoices)->UseManualTime();
BENCHMARK_TEMPLATE2(BM_ModuleAt, effects::pulsator_audio_module, &kPulsatorSine)->UseManualTime();
BENCHMARK_TEMPLATE2(BM_ModuleAt, effects::ringmodulator_audio_module, &kRingModulatorSweeps)->UseManualTime();

// Subnormal input, which the modules treat as zero: the phaser, whose feedback keeps
// what it is fed, costs what it does on normal input.
void BM_PhaserOnSubnormalInput(benchmark::State& state)
{
    auto m = std::make_unique<effects::phaser_audio_module>();
    m->set_sample_rate(kRate);
    apply(*m, kPhaserTwelveStages);
    StereoBlock b;
    // Replaces the noise on both channels with values of alternating sign below the smallest
    // normal float, about 1.18e-38. The reference flanger still gets ordinary noise from its own
    // block, so compare this result with the twelve-stage phaser case above, which has the same
    // settings.
    for (std::size_t i = 0; i < b.left.size(); ++i)
        b.left[i] = b.right[i] = i % 2 ? 1e-40f : -1e-40f;
    connect(*m, b);
    beside_flanger(state, [&] {
        m->process_slice(0, kFrames);
        benchmark::DoNotOptimize(b.out_left.data());
    });
}
BENCHMARK(BM_PhaserOnSubnormalInput)->UseManualTime();

void BM_BiquadFilterModule36dB(benchmark::State& state)
{
    dsp::biquad_filter_module f;
    f.srate = kRate;
    f.calculate_filter(2000.f, 0.9f, 2);
    StereoBlock b;
    beside_flanger(state, [&] {
        // One filter object serves both channels, told apart by the first argument. The
        // coefficients are calculated once above, outside the timed part.
        f.process_channel(0, b.left.data(), b.out_left.data(), kFrames, 1);
        f.process_channel(1, b.right.data(), b.out_right.data(), kFrames, 1);
        benchmark::DoNotOptimize(b.out_left.data());
    });
}
BENCHMARK(BM_BiquadFilterModule36dB)->UseManualTime();

void BM_PhaserPair12Stages(benchmark::State& state)
{
    // Storage handed to the phasers, one row per channel so that the two share nothing. The row
    // length must match the stage count of 12, and the arrays are declared first so that they
    // outlive both phasers.
    float x1[2][12], y1[2][12];
    dsp::simple_phaser left(12, x1[0], y1[0]), right(12, x1[1], y1[1]);
    for (dsp::simple_phaser* p : {&left, &right}) {
        p->setup(int(kRate));
        p->set_dry(1.f);
        p->set_wet(0.5f);
        p->set_rate(0.5f);
        p->set_fb(0.5f);
    }
    StereoBlock b;
    beside_flanger(state, [&] {
        // Output comes before input here, the reverse of process_channel above.
        left.process(b.out_left.data(), b.left.data(), kFrames, true);
        right.process(b.out_right.data(), b.right.data(), kFrames, true);
        benchmark::DoNotOptimize(b.out_left.data());
    });
}
BENCHMARK(BM_PhaserPair12Stages)->UseManualTime();

void BM_Reverb(benchmark::State& state)
{
    auto r = std::make_unique<dsp::reverb>();
    r->set_type(dsp::reverb::large);
    r->set_fb(0.6f);
    r->set_damping(0.3f, 0.3f, -0.4f);
    // Dividing by the rate makes this a step per frame: 128 * 0.7 / 48000 is about 0.00187, and
    // 48000 such steps add up to 89.6, which is 0.7 of 128.
    r->set_dphase(dsp::fixed_point<unsigned int, 25>(128.0 * 0.7 / kRate));
    r->reset();
    StereoBlock b;
    beside_flanger(state, [&] {
        for (int i = 0; i < kFrames; ++i) {
            // process changes its arguments in place, so it works on copies and the noise stays
            // the same for the next iteration.
            float l = b.left[i], rr = b.right[i];
            r->process(l, rr);
            b.out_left[i] = l;
            b.out_right[i] = rr;
        }
        benchmark::DoNotOptimize(b.out_left.data());
    });
}
BENCHMARK(BM_Reverb)->UseManualTime();

void BM_TapDistortionOversampled(benchmark::State& state)
{
    // process takes a single sample, so each channel has its own object and their signals do not
    // mix.
    dsp::tap_distortion d[2];
    for (auto& x : d) {
        x.set_sample_rate(kRate);
        x.activate();
        x.set_params(3.f, 4.f);
    }
    StereoBlock b;
    beside_flanger(state, [&] {
        for (int i = 0; i < kFrames; ++i) {
            b.out_left[i] = d[0].process(b.left[i]);
            b.out_right[i] = d[1].process(b.right[i]);
        }
        benchmark::DoNotOptimize(b.out_left.data());
    });
}
BENCHMARK(BM_TapDistortionOversampled)->UseManualTime();

void BM_LookaheadLimiter(benchmark::State& state)
{
    dsp::lookahead_limiter lim;
    lim.set_params(0.25f, 5.f, 50.f, 1.f, true, 1.f);
    lim.set_sample_rate(kRate);
    lim.activate();
    StereoBlock b;
    beside_flanger(state, [&] {
        for (int i = 0; i < kFrames; ++i) {
            // A single limiter takes both channels of a frame together and writes the result back
            // into these copies.
            float l = b.left[i], r = b.right[i];
            lim.process(l, r, nullptr);
            b.out_left[i] = l;
            b.out_right[i] = r;
        }
        benchmark::DoNotOptimize(b.out_left.data());
    });
}
BENCHMARK(BM_LookaheadLimiter)->UseManualTime();

void BM_TransientShaper(benchmark::State& state)
{
    dsp::transients t;
    t.set_channels(2);
    t.set_sample_rate(kRate);
    t.set_params(10.f, 0.5f, 50.f, 0.5f, 0.5f, 10);
    StereoBlock b;
    beside_flanger(state, [&] {
        for (int i = 0; i < kFrames; ++i) {
            float frame[2] = {b.left[i], b.right[i]};
            // The second argument is the mean of the two channels, worked out before process
            // overwrites the frame: 0.4 and 0.2 give 0.3.
            t.process(frame, 0.5f * (frame[0] + frame[1]));
            b.out_left[i] = frame[0];
            b.out_right[i] = frame[1];
        }
        benchmark::DoNotOptimize(b.out_left.data());
    });
}
BENCHMARK(BM_TransientShaper)->UseManualTime();

void BM_CrossoverLr8FourBands(benchmark::State& state)
{
    auto x = std::make_unique<dsp::crossover>();
    x->init(2, 4, kRate);
    // Four bands need three split frequencies, numbered 0 to 2 from lowest to highest.
    x->set_filter(2, 6000.f);
    x->set_filter(1, 1500.f);
    x->set_filter(0, 200.f);
    x->set_mode(2);
    StereoBlock b;
    beside_flanger(state, [&] {
        for (int i = 0; i < kFrames; ++i) {
            const float frame[2] = {b.left[i], b.right[i]};
            x->process(frame);
            // process must run first in each frame, since get_value reads what it produced. One
            // value is read for each output.
            b.out_left[i] = x->get_value(0, 1);
            b.out_right[i] = x->get_value(1, 2);
        }
        benchmark::DoNotOptimize(b.out_left.data());
    });
}
BENCHMARK(BM_CrossoverLr8FourBands)->UseManualTime();

void BM_LofiBitsAndSamples(benchmark::State& state)
{
    dsp::bitreduction bits;
    bits.set_params(6.f, 0.9f, false, 1, 1.5f, 0.5f);
    dsp::samplereduction hold[2];
    for (auto& h : hold)
        h.set_params(3.3f);
    StereoBlock b;
    beside_flanger(state, [&] {
        for (int i = 0; i < kFrames; ++i) {
            // The bit reducer is shared by both channels, while each channel has its own sample
            // reducer, which runs second on the already reduced value.
            b.out_left[i] = float(hold[0].process(bits.process(b.left[i])));
            b.out_right[i] = float(hold[1].process(bits.process(b.right[i])));
        }
        benchmark::DoNotOptimize(b.out_left.data());
    });
}
BENCHMARK(BM_LofiBitsAndSamples)->UseManualTime();

} // namespace

#include "audio/vesk/src/biquad.h"
#include "audio/vesk/src/flanger_audio_module.h"
#include "audio/vesk/src/multichorus_audio_module.h"
#include "audio/vesk/src/phaser_audio_module.h"
#include "audio/vesk/src/pulsator_audio_module.h"
#include "audio/vesk/src/ringmodulator_audio_module.h"
#include "audio/vesk/src/rotary_speaker_audio_module.h"
#include "tests/audio/dsp/DspModuleHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace dsp_module_stability_tests {

using effects::audio_module_iface;

// Every module, at every rate from 8 to 192 kHz and with its filter settings all at
// the bottom or all at the top of their table ranges, stays finite and bounded over
// ten seconds of noise (one second in unoptimised builds, which the address sanitizer uses
// to look for memory faults, not for unstable filters).
struct ModuleCase {
    const char* name;
    std::unique_ptr<audio_module_iface> (*make)();
    std::vector<int> filter_settings;
};

template <class Module>
std::unique_ptr<audio_module_iface> make_module()
{
    return std::make_unique<Module>();
}

const ModuleCase module_cases[] = {
    {"flanger", make_module<effects::flanger_audio_module>, {}},
    {"phaser",
     make_module<effects::phaser_audio_module>,
     {effects::phaser_metadata::par_base_freq, effects::phaser_metadata::par_mod_depth,
      effects::phaser_metadata::par_feedback}},
    {"rotary speaker", make_module<effects::rotary_speaker_audio_module>, {effects::rotary_speaker_metadata::par_test}},
    {"multi chorus",
     make_module<effects::multichorus_audio_module>,
     {effects::multichorus_metadata::par_freq, effects::multichorus_metadata::par_freq2,
      effects::multichorus_metadata::par_q}},
    {"pulsator", make_module<effects::pulsator_audio_module>, {}},
    {"ring modulator", make_module<effects::ringmodulator_audio_module>, {}},
};

constexpr std::uint32_t rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 192000};
#ifdef __OPTIMIZE__
constexpr std::uint32_t seconds = 10;
#else
constexpr std::uint32_t seconds = 1;
#endif
constexpr std::uint32_t block = 256;
// Noise of amplitude 0.5 through unity settings: a stable module stays far below this.
constexpr float bound = 100.f;

// The largest magnitude the module gives out (infinity for a non-finite sample),
// fed the same noise block over and over. The module's own process runs, not the
// framework's driver, which would hide a bad sample by silencing it.
float loudest_output(audio_module_iface& module, std::uint32_t rate, const std::vector<float>& noise_l,
                     const std::vector<float>& noise_r)
{
    std::vector<float> in_l = noise_l, in_r = noise_r, out_l(block), out_r(block);
    float** ins = nullptr;
    float** outs = nullptr;
    float** params = nullptr;
    module.get_port_arrays(ins, outs, params);
    ins[0] = in_l.data();
    ins[1] = in_r.data();
    outs[0] = out_l.data();
    outs[1] = out_r.data();
    float loudest = 0.f;
    for (std::uint32_t done = 0; done < seconds * rate; done += block) {
        module.process(0, std::min(block, seconds * rate - done), ~0u, ~0u);
        for (std::uint32_t i = 0; i < block; ++i) {
            const float m = std::max(std::fabs(out_l[i]), std::fabs(out_r[i]));
            loudest = std::isfinite(m) ? std::max(loudest, m) : INFINITY;
        }
        if (!(loudest <= bound))
            break;
    }
    return loudest;
}

TEST(DspModuleStability, EveryModuleStaysFiniteAtEveryRateAndFilterExtreme)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> noise_l(block), noise_r(block);
    for (std::uint32_t i = 0; i < block; ++i) {
        noise_l[i] = uniform(random);
        noise_r[i] = uniform(random);
    }

    for (const ModuleCase& c : module_cases) {
        for (const std::uint32_t rate : rates) {
            for (const bool top : {false, true}) {
                const std::unique_ptr<audio_module_iface> module = c.make();
                const effects::plugin_metadata_iface& meta = *module->get_metadata_iface();
                float** ins = nullptr;
                float** outs = nullptr;
                float** params = nullptr;
                module->get_port_arrays(ins, outs, params);
                std::string settings;
                for (std::size_t s = 0; s < c.filter_settings.size(); ++s) {
                    const int index = c.filter_settings[s];
                    const effects::parameter_properties& p = *meta.get_param_props(index);
                    *params[index] = top ? p.max : p.min;
                    settings += std::string(" ") + p.short_name + "=" + std::to_string(*params[index]);
                }
                module->set_sample_rate(rate);
                module->params_changed();
                EXPECT_LE(loudest_output(*module, rate, noise_l, noise_r), bound)
                    << c.name << " at " << rate << " Hz," << settings;
            }
        }
    }
}

// Largest pole radius of 1 + b1 z^-1 + b2 z^-2.
double pole_radius(const dsp::biquad_coeffs& c)
{
    const std::complex<double> root = std::sqrt(std::complex<double>(c.b1 * c.b1 - 4 * c.b2));
    return std::max(std::abs((-c.b1 + root) / 2.0), std::abs((-c.b1 - root) / 2.0));
}

TEST(DspModuleStability, SecondOrderDesignsKeepTheirPolesInsideAtAnyFrequency)
{
    const double rate = 44100;
    for (const double fc : {1.0, 1000.0, 21609.0, 22050.0, 23000.0, 30000.0, 44100.0, 1e6}) {
        SCOPED_TRACE(fc);
        dsp::biquad_coeffs lp, hp, bp, br, ap;
        lp.set_lp_rbj(float(fc), 0.7f, float(rate));
        hp.set_hp_rbj(float(fc), 8.f, float(rate));
        bp.set_bp_rbj(fc, 0.125, rate);
        br.set_br_rbj(fc, 2.0, rate);
        ap.set_allpass(float(fc), 1.f, float(rate));
        for (const dsp::biquad_coeffs* c : {&lp, &hp, &bp, &br, &ap})
            EXPECT_LT(pole_radius(*c), 1.0);
        // Above 0.49 of the rate a design is the one at 0.49 of the rate.
        if (fc > 0.49 * rate) {
            dsp::biquad_coeffs edge;
            edge.set_bp_rbj(0.49 * rate, 0.125, rate);
            EXPECT_EQ(bp.b1, edge.b1);
            EXPECT_EQ(bp.a0, edge.a0);
        }
    }
    // No filter has a frequency at or below zero: the coefficients stay as they were.
    for (const double fc : {0.0, -1000.0}) {
        dsp::biquad_coeffs c;
        c.set_lp_rbj(float(fc), 0.7f, float(rate));
        c.set_bp_rbj(fc, 0.7, rate);
        c.set_allpass(float(fc), 1.f, float(rate));
        EXPECT_EQ(c.a0, 1.0);
        EXPECT_EQ(c.b1, 0.0);
        EXPECT_EQ(c.b2, 0.0);
    }
    // Nor at a frequency or q so small that a pole lands on the unit circle: such a
    // design is refused as zero is.
    struct Tiny {
        double fc, q;
    } tiny[] = {{1e-6, 0.7}, {1000, 1e-45}, {1e-6, 1e-45}, {1e-3, 1e-30}};
    for (const Tiny& t : tiny) {
        SCOPED_TRACE(std::to_string(t.fc) + " Hz, q " + std::to_string(t.q));
        dsp::biquad_coeffs lp, hp, bp, br;
        lp.set_lp_rbj(float(t.fc), float(t.q), float(rate));
        hp.set_hp_rbj(float(t.fc), float(t.q), float(rate));
        bp.set_bp_rbj(t.fc, t.q, rate);
        br.set_br_rbj(t.fc, t.q, rate);
        for (const dsp::biquad_coeffs* c : {&lp, &hp, &bp, &br}) {
            EXPECT_EQ(c->a0, 1.0);
            EXPECT_EQ(c->b1, 0.0);
            EXPECT_EQ(c->b2, 0.0);
        }
    }
    dsp::biquad_coeffs ap;
    ap.set_allpass(1e-6f, 1.f, float(rate));
    EXPECT_LT(pole_radius(ap), 1.0);
}

// Input that is all subnormal numbers, a second of it, comes out of every module with no
// subnormal number in it (arithmetic on them costs many times the normal), and the
// caller's own floating-point mode is as it was.
TEST(DspModuleStability, SubnormalInputIsFlushed)
{
    for (const dsp_module_host::ModuleKind& kind : dsp_module_host::all_modules) {
        SCOPED_TRACE(kind.name);
        dsp_module_host::Host host(kind);
        host.module->set_sample_rate(48000);
        host.module->params_changed();
        std::vector<float> tiny(48000), out_l, out_r;
        for (std::size_t i = 0; i < tiny.size(); ++i)
            tiny[i] = i % 2 ? 1e-40f : -1e-40f;
        ASSERT_EQ(std::fpclassify(tiny[0]), FP_SUBNORMAL);
        host.render(tiny, tiny, out_l, out_r);
        const auto subnormal = [](float x) { return std::fpclassify(x) == FP_SUBNORMAL; };
        EXPECT_EQ(std::count_if(out_l.begin(), out_l.end(), subnormal), 0);
        EXPECT_EQ(std::count_if(out_r.begin(), out_r.end(), subnormal), 0);
        volatile float smallest_normal = 1.17549435e-38f;
        EXPECT_EQ(std::fpclassify(smallest_normal / 4.f), FP_SUBNORMAL);
    }
}

} // namespace dsp_module_stability_tests

#include "tests/audio/dsp/DspModuleHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace dsp_module_step_tests {

using namespace dsp_module_host;

// Settings each module starts from besides its defaults: the pulsator's full-depth
// tremolo would make its steady level depend on where in the pulse a window falls.
struct StepStart {
    const char* module;
    Settings settings;
};
const StepStart starts[] = {
    {"flanger", {}},      {"phaser", {}},   {"rotary speaker", {}},
    {"multi chorus", {}}, {"pulsator", {{"amount", 0.5f}}}, {"ring modulator", {}},
};

// The louder steady level on either side of a step times this bounds what the step
// may give out (12 dB): a filter whose state meets new coefficients gives out 28 to
// 43 dB above the steady level.
constexpr float kHeadroom = 4.f;

// Unoptimised builds, which the address sanitizer uses to look for memory faults, take one rate.
#ifdef __OPTIMIZE__
constexpr std::uint32_t step_rates[] = {44100, 96000};
#else
constexpr std::uint32_t step_rates[] = {48000};
#endif

// Under full-scale noise, every setting of every module stepped from the bottom of its
// range to the top and back, each step followed by a settled stretch: the first 30 ms
// after a step stay within the headroom of the louder settled level (the last 50 ms of
// the stretches before and after it).
TEST(DspModuleSteps, NoStepOfASettingLiftsTheOutputAboveItsSteadyLevel)
{
    for (const std::uint32_t rate : step_rates) {
        const std::size_t stretch = rate / 8, burst = rate * 3 / 100, steady = rate / 20;
        std::mt19937 random(5);
        std::uniform_real_distribution<float> full_scale(-1.f, 1.f);
        std::vector<float> noise_l(stretch), noise_r(stretch);
        for (std::size_t i = 0; i < stretch; ++i) {
            noise_l[i] = full_scale(random);
            noise_r[i] = full_scale(random);
        }

        for (const StepStart& start : starts) {
            const ModuleKind& kind = module_named(start.module);
            const int count = Host(kind).meta.get_param_count();
            for (int index = 0; index < count; ++index) {
                Host host(kind);
                const effects::parameter_properties& p = *host.meta.get_param_props(index);
                if (is_output(p))
                    continue;
                SCOPED_TRACE(std::string(kind.name) + " " + p.short_name + " at " + std::to_string(rate) + " Hz");
                host.module->set_sample_rate(rate);
                host.set(start.settings);

                std::vector<float> out_l, out_r;
                // Each value in turn: the loudest sample just after it is set, and the
                // loudest once it has settled.
                const auto play = [&](float value, float& after_step, float& settled) {
                    host.set(index, value);
                    host.module->params_changed();
                    host.module->params_reset();
                    host.render(noise_l, noise_r, out_l, out_r);
                    after_step = std::max(peak(out_l, 0, burst), peak(out_r, 0, burst));
                    settled = std::max(peak(out_l, stretch - steady, stretch), peak(out_r, stretch - steady, stretch));
                };
                float ignored, bottom, up_step, top, down_step, bottom_again;
                play(p.min, ignored, bottom);
                play(p.max, up_step, top);
                play(p.min, down_step, bottom_again);
                EXPECT_LE(up_step, kHeadroom * std::max(bottom, top)) << "up from " << p.min << " to " << p.max;
                EXPECT_LE(down_step, kHeadroom * std::max(top, bottom_again)) << "down to " << p.min;
            }
        }
    }
}

} // namespace dsp_module_step_tests

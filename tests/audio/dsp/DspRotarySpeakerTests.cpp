#include "audio/vesk/src/rotary_speaker_audio_module.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using effects::rotary_speaker_audio_module;
using M = effects::rotary_speaker_metadata;

constexpr std::uint32_t kRate = 48000;
constexpr int kBlock = 480;  // 10 ms

// The step for a speed, from its definition: rpm/60 turns per second, 2^32 per turn,
// truncated to a multiple of 4.
std::uint32_t step_for(double rpm)
{
    return std::uint32_t(std::trunc(rpm / (60.0 * kRate) * 1073741824.0)) << 2;
}

struct Rig {
    std::unique_ptr<rotary_speaker_audio_module> m = std::make_unique<rotary_speaker_audio_module>();
    std::vector<float> in_l = std::vector<float>(kBlock), in_r = std::vector<float>(kBlock);
    std::vector<float> out_l = std::vector<float>(kBlock), out_r = std::vector<float>(kBlock);
    int blocks = 0;

    explicit Rig(float mode)
    {
        m->set_sample_rate(kRate);
        m->set_param(M::par_vib_speed, mode);
        m->params_changed();
        for (int i = 0; i < kBlock; ++i) {
            in_l[i] = 0.5f * std::sin(i * 0.05f);
            in_r[i] = 0.5f * std::cos(i * 0.03f);
        }
        m->ins[0] = in_l.data();
        m->ins[1] = in_r.data();
        m->outs[0] = out_l.data();
        m->outs[1] = out_r.data();
    }
    void block()
    {
        m->process_slice(0, kBlock);
        ++blocks;
    }
    double seconds() const { return blocks * double(kBlock) / kRate; }
    // Processed time until both steps first hold the wanted speeds.
    double time_to(double treble_rpm, double bass_rpm, double* bass_time)
    {
        double treble_time = -1;
        *bass_time = -1;
        while (seconds() < 20 && (treble_time < 0 || *bass_time < 0)) {
            block();
            if (treble_time < 0 && m->treble_phase_step == step_for(treble_rpm))
                treble_time = seconds();
            if (*bass_time < 0 && m->bass_phase_step == step_for(bass_rpm))
                *bass_time = seconds();
        }
        return treble_time;
    }
};

TEST(DspRotarySpeaker, RotorSpeedsRampInProcessedAudio)
{
    struct Case {
        float mode;
        bool from_slow;
        double treble_rpm, bass_rpm, treble_s, bass_s;
    } cases[] = {
        {1.f, false, 48, 40, 1.0, 5.0},        // Chorale from the fast start: brakes
        {2.f, true, 400, 342, 2.0, 1 / 0.14},  // Tremolo from slow
        {0.f, true, 0, 0, 1.0, 5.0},           // Off from slow: to a stop
    };
    for (const Case& c : cases) {
        Rig rig(c.from_slow ? 1.f : c.mode);
        if (c.from_slow) {
            double unused;
            rig.time_to(48, 40, &unused);
            rig.m->set_param(M::par_vib_speed, c.mode);
            rig.m->params_changed();
            rig.blocks = 0;
        }
        double bass_s;
        const double treble_s = rig.time_to(c.treble_rpm, c.bass_rpm, &bass_s);
        EXPECT_NEAR(treble_s, c.treble_s, 0.011) << c.mode;
        EXPECT_NEAR(bass_s, c.bass_s, 0.011) << c.mode;
        // And they stay there.
        for (int i = 0; i < 50; ++i)
            rig.block();
        EXPECT_EQ(rig.m->treble_phase_step, step_for(c.treble_rpm));
        EXPECT_EQ(rig.m->bass_phase_step, step_for(c.bass_rpm));
    }
    // Standing still keeps the angle.
    Rig off(0.f);
    double unused;
    off.time_to(0, 0, &unused);
    const auto angle = off.m->treble_phase;
    off.block();
    EXPECT_EQ(off.m->treble_phase, angle);
}

TEST(DspRotarySpeaker, ManualMotorsAndPedalControllers)
{
    Rig manual(5.f);
    double bass_s;
    const double treble_s = manual.time_to(36, 30, &bass_s);
    EXPECT_NEAR(treble_s, 0.18, 0.011);
    EXPECT_NEAR(bass_s, 0.15, 0.011);

    struct Case {
        float mode;
        int controller, value;
        float target;
    } cases[] = {
        {3.f, 64, 64, 1.f}, {3.f, 64, 63, 0.f}, {3.f, 1, 127, 0.f},  // hold pedal listens to 64 only
        {4.f, 1, 64, 1.f},  {4.f, 64, 127, 0.f}, {2.f, 64, 0, 1.f},  // mod wheel to 1; tremolo ignores both
    };
    for (const Case& c : cases) {
        Rig rig(c.mode);
        rig.m->control_change(0, c.controller, c.value);
        EXPECT_EQ(rig.m->target_speed_pos, c.target) << c.mode << " cc " << c.controller << " " << c.value;
    }
}

TEST(DspRotarySpeaker, SpeedModeCellsAndSampleRate)
{
    EXPECT_EQ(rotary_speaker_audio_module().speed_mode, rotary_speaker_audio_module::speed_manual);
    struct Case {
        float cell;
        int mode;
    } cases[] = {{1.4f, 1}, {1.6f, 2}, {7.f, 5}, {-3.f, 0}, {NAN, 0}, {INFINITY, 5}};
    for (const Case& c : cases) {
        Rig rig(0.f);
        rig.m->par[M::par_vib_speed] = c.cell;
        rig.m->params_changed();
        EXPECT_EQ(rig.m->speed_mode, c.mode) << c.cell;
        rig.block();
    }
    Rig rig(2.f);
    rig.m->set_sample_rate(0);  // refused: the steps would divide by it
    EXPECT_EQ(rig.m->srate, kRate);
    EXPECT_EQ(rig.m->rpm2dphase(60.f), step_for(60));
    EXPECT_EQ(rotary_speaker_audio_module::pseudo_sine_scl(0), 32768);
    EXPECT_EQ(rotary_speaker_audio_module::pseudo_sine_scl(1u << 31), 32768);
    EXPECT_NEAR(rotary_speaker_audio_module::pseudo_sine_scl(std::uint32_t(0.2887 * 4294967296.0)), 65536, 2);
}

TEST(DspRotarySpeaker, MicrophonesBypassAndNoAllocation)
{
    Rig narrow(1.f);
    narrow.m->set_param(M::par_mic_distance, 0.f);
    narrow.m->params_changed();
    for (int i = 0; i < 5; ++i)
        narrow.block();
    for (int i = 0; i < kBlock; ++i)
        ASSERT_FLOAT_EQ(narrow.out_l[i], narrow.out_r[i]) << i;

    Rig rig(2.f);
    test_support::AllocationCounter counter;
    for (int i = 0; i < 20; ++i)
        rig.block();
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_NE(rig.out_l, rig.out_r);
    EXPECT_GT(rig.m->par[M::param_meter_inL], 0.f);

    rig.m->set_param(M::param_bypass, 1.f);
    for (int i = 0; i < 4; ++i)  // the 1024-sample crossfade
        rig.block();
    EXPECT_EQ(rig.out_l, rig.in_l);
    EXPECT_EQ(rig.out_r, rig.in_r);
    const float low = rig.m->par[M::par_meter_l], high = rig.m->par[M::par_meter_h];
    rig.block();  // the rotors stand while bypassed
    EXPECT_EQ(rig.m->par[M::par_meter_l], low);
    EXPECT_EQ(rig.m->par[M::par_meter_h], high);
}

} // namespace

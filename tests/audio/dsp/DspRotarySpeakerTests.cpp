/*
 * Runs a rotary speaker module in blocks and checks its motor ramps, controllers, mode selection,
 * bypass and sound. Rig owns the module and its buffers, and counts blocks, so that ramp times are
 * measured in processed audio and not on a clock. A parameter is written to its cell first and
 * then applied with params_changed(). The last test lets the motors settle, copies their phases
 * and steps, and from there computes the whole cabinet per sample in double precision beside the
 * module's output.
 */
#include "audio/vesk/src/rotary_speaker_audio_module.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/BiquadReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace dsp_rotary_speaker_tests {

using effects::rotary_speaker_audio_module;
using M = effects::rotary_speaker_metadata;

constexpr std::uint32_t kRate = 48000;
constexpr int kBlock = 480;  // 10 ms

// The step for a speed, from its definition: rpm/60 turns per second, 2^32 per turn,
// truncated to a multiple of 4.
std::uint32_t step_for(double rpm)
{
    // 60 rpm is one turn per second: 2^30 / 48000 = 22369.6 is cut to 22369, and the shift by 2
    // makes it 89476.
    return std::uint32_t(std::trunc(rpm / (60.0 * kRate) * 1073741824.0)) << 2;
}

// The module is given raw pointers into these vectors, so a test may refill them but must not
// resize them. block() feeds the same 10 ms of input each time.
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
        // Time counts from blocks = 0, not from the call, so a second measurement has to zero
        // blocks first. A speed not reached within 20 s leaves -1, which fails the caller's
        // comparison. The resolution is one block, hence the tolerances of 0.011 s.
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
        // Cases from slow run in mode 1 until both rotors hold 48 and 40 rpm; the switch to the
        // new mode then starts the measured time.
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
    // No speeds are set, so 36 and 30 rpm are the defaults. Both times fit a rise from standstill
    // at 200 rpm per second: 36 / 200 = 0.18 and 30 / 200 = 0.15.
    Rig manual(5.f);
    double bass_s;
    const double treble_s = manual.time_to(36, 30, &bass_s);
    EXPECT_NEAR(treble_s, 0.18, 0.011);
    EXPECT_NEAR(bass_s, 0.15, 0.011);

    // The pedal switches between 63 and 64. The target is read without processing a block, so
    // control_change() has to set it at once.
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
    // Cells are rounded to the nearest mode and held within 0 to 5; NaN counts as 0. The cell is
    // written directly, so params_changed() has to cope with it.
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
    // The cubic peaks at 1 / sqrt(3) of a half turn, 0.2887 of a full one, and not at a quarter.
    EXPECT_NEAR(rotary_speaker_audio_module::pseudo_sine_scl(std::uint32_t(0.2887 * 4294967296.0)), 65536, 2);
}

TEST(DspRotarySpeaker, MicrophonesBypassAndNoAllocation)
{
    // At distance 0 each output is the mean of both sides, so left and right must agree; they are
    // compared within float rounding, as each side adds the terms in its own order.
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
    // Four blocks are 1920 samples. The crossfade ends inside the third, so the fourth, which the
    // buffers hold afterwards, is a pure copy and can be compared exactly.
    for (int i = 0; i < 4; ++i)  // the 1024-sample crossfade
        rig.block();
    EXPECT_EQ(rig.out_l, rig.in_l);
    EXPECT_EQ(rig.out_r, rig.in_r);
    const float low = rig.m->par[M::par_meter_l], high = rig.m->par[M::par_meter_h];
    rig.block();  // the rotors stand while bypassed
    EXPECT_EQ(rig.m->par[M::par_meter_l], low);
    EXPECT_EQ(rig.m->par[M::par_meter_h], high);
}

// The rotor's sine: a cubic over the angle read as -1 to 1, from 0 to 65536.
int rotor_sine(std::uint32_t angle)
{
    // The signed cast turns the upper half of the circle into -1 to 0. t - t^3 peaks at 0.3849,
    // and the factor 2.598 brings that to 1, so the result spans 0 to 65536 around 32768.
    const double t = std::int32_t(angle) / 2147483648.0;
    return int(32768.0 + 32768.0 * (t - t * t * t) * 2.5980774227071963);
}

// Both outputs on stereo noise against the cabinet written out per sample: delay taps
// swung by the rotors (the bass a quarter as far), reflections subtracted and added,
// the rotors' amplitude modulation, the horn colour, the crossover and the microphones.
TEST(DspRotarySpeaker, NoiseMatchesThePerSampleCabinet)
{
    struct Case {
        float mode, treble_rpm, bass_rpm, shift, spacing, depth, reflection, am, mic_distance, test, level_in,
            level_out;
    } cases[] = {
        {2.f, 0.f, 0.f, 0.5f, 0.5f, 0.6f, 0.3f, 0.6f, 0.7f, 0.f, 1.f, 1.f},      // tremolo, the defaults
        {5.f, 150.f, 90.f, 0.2f, 0.9f, 1.f, 0.7f, 1.f, 0.2f, 0.5f, 0.7f, 1.5f},  // manual motors
        {5.f, 60.f, 300.f, 1.f, 0.1f, 0.35f, 0.9f, 0.2f, 1.f, 1.f, 1.2f, 0.8f},
        {2.f, 0.f, 0.f, 0.f, 0.f, 0.6f, 0.3f, 0.6f, 0.7f, 0.f, 1.f, 1.f},  // taps down to no delay at all
    };
    for (const Case& c : cases) {
        Rig rig(c.mode);
        rig.m->set_param(M::par_treble_speed, c.treble_rpm);
        rig.m->set_param(M::par_bass_speed, c.bass_rpm);
        rig.m->set_param(M::par_shift, c.shift);
        rig.m->set_param(M::par_spacing, c.spacing);
        rig.m->set_param(M::par_mod_depth, c.depth);
        rig.m->set_param(M::par_reflection, c.reflection);
        rig.m->set_param(M::par_am_depth, c.am);
        rig.m->set_param(M::par_mic_distance, c.mic_distance);
        rig.m->set_param(M::par_test, c.test);
        rig.m->set_param(M::param_level_in, c.level_in);
        rig.m->set_param(M::param_level_out, c.level_out);
        rig.m->params_changed();
        // Silence until the motors hold their speed; the delay line and filters stay clear.
        std::fill(rig.in_l.begin(), rig.in_l.end(), 0.f);
        std::fill(rig.in_r.begin(), rig.in_r.end(), 0.f);
        // 300 blocks are 3 s. At 200 rpm per second the manual motors need 1.5 s for 300 rpm, the
        // highest speed in the table.
        for (int i = 0; i < 300; ++i)
            rig.block();
        // The steps are read once and used for the whole run, so the rotors must have stopped
        // ramping; otherwise the angles would drift apart.
        const std::uint32_t bass_step = rig.m->bass_phase_step, treble_step = rig.m->treble_phase_step;
        ASSERT_NE(treble_step, 0u);
        std::uint32_t bass = rig.m->bass_phase, treble = rig.m->treble_phase;

        const auto design = [](auto set) {
            dsp::biquad_coeffs d;
            set(d);
            return d;
        };
        const dsp::biquad_coeffs bass_lp = design([](auto& d) { d.set_lp_rbj(800.f, 0.7f, float(kRate), 1.f); });
        const dsp::biquad_coeffs treble_bp = design([](auto& d) { d.set_bp_rbj(2000.f, 0.7f, float(kRate), 1.f); });
        const dsp::biquad_coeffs horn =
            design([&](auto& d) { d.set_bp_rbj(float(1000.0 * std::pow(4.0, c.test)), 0.7f, float(kRate), 1.f); });
        test_support::BiquadReference damper_l{horn}, damper_r{horn}, treble_l{treble_bp}, treble_r{treble_bp},
            bass_l{bass_lp}, bass_r{bass_lp};

        const int n = 24000;
        std::mt19937 rng(37);
        std::uniform_real_distribution<float> u(-1.f, 1.f);
        std::vector<float> in_l(n), in_r(n), out_l(n), out_r(n);
        for (int i = 0; i < n; ++i) {
            in_l[std::size_t(i)] = u(rng);
            in_r[std::size_t(i)] = u(rng);
        }
        rig.m->ins[0] = in_l.data();
        rig.m->ins[1] = in_r.data();
        rig.m->outs[0] = out_l.data();
        rig.m->outs[1] = out_r.data();
        rig.m->process_slice(0, n);

        std::vector<double> mono(n);
        // The mono history at a 16.16 delay: 0 is this sample, 1 the one before.
        const auto tap = [&](int now, std::int64_t pos) {
            // A pos of 98304 is 1.5 samples and gives the mean of the values one and two samples
            // back. Times before the start read as 0, matching the silence fed before.
            const int whole = int(pos >> 16);
            const double fract = double(pos & 0xFFFF) / 65536.0;
            const auto at = [&](int k) { return k >= 0 ? mono[std::size_t(k)] : 0.0; };
            return at(now - whole) + (at(now - whole - 1) - at(now - whole)) * fract;
        };
        // The cabinet's positions are stated in samples at 44.1 kHz: times, scaled to the
        // rate; the depth (100 samples at most) in 1/256 samples.
        const double scale = kRate / 44100.0;
        // These are 16.16 delays. A shift of 0.5 gives 150000 * 1.0884 = 163265, or 2.49 samples,
        // and a depth of 0.6 gives 16718, or 65.3 samples in steps of 1/256.
        const int base = int(300000.0 * c.shift * scale), spacing = int(300000.0 * c.spacing * scale);
        const auto depth = std::int64_t(25600.0 * c.depth * scale);
        // The sine has 16 fractional bits and the depth 8, so the shift by 8 brings the product to
        // 16.16: at full swing 16718 becomes 16718 * 256, again 65.3 samples.
        const auto swing = [&](int sine) { return (depth * sine) >> 8; };
        // A distance of 0.7 mixes 0.15 of the other side's difference into each output; at 1 the
        // sides stay apart.
        const double mic = 0.5 * (1.0 - c.mic_distance), r1 = c.reflection, r2 = r1 * r1;
        for (int i = 0; i < n; ++i) {
            mono[std::size_t(i)] = std::atan(0.5 * (in_l[std::size_t(i)] + in_r[std::size_t(i)]) * c.level_in);
            const double x = mono[std::size_t(i)];
            const int xl = rotor_sine(bass), yl = rotor_sine(bass + (1u << 30));
            const int xh = rotor_sine(treble), yh = rotor_sine(treble + (1u << 30));
            // 65536 - y mirrors a swing, so that tap comes nearer while y moves away. The first
            // reflection is subtracted at r1 and the second added at its square: 0.3 and 0.09.
            const double horn_l = tap(i, base + swing(xh)) - r1 * tap(i, base + spacing + swing(65536 - yh)) +
                                  r2 * tap(i, base + 2 * spacing + swing(65536 - xh));
            const double horn_r = tap(i, base + swing(65536 - yh)) - r1 * tap(i, base + spacing + swing(xh)) +
                                  r2 * tap(i, base + 2 * spacing + swing(yh));
            // The rotor fades between the dry sample and the delayed one. With am 0.6 the weight
            // of the delayed one swings from 0.2 to 0.8; with am 0 it would stay at 0.5.
            const double tl = x + (damper_l(horn_l) - x) * (0.5 + (xh / 65536.0 - 0.5) * c.am);
            const double tr = x + (damper_r(horn_r) - x) * (0.5 + (yh / 65536.0 - 0.5) * c.am);
            const double bl = x + (tap(i, base + (swing(xl) >> 2)) - x) * (0.5 + (yl / 65536.0 - 0.5) * c.am);
            const double br = x + (tap(i, base + (swing(yl) >> 2)) - x) * (0.5 + (xl / 65536.0 - 0.5) * c.am);
            const double sum_l = treble_l(tl) + bass_l(bl), sum_r = treble_r(tr) + bass_r(br);
            const double left = (sum_l + mic * (sum_r - sum_l)) * c.level_out;
            const double right = (sum_r + mic * (sum_l - sum_r)) * c.level_out;
            ASSERT_NEAR(out_l[std::size_t(i)], left, 1e-4) << "case " << (&c - cases) << " sample " << i;
            ASSERT_NEAR(out_r[std::size_t(i)], right, 1e-4) << "case " << (&c - cases) << " sample " << i;
            // Advanced after use, so the first sample hears the copied angle; the 32-bit wrap is
            // one full turn.
            bass += bass_step;
            treble += treble_step;
        }
        EXPECT_EQ(rig.m->treble_phase, treble);
        EXPECT_EQ(rig.m->bass_phase, bass);
    }
}

} // namespace dsp_rotary_speaker_tests

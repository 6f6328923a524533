/*
 * Plays constant input through the pulsator and ring modulator modules and compares the output
 * with sines computed in double precision. Because the input is constant, the output divided by it
 * is the gain the oscillators applied. Rig owns the buffers and the module; a test writes
 * parameters, calls params_changed() to apply them, then run() to process. Module state carries
 * over between runs of one Rig, so tests that compare settings build a new one for each.
 * Out-of-range and NaN settings are written straight into the par cells.
 */
#include "audio/vesk/src/convert_periodic.h"
#include "audio/vesk/src/pulsator_audio_module.h"
#include "audio/vesk/src/ringmodulator_audio_module.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace dsp_pulsator_ringmod_tests {

using effects::pulsator_audio_module;
using effects::ringmodulator_audio_module;
using P = effects::pulsator_metadata;
using R = effects::ringmodulator_metadata;

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr std::uint32_t kRate = 48000;

// Stereo buffers driven through a module's process_slice in blocks of 256.
template <class Module>
struct Rig {
    std::unique_ptr<Module> m = std::make_unique<Module>();
    // The module gets only raw pointers into these vectors, so they must keep their size and
    // outlive each process_slice call.
    std::vector<float> in_l, in_r, out_l, out_r;

    explicit Rig(int n, float left = 1.f, float right = 1.f, std::uint32_t rate = kRate)
        : in_l(n, left), in_r(n, right), out_l(n), out_r(n)
    {
        // The sample rate goes in first, so that params_changed() works out the oscillator steps
        // for it.
        m->set_sample_rate(rate);
        m->params_changed();
    }
    // Each call rewrites the output from position 0, but the oscillators go on from where the last
    // call left them.
    void run()
    {
        m->ins[0] = in_l.data();
        m->ins[1] = in_r.data();
        m->outs[0] = out_l.data();
        m->outs[1] = out_r.data();
        // The last block may be shorter: 1000 samples run as three blocks of 256 and one of 232.
        for (std::uint32_t pos = 0; pos < in_l.size(); pos += 256)
            m->process_slice(pos, std::min<std::uint32_t>(pos + 256, std::uint32_t(in_l.size())));
    }
};

// Frequency of a sine from its first and last upward crossings of centre, each
// placed by linear interpolation.
double measured_frequency(const std::vector<float>& x, double rate = kRate, float centre = 0.f)
{
    double first = -1, last = -1;
    // Starts at -1 because the first crossing only opens a period: four crossings enclose three
    // periods.
    int cycles = -1;
    for (size_t n = 1; n < x.size(); ++n)
        if (x[n - 1] < centre && x[n] >= centre) {
            // With centre 0, going from -0.1 to 0.3 gives -0.1 / -0.4 = 0.25, a quarter sample
            // after n - 1. The crossing condition makes the two samples differ, so the divisor is
            // not zero.
            const double t = double(n - 1) + (x[n - 1] - centre) / double(x[n - 1] - x[n]);
            if (first < 0)
                first = t;
            last = t;
            ++cycles;
        }
    // Needs at least two crossings in the signal; a single one leaves 0 / 0, which is NaN.
    return cycles / (last - first) * rate;
}

TEST(DspPulsator, TimingUnitsGiveTheRate)
{
    // 1000 / 2 Hz is 500 ms, 60000 / 500 ms is 120 BPM, and a sync value counts as BPM: 90 / 60 =
    // 1.5 Hz.
    EXPECT_DOUBLE_EQ(dsp::convert_periodic(2.0, dsp::UNIT_HZ, dsp::UNIT_MS), 500.0);
    EXPECT_DOUBLE_EQ(dsp::convert_periodic(500.0, dsp::UNIT_MS, dsp::UNIT_BPM), 120.0);
    EXPECT_DOUBLE_EQ(dsp::convert_periodic(90.0, dsp::UNIT_SYNC, dsp::UNIT_HZ), 1.5);
    EXPECT_DOUBLE_EQ(dsp::convert_periodic(7.0, dsp::UNIT_BPM, dsp::UNIT_BPM), 7.0);

    // The timing value selects which slot sets the rate. Timing 7 reads the host tempo just as 3
    // does, and NaN falls back to the BPM slot.
    struct Case {
        float timing;
        int slot;
        float value;
        double hz;
    } cases[] = {
        {0.f, P::par_bpm, 120.f, 2.0}, {1.f, P::par_ms, 500.f, 2.0},      {2.f, P::par_hz, 2.f, 2.0},
        {3.f, P::par_bpm_host, 90.f, 1.5}, {7.f, P::par_bpm_host, 90.f, 1.5}, {NAN, P::par_bpm, 60.f, 1.0},
        {1.f, P::par_ms, 0.f, 100.0},  // below the table's 10 ms
    };
    for (const Case& c : cases) {
        pulsator_audio_module m;
        m.par[P::par_timing] = c.timing;
        m.par[c.slot] = c.value;
        m.params_changed();
        EXPECT_NEAR(m.rate_hz(), c.hz, 1e-9) << c.timing;
        EXPECT_FLOAT_EQ(m.freq_last, float(c.hz));
    }
}

TEST(DspPulsator, GainsFollowTheOscillatorsInProcessedAudio)
{
    // Start: sine at 2 Hz, full depth, right half a turn ahead of left.
    Rig<pulsator_audio_module> rig(4800);
    rig.run();
    for (int n = 0; n < 4800; n += 37) {
        // Counts oscillator cycles, not seconds, so adding 0.5 below is half a turn.
        const double t = 2.0 * n / kRate;
        EXPECT_NEAR(rig.out_l[n], 0.5 + 0.5 * std::sin(kTwoPi * t), 1e-4) << n;
        EXPECT_NEAR(rig.out_r[n], 0.5 + 0.5 * std::sin(kTwoPi * (t + 0.5)), 1e-4) << n;
    }

    struct Case {
        float mode, amount, pulsewidth;
    } cases[] = {{0.f, 0.f, 3.f}, {2.f, 1.f, 3.f}, {3.f, 0.4f, 0.f}, {NAN, 0.5f, NAN}, {9.f, 0.5f, 9.f}};
    for (const Case& c : cases) {
        Rig<pulsator_audio_module> r(4800, 0.8f, -0.4f);
        r.m->par[P::par_mode] = c.mode;
        r.m->par[P::par_amount] = c.amount;
        r.m->par[P::par_pulsewidth] = c.pulsewidth;
        r.m->params_changed();
        // Created after the Rig has allocated its buffers, so only allocations made while
        // processing are counted.
        test_support::AllocationCounter counter;
        r.run();
        EXPECT_EQ(counter.count(), 0u);
        for (int n = 0; n < 4800; ++n) {
            // Dividing by the constant input recovers the gain, which must stay between 1 - amount
            // and 1: an amount of 0.4 allows 0.6 to 1, and an amount of 0 pins it to 1.
            const double gl = r.out_l[n] / 0.8, gr = r.out_r[n] / -0.4;
            ASSERT_GE(gl, 1 - c.amount - 1e-5) << c.mode << " at " << n;
            ASSERT_LE(gl, 1 + 1e-5);
            ASSERT_GE(gr, 1 - c.amount - 1e-5);
            if (c.mode == 2.f && c.amount == 1.f) {  // square at full depth: silence or full level
                ASSERT_TRUE(std::fabs(gl) < 1e-6 || std::fabs(gl - 1) < 1e-6) << n;
            }
        }
    }
}

TEST(DspPulsator, PulseWidthChoicesRepeatTheWaveform)
{
    // Each choice squeezes the waveform into a part of the oscillator's period:
    // 8 periods, 4, 2, 1, half a period (the oscillator keeps widths below 1.99).
    // A value outside the choices plays one period.
    struct Case {
        float choice;
        double width;
    } cases[] = {{0.f, 0.125}, {1.f, 0.25}, {2.f, 0.5}, {3.f, 1.0}, {4.f, 1.99},
                 {5.f, 1.0},   {9.f, 1.0},  {-1.f, 1.0}, {NAN, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        // 24000 samples are exactly one oscillator period at 2 Hz. Width 1.99 gets about half way
        // through its waveform by then, and the run ends before the phase wraps and restarts it,
        // so the plain sine formula holds throughout.
        Rig<pulsator_audio_module> rig(24000);
        rig.m->par[P::par_pulsewidth] = c.choice;
        rig.m->params_changed();
        rig.run();
        for (int n = 0; n < 24000; n += 13) {
            const double phase = 2.0 * n / kRate;  // 2 Hz
            ASSERT_NEAR(rig.out_l[n], 0.5 + 0.5 * std::sin(kTwoPi * phase / c.width), 2e-3) << n;
        }
    }
}

// Choices outside their tables fall back as the modules document: pulse width 1
// and the sine, never the nearest entry of the table.
TEST(DspPulsator, ChoicesOutsideTheirTablesFallBackToWidthOneAndTheSine)
{
    // A new Rig for each call starts the oscillators from the same phase, which lets the outputs
    // be compared for exact equality.
    const auto played = [](float mode, float pulsewidth) {
        Rig<pulsator_audio_module> rig(4800, 0.8f, -0.4f);
        rig.m->par[P::par_mode] = mode;
        rig.m->par[P::par_pulsewidth] = pulsewidth;
        rig.m->params_changed();
        rig.run();
        return std::make_pair(rig.out_l, rig.out_r);
    };
    const auto sine_width_one = played(0.f, 3.f);
    // These two checks show that mode and pulse width do change the output; without them the
    // equalities below could hold trivially.
    EXPECT_TRUE(played(4.f, 3.f) != sine_width_one) << "saw down differs from the sine";
    EXPECT_TRUE(played(0.f, 4.f) != sine_width_one) << "half a period differs from one";
    // 5 is the first value past both tables, and 1e10 does not fit in an int.
    for (const float outside : {5.f, 7.f, 9.f, -1.f, 1e10f, -1e10f, NAN}) {
        SCOPED_TRACE(outside);
        EXPECT_TRUE(played(outside, 3.f) == sine_width_one);
        EXPECT_TRUE(played(0.f, outside) == sine_width_one);
    }
}

TEST(DspPulsator, ResetOncePerPressAndMono)
{
    Rig<pulsator_audio_module> rig(1000, 1.f, 0.f);
    rig.run();
    rig.m->set_param(P::par_reset, 1.f);
    rig.m->params_changed();
    EXPECT_EQ(rig.m->lfo_l.get_phase(), 0.f);
    rig.run();
    rig.m->params_changed();  // still held: no second restart
    EXPECT_GT(rig.m->lfo_l.get_phase(), 0.f);
    rig.m->set_param(P::par_reset, 1.f);
    rig.m->params_reset();
    EXPECT_EQ(rig.m->par[P::par_reset], 1.f);  // the rate did not change on that update
    // A new rate makes this update count as a change, so the params_reset() after it clears the
    // cell.
    rig.m->set_param(P::par_hz, 3.f);
    rig.m->params_changed();
    rig.m->params_reset();
    EXPECT_EQ(rig.m->par[P::par_reset], 0.f);

    // With amount 0 the gain is 1, so both outputs are the plain average of the inputs: (1 + 0) /
    // 2 = 0.5.
    rig.m->set_param(P::par_mono, 1.f);
    rig.m->set_param(P::par_amount, 0.f);
    rig.m->params_changed();
    rig.run();
    EXPECT_FLOAT_EQ(rig.out_l[500], 0.5f);
    EXPECT_FLOAT_EQ(rig.out_r[500], 0.5f);
}

// The oscillators run at the rate the module is set to, whether or not a setting
// moves after the rate changes: 2 Hz is 2 Hz at every sample rate.
TEST(DspPulsator, PulsesAtItsRateAfterASampleRateChange)
{
    for (const std::uint32_t rate : {8000u, 44100u, 96000u, 192000u}) {
        SCOPED_TRACE(rate);
        // Two seconds hold four periods, enough for several upward crossings on either channel.
        Rig<pulsator_audio_module> rig(int(2 * rate), 1.f, 1.f, rate);  // defaults: sine at 2 Hz, full depth
        rig.run();
        // The gain runs 0.5 + 0.5 sin: its crossings of 0.5 time the pulses. The
        // oscillator's single-precision phase runs up to 0.1 % fast at 192 kHz.
        EXPECT_NEAR(measured_frequency(rig.out_l, rate, 0.5f), 2.0, 5e-3);
        EXPECT_NEAR(measured_frequency(rig.out_r, rate, 0.5f), 2.0, 5e-3);

        rig.m->set_sample_rate(48000);  // and back, again with no setting moved
        rig.m->params_changed();
        rig.m->set_sample_rate(rate);
        rig.m->params_changed();
        rig.run();
        EXPECT_NEAR(measured_frequency(rig.out_l, rate, 0.5f), 2.0, 5e-3);
    }
}

TEST(DspRingModulator, CarrierAgainstItsOwnSine)
{
    // The right carrier starts half a turn on.
    Rig<ringmodulator_audio_module> rig(2400, 0.5f, -1.f);
    rig.run();
    for (int n = 0; n < 2400; ++n) {
        const double carrier = std::sin(kTwoPi * 1000.0 * n / kRate);
        // At the default amount of 0.5 the output is input * (0.5 * carrier + 0.5). Half a turn
        // flips the carrier's sign on the right.
        ASSERT_NEAR(rig.out_l[n], 0.5 * (0.5 * carrier + 0.5), 1e-3) << n;
        ASSERT_NEAR(rig.out_r[n], -1.0 * (-0.5 * carrier + 0.5), 1e-3) << n;
    }
    // The 0.1 Hz sweep is reported scaled from -1..1 to 0..1. Sample 2303 is the last of the nine
    // full blocks of 256 in this run.
    EXPECT_NEAR(rig.m->par[R::par_lfo1_activity], 0.5 + 0.5 * std::sin(kTwoPi * 0.1 * 2303 / kRate), 1e-3);

    struct Case {
        float amount;
        double dry, wet;
    } cases[] = {{0.f, 1.0, 0.0}, {1.f, 0.0, 1.0}};
    // The two ends separate the parts: amount 0 leaves the input alone, amount 1 only its product
    // with the carrier. The check starts at sample 0, so the output level must apply without a
    // glide.
    for (const Case& c : cases) {
        Rig<ringmodulator_audio_module> r(1000, 0.25f, 0.25f);
        r.m->set_param(R::par_mod_amount, c.amount);
        r.m->set_param(R::param_level_out, 2.f);
        r.m->params_changed();
        r.run();
        for (int n = 0; n < 1000; n += 7) {
            const double carrier = std::sin(kTwoPi * 1000.0 * n / kRate);
            ASSERT_NEAR(r.out_l[n], 2 * 0.25 * (c.dry + c.wet * carrier), 1e-3) << n;
        }
    }
}

TEST(DspRingModulator, DetuneListenAndSweeps)
{
    Rig<ringmodulator_audio_module> rig(kRate, 0.3f, 0.3f);
    rig.m->set_param(R::par_mod_detune, 100.f);
    rig.m->set_param(R::par_mod_listen, 1.f);
    rig.m->set_param(R::par_mod_amount, 1.f);
    rig.m->params_changed();
    rig.run();
    // The 100 cents are split evenly: 1000 * 2^(50/1200) = 1029.30 Hz on the left and 1000 *
    // 2^(-50/1200) = 971.53 Hz on the right.
    EXPECT_NEAR(measured_frequency(rig.out_l), 1029.30, 0.01);
    EXPECT_NEAR(measured_frequency(rig.out_r), 971.53, 0.01);

    // Frequency sweep on, detune sweep off: both carriers share the swept frequency.
    Rig<ringmodulator_audio_module> sweep(4800, 0.3f, 0.3f);
    // Equal start phases are needed here, because the outputs can match sample for sample only if
    // the carriers also begin together.
    sweep.m->set_param(R::par_mod_phase, 0.f);
    sweep.m->set_param(R::par_mod_detune, 100.f);
    sweep.m->set_param(R::par_mod_listen, 1.f);
    sweep.m->set_param(R::par_lfo1_mod_freq_active, 1.f);
    sweep.m->params_changed();
    sweep.run();
    for (int n = 0; n < 4800; ++n)
        ASSERT_FLOAT_EQ(sweep.out_l[n], sweep.out_r[n]) << n;

    // Bypass reports no activity; the oscillators keep moving.
    sweep.m->set_param(R::param_bypass, 1.f);
    sweep.run();  // through the crossfade
    const float phase = sweep.m->lfo_1.get_phase();
    // The second run is bypassed from its first sample, so the output must equal the input
    // exactly.
    sweep.run();
    EXPECT_EQ(sweep.m->par[R::par_lfo1_activity], 0.f);
    EXPECT_EQ(sweep.out_l, sweep.in_l);
    // 4800 samples at 0.1 Hz are 0.01 of a cycle. The phase is still far below 1, so the
    // difference needs no handling of a wrap.
    EXPECT_NEAR(sweep.m->lfo_1.get_phase() - phase, 0.1 * 4800 / kRate, 1e-6);
}

TEST(DspRingModulator, WaveformsOutsideTheTablePlayTheSine)
{
    const auto played = [](float mode) {
        Rig<ringmodulator_audio_module> rig(2000, 0.8f, -0.4f);
        rig.m->par[R::par_mod_mode] = mode;
        rig.m->par[R::par_lfo1_mode] = mode;
        rig.m->par[R::par_lfo2_mode] = mode;
        // Both sweeps are switched on so that the waveforms of lfo1 and lfo2 reach the output as
        // well as the carrier's.
        rig.m->par[R::par_lfo1_mod_freq_active] = 1.f;
        rig.m->par[R::par_lfo2_mod_amount_active] = 1.f;
        rig.m->params_changed();
        rig.run();
        return std::make_pair(rig.out_l, rig.out_r);
    };
    const auto sine = played(0.f);
    EXPECT_TRUE(played(4.f) != sine) << "saw down differs from the sine";
    for (const float outside : {5.f, 7.f, -1.f, 1e10f, NAN}) {
        SCOPED_TRACE(outside);
        EXPECT_TRUE(played(outside) == sine);
    }
}

TEST(DspRingModulator, ResetHeldAndOutOfRangeModes)
{
    Rig<ringmodulator_audio_module> rig(1000);
    rig.run();
    rig.m->set_param(R::par_lfo1_reset, 1.f);
    // Here a held reset restarts the sweep on each update, unlike the pulsator's, which acts once
    // per press.
    for (int i = 0; i < 2; ++i) {
        rig.m->params_changed();
        EXPECT_EQ(rig.m->lfo_1.get_phase(), 0.f);
        rig.run();
    }
    // No change of rate is needed for this to clear the cell.
    rig.m->params_reset();
    EXPECT_EQ(rig.m->par[R::par_lfo1_reset], 0.f);

    for (float mode : {NAN, 7.f, -1.f}) {
        rig.m->par[R::par_mod_mode] = mode;
        rig.m->par[R::par_lfo1_mode] = mode;
        rig.m->params_changed();
        test_support::AllocationCounter counter;
        rig.run();
        EXPECT_EQ(counter.count(), 0u);
        for (float y : rig.out_l)
            ASSERT_TRUE(std::isfinite(y));
    }
}

} // namespace dsp_pulsator_ringmod_tests

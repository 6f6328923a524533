#include "tests/audio/dsp/DspModuleHost.h"
#include "tests/support/DelaySwing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace dsp_module_rate_tests {

using namespace dsp_module_host;

// What the module is fed after the rate change, and how its sound is read.
enum class Input { silence, constant, sine, tone, impulse };
enum class Reading {
    output_rate,   // cycles per second of the left output
    sweep_rate,    // cycles per second of the phase a sine takes through the module
    stereo_lead,   // degrees the right channel's sweep runs ahead of the left's
    band_peak,     // hertz of the highest spectral peak of the left output
    meter_rate,    // cycles per second of an output setting, read after every block
    phase_span,    // radians the phase of a sine through the module moves, lowest to highest
    delay_swing,   // seconds between the shortest and longest delay a tone goes through
    sweeps_meet,   // seconds from the rate change until the left and right sweeps meet
};

struct RateProbe {
    const char* what;
    const char* module;
    Settings settings;
    Input input;
    Reading reading;
    double seconds;
    double expected;
    double tolerance;  // relative; degrees for stereo_lead; absolute where expected is 0
    const char* meter = nullptr;
};

constexpr double kSine = 50;    // Hz: whole periods at every rate below
constexpr double kTone = 1000;  // Hz: a Doppler shift's probe, read through Hann windows

// Each module's own clocks: an oscillator rate, a filter's centre, a stereo offset.
const RateProbe probes[] = {
    {"flanger sweep", "flanger", {{"mod_rate", 5}, {"min_delay", 1}, {"mod_depth", 2}, {"feedback", 0}, {"amount", 1},
      {"dry", 0}}, Input::sine, Reading::sweep_rate, 0.65, 5, 0.01},
    {"flanger stereo", "flanger", {{"mod_rate", 5}, {"min_delay", 1}, {"mod_depth", 2}, {"feedback", 0}, {"amount", 1},
      {"dry", 0}, {"stereo", 90}}, Input::sine, Reading::stereo_lead, 0.8, 90, 6},
    {"phaser sweep", "phaser", {{"base_freq", 100}, {"mod_depth", 1200}, {"mod_rate", 5}, {"feedback", 0},
      {"amount", 1}, {"dry", 0}}, Input::sine, Reading::sweep_rate, 0.65, 5, 0.01},
    {"phaser stereo", "phaser", {{"base_freq", 100}, {"mod_depth", 1200}, {"mod_rate", 5}, {"feedback", 0},
      {"amount", 1}, {"dry", 0}, {"stereo", 90}}, Input::sine, Reading::stereo_lead, 0.8, 90, 6},
    {"rotary treble rotor", "rotary speaker", {{"vib_speed", 2}}, Input::silence, Reading::meter_rate, 1.0,
     400.0 / 60, 0.01, "meter_h"},
    {"rotary bass rotor", "rotary speaker", {{"vib_speed", 2}}, Input::silence, Reading::meter_rate, 1.0,
     342.0 / 60, 0.01, "meter_l"},
    {"multi chorus sweep", "multi chorus", {{"voices", 1}, {"mod_rate", 5}, {"min_delay", 1}, {"mod_depth", 4},
      {"amount", 1}, {"dry", 0}, {"freq", 100}, {"freq2", 100}, {"q", 0.125f}}, Input::sine, Reading::sweep_rate,
     0.65, 5, 0.01},
    {"multi chorus stereo", "multi chorus", {{"voices", 1}, {"mod_rate", 5}, {"min_delay", 1}, {"mod_depth", 4},
      {"amount", 1}, {"dry", 0}, {"freq", 100}, {"freq2", 100}, {"q", 0.125f}, {"stereo", 180}}, Input::sine,
     Reading::stereo_lead, 0.8, 180, 6},
    {"multi chorus band-pass", "multi chorus", {{"voices", 1}, {"lfo", 0}, {"amount", 1}, {"dry", 0}, {"freq", 10},
      {"freq2", 3000}, {"q", 8}}, Input::impulse, Reading::band_peak, 0.1, 3000, 0.02},
    {"pulsator", "pulsator", {{"hz", 10}, {"amount", 1}}, Input::constant, Reading::output_rate, 0.35, 10, 0.01},
    {"ring modulator carrier", "ring modulator", {{"mod_freq", 1000}, {"mod_listen", 1}, {"mod_amount", 1}},
     Input::silence, Reading::output_rate, 0.05, 1000, 0.005},
    {"ring modulator first oscillator", "ring modulator", {{"lfo1_freq", 4}}, Input::silence, Reading::meter_rate, 1.0,
     4, 0.01, "lfo1_activity"},

    // A still LFO stays still.
    {"flanger still", "flanger", {{"lfo", 0}, {"mod_rate", 5}, {"mod_depth", 5}, {"feedback", 0}, {"amount", 1},
      {"dry", 0}}, Input::sine, Reading::phase_span, 0.5, 0, 0.001},
    {"phaser still", "phaser", {{"base_freq", 100}, {"mod_depth", 1200}, {"lfo", 0}, {"mod_rate", 5},
      {"feedback", 0}, {"amount", 1}, {"dry", 0}}, Input::sine, Reading::phase_span, 0.5, 0, 0.001},
    {"multi chorus still", "multi chorus", {{"lfo", 0}, {"voices", 1}, {"mod_rate", 5}, {"min_delay", 1},
      {"mod_depth", 4}, {"amount", 1}, {"dry", 0}, {"freq", 100}, {"freq2", 100}, {"q", 0.125f}}, Input::sine,
     Reading::phase_span, 0.5, 0, 0.001},

    // The treble horn's Doppler swing is a time: 0.6 of 100 samples at 44.1 kHz.
    {"rotary treble Doppler", "rotary speaker", {{"vib_speed", 5}, {"treble_speed", 60}, {"bass_speed", 0},
      {"am_depth", 0}, {"reflection", 0}, {"mic_distance", 1}, {"mod_depth", 0.6f}}, Input::tone,
     Reading::delay_swing, 1.5, 60.0 / 44100, 0.02},

    // The slowest LFO at its exact rate: at 0.01 Hz with the right sweep 160 degrees ahead,
    // the two meet when the left one has turned 10 degrees.
    {"flanger slowest LFO", "flanger", {{"mod_rate", 0.01f}, {"stereo", 160}, {"min_delay", 1}, {"mod_depth", 8},
      {"feedback", 0}, {"amount", 1}, {"dry", 0}}, Input::sine, Reading::sweeps_meet, 3.0, 10.0 / 360 / 0.01, 0.0005},
    {"multi chorus slowest LFO", "multi chorus", {{"voices", 1}, {"mod_rate", 0.01f}, {"stereo", 160},
      {"min_delay", 1}, {"mod_depth", 8}, {"amount", 1}, {"dry", 0}, {"freq", 100}, {"freq2", 100}, {"q", 0.125f}},
     Input::sine, Reading::sweeps_meet, 3.0, 10.0 / 360 / 0.01, 0.0005},
};

// Seconds into y_l, y_r (sines of kSine through a left and a right sweep) where the two
// phases first meet after `from`; NaN if they do not.
double meeting_time(const std::vector<float>& y_l, const std::vector<float>& y_r, double rate, std::size_t from)
{
    const std::vector<double> l = phase_track(y_l, rate, kSine), r = phase_track(y_r, rate, kSine);
    const double period = 1 / kSine;
    double before = NAN;
    for (std::size_t k = std::size_t(double(from) / rate / period) + 1; k < l.size(); ++k) {
        const double apart = std::remainder(l[k] - r[k], 2 * std::numbers::pi);
        // A change of sign, not a wrap; each point stands for the middle of its period.
        if ((before > 0) != (apart > 0) && std::fabs(before - apart) < std::numbers::pi)
            return (double(k) - 0.5 + before / (before - apart)) * period;
        before = apart;
    }
    return NAN;
}

double read_probe(const RateProbe& p, Host& host, std::uint32_t rate)
{
    const auto n = std::size_t(p.seconds * rate);
    std::vector<float> in(n, p.input == Input::constant ? 1.f : 0.f);
    if (p.input == Input::impulse)
        in[0] = 1.f;
    if (p.input == Input::sine)
        for (std::size_t i = 0; i < n; ++i)
            in[i] = float(std::sin(2 * std::numbers::pi * kSine * double(i) / rate));
    if (p.input == Input::tone)  // small, where the cabinet's soft limit is nearly linear
        for (std::size_t i = 0; i < n; ++i)
            in[i] = float(0.1 * std::sin(2 * std::numbers::pi * kTone * double(i) / rate));

    std::vector<float> out_l, out_r;
    std::vector<double> meter;
    const int meter_index = p.meter ? host.index_of(p.meter) : 0;
    host.render(in, in, out_l, out_r, [&] { meter.push_back(host.get(meter_index)); });

    // The delay lines fill and a flanger's position glides in from where set-up left it.
    const std::size_t settle = p.input == Input::sine ? rate * 3 / 20 : rate / 200;
    switch (p.reading) {
    case Reading::output_rate: return cycle_rate(as_doubles(tail(out_l, settle)), rate);
    case Reading::sweep_rate: return cycle_rate(phase_track(tail(out_l, settle), rate, kSine), kSine);
    case Reading::stereo_lead:
        return lead_degrees(phase_track(tail(out_l, settle), rate, kSine),
                            phase_track(tail(out_r, settle), rate, kSine));
    case Reading::band_peak: return dft_peak(out_l, rate, 200, 0.49 * rate);
    case Reading::meter_rate: return cycle_rate(meter, double(rate) / Host::block);
    case Reading::phase_span: {
        const std::vector<double> track = phase_track(tail(out_l, settle), rate, kSine);
        const auto [lo, hi] = std::minmax_element(track.begin(), track.end());
        return *hi - *lo;
    }
    case Reading::delay_swing: return delay_swing::seconds(out_l, rate, kTone);
    case Reading::sweeps_meet: return meeting_time(out_l, out_r, rate, settle);
    }
    return NAN;
}

// A host sets the rate and plays on, with or without touching a setting: every module
// then runs at the new rate from its first block, every setting as it was, every time
// (a rate, a delay, a Doppler swing) the same at every rate. Each probe's settings are
// made at the rate before, so the module has been told everything else already.
TEST(DspModuleRate, EveryModuleRunsAtANewRateAtOnce)
{
    for (const RateProbe& p : probes) {
        for (const std::uint32_t rate : {8000u, 22050u, 44100u, 48000u, 88200u, 96000u, 176400u, 192000u}) {
            SCOPED_TRACE(std::string(p.what) + " at " + std::to_string(rate) + " Hz");
            Host host(module_named(p.module));
            const std::uint32_t before = rate == 48000 ? 96000 : 48000;
            host.module->set_sample_rate(before);
            host.set(p.settings);
            host.module->params_changed();
            std::vector<float> quiet(before / 20), out_l, out_r;
            host.render(quiet, quiet, out_l, out_r);

            host.module->set_sample_rate(rate);
            const double measured = read_probe(p, host, rate);
            if (p.reading == Reading::stereo_lead)
                EXPECT_LE(degrees_apart(measured, p.expected), p.tolerance) << measured;
            else if (p.expected == 0)
                EXPECT_NEAR(measured, 0, p.tolerance);
            else
                EXPECT_NEAR(measured, p.expected, p.expected * p.tolerance);
        }
    }
}

} // namespace dsp_module_rate_tests

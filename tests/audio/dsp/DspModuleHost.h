#pragma once

// What the tables over every effect module share: the modules by name, a host that
// drives one as a plug-in host does (process_slice in blocks of 256, settings by their
// short names), and estimators that read a sound without the library's help.

#include "audio/vesk/src/flanger_audio_module.h"
#include "audio/vesk/src/multichorus_audio_module.h"
#include "audio/vesk/src/phaser_audio_module.h"
#include "audio/vesk/src/pulsator_audio_module.h"
#include "audio/vesk/src/ringmodulator_audio_module.h"
#include "audio/vesk/src/rotary_speaker_audio_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace dsp_module_host {

using effects::audio_module_iface;

struct ModuleKind {
    const char* name;
    std::unique_ptr<audio_module_iface> (*make)();
};

template <class Module>
std::unique_ptr<audio_module_iface> make_module()
{
    return std::make_unique<Module>();
}

inline const ModuleKind all_modules[] = {
    {"flanger", make_module<effects::flanger_audio_module>},
    {"phaser", make_module<effects::phaser_audio_module>},
    {"rotary speaker", make_module<effects::rotary_speaker_audio_module>},
    {"multi chorus", make_module<effects::multichorus_audio_module>},
    {"pulsator", make_module<effects::pulsator_audio_module>},
    {"ring modulator", make_module<effects::ringmodulator_audio_module>},
};

inline const ModuleKind& module_named(const char* name)
{
    for (const ModuleKind& k : all_modules)
        if (std::strcmp(k.name, name) == 0)
            return k;
    ADD_FAILURE() << "no module " << name;
    return all_modules[0];
}

// Meters, lights and activity readings: what the module writes, not the host.
inline bool is_output(const effects::parameter_properties& p)
{
    const std::uint32_t control = effects::param_flags::control_of(p.flags);
    return control == effects::param_flags::control_meter || control == effects::param_flags::control_light;
}

using Settings = std::vector<std::pair<const char*, float>>;

class Host {
public:
    static constexpr std::uint32_t block = 256;

    explicit Host(const ModuleKind& kind) : module(kind.make()), meta(*module->get_metadata_iface())
    {
        module->get_port_arrays(ins, outs, params);
    }

    int index_of(const char* short_name) const
    {
        for (int i = 0; i < meta.get_param_count(); ++i)
            if (std::strcmp(meta.get_param_props(i)->short_name, short_name) == 0)
                return i;
        ADD_FAILURE() << "no setting " << short_name;
        return 0;
    }
    void set(int index, float value) { *params[index] = value; }
    void set(const Settings& settings)
    {
        for (const auto& [name, value] : settings)
            set(index_of(name), value);
    }
    float get(int index) const { return *params[index]; }

    // Runs the input through the module into out_l/out_r (sized to match); after each
    // block, `after_block` sees the host's view of the module.
    template <class AfterBlock>
    void render(const std::vector<float>& in_l, const std::vector<float>& in_r, std::vector<float>& out_l,
                std::vector<float>& out_r, AfterBlock&& after_block)
    {
        const auto n = std::uint32_t(in_l.size());
        std::vector<float> l = in_l, r = in_r;  // the module may not write its inputs
        out_l.assign(n, 0.f);
        out_r.assign(n, 0.f);
        ins[0] = l.data();
        ins[1] = r.data();
        outs[0] = out_l.data();
        outs[1] = out_r.data();
        for (std::uint32_t pos = 0; pos < n; pos += block) {
            module->process_slice(pos, std::min(pos + block, n));
            after_block();
        }
    }
    void render(const std::vector<float>& in_l, const std::vector<float>& in_r, std::vector<float>& out_l,
                std::vector<float>& out_r)
    {
        render(in_l, in_r, out_l, out_r, [] {});
    }

    std::unique_ptr<audio_module_iface> module;
    const effects::plugin_metadata_iface& meta;
    float** ins = nullptr;
    float** outs = nullptr;
    float** params = nullptr;
};

// Estimators.

// Where x rises through level, in fractional indices (linear interpolation).
inline std::vector<double> rising_crossings(const std::vector<double>& x, double level)
{
    std::vector<double> at;
    for (std::size_t n = 1; n < x.size(); ++n)
        if (x[n - 1] < level && x[n] >= level)
            at.push_back(double(n - 1) + (level - x[n - 1]) / (x[n] - x[n - 1]));
    return at;
}

inline double mid_level(const std::vector<double>& x)
{
    const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
    return x.empty() ? 0.0 : (*lo + *hi) / 2;
}

// Cycles per second of a periodic x holding `points_per_second` points a second,
// from its first and last rising crossings of its middle level; 0 without two.
inline double cycle_rate(const std::vector<double>& x, double points_per_second)
{
    const std::vector<double> at = rising_crossings(x, mid_level(x));
    return at.size() < 2 ? 0.0 : double(at.size() - 1) / (at.back() - at.front()) * points_per_second;
}

// How far (degrees of its cycle) `right` runs ahead of `left`, two tracks of one
// waveform; NaN without two cycles.
inline double lead_degrees(const std::vector<double>& left, const std::vector<double>& right)
{
    const std::vector<double> l = rising_crossings(left, mid_level(left));
    const std::vector<double> r = rising_crossings(right, mid_level(right));
    if (l.size() < 3 || r.size() < 2)
        return NAN;
    const double period = (l.back() - l.front()) / double(l.size() - 1);
    const double lead = std::fmod(l[1] - r[1], period);
    return (lead < 0 ? lead + period : lead) / period * 360.0;
}

// Distance of two angles in degrees, around the circle.
inline double degrees_apart(double a, double b)
{
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

// Phase of a sine of f0 hertz in y, one value per period of the sine (rate / f0 must
// be whole), unwrapped: how a modulated delay or all-pass moves that sine.
inline std::vector<double> phase_track(const std::vector<float>& y, double rate, double f0)
{
    const auto period = std::size_t(std::lround(rate / f0));
    std::vector<std::complex<double>> turn(period);
    for (std::size_t k = 0; k < period; ++k)
        turn[k] = std::polar(1.0, -2 * std::numbers::pi * double(k) / double(period));
    std::vector<double> track;
    for (std::size_t start = 0; start + period <= y.size(); start += period) {
        std::complex<double> sum;
        for (std::size_t k = 0; k < period; ++k)
            sum += double(y[start + k]) * turn[k];
        double phase = std::arg(sum);
        if (!track.empty())
            phase += 2 * std::numbers::pi * std::round((track.back() - phase) / (2 * std::numbers::pi));
        track.push_back(phase);
    }
    return track;
}

inline double dft_magnitude(const std::vector<float>& x, double rate, double f)
{
    const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi * f / rate);
    std::complex<double> w = 1, sum;
    for (float v : x) {
        sum += double(v) * w;
        w *= step;
    }
    return std::abs(sum);
}

// Frequency of the highest peak of x's spectrum between lo and hi: a logarithmic scan,
// then a finer one around the best point.
inline double dft_peak(const std::vector<float>& x, double rate, double lo, double hi)
{
    const auto best_in = [&](double from, double to, int points) {
        double best = from, best_level = -1;
        for (int i = 0; i <= points; ++i) {
            const double f = from * std::pow(to / from, double(i) / points);
            const double level = dft_magnitude(x, rate, f);
            if (level > best_level) {
                best_level = level;
                best = f;
            }
        }
        return best;
    };
    const int points = 200;
    const double coarse = best_in(lo, hi, points);
    const double ratio = std::pow(hi / lo, 1.0 / points);
    return best_in(std::max(lo, coarse / ratio), std::min(hi, coarse * ratio), 40);
}

// x without its first `skip` samples.
inline std::vector<float> tail(const std::vector<float>& x, std::size_t skip)
{
    return std::vector<float>(x.begin() + std::ptrdiff_t(std::min(skip, x.size())), x.end());
}

inline std::vector<double> as_doubles(const std::vector<float>& x) { return {x.begin(), x.end()}; }

inline float peak(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    float p = 0.f;
    for (std::size_t i = from; i < to && i < x.size(); ++i)
        p = std::isfinite(x[i]) ? std::max(p, std::fabs(x[i])) : INFINITY;
    return p;
}

} // namespace dsp_module_host

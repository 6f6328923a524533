/*
 * Holds peaks, lets them decay block by block, and copies them to a module's output slots. Init
 * resolves slot indices to cell pointers once, so process can write without looking them up, and
 * it must run again if those pointers change. Fall alters only the meters; the decayed values
 * reach the cells with the next process call.
 */
#include "audio/vesk/src/vumeter.h"

#include "audio/vesk/src/primitives.h"

#include <cmath>

namespace dsp {

void vumeter::set_falloff(double time, double sample_rate) noexcept
{
    if (time <= 0)
        time = 0.3;
    // After sample_rate * time samples the product of these factors is 0.1, which is -20 dB. At 48
    // kHz and 1 s each factor is about 0.999952.
    falloff = float(std::pow(0.1, 1.0 / (sample_rate * time)));
    clip_falloff = falloff;
}

void vumeter::fall(unsigned int n) noexcept
{
    // One power covers n samples, so the fall-off does not depend on the block size. For huge n it
    // can underflow to 0, hence the check before the division.
    const double f = std::pow(double(falloff), double(n));
    if (reverse) {
        // Rises back towards 1, never beyond it.
        const double up = f > 0 ? double(level) / f : 1.0;
        level = float(up < 1.0 ? up : 1.0);
    } else {
        level = float(double(level) * f);
    }
    clip = float(double(clip) * std::pow(double(clip_falloff), double(n)));
    sanitize(level);
    sanitize(clip);
}

} // namespace dsp

namespace effects {

void vumeters::init(float* const* params, const int* level, const int* clip, int count, unsigned int sample_rate)
{
    // An index of -5 leads to slot 5, and for a level it also makes the meter reversed; 0 is a
    // valid slot.
    const auto cell = [params](int index) { return index == -1 ? nullptr : params[index < 0 ? -index : index]; };
    meters.resize(count > 0 ? std::size_t(count) : 0);
    for (std::size_t i = 0; i < meters.size(); ++i) {
        meter_data& m = meters[i];
        m.level_param = level[i];
        m.clip_param = clip[i];
        m.level_cell = cell(m.level_param);
        m.clip_cell = cell(m.clip_param);
        m.meter.set_reverse(m.level_param < -1);
        m.meter.set_falloff(1.0, sample_rate);
    }
}

void vumeters::process(const float* values) noexcept
{
    for (std::size_t i = 0; i < meters.size(); ++i) {
        meter_data& m = meters[i];
        if (!m.level_cell && !m.clip_cell)
            continue;
        m.meter.process(values[i]);
        if (m.level_cell)
            *m.level_cell = m.meter.level;
        if (m.clip_cell)
            *m.clip_cell = m.meter.clip > 0.f ? 1.f : 0.f;
    }
}

void vumeters::process(const float* const* channels, unsigned int n) noexcept
{
    for (std::size_t i = 0; i < meters.size(); ++i) {
        meter_data& m = meters[i];
        if (!m.level_cell && !m.clip_cell)
            continue;
        // Fetched after the check, so the entry of a meter without slots is never read.
        const float* const samples = channels[i];
        for (unsigned int k = 0; k < n; ++k)
            m.meter.process(samples[k]);
        if (m.level_cell)
            *m.level_cell = m.meter.level;
        if (m.clip_cell)
            *m.clip_cell = m.meter.clip > 0.f ? 1.f : 0.f;
    }
}

void vumeters::fall(unsigned int n) noexcept
{
    for (meter_data& m : meters)
        if (m.level_param != -1)
            m.meter.fall(n);
}

} // namespace effects

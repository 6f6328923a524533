#pragma once

// Units of a periodic value, in the order of the timing choice list, and the
// conversion between them through hertz.

namespace dsp {

enum periodic_unit { UNIT_BPM, UNIT_MS, UNIT_HZ, UNIT_SYNC };

inline double convert_periodic(double value, periodic_unit from, periodic_unit to) noexcept
{
    if (from == to)
        return value;
    double hz;
    switch (from) {
    case UNIT_BPM:
    case UNIT_SYNC: hz = value / 60.0; break;
    case UNIT_MS: hz = 1.0 / (value / 1000.0); break;
    case UNIT_HZ: hz = value; break;
    default: hz = 0.0; break;
    }
    switch (to) {
    case UNIT_MS: return 1000.0 / hz;
    case UNIT_HZ: return hz;
    default: return 60.0 * hz;
    }
}

} // namespace dsp

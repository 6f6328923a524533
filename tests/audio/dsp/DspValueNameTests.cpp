/*
 * Checks the display names of choice parameters in two ways: the raw name arrays are compared with
 * literal lists, then the same lists are read back through each parameter's metadata. A module's
 * parameters are searched by short name, and the parameter's own range decides how many names are
 * read. An array with a changed entry and a parameter tied to the wrong array therefore both show
 * up as a mismatch.
 */
#include "audio/vesk/src/metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The value names of the modules' choice parameters, each list whole, and the
// parameters that show them.

namespace dsp_value_name_tests {

using namespace effects;

std::vector<std::string> names(const char* const* list, int count)
{
    // Copies exactly count entries, so the caller must know the array's length.
    return std::vector<std::string>(list, list + count);
}

// The choice list of the parameter with this short name, read over its whole range.
template <class M>
std::vector<std::string> choicesOf(const char* shortName)
{
    const M m;
    for (int i = 0; i < m.get_param_count(); ++i) {
        const parameter_properties* p = m.get_param_props(i);
        if (std::string(p->short_name) == shortName) {
            if (!p->choices)
                return {};
            // A range of 0 to 4 gives 4 - 0 + 1 = 5 names, since both ends count.
            return names(p->choices, int(p->max - p->min) + 1);
        }
    }
    // Records the failure without stopping, so the empty list returned next also fails its
    // comparison.
    ADD_FAILURE() << "no parameter " << shortName;
    return {};
}

TEST(DspValueNames, EveryListWholeAndWhereItIsShown)
{
    const std::vector<std::string> waveforms{"Sine", "Triangle", "Square", "Saw up", "Saw down"};
    const std::vector<std::string> speeds{"Off", "Chorale", "Tremolo", "HoldPedal", "ModWheel", "Manual"};
    const std::vector<std::string> widths{"8 Periods", "4 Periods", "2 Periods", "1 Period", "Half Period"};
    const std::vector<std::string> timings{"BPM", "ms", "Hz", "Sync"};

    EXPECT_EQ(names(rotary_speaker_speed_names, 6), speeds);
    EXPECT_EQ(names(pulsator_mode_names, 5), waveforms);
    EXPECT_EQ(names(pulsator_pulse_width, 5), widths);
    EXPECT_EQ(names(periodical_mode_names, 4), timings);
    EXPECT_EQ(names(ringmod_mode_names, 5), waveforms);

    struct Shown {
        std::vector<std::string> choices;
        const std::vector<std::string>& expected;
    } shown[] = {
        {choicesOf<rotary_speaker_metadata>("vib_speed"), speeds},
        {choicesOf<pulsator_metadata>("mode"), waveforms},
        {choicesOf<pulsator_metadata>("pulsewidth"), widths},
        {choicesOf<pulsator_metadata>("timing"), timings},
        {choicesOf<ringmodulator_metadata>("mod_mode"), waveforms},
        {choicesOf<ringmodulator_metadata>("lfo1_mode"), waveforms},
        {choicesOf<ringmodulator_metadata>("lfo2_mode"), waveforms},
    };
    for (const Shown& s : shown)
        EXPECT_EQ(s.choices, s.expected);
}

} // namespace dsp_value_name_tests

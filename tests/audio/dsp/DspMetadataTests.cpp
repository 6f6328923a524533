/*
 * Pins down what the effect modules tell a host about themselves: names, port counts, parameter
 * tables and catalogue records. The flanger is checked field by field, then one template applies
 * the same structural rules to six module tables. Another test builds running modules through the
 * shared host helper and compares their starting values with those tables. The last one walks the
 * plug-in catalogue by position, so inserting, removing or moving a record means changing the
 * expected list too.
 */
#include "audio/vesk/src/metadata.h"
#include "audio/vesk/src/plugin_catalogue.h"
#include "tests/audio/dsp/DspModuleHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dsp_metadata_tests {

using namespace effects;
using namespace effects::param_flags;

TEST(DspMetadata, FlangerAnswers)
{
    const flanger_metadata m;
    // The questions go through the interface reference, the same view a host has, and not through
    // the concrete flanger type.
    const plugin_metadata_iface& md = m;
    EXPECT_STREQ(md.get_name(), "flanger");
    EXPECT_STREQ(md.get_id(), "flanger");
    EXPECT_STREQ(md.get_label(), "Flanger");
    EXPECT_EQ(md.get_param_count(), 20);
    EXPECT_EQ(md.get_input_count(), 2);
    EXPECT_EQ(md.get_output_count(), 2);
    // Parameter ports are numbered after the audio ports: 2 inputs plus 2 outputs put the first
    // parameter at port 4.
    EXPECT_EQ(md.get_param_port_offset(), 4);
    EXPECT_EQ(md.get_commands(), nullptr);
    EXPECT_FALSE(md.get_midi());
    EXPECT_FALSE(md.requires_midi());
    EXPECT_TRUE(md.is_rt_capable());
    EXPECT_TRUE(md.get_simulate_stereo_input());
    EXPECT_TRUE(md.sends_live_updates());
    // Neither -1 nor 1000 is a parameter index of the flanger, so the answer must not depend on a
    // table lookup.
    EXPECT_TRUE(md.is_cv(-1));
    EXPECT_TRUE(md.is_cv(1000));
    EXPECT_FALSE(md.is_noisy(3));
    EXPECT_EQ(md.get_table_metadata_iface(nullptr), nullptr);
    const char* const* ports = md.get_port_names();
    // Copying the four C strings into std::string compares their text; comparing the raw pointers
    // would only compare addresses.
    EXPECT_EQ(std::vector<std::string>(ports, ports + 4), (std::vector<std::string>{"In L", "In R", "Out L", "Out R"}));
    EXPECT_STREQ(md.get_plugin_info().name, "Vesk Flanger");
}

TEST(DspMetadata, FlangerParameterTable)
{
    const flanger_metadata m;
    struct Row {
        const char* short_name;
        float def, min, max, step;
        std::uint32_t kind, scale, control, unit;
    };
    // A row's position is the parameter index, so swapping two parameters in the module's table
    // fails here even if both stay correct in themselves. Code that addresses parameters by number
    // relies on this order.
    const Row rows[] = {
        {"min_delay", 0.2f, 0.1f, 10.f, 0.f, kind_float, scale_log, control_knob, unit_milliseconds},
        {"mod_depth", 2.f, 0.1f, 10.f, 0.f, kind_float, scale_log, control_knob, unit_milliseconds},
        {"mod_rate", 0.1f, 0.01f, 20.f, 0.f, kind_float, scale_log, control_knob, unit_hz},
        {"feedback", 0.8f, -0.99f, 0.99f, 0.f, kind_float, scale_amount, control_knob, unit_coefficient},
        {"stereo", 90.f, 0.f, 360.f, 9.f, kind_float, scale_linear, control_knob, unit_degrees},
        {"reset", 0.f, 0.f, 1.f, 2.f, kind_bool, scale_none, control_button, unit_none},
        {"amount", 0.5f, 0.f, 4.f, 0.f, kind_float, scale_gain, control_knob, unit_coefficient},
        {"dry", 1.f, 0.f, 4.f, 0.f, kind_float, scale_gain, control_knob, unit_coefficient},
        {"on", 1.f, 0.f, 1.f, 0.f, kind_bool, scale_none, control_toggle, unit_none},
        {"level_in", 1.f, 0.015625f, 64.f, 0.f, kind_float, scale_gain, control_knob, unit_gain},
        {"level_out", 1.f, 0.015625f, 64.f, 0.f, kind_float, scale_gain, control_knob, unit_gain},
        {"meter_inL", 0.f, 0.f, 1.f, 0.f, kind_float, scale_gain, control_meter, unit_gain},
        {"meter_inR", 0.f, 0.f, 1.f, 0.f, kind_float, scale_gain, control_meter, unit_gain},
        {"meter_outL", 0.f, 0.f, 1.f, 0.f, kind_float, scale_gain, control_meter, unit_gain},
        {"meter_outR", 0.f, 0.f, 1.f, 0.f, kind_float, scale_gain, control_meter, unit_gain},
        {"clip_inL", 0.f, 0.f, 1.f, 0.f, kind_float, scale_none, control_light, unit_none},
        {"clip_inR", 0.f, 0.f, 1.f, 0.f, kind_float, scale_none, control_light, unit_none},
        {"clip_outL", 0.f, 0.f, 1.f, 0.f, kind_float, scale_none, control_light, unit_none},
        {"clip_outR", 0.f, 0.f, 1.f, 0.f, kind_float, scale_none, control_light, unit_none},
        {"lfo", 1.f, 0.f, 1.f, 0.f, kind_bool, scale_none, control_toggle, unit_none},
    };
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const parameter_properties* p = m.get_param_props(i);
        EXPECT_STREQ(p->short_name, rows[i].short_name);
        // The numbers are compared exactly, so the table must hold the very same float as the row
        // and not just a close one.
        EXPECT_EQ(p->def_value, rows[i].def);
        EXPECT_EQ(p->min, rows[i].min);
        EXPECT_EQ(p->max, rows[i].max);
        EXPECT_EQ(p->step, rows[i].step);
        // The flag word packs four separate fields; reading each through its own accessor shows
        // which one is wrong when a row fails.
        EXPECT_EQ(kind_of(p->flags), rows[i].kind);
        EXPECT_EQ(scale_of(p->flags), rows[i].scale);
        EXPECT_EQ(control_of(p->flags), rows[i].control);
        EXPECT_EQ(unit_of(p->flags), rows[i].unit);
        EXPECT_EQ(p->choices, nullptr);
    }
    // Whole flag words for the fields the rows above do not cover.
    EXPECT_EQ(m.get_param_props(0)->flags, 0x05100120u);
    EXPECT_EQ(m.get_param_props(11)->flags, 0x01284730u);
    EXPECT_EQ(m.get_param_props(15)->flags, 0x00280800u);
    EXPECT_EQ(m.get_param_props(9)->flags, 0x01010130u);
    EXPECT_STREQ(m.get_param_props(4)->name, "Stereo phase");
    EXPECT_STREQ(m.get_param_props(15)->name, "0dB-InL");

    // Valid indices run from 0 to 19, so index 20 is the entry that closes the table. Its zero
    // numbers and null pointers let a reader stop at a null short_name without knowing the count.
    const parameter_properties* end = m.get_param_props(20);
    EXPECT_EQ(end->def_value, 0.f);
    EXPECT_EQ(end->min + end->max + end->step, 0.f);
    EXPECT_EQ(end->flags, 0u);
    EXPECT_EQ(end->choices, nullptr);
    EXPECT_EQ(end->short_name, nullptr);
    EXPECT_EQ(end->name, nullptr);
}

// Checks the rules that hold for a parameter table whatever the module. M must be default
// constructible, and expectedCount is written out by the caller so that a parameter added or
// dropped is noticed.
template <class M>
void checkTable(int expectedCount)
{
    const M m;
    SCOPED_TRACE(m.get_name());
    // A wrong count stops this call here, because the loop below would otherwise walk past the
    // closing entry. ASSERT only leaves this function, so the caller still goes on to the next
    // table.
    ASSERT_EQ(m.get_param_count(), expectedCount);
    EXPECT_EQ(m.get_param_props(expectedCount)->short_name, nullptr);
    for (int i = 0; i < expectedCount; ++i) {
        const parameter_properties* p = m.get_param_props(i);
        SCOPED_TRACE(p->short_name);
        ASSERT_NE(p->short_name, nullptr);
        // A default may sit on either bound: the flanger's dry level range starts at 0, and its
        // "on" switch defaults to its maximum of 1.
        EXPECT_LE(p->min, p->def_value);
        EXPECT_GE(p->max, p->def_value);
        if (kind_of(p->flags) == kind_bool) {
            EXPECT_EQ(p->min, 0.f);
            EXPECT_EQ(p->max, 1.f);
        }
        // Both directions are checked: an enum without a list of choices fails, and so does a list
        // on a parameter that is not an enum.
        EXPECT_EQ(kind_of(p->flags) == kind_enum, p->choices != nullptr);
    }
}

TEST(DspMetadata, EveryModuleTableIsConsistent)
{
    checkTable<flanger_metadata>(20);
    checkTable<phaser_metadata>(21);
    checkTable<rotary_speaker_metadata>(23);
    checkTable<multichorus_metadata>(24);
    checkTable<pulsator_metadata>(23);
    checkTable<ringmodulator_metadata>(37);

    const pulsator_metadata pulsator;
    const parameter_properties* timing = pulsator.get_param_props(18);
    EXPECT_STREQ(timing->short_name, "timing");
    // The choice list starts at the parameter's minimum, so a value becomes a list index by
    // subtracting min. Using the value itself would pick the wrong text whenever min is not 0.
    EXPECT_STREQ(timing->choices[int(timing->def_value - timing->min)], "Hz");
    const parameter_properties* width = pulsator.get_param_props(17);
    EXPECT_STREQ(width->choices[int(width->def_value)], "1 Period");
    EXPECT_STREQ(width->choices[int(width->max - width->min)], "Half Period");  // the last of five

    const rotary_speaker_metadata rotary;
    // The id and the name are different strings here, one without and one with the underscore, and
    // the catalogue label below is a third spelling. They can't stand in for one another.
    EXPECT_STREQ(rotary.get_id(), "rotaryspeaker");
    EXPECT_STREQ(rotary.get_name(), "rotary_speaker");
    EXPECT_TRUE(rotary.get_midi());
    EXPECT_STREQ(rotary.get_param_props(0)->choices[5], "Manual");
    EXPECT_EQ(rotary.get_param_props(14)->def_value, 2.f);
    EXPECT_STREQ(rotary.get_plugin_info().label, "RotarySpeaker");

    const ringmodulator_metadata ring;
    EXPECT_STREQ(ring.get_param_props(36)->short_name, "lfo2_activity");
    EXPECT_EQ(control_of(ring.get_param_props(36)->flags), control_light);
    // The metadata label has a space and the catalogue label has none, so code that matches labels
    // must know which of the two it holds.
    EXPECT_STREQ(ring.get_label(), "Ring Modulator");
    EXPECT_STREQ(ring.get_plugin_info().label, "RingModulator");
    EXPECT_STREQ(multichorus_metadata().get_plugin_info().label, "MultiChorus");
}

// A host that resets a module to its table's defaults hears what the module started
// with: the table is the one source of the defaults.
TEST(DspMetadata, EveryModuleStartsAtItsTableDefaults)
{
    for (const dsp_module_host::ModuleKind& kind : dsp_module_host::all_modules) {
        // The host only builds the module and fetches its port arrays. Nothing is set or rendered
        // before the values are read, so they are what construction left behind, meters and lights
        // included.
        const dsp_module_host::Host host(kind);
        for (int i = 0; i < host.meta.get_param_count(); ++i) {
            const parameter_properties& p = *host.meta.get_param_props(i);
            EXPECT_EQ(host.get(i), p.def_value) << kind.name << " " << p.short_name;
        }
    }
}

TEST(DspMetadata, CatalogueInOrder)
{
    struct Entry {
        std::uint32_t id;
        const char* label;
    };
    // Position is part of the check. Ids repeat, such as 33922 for both VintageDelay and
    // ReverseDelay, so an id alone does not find a record.
    const Entry expected[] = {
        {33917, "Flanger"}, {33924, "Phaser"}, {33918, "Reverb"}, {33919, "Filter"}, {33951, "Filterclavier"},
        {33842, "EnvelopeFilter"}, {33922, "VintageDelay"}, {33925, "CompensationDelay"}, {33922, "ReverseDelay"},
        {33923, "RotarySpeaker"}, {34049, "MultiChorus"}, {34167, "MonoCompressor"}, {34050, "Compressor"},
        {34071, "SidechainCompressor"}, {34070, "MultibandCompressor"}, {34069, "Deesser"}, {34051, "Gate"},
        {34052, "SidechainGate"}, {34053, "MultibandGate"}, {34081, "Limiter"}, {34080, "MultibandLimiter"},
        {34082, "SidechainLimiter"}, {34201, "Emphasis"}, {34065, "Equalizer5Band"}, {34066, "Equalizer8Band"},
        {34067, "Equalizer12Band"}, {34068, "Equalizer30Band"}, {34069, "XOver2Band"}, {34069, "XOver3Band"},
        {34069, "XOver4Band"}, {34068, "Vocoder"}, {34068, "Pulsator"}, {34068, "RingModulator"},
        {34096, "Saturator"}, {34097, "Exciter"}, {34098, "BassEnhancer"}, {34184, "StereoTools"},
        {33057, "MultibandEnhancer"}, {33059, "MultiSpread"}, {33926, "HaasEnhancer"}, {34185, "MonoInput"},
        {34184, "Analyzer"}, {34184, "TransientDesigner"}, {5513, "Vinyl"}, {34184, "TapeSimulator"},
        {34183, "Crusher"}, {34083, "PsyClipper"}, {33920, "Monosynth"}, {33921, "Organ"}, {34560, "Fluidsynth"},
        {34561, "Wavetable"}, {34218, "Pitch"}, {34219, "Widgets"},
    };
    // This has to stop the test on a mismatch: the loop runs to the catalogue's size and would
    // read beyond the expected list if the catalogue were longer.
    ASSERT_EQ(plugin_catalogue_size, std::size(expected));
    for (std::size_t i = 0; i < plugin_catalogue_size; ++i) {
        SCOPED_TRACE(i);
        const plugin_info_record& r = plugin_catalogue[i];
        EXPECT_EQ(r.unique_id, expected[i].id);
        EXPECT_STREQ(r.label, expected[i].label);
        // Searching backwards from position 0 can only match at the very start, so a result of 0
        // means the name begins with the prefix.
        EXPECT_EQ(std::string(r.name).rfind("Vesk ", 0), 0u);
        EXPECT_STREQ(r.maker, "Vesk Studio Gear");
        EXPECT_STREQ(r.copyright, vesk_copyright_info);
        EXPECT_NE(std::string(r.plugin_type).find("Plugin"), std::string::npos);
    }
    // Names and types are compared letter for letter and are independent of the label: record 46
    // is labelled PsyClipper, and record 41 is labelled Analyzer but has the type AnalyserPlugin.
    EXPECT_STREQ(plugin_catalogue[46].name, "Vesk Psychoachoustic Clipper");
    EXPECT_STREQ(plugin_catalogue[7].name, "Vesk Compensation Delay Line");
    EXPECT_STREQ(plugin_catalogue[41].plugin_type, "AnalyserPlugin");
    // The module metadata answers with its own catalogue record.
    EXPECT_EQ(&flanger_metadata().get_plugin_info(), &plugin_metadata<flanger_metadata>::plugin_info);
    // Equalizer30Band, Vocoder and RingModulator carry this id as well, so it confirms the value
    // but does not identify the pulsator's record.
    EXPECT_EQ(pulsator_metadata().get_plugin_info().unique_id, 34068u);
}

} // namespace dsp_metadata_tests

#include "audio/vesk/src/catalogue_metadata.h"
#include "audio/vesk/src/metadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace effects;
using namespace effects::param_flags;

struct Table {
    const char* name;
    const parameter_properties* props;
    int declared, count, port_count;
    const char* const* ports;
    const plugin_info_record* info;
    const char* label;
};

#define TABLE(N, COUNT, PORTS, LABEL) \
    Table{#N, N##_metadata::param_props, N##_metadata::param_count, COUNT, PORTS, N##_metadata::port_names, \
          &N##_metadata::plugin_info, LABEL}

const std::vector<Table>& tables()
{
    static const std::vector<Table> all = {
        TABLE(reverb, 20, 4, "Reverb"),
        TABLE(filter, 15, 4, "Filter"),
        TABLE(filterclavier, 16, 4, "Filterclavier"),
        TABLE(envelopefilter, 21, 4, "EnvelopeFilter"),
        TABLE(vintage_delay, 28, 4, "VintageDelay"),
        TABLE(comp_delay, 17, 4, "CompensationDelay"),
        TABLE(reverse_delay, 24, 4, "ReverseDelay"),
        TABLE(monocompressor, 14, 2, "MonoCompressor"),
        TABLE(compressor, 16, 4, "Compressor"),
        TABLE(sidechaincompressor, 26, 4, "SidechainCompressor"),
        TABLE(multibandcompressor, 60, 4, "MultibandCompressor"),
        TABLE(deesser, 17, 4, "Deesser"),
        TABLE(gate, 16, 4, "Gate"),
        TABLE(sidechaingate, 26, 4, "SidechainGate"),
        TABLE(multibandgate, 64, 4, "MultibandGate"),
        TABLE(limiter, 20, 4, "Limiter"),
        TABLE(multibandlimiter, 44, 4, "MultibandLimiter"),
        TABLE(sidechainlimiter, 52, 6, "SidechainLimiter"),
        TABLE(emphasis, 13, 4, "Emphasis"),
        TABLE(equalizer5band, 35, 4, "Equalizer5Band"),
        TABLE(equalizer8band, 47, 4, "Equalizer8Band"),
        TABLE(equalizer12band, 63, 4, "Equalizer12Band"),
        TABLE(equalizer30band, 141, 4, "Equalizer30Band"),
        TABLE(xover2, 17, 6, "XOver2Band"),
        TABLE(xover3, 24, 8, "XOver3Band"),
        TABLE(xover4, 31, 10, "XOver4Band"),
        TABLE(vocoder, 254, 4, "Vocoder"),
        TABLE(saturator, 23, 4, "Saturator"),
        TABLE(exciter, 15, 4, "Exciter"),
        TABLE(bassenhancer, 15, 4, "BassEnhancer"),
        TABLE(stereo, 28, 4, "StereoTools"),
        TABLE(multibandenhancer, 31, 4, "MultibandEnhancer"),
        TABLE(multispread, 18, 4, "MultiSpread"),
        TABLE(haas_enhancer, 24, 4, "HaasEnhancer"),
        TABLE(mono, 19, 3, "MonoInput"),
        TABLE(analyzer, 21, 4, "Analyzer"),
        TABLE(transientdesigner, 26, 4, "TransientDesigner"),
        TABLE(vinyl, 36, 4, "Vinyl"),
        TABLE(tapesimulator, 18, 4, "TapeSimulator"),
        TABLE(crusher, 20, 4, "Crusher"),
        TABLE(psyclipper, 25, 4, "PsyClipper"),
        TABLE(monosynth, 52, 2, "Monosynth"),
        TABLE(fluidsynth, 4, 2, "Fluidsynth"),
        TABLE(wavetable, 33, 2, "Wavetable"),
        TABLE(pitch, 7, 4, "Pitch"),
        TABLE(widgets, 6, 4, "Widgets"),
        Table{"organ", plugin_metadata<organ_metadata>::param_props, organ_metadata::param_count, 125, 2,
              plugin_metadata<organ_metadata>::port_names, &plugin_metadata<organ_metadata>::plugin_info, "Organ"},
    };
    return all;
}

#undef TABLE

bool all_zero(const parameter_properties& p)
{
    return p.def_value == 0 && p.min == 0 && p.max == 0 && p.step == 0 && p.flags == 0 && !p.choices &&
           !p.short_name && !p.name;
}

TEST(DspCatalogue, CountsTerminatorsPortsAndRecords)
{
    ASSERT_EQ(tables().size(), 47u);
    for (const Table& t : tables()) {
        EXPECT_EQ(t.declared, t.count) << t.name;
        for (int i = 0; i < t.count; ++i) {
            const parameter_properties& p = t.props[i];
            ASSERT_NE(p.short_name, nullptr) << t.name << " " << i;
            EXPECT_NE(p.name, nullptr);
            EXPECT_LE(p.min, p.max) << t.name << " " << p.short_name;
        }
        EXPECT_TRUE(all_zero(t.props[t.count])) << t.name;
        for (int i = 0; i < t.port_count; ++i)
            EXPECT_NE(t.ports[i], nullptr) << t.name;
        EXPECT_STREQ(t.info->label, t.label);
    }
}

// Every choice parameter's list has exactly one name per value of its range.
TEST(DspCatalogue, ChoiceListsCoverTheirRanges)
{
    int choices = 0;
    for (const Table& t : tables()) {
        for (int i = 0; i < t.count; ++i) {
            const parameter_properties& p = t.props[i];
            if (!p.choices)
                continue;
            ++choices;
            EXPECT_EQ(kind_of(p.flags), std::uint32_t(kind_enum)) << t.name << " " << p.short_name;
            EXPECT_EQ(control_of(p.flags), std::uint32_t(control_selector));
            EXPECT_EQ(p.min, 0.f);
            for (int v = 0; v <= int(p.max); ++v)
                ASSERT_NE(p.choices[v], nullptr) << t.name << " " << p.short_name << " " << v;
        }
    }
    EXPECT_GT(choices, 60);
    EXPECT_STREQ(xover3_metadata::param_props[3].choices[2], "LR8");
    EXPECT_EQ(xover3_metadata::param_props[3].max, 2.f);
    EXPECT_STREQ(equalizer30band_metadata::param_props[140].choices[1], "Linked L \u2388 L/R");
    EXPECT_STREQ(analyzer_metadata::param_props[10].choices[8], "Gau\u00df");
    EXPECT_STREQ(organ_metadata::param_props[18].choices[35], "P:Chant");  // "w1"
}

TEST(DspCatalogue, SpotIndicesAndTheStandardHead)
{
    struct Spot {
        const parameter_properties* props;
        int index;
        const char* short_name;
    } spots[] = {
        {vocoder_metadata::param_props, 26, "analyzer"}, {vocoder_metadata::param_props, 27, "volume1"},
        {vocoder_metadata::param_props, 250, "q32"},      {vocoder_metadata::param_props, 253, "tilt"},
        {equalizer30band_metadata::param_props, 14, "gain10"},
        {equalizer30band_metadata::param_props, 76, "gain20"},
        {equalizer30band_metadata::param_props, 140, "linked"},
        {organ_metadata::param_props, 8, "l9"},           {organ_metadata::param_props, 62, "routing9"},
        {organ_metadata::param_props, 124, "midi"},       {multibandcompressor_metadata::param_props, 15, "threshold0"},
        {multibandgate_metadata::param_props, 63, "notebook"}, {sidechainlimiter_metadata::param_props, 51, "auto_level"},
        {vinyl_metadata::param_props, 35, "active6"},     {reverb_metadata::param_props, 12, "on"},
    };
    for (const Spot& s : spots)
        EXPECT_STREQ(s.props[s.index].short_name, s.short_name) << s.index;

    // Unknown fields: name = short name, default 0, range 0-1, step 0, flags 0.
    const parameter_properties& plain = vocoder_metadata::param_props[253];
    EXPECT_STREQ(plain.name, "tilt");
    EXPECT_EQ(plain.def_value, 0.f);
    EXPECT_EQ(plain.max, 1.f);
    EXPECT_EQ(plain.flags, 0u);

    const parameter_properties* pulsator = plugin_metadata<pulsator_metadata>::param_props;
    for (const parameter_properties* t : {limiter_metadata::param_props, envelopefilter_metadata::param_props,
                                          tapesimulator_metadata::param_props, crusher_metadata::param_props}) {
        for (int i = 0; i < 11; ++i) {
            EXPECT_STREQ(t[i].short_name, pulsator[i].short_name);
            EXPECT_STREQ(t[i].name, pulsator[i].name);
            EXPECT_EQ(t[i].flags, pulsator[i].flags);
            EXPECT_EQ(t[i].min, pulsator[i].min);
            EXPECT_EQ(t[i].max, pulsator[i].max);
        }
    }
    EXPECT_EQ(limiter_metadata::param_props[2].def_value, 1.f);
    EXPECT_EQ(envelopefilter_metadata::param_props[2].def_value, 2.f);
    EXPECT_EQ(tapesimulator_metadata::param_props[1].def_value, 0.5f);
}

TEST(DspCatalogue, FullRows)
{
    struct Row {
        const parameter_properties& p;
        const char* short_name;
        const char* name;
        float def, min, max, step;
        std::uint32_t flags;
        const char* const* choices;
    } rows[] = {
        {transientdesigner_metadata::param_props[14], "sustain_threshold", "Sustain Threshold", 1.f, 0.0009765625f,
         1.f, 0.f, make(0, 3, 1, 0, 0x10, 0x0E), nullptr},
        {transientdesigner_metadata::param_props[18], "display_threshold", "Threshold", std::ldexp(1.f, -12),
         std::ldexp(1.f, -12), 1.f, 0.f, make(0, 3, 1, 0, 0x10, 0x0E), nullptr},
        {transientdesigner_metadata::param_props[19], "lookahead", "Lookahead", 0.f, 0.f, 100.f, 0.f,
         make(1, 1, 1, 0, 0, 0x0C), nullptr},
        {reverb_metadata::param_props[5], "room_size", "Room size", 2.f, 0.f, 5.f, 0.f, make(3, 0, 4, 0, 0, 0),
         reverb_room_sizes},
        {pitch_metadata::param_props[2], "tune", "Tune", 440.f, 427.f, 453.f, 0.1f, make(0, 0, 1, 0, 0, 3), nullptr},
        {widgets_metadata::param_props[4], "value_lin", "Value Linear", 0.f, 100.f, 100.f, 0.1f,
         make(0, 0, 1, 0, 0, 2), nullptr},
        {fluidsynth_metadata::param_props[0], "master", "Volume", 0.5f, 0.f, 1.f, 100.f, make(0, 3, 1, 0, 0x04, 0),
         nullptr},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(r.p.short_name, r.short_name);
        EXPECT_STREQ(r.p.name, r.name);
        EXPECT_EQ(r.p.def_value, r.def) << r.short_name;
        EXPECT_EQ(r.p.min, r.min) << r.short_name;
        EXPECT_EQ(r.p.max, r.max) << r.short_name;
        EXPECT_EQ(r.p.step, r.step) << r.short_name;
        EXPECT_EQ(r.p.flags, r.flags) << r.short_name;
        EXPECT_EQ(r.p.choices, r.choices) << r.short_name;
    }
    EXPECT_STREQ(reverb_room_sizes[3], "Tunnel-like");
}

TEST(DspCatalogue, OrganAnswers)
{
    const organ_metadata organ;
    const plugin_metadata_iface& md = organ;
    EXPECT_STREQ(md.get_name(), "organ");
    EXPECT_STREQ(md.get_label(), "Organ");
    EXPECT_EQ(md.get_param_count(), 125);
    EXPECT_EQ(md.get_input_count(), 0);
    EXPECT_EQ(md.get_output_count(), 2);
    EXPECT_EQ(md.get_param_port_offset(), 2);
    EXPECT_TRUE(md.get_midi());
    EXPECT_TRUE(md.requires_midi());
    const plugin_command_info* commands = md.get_commands();
    ASSERT_NE(commands, nullptr);
    EXPECT_STREQ(commands[0].name, "cmd_panic");
    EXPECT_STREQ(commands[0].label, "Panic!");
    EXPECT_STREQ(commands[0].description, "Stop all sounds and reset all controllers");
    EXPECT_EQ(commands[1].name, nullptr);
    EXPECT_EQ(commands[1].label, nullptr);
    EXPECT_EQ(commands[1].description, nullptr);
    const char* const* ports = md.get_port_names();
    EXPECT_EQ(std::vector<std::string>(ports, ports + 2), (std::vector<std::string>{"Out L", "Out R"}));
    EXPECT_STREQ(md.get_plugin_info().name, "Vesk Organ");
    EXPECT_STREQ(md.get_param_props(9)->short_name, "f1");
    EXPECT_TRUE(all_zero(*md.get_param_props(125)));
    EXPECT_TRUE((std::is_empty_v<organ_enums>));
}

} // namespace

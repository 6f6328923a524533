/*
 * Declares constant tables that are defined in one source file and shared by everything that
 * includes this header. A macro stamps out one small class per plug-in, holding nothing but static
 * members, so these classes are used by name and need no object. The organ instead derives from
 * plugin_metadata with itself as the argument, and its tables are specialised members of that
 * base. Array bounds written here are part of the types, so a count has to change here and in the
 * definition together.
 */
#pragma once

// Metadata of the catalogue's plug-ins that have no module here: their parameter tables,
// port names and information records (constant data in catalogue_metadata.cpp), the
// value-name lists their choice parameters point to, and the organ's metadata class.
// Only short names, counts, ports, value names and a few full rows are known; see the
// note at the top of catalogue_metadata.cpp for the fields filled in.

#include "audio/vesk/src/plugin_metadata.h"

namespace effects {

// Value-name lists of the catalogue's choice parameters.
extern const char* const crossover_filter_choices[3];
// The extern is needed because a const array at namespace scope would otherwise be private to each
// source file. The bound lets users take the size with sizeof, and a definition that sees this
// header with a different bound does not compile. If a definition keeps the bound but lists too
// few names, the remaining entries are null pointers.
extern const char* const mb_crossover_filter_choices[2];
extern const char* const eq_analyzer_mode_names[3];
extern const char* const reverb_room_sizes[6];
extern const char* const filter_choices[13];
extern const char* const vintage_delay_mixmodes[4];
extern const char* const vintage_delay_fbmodes[3];
extern const char* const vintage_delay_fragmentation[2];
extern const char* const compressor_detection_names[2];
extern const char* const compressor_stereo_link_names[2];
extern const char* const sidechaincompressor_detection_names[2];
extern const char* const sidechaincompressor_stereo_link_names[2];
// Ten entries, so valid indexes are 0 to 9. The gate list of the same size further down is a
// separate array, and an edit to one does not reach the other.
extern const char* const sidechaincompressor_mode_names[10];
extern const char* const multibandcompressor_detection_names[2];
extern const char* const deesser_detection_names[2];
extern const char* const deesser_mode_names[2];
extern const char* const gate_detection_names[2];
extern const char* const gate_stereo_link_names[2];
extern const char* const sidechaingate_detection_names[2];
extern const char* const sidechaingate_stereo_link_names[2];
extern const char* const sidechaingate_mode_names[10];
extern const char* const emphasis_filter_modes[2];
extern const char* const emphasis_filter_types[9];
extern const char* const active_mode_names[6];
extern const char* const rolloff_mode_names[3];
extern const char* const equalizer30band_filters_modes[4];
extern const char* const equalizer30band_channel_modes[3];
extern const char* const vocoder_analyzer_modes[5];
extern const char* const stereo_mode_names[7];
extern const char* const haas_enhancer_source[5];
extern const char* const gonio_mode_names[5];
extern const char* const analyzer_mode_names[11];
extern const char* const analyzer_smooth_names[3];
extern const char* const analyzer_post_names[4];
extern const char* const analyzer_view_names[2];
extern const char* const analyzer_scale_names[2];
extern const char* const analyzer_windowing_names[12];
extern const char* const transientdesigner_view_names[4];
extern const char* const transientdesigner_filter_modes[4];
extern const char* const tapesimulator_speed_names[2];
extern const char* const crusher_mode_names[2];
extern const char* const monosynth_waveform_names[16];
extern const char* const monosynth_mode_names[6];
extern const char* const monosynth_legato_names[4];
extern const char* const monosynth_lfotrig_names[2];
extern const char* const monosynth_filter_choices[8];
extern const char* const organ_percussion_trigger_names[4];
extern const char* const organ_wave_names[36];
extern const char* const organ_routing_names[3];
extern const char* const organ_ampctl_names[5];
extern const char* const organ_vibrato_mode_names[6];
extern const char* const organ_vibrato_type_names[5];
extern const char* const organ_filter_type_names[2];
extern const char* const organ_filter_send_names[2];
extern const char* const fluidsynth_interpolation_names[4];
extern const char* const wavetable_names[29];

// COUNT sets both param_count and the table size, so they cannot drift apart. The table has one
// entry more than param_count: reverb_metadata with 20 has entries 0 to 20, and a loop over the
// parameters must stop at param_count, not at the array's end. Too many rows in a definition fail
// to compile, but too few do not: the rest are filled with default values. port_names has no bound
// here, so its length cannot be taken from this declaration.
#define EFFECTS_TABLE_ONLY_METADATA(NAME, COUNT)                                               \
    class NAME {                                                                                \
    public:                                                                                     \
        static constexpr int param_count = COUNT;                                               \
        static const parameter_properties param_props[COUNT + 1];                               \
        static const char* const port_names[];                                                  \
        static const plugin_info_record plugin_info;                                            \
    };

// The generated classes have no common base, so code that serves several of them has to be a
// template or be handed their tables. Adding a parameter means raising the number here and adding
// its row to the matching param_props definition.
EFFECTS_TABLE_ONLY_METADATA(reverb_metadata, 20)
EFFECTS_TABLE_ONLY_METADATA(filter_metadata, 15)
EFFECTS_TABLE_ONLY_METADATA(filterclavier_metadata, 16)
EFFECTS_TABLE_ONLY_METADATA(envelopefilter_metadata, 21)
EFFECTS_TABLE_ONLY_METADATA(vintage_delay_metadata, 28)
EFFECTS_TABLE_ONLY_METADATA(comp_delay_metadata, 17)
EFFECTS_TABLE_ONLY_METADATA(reverse_delay_metadata, 24)
EFFECTS_TABLE_ONLY_METADATA(monocompressor_metadata, 14)
EFFECTS_TABLE_ONLY_METADATA(compressor_metadata, 16)
EFFECTS_TABLE_ONLY_METADATA(sidechaincompressor_metadata, 26)
EFFECTS_TABLE_ONLY_METADATA(multibandcompressor_metadata, 60)
EFFECTS_TABLE_ONLY_METADATA(deesser_metadata, 17)
EFFECTS_TABLE_ONLY_METADATA(gate_metadata, 16)
EFFECTS_TABLE_ONLY_METADATA(sidechaingate_metadata, 26)
EFFECTS_TABLE_ONLY_METADATA(multibandgate_metadata, 64)
EFFECTS_TABLE_ONLY_METADATA(limiter_metadata, 20)
EFFECTS_TABLE_ONLY_METADATA(multibandlimiter_metadata, 44)
EFFECTS_TABLE_ONLY_METADATA(sidechainlimiter_metadata, 52)
EFFECTS_TABLE_ONLY_METADATA(emphasis_metadata, 13)
EFFECTS_TABLE_ONLY_METADATA(equalizer5band_metadata, 35)
EFFECTS_TABLE_ONLY_METADATA(equalizer8band_metadata, 47)
EFFECTS_TABLE_ONLY_METADATA(equalizer12band_metadata, 63)
EFFECTS_TABLE_ONLY_METADATA(equalizer30band_metadata, 141)
EFFECTS_TABLE_ONLY_METADATA(xover2_metadata, 17)
EFFECTS_TABLE_ONLY_METADATA(xover3_metadata, 24)
EFFECTS_TABLE_ONLY_METADATA(xover4_metadata, 31)
EFFECTS_TABLE_ONLY_METADATA(vocoder_metadata, 254)
EFFECTS_TABLE_ONLY_METADATA(saturator_metadata, 23)
EFFECTS_TABLE_ONLY_METADATA(exciter_metadata, 15)
EFFECTS_TABLE_ONLY_METADATA(bassenhancer_metadata, 15)
EFFECTS_TABLE_ONLY_METADATA(stereo_metadata, 28)
EFFECTS_TABLE_ONLY_METADATA(multibandenhancer_metadata, 31)
EFFECTS_TABLE_ONLY_METADATA(multispread_metadata, 18)
EFFECTS_TABLE_ONLY_METADATA(haas_enhancer_metadata, 24)
EFFECTS_TABLE_ONLY_METADATA(mono_metadata, 19)
EFFECTS_TABLE_ONLY_METADATA(analyzer_metadata, 21)
EFFECTS_TABLE_ONLY_METADATA(transientdesigner_metadata, 26)
EFFECTS_TABLE_ONLY_METADATA(vinyl_metadata, 36)
EFFECTS_TABLE_ONLY_METADATA(tapesimulator_metadata, 18)
EFFECTS_TABLE_ONLY_METADATA(crusher_metadata, 20)
EFFECTS_TABLE_ONLY_METADATA(psyclipper_metadata, 25)
EFFECTS_TABLE_ONLY_METADATA(monosynth_metadata, 52)
EFFECTS_TABLE_ONLY_METADATA(fluidsynth_metadata, 4)
EFFECTS_TABLE_ONLY_METADATA(wavetable_metadata, 33)
EFFECTS_TABLE_ONLY_METADATA(pitch_metadata, 7)
EFFECTS_TABLE_ONLY_METADATA(widgets_metadata, 6)

#undef EFFECTS_TABLE_ONLY_METADATA

class organ_enums {
};

// The one instrument of the catalogue with a metadata class: MIDI only, stereo out.
class organ_metadata : public organ_enums, public plugin_metadata<organ_metadata> {
public:
    // Unlike the macro's classes, this count is not tied to the table's bound, which is left open
    // below; the two must be kept equal in meaning by hand.
    static constexpr int param_count = 125;
    static constexpr int in_count = 0;
    static constexpr int out_count = 2;
    static constexpr bool support_midi = true;
    static constexpr bool require_midi = true;
    // Static, so the names can be read through the type alone, without an organ_metadata object.
    static const char* impl_get_name() { return "organ"; }
    static const char* impl_get_id() { return "organ"; }
    static const char* impl_get_label() { return "Organ"; }

    // The only member here that needs an object; override makes the build fail if the base's
    // virtual signature changes.
    const plugin_command_info* get_commands() const override;
};

// These are declarations, not definitions, because they have no initialiser. They must be seen
// before any use of the members, or the compiler could instantiate the general template's version
// instead. The bound stays open because the base class is instantiated while organ_metadata is
// still incomplete and its param_count cannot be read there.
template <>
const parameter_properties plugin_metadata<organ_metadata>::param_props[];
template <>
const char* const plugin_metadata<organ_metadata>::port_names[];
template <>
const plugin_info_record plugin_metadata<organ_metadata>::plugin_info;

} // namespace effects

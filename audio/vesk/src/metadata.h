/*
 * Describes six effects at compile time, with no per-instance state. Each class passes itself to
 * plugin_metadata as the template argument, so each gets its own param_props, port_names and
 * plugin_info, while the port counts come from one shared base. An enum numbers the parameters
 * from 0 and ends in param_count, which bounds loops over them. The specialisations declared at
 * the end tell an includer that the tables are defined elsewhere, so they must be seen before a
 * table is used.
 */
#pragma once

// The metadata classes of the effect modules: names, counts and flags; their tables
// are constant data defined in metadata.cpp.

#include "audio/vesk/src/plugin_metadata.h"

namespace effects {

// Port layout shared by the stereo effects.
struct stereo_ports {
    static constexpr int in_count = 2;
    static constexpr int out_count = 2;
    static constexpr bool support_midi = false;
    static constexpr bool require_midi = false;
};

class flanger_metadata : public plugin_metadata<flanger_metadata>, public stereo_ports {
public:
    // Parameter indices, in table order.
    enum : int {
        par_delay,
        par_depth,
        par_rate,
        par_fb,
        par_stereo,
        par_reset,
        par_amount,
        par_dryamount,
        par_on,
        // The level, meter and clip block keeps one order in all six classes but not one start:
        // index 9 here, 10 in the phaser, 13 in the rotary speaker and multichorus, 1 in the
        // pulsator and ring modulator. Use the class's own enumerators, not a number carried over.
        param_level_in,
        param_level_out,
        param_meter_inL,
        param_meter_inR,
        param_meter_outL,
        param_meter_outR,
        param_clip_inL,
        param_clip_inR,
        param_clip_outL,
        param_clip_outR,
        par_lfo,
        // Comes last so that it equals the number of parameters: par_lfo is 19 here and this is
        // 20. A new parameter goes above it, with its table row at the same position.
        param_count
    };
    static const char* impl_get_name() { return "flanger"; }
    static const char* impl_get_id() { return "flanger"; }
    static const char* impl_get_label() { return "Flanger"; }
};

class phaser_metadata : public plugin_metadata<phaser_metadata>, public stereo_ports {
public:
    // Parameter indices, in table order.
    enum : int {
        par_base_freq,
        par_mod_depth,
        par_mod_rate,
        par_feedback,
        par_stages,
        par_stereo,
        par_reset,
        par_amount,
        par_dry,
        par_on,
        param_level_in,
        param_level_out,
        param_meter_inL,
        param_meter_inR,
        param_meter_outL,
        param_meter_outR,
        param_clip_inL,
        param_clip_inR,
        param_clip_outL,
        param_clip_outR,
        par_lfo,
        param_count
    };
    static const char* impl_get_name() { return "phaser"; }
    static const char* impl_get_id() { return "phaser"; }
    static const char* impl_get_label() { return "Phaser"; }
};

class rotary_speaker_metadata : public plugin_metadata<rotary_speaker_metadata>, public stereo_ports {
public:
    // Parameter indices, in table order.
    enum : int {
        par_vib_speed,
        par_spacing,
        par_shift,
        par_mod_depth,
        par_treble_speed,
        par_bass_speed,
        par_mic_distance,
        par_reflection,
        par_am_depth,
        par_test,
        par_meter_l,
        par_meter_h,
        // This class, the pulsator and the ring modulator have param_bypass where the other three
        // have par_on, so code shared between effects can't rely on either name.
        param_bypass,
        param_level_in,
        param_level_out,
        param_meter_inL,
        param_meter_inR,
        param_meter_outL,
        param_meter_outR,
        param_clip_inL,
        param_clip_inR,
        param_clip_outL,
        param_clip_outR,
        param_count
    };
    // Hides the false inherited from stereo_ports for lookups through this class; the base's own
    // flag stays false. require_midi is left alone, so MIDI is accepted without being needed.
    static constexpr bool support_midi = true;
    static const char* impl_get_name() { return "rotary_speaker"; }
    static const char* impl_get_id() { return "rotaryspeaker"; }
    static const char* impl_get_label() { return "Rotary Speaker"; }
};

class multichorus_metadata : public plugin_metadata<multichorus_metadata>, public stereo_ports {
public:
    // Parameter indices, in table order.
    enum : int {
        // In milliseconds: the module divides by 1000, as set_min_delay takes seconds. 5 becomes
        // 0.005 s, or 240 samples at 48 kHz.
        par_min_delay,
        par_mod_depth,
        par_mod_rate,
        par_stereo,
        par_voices,
        par_vphase,
        par_amount,
        par_dry,
        par_freq,
        par_freq2,
        par_q,
        // set_overlap keeps this to 0-1. With 4 voices, 0 sets neighbours 32768 apart and gives
        // each a quarter of the sweep; 1 puts every voice on the full range.
        par_overlap,
        par_on,
        param_level_in,
        param_level_out,
        param_meter_inL,
        param_meter_inR,
        param_meter_outL,
        param_meter_outR,
        param_clip_inL,
        param_clip_inR,
        param_clip_outL,
        param_clip_outR,
        // Zero stops the voice LFO from stepping, so the taps hold the delays of the current phase
        // while audio still runs through them.
        par_lfo,
        param_count
    };
    static const char* impl_get_name() { return "multichorus"; }
    static const char* impl_get_id() { return "multichorus"; }
    static const char* impl_get_label() { return "Multi Chorus"; }
};

class pulsator_metadata : public plugin_metadata<pulsator_metadata>, public stereo_ports {
public:
    // Parameter indices, in table order.
    enum : int {
        param_bypass,
        param_level_in,
        param_level_out,
        param_meter_inL,
        param_meter_inR,
        param_meter_outL,
        param_meter_outR,
        param_clip_inL,
        param_clip_inR,
        param_clip_outL,
        param_clip_outR,
        par_mode,
        par_amount,
        par_offset_l,
        par_offset_r,
        par_mono,
        par_reset,
        par_pulsewidth,
        par_timing,
        par_bpm,
        par_ms,
        par_hz,
        par_bpm_host,
        param_count
    };
    static const char* impl_get_name() { return "pulsator"; }
    static const char* impl_get_id() { return "pulsator"; }
    static const char* impl_get_label() { return "Pulsator"; }
};

class ringmodulator_metadata : public plugin_metadata<ringmodulator_metadata>, public stereo_ports {
public:
    // Parameter indices, in table order.
    enum : int {
        param_bypass,
        param_level_in,
        param_level_out,
        param_meter_inL,
        param_meter_inR,
        param_meter_outL,
        param_meter_outR,
        param_clip_inL,
        param_clip_inR,
        param_clip_outL,
        param_clip_outR,
        par_mod_mode,
        par_mod_freq,
        par_mod_amount,
        par_mod_phase,
        par_mod_detune,
        par_mod_listen,
        par_lfo1_mode,
        par_lfo1_freq,
        par_lfo1_reset,
        par_lfo1_mod_freq_lo,
        par_lfo1_mod_freq_hi,
        par_lfo1_mod_freq_active,
        par_lfo1_mod_detune_lo,
        par_lfo1_mod_detune_hi,
        par_lfo1_mod_detune_active,
        par_lfo1_activity,
        par_lfo2_mode,
        par_lfo2_freq,
        par_lfo2_reset,
        par_lfo2_lfo1_freq_lo,
        par_lfo2_lfo1_freq_hi,
        par_lfo2_lfo1_freq_active,
        par_lfo2_mod_amount_lo,
        par_lfo2_mod_amount_hi,
        par_lfo2_mod_amount_active,
        par_lfo2_activity,
        param_count
    };
    static const char* impl_get_name() { return "ringmodulator"; }
    static const char* impl_get_id() { return "ringmodulator"; }
    static const char* impl_get_label() { return "Ring Modulator"; }
};

// Value-name lists of the choice parameters.
extern const char* const rotary_speaker_speed_names[6];
extern const char* const pulsator_mode_names[5];
extern const char* const pulsator_pulse_width[5];
extern const char* const periodical_mode_names[4];
extern const char* const ringmod_mode_names[5];

// Without an initialiser these are declarations only, and they keep the primary template's members
// from being instantiated for M. The arrays have no bound here, so sizeof can't measure them
// through this header. The last line brings its own semicolon, so a use of the macro takes none.
#define EFFECTS_DECLARE_TABLES(M)                                                                     \
    template <>                                                                                     \
    const parameter_properties plugin_metadata<M>::param_props[];                                   \
    template <>                                                                                     \
    const char* const plugin_metadata<M>::port_names[];                                             \
    template <>                                                                                     \
    const plugin_info_record plugin_metadata<M>::plugin_info;

// A new metadata class needs its own line here, ahead of any code that uses its tables: a
// specialisation declared after an implicit instantiation is ill-formed.
EFFECTS_DECLARE_TABLES(flanger_metadata)
EFFECTS_DECLARE_TABLES(phaser_metadata)
EFFECTS_DECLARE_TABLES(rotary_speaker_metadata)
EFFECTS_DECLARE_TABLES(multichorus_metadata)
EFFECTS_DECLARE_TABLES(pulsator_metadata)
EFFECTS_DECLARE_TABLES(ringmodulator_metadata)

#undef EFFECTS_DECLARE_TABLES

} // namespace effects

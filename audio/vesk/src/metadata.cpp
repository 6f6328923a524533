/*
 * Describes six effect modules as constant data: a table of settings, four audio port names and a
 * catalogue record each, given as explicit specialisations of plugin_metadata. A row's position is
 * the parameter's index, so rows must keep the order of the module's own indices; the flanger, for
 * one, reads its cells as par[par_delay] and fills them through table_defaults. Static assertions
 * compare catalogue ids and row counts, and a mismatch stops the build. Some limits matter
 * elsewhere: the flanger's delay lines are sized for the 10 ms maxima of its min_delay and
 * mod_depth rows.
 */
#include "audio/vesk/src/metadata.h"

#include "audio/vesk/src/plugin_catalogue.h"

// Parameter tables of the effect modules, constant-initialised. Each ends with an
// all-zero entry.

namespace effects {

using param_flags::make;

// Indexed by the value of vib_speed, whose range 0 to 5 covers these six names; its default 5
// picks Manual. A name inserted in the middle would change the meaning of the values after it.
const char* const rotary_speaker_speed_names[6] = {"Off", "Chorale", "Tremolo", "HoldPedal", "ModWheel", "Manual"};
// The mode row of the pulsator table runs from 0 to 4, one value per name, and starts at 0, Sine.
// A name added here needs that maximum raised as well, or it stays out of range.
const char* const pulsator_mode_names[5] = {"Sine", "Triangle", "Square", "Saw up", "Saw down"};
// The pulsewidth row starts at 3, which is 1 Period, not at the first entry. Each step up the list
// halves the length, from 8 periods at 0 to half a period at 4.
const char* const pulsator_pulse_width[5] = {"8 Periods", "4 Periods", "2 Periods", "1 Period", "Half Period"};
// Names for the timing row, whose default 2 is Hz. The rows bpm, ms and hz follow that row in the
// order of the first three names here.
const char* const periodical_mode_names[4] = {"BPM", "ms", "Hz", "Sync"};
// The same texts as pulsator_mode_names, but a separate array. Three rows of the ring modulator
// table share it, mod_mode, lfo1_mode and lfo2_mode, so a change of order alters all three.
const char* const ringmod_mode_names[5] = {"Sine", "Triangle", "Square", "Saw up", "Saw down"};

// Expands to the port names and the catalogue record of one module. The assertion ties an array
// position to the id expected there, so a shifted catalogue entry with a different id fails to
// compile instead of handing a module the wrong record. constinit demands values that are ready
// before any dynamic initialisation, so static objects in other source files can read them
// whatever the start-up order. Ports are listed inputs first, then outputs, left before right; a
// module with another layout cannot use this macro.
#define EFFECTS_STEREO_PORTS_AND_INFO(M, CATALOGUE_INDEX, ID)                                        \
    static_assert(plugin_catalogue[CATALOGUE_INDEX].unique_id == ID);                               \
    template <>                                                                                     \
    constinit const char* const plugin_metadata<M>::port_names[] = {"In L", "In R", "Out L", "Out R"}; \
    template <>                                                                                     \
    constinit const plugin_info_record plugin_metadata<M>::plugin_info = plugin_catalogue[CATALOGUE_INDEX];

// The second argument is a position in plugin_catalogue, not a running number of the modules here:
// the rotary speaker sits at 9 and the pulsator at 31. When catalogue entries move, it is this
// argument that has to follow them.
EFFECTS_STEREO_PORTS_AND_INFO(flanger_metadata, 0, 33917)
EFFECTS_STEREO_PORTS_AND_INFO(phaser_metadata, 1, 33924)
EFFECTS_STEREO_PORTS_AND_INFO(rotary_speaker_metadata, 9, 33923)
EFFECTS_STEREO_PORTS_AND_INFO(multichorus_metadata, 10, 34049)
EFFECTS_STEREO_PORTS_AND_INFO(pulsator_metadata, 31, 34068)
EFFECTS_STEREO_PORTS_AND_INFO(ringmodulator_metadata, 32, 34068)

#undef EFFECTS_STEREO_PORTS_AND_INFO

template <>
constinit const parameter_properties plugin_metadata<flanger_metadata>::param_props[] = {
    // default, min, max, step, flags(kind, scale, control, options, properties, unit), choices, short name, name
    // 0.2 ms: the module has always started there, and the plug-in's default sound with it.
    {0.2f, 0.1f, 10.f, 0.f, make(0, 2, 1, 0, 0x10, 5), nullptr, "min_delay", "Min delay"},
    {2.f, 0.1f, 10.f, 0.f, make(0, 2, 1, 0, 0, 5), nullptr, "mod_depth", "Mod depth"},
    {0.1f, 0.01f, 20.f, 0.f, make(0, 2, 1, 0, 0, 3), nullptr, "mod_rate", "Mod rate"},
    {0.8f, -0.99f, 0.99f, 0.f, make(0, 4, 1, 0, 0, 2), nullptr, "feedback", "Feedback"},
    {90.f, 0.f, 360.f, 9.f, make(0, 1, 1, 0, 0, 9), nullptr, "stereo", "Stereo phase"},
    {0.f, 0.f, 1.f, 2.f, make(2, 0, 6, 0, 0, 0), nullptr, "reset", "Reset"},
    {0.5f, 0.f, 4.f, 0.f, make(0, 3, 1, 0, 0x01, 2), nullptr, "amount", "Amount"},
    {1.f, 0.f, 4.f, 0.f, make(0, 3, 1, 0, 0x01, 2), nullptr, "dry", "Dry Amount"},
    {1.f, 0.f, 1.f, 0.f, make(2, 0, 3, 0, 0, 0), nullptr, "on", "Active"},
    {1.f, 0.015625f, 64.f, 0.f, make(0, 3, 1, 0, 0x01, 1), nullptr, "level_in", "Input Gain"},
    {1.f, 0.015625f, 64.f, 0.f, make(0, 3, 1, 0, 0x01, 1), nullptr, "level_out", "Output Gain"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_inL", "Meter-InL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_inR", "Meter-InR"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_outL", "Meter-OutL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_outR", "Meter-OutR"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_inL", "0dB-InL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_inR", "0dB-InR"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_outL", "0dB-OutL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_outR", "0dB-OutR"},
    {1.f, 0.f, 1.f, 0.f, make(2, 0, 3, 0, 0, 0), nullptr, "lfo", "LFO"},
    {},
};

// Twenty-one rows before the terminator, one more than the flanger: stages stands between feedback
// and stereo and pushes each later index up by one, so index numbers differ between the two
// effects from the fifth parameter on. The gain rows run from 1/64 to 64, which puts their default
// 1 midway on a ratio scale, about 36 dB from either end. Amount and dry go from 0, which is
// silence, to 4, about 12 dB up. Feedback stops at 0.99 in both directions, short of the 1 at
// which a loop no longer dies away.
template <>
constinit const parameter_properties plugin_metadata<phaser_metadata>::param_props[] = {
    // default, min, max, step, flags(kind, scale, control, options, properties, unit), choices, short name, name
    {1000.f, 20.f, 20000.f, 0.f, make(0, 2, 1, 0, 0x10, 3), nullptr, "base_freq", "Center Freq"},
    {4000.f, 0.f, 10800.f, 0.f, make(0, 1, 1, 0, 0, 6), nullptr, "mod_depth", "Mod depth"},
    {0.1f, 0.01f, 20.f, 0.f, make(0, 2, 1, 0, 0, 3), nullptr, "mod_rate", "Mod rate"},
    {0.5f, -0.99f, 0.99f, 0.f, make(0, 4, 1, 0, 0, 2), nullptr, "feedback", "Feedback"},
    {6.f, 1.f, 12.f, 12.f, make(1, 1, 1, 0, 0, 0), nullptr, "stages", "# Stages"},
    {180.f, 0.f, 360.f, 9.f, make(0, 1, 1, 0, 0, 9), nullptr, "stereo", "Stereo phase"},
    {0.f, 0.f, 1.f, 2.f, make(2, 0, 6, 0, 0, 0), nullptr, "reset", "Reset"},
    {0.5f, 0.f, 4.f, 0.f, make(0, 3, 1, 0, 0x01, 2), nullptr, "amount", "Amount"},
    {1.f, 0.f, 4.f, 0.f, make(0, 3, 1, 0, 0x01, 2), nullptr, "dry", "Dry Amount"},
    {1.f, 0.f, 1.f, 0.f, make(2, 0, 3, 0, 0, 0), nullptr, "on", "Active"},
    {1.f, 0.015625f, 64.f, 0.f, make(0, 3, 1, 0, 0x01, 1), nullptr, "level_in", "Input Gain"},
    {1.f, 0.015625f, 64.f, 0.f, make(0, 3, 1, 0, 0x01, 1), nullptr, "level_out", "Output Gain"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_inL", "Meter-InL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_inR", "Meter-InR"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_outL", "Meter-OutL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_outR", "Meter-OutR"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_inL", "0dB-InL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_inR", "0dB-InR"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_outL", "0dB-OutL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_outR", "0dB-OutR"},
    {1.f, 0.f, 1.f, 0.f, make(2, 0, 3, 0, 0, 0), nullptr, "lfo", "LFO"},
    {},
};

// The first row is a choice: its maximum 5 is the last index of its name array. The switch here is
// bypass with default 0, the opposite sense of the on row with default 1 in the flanger, phaser
// and chorus tables, so the row cannot be carried over from those unchanged. Output gain starts at
// 2, about 6 dB up, where the other tables start at 1. The meter_l and meter_h rows carry the
// flags of the clip rows, not those of the level meters.
template <>
constinit const parameter_properties plugin_metadata<rotary_speaker_metadata>::param_props[] = {
    // default, min, max, step, flags(kind, scale, control, options, properties, unit), choices, short name, name
    {5.f, 0.f, 5.f, 1.01f, make(3, 0, 4, 0, 0, 0), rotary_speaker_speed_names, "vib_speed", "Speed Mode"},
    {0.5f, 0.f, 1.f, 0.f, make(0, 4, 1, 0, 0, 0), nullptr, "spacing", "Tap Spacing"},
    {0.5f, 0.f, 1.f, 0.f, make(0, 4, 1, 0, 0, 0), nullptr, "shift", "Tap Offset"},
    {0.6f, 0.f, 1.f, 0.f, make(0, 4, 1, 0, 0, 0), nullptr, "mod_depth", "FM Depth"},
    {36.f, 10.f, 600.f, 0.f, make(0, 2, 1, 0, 0, 0x4B), nullptr, "treble_speed", "Treble Motor"},
    {30.f, 10.f, 600.f, 0.f, make(0, 2, 1, 0, 0, 0x4B), nullptr, "bass_speed", "Bass Motor"},
    {0.7f, 0.f, 1.f, 101.f, make(0, 4, 1, 0, 0, 0), nullptr, "mic_distance", "Mic Distance"},
    {0.3f, 0.f, 1.f, 101.f, make(0, 4, 1, 0, 0, 0), nullptr, "reflection", "Reflection"},
    {0.6f, 0.f, 1.f, 0.f, make(0, 4, 1, 0, 0, 0), nullptr, "am_depth", "AM Depth"},
    {0.f, 0.f, 1.f, 0.f, make(0, 4, 1, 0, 0, 0), nullptr, "test", "Test"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "meter_l", "Low rotor"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "meter_h", "High rotor"},
    {0.f, 0.f, 1.f, 0.f, make(2, 0, 3, 0, 0, 0), nullptr, "bypass", "Bypass"},
    {1.f, 0.015625f, 64.f, 0.f, make(0, 3, 1, 0, 0x01, 1), nullptr, "level_in", "Input Gain"},
    {2.f, 0.015625f, 64.f, 0.f, make(0, 3, 1, 0, 0x01, 1), nullptr, "level_out", "Output Gain"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_inL", "Meter-InL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_inR", "Meter-InR"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_outL", "Meter-OutL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_outR", "Meter-OutR"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_inL", "0dB-InL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_inR", "0dB-InR"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_outL", "0dB-OutL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_outR", "0dB-OutR"},
    {},
};

// Begins with the flanger's three delay and rate rows, then departs from it: there is no feedback
// or reset, but there are voices, two centre frequencies, q and overlap. Dry starts at 0.5, equal
// to amount, where the flanger and phaser start it at 1. Minimum delay and depth at their maxima
// add up to 20 ms, or 960 samples at 48000 Hz. The q range is 1/8 to 8, and its default sits right
// on the lower limit, so raising that minimum means moving the default too.
template <>
constinit const parameter_properties plugin_metadata<multichorus_metadata>::param_props[] = {
    // default, min, max, step, flags(kind, scale, control, options, properties, unit), choices, short name, name
    {5.f, 0.1f, 10.f, 0.f, make(0, 2, 1, 0, 0x10, 5), nullptr, "min_delay", "Min Delay"},
    {6.f, 0.1f, 10.f, 0.f, make(0, 2, 1, 0, 0x10, 5), nullptr, "mod_depth", "Mod Depth"},
    {0.1f, 0.01f, 20.f, 0.f, make(0, 2, 1, 0, 0x10, 3), nullptr, "mod_rate", "Mod Rate"},
    {180.f, 0.f, 360.f, 91.f, make(0, 1, 1, 0, 0, 9), nullptr, "stereo", "Stereo Phase"},
    {4.f, 1.f, 8.f, 8.f, make(1, 1, 2, 0, 0, 0), nullptr, "voices", "Voices"},
    {64.f, 0.f, 360.f, 91.f, make(0, 1, 1, 0, 0, 9), nullptr, "vphase", "Inter-Voice Phase"},
    {0.5f, 0.f, 4.f, 0.f, make(0, 3, 1, 0, 0x01, 2), nullptr, "amount", "Amount"},
    {0.5f, 0.f, 4.f, 0.f, make(0, 3, 1, 0, 0x01, 2), nullptr, "dry", "Dry Amount"},
    {100.f, 10.f, 20000.f, 0.f, make(0, 2, 1, 0, 0x10, 3), nullptr, "freq", "Center Frq 1"},
    {5000.f, 10.f, 20000.f, 0.f, make(0, 2, 1, 0, 0x10, 3), nullptr, "freq2", "Center Frq 2"},
    {0.125f, 0.125f, 8.f, 0.f, make(0, 2, 1, 0, 0, 2), nullptr, "q", "Q"},
    {0.75f, 0.f, 1.f, 0.f, make(0, 4, 1, 0, 0, 0), nullptr, "overlap", "Overlap"},
    {1.f, 0.f, 1.f, 0.f, make(2, 0, 3, 0, 0, 0), nullptr, "on", "Active"},
    {1.f, 0.015625f, 64.f, 0.f, make(0, 3, 1, 0, 0x01, 1), nullptr, "level_in", "Input Gain"},
    {1.f, 0.015625f, 64.f, 0.f, make(0, 3, 1, 0, 0x01, 1), nullptr, "level_out", "Output Gain"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_inL", "Meter-InL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_inR", "Meter-InR"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_outL", "Meter-OutL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_outR", "Meter-OutR"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_inL", "0dB-InL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_inR", "0dB-InR"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_outL", "0dB-OutL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_outR", "0dB-OutR"},
    {1.f, 0.f, 1.f, 0.f, make(2, 0, 3, 0, 0, 0), nullptr, "lfo", "LFO"},
    {},
};

// Switch, gains and meters come first here, before the effect's own settings. The three rate
// defaults describe the same speed: 120 beats a minute is one beat every 500 ms, or 2 Hz. Their
// ranges do not match, though: bpm covers 0.5 to 5 Hz, ms covers 0.5 to 100 Hz, and hz goes down
// to 0.01, so a slow hz setting has no counterpart in the other two. For each choice row the
// maximum is the last index of its name array: 4 for mode and pulsewidth, 3 for timing.
template <>
constinit const parameter_properties plugin_metadata<pulsator_metadata>::param_props[] = {
    // default, min, max, step, flags(kind, scale, control, options, properties, unit), choices, short name, name
    {0.f, 0.f, 1.f, 0.f, make(2, 0, 3, 0, 0, 0), nullptr, "bypass", "Bypass"},
    {1.f, 0.015625f, 64.f, 0.f, make(0, 3, 1, 0, 0x01, 1), nullptr, "level_in", "Input Gain"},
    {1.f, 0.015625f, 64.f, 0.f, make(0, 3, 1, 0, 0x01, 1), nullptr, "level_out", "Output Gain"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_inL", "Meter-InL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_inR", "Meter-InR"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_outL", "Meter-OutL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_outR", "Meter-OutR"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_inL", "0dB-InL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_inR", "0dB-InR"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_outL", "0dB-OutL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_outR", "0dB-OutR"},
    {0.f, 0.f, 4.f, 0.f, make(3, 0, 4, 0, 0, 0), pulsator_mode_names, "mode", "Mode"},
    {1.f, 0.f, 1.f, 0.f, make(0, 4, 0, 0, 0, 0), nullptr, "amount", "Modulation"},
    {0.f, 0.f, 1.f, 0.f, make(0, 4, 0, 0, 0, 0), nullptr, "offset_l", "Offset L"},
    {0.5f, 0.f, 1.f, 0.f, make(0, 4, 0, 0, 0, 0), nullptr, "offset_r", "Offset R"},
    {0.f, 0.f, 1.f, 0.f, make(2, 0, 3, 0, 0, 0), nullptr, "mono", "Mono-in"},
    {0.f, 0.f, 1.f, 2.f, make(2, 0, 6, 0, 0, 0), nullptr, "reset", "Reset"},
    {3.f, 0.f, 4.f, 0.f, make(3, 0, 4, 0, 0, 0), pulsator_pulse_width, "pulsewidth", "Pulse Width"},
    {2.f, 0.f, 3.f, 0.f, make(3, 0, 4, 0, 0, 0), periodical_mode_names, "timing", "Timing"},
    {120.f, 30.f, 300.f, 1.f, make(0, 1, 1, 0, 0, 8), nullptr, "bpm", "BPM"},
    {500.f, 10.f, 2000.f, 1.f, make(1, 1, 1, 0, 0, 5), nullptr, "ms", "ms"},
    {2.f, 0.01f, 100.f, 0.f, make(0, 2, 1, 0, 0, 3), nullptr, "hz", "Frequency"},
    {120.f, 1.f, 300.f, 1.f, make(0, 1, 1, 0, 0, 0x18), nullptr, "bpm_host", "Host BPM"},
    {},
};

template <>
constinit const parameter_properties plugin_metadata<ringmodulator_metadata>::param_props[] = {
    // default, min, max, step, flags(kind, scale, control, options, properties, unit), choices, short name, name
    {0.f, 0.f, 1.f, 0.f, make(2, 0, 3, 0, 0, 0), nullptr, "bypass", "Bypass"},
    {1.f, 0.015625f, 64.f, 0.f, make(0, 3, 1, 0, 0x01, 1), nullptr, "level_in", "Input Gain"},
    {1.f, 0.015625f, 64.f, 0.f, make(0, 3, 1, 0, 0x01, 1), nullptr, "level_out", "Output Gain"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_inL", "Meter-InL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_inR", "Meter-InR"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_outL", "Meter-OutL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 3, 7, 4, 0x28, 1), nullptr, "meter_outR", "Meter-OutR"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_inL", "0dB-InL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_inR", "0dB-InR"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_outL", "0dB-OutL"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "clip_outR", "0dB-OutR"},
    {0.f, 0.f, 4.f, 0.f, make(3, 0, 4, 0, 0, 0), ringmod_mode_names, "mod_mode", "Modulator"},
    {1000.f, 1.f, 20000.f, 0.f, make(0, 2, 1, 0, 0, 3), nullptr, "mod_freq", "Mod Freq"},
    {0.5f, 0.f, 1.f, 0.f, make(0, 4, 0, 0, 0, 0), nullptr, "mod_amount", "Mod Amount"},
    {0.5f, 0.f, 1.f, 0.f, make(0, 4, 1, 0, 0, 2), nullptr, "mod_phase", "Mod Phase"},
    {0.f, -200.f, 200.f, 401.f, make(0, 1, 1, 0, 0, 6), nullptr, "mod_detune", "Mod Detune"},
    {0.f, 0.f, 1.f, 0.f, make(2, 0, 3, 0, 0, 0), nullptr, "mod_listen", "Listen"},
    {0.f, 0.f, 4.f, 0.f, make(3, 0, 4, 0, 0, 0), ringmod_mode_names, "lfo1_mode", "LFO 1"},
    {0.1f, 0.01f, 10.f, 0.f, make(0, 2, 1, 0, 0, 3), nullptr, "lfo1_freq", "LFO 1 Freq"},
    {0.f, 0.f, 1.f, 2.f, make(2, 0, 6, 0, 0, 0), nullptr, "lfo1_reset", "Reset 1"},
    {100.f, 1.f, 20000.f, 0.f, make(0, 2, 1, 0, 0, 3), nullptr, "lfo1_mod_freq_lo", "Mod Freq LO"},
    {10000.f, 1.f, 20000.f, 0.f, make(0, 2, 1, 0, 0, 3), nullptr, "lfo1_mod_freq_hi", "Mod Freq HI"},
    {0.f, 0.f, 1.f, 0.f, make(2, 0, 3, 0, 0, 0), nullptr, "lfo1_mod_freq_active", "Mod Freq Active"},
    {-100.f, -200.f, 200.f, 401.f, make(0, 1, 1, 0, 0, 6), nullptr, "lfo1_mod_detune_lo", "Mod Detune LO"},
    {100.f, -200.f, 200.f, 401.f, make(0, 1, 1, 0, 0, 6), nullptr, "lfo1_mod_detune_hi", "Mod Detune HI"},
    {0.f, 0.f, 1.f, 0.f, make(2, 0, 3, 0, 0, 0), nullptr, "lfo1_mod_detune_active", "Mod Detune Active"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "lfo1_activity", "Activity 1"},
    {0.f, 0.f, 4.f, 0.f, make(3, 0, 4, 0, 0, 0), ringmod_mode_names, "lfo2_mode", "LFO 2"},
    {0.2f, 0.01f, 10.f, 0.f, make(0, 2, 1, 0, 0, 3), nullptr, "lfo2_freq", "LFO 2 Freq"},
    {0.f, 0.f, 1.f, 2.f, make(2, 0, 6, 0, 0, 0), nullptr, "lfo2_reset", "Reset 2"},
    {0.05f, 0.01f, 10.f, 0.f, make(0, 2, 1, 0, 0, 3), nullptr, "lfo2_lfo1_freq_lo", "LFO Freq LO"},
    {0.5f, 0.01f, 10.f, 0.f, make(0, 2, 1, 0, 0, 3), nullptr, "lfo2_lfo1_freq_hi", "LFO Freq HI"},
    {0.f, 0.f, 1.f, 0.f, make(2, 0, 3, 0, 0, 0), nullptr, "lfo2_lfo1_freq_active", "LFO 1 Freq Active"},
    {0.3f, 0.f, 1.f, 0.f, make(0, 4, 0, 0, 0, 0), nullptr, "lfo2_mod_amount_lo", "Mod Amount LO"},
    {0.6f, 0.f, 1.f, 0.f, make(0, 4, 0, 0, 0, 0), nullptr, "lfo2_mod_amount_hi", "Mod Amount HI"},
    {0.f, 0.f, 1.f, 0.f, make(2, 0, 3, 0, 0, 0), nullptr, "lfo2_mod_amount_active", "Mod Amount Active"},
    {0.f, 0.f, 1.f, 0.f, make(0, 0, 8, 0, 0x28, 0), nullptr, "lfo2_activity", "Activity 2"},
    {},
};

// The extra one is the terminating entry: the flanger has 20 rows and the terminator, 21 in all,
// so its param_count has to be 20. This catches a row added or left out on one side only, but not
// two rows that have swapped places, so the order still has to be compared by hand.
#define EFFECTS_CHECK_TABLE(M) \
    static_assert(sizeof(plugin_metadata<M>::param_props) / sizeof(parameter_properties) == M::param_count + 1);

// These checks stand after the tables because an array declared without a size gets its length
// from the initialiser, and sizeof needs that length. A further module needs its own line here as
// well as one in the list of ports and records above.
EFFECTS_CHECK_TABLE(flanger_metadata)
EFFECTS_CHECK_TABLE(phaser_metadata)
EFFECTS_CHECK_TABLE(rotary_speaker_metadata)
EFFECTS_CHECK_TABLE(multichorus_metadata)
EFFECTS_CHECK_TABLE(pulsator_metadata)
EFFECTS_CHECK_TABLE(ringmodulator_metadata)

#undef EFFECTS_CHECK_TABLE

} // namespace effects

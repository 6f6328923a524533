#pragma once

// The library's catalogue: one information record per plug-in, in catalogue order.
// Constant data, initialised at compile time. Unique ids are not all distinct.

#include "audio/vesk/src/plugin_metadata.h"

#include <cstddef>

namespace effects {

// Each record stores this pointer rather than its own copy of the text, so an edit here reaches
// the whole table. It has to be constexpr, since the table is a constant expression and its
// initialisers must be too. As an inline variable it is one object shared by every source file
// that includes the header.
inline constexpr const char* vesk_copyright_info = "Copyright (C) Vesk Studio Gear developers";
inline constexpr const char* vesk_maker = "Vesk Studio Gear";

inline constexpr plugin_info_record plugin_catalogue[] = {
    {33917, "Flanger", "Vesk Flanger", vesk_maker, vesk_copyright_info, "ModulatorPlugin"},  // flanger_metadata
    {33924, "Phaser", "Vesk Phaser", vesk_maker, vesk_copyright_info, "ModulatorPlugin"},  // phaser_metadata
    {33918, "Reverb", "Vesk Reverb", vesk_maker, vesk_copyright_info, "ReverbPlugin"},  // reverb_metadata
    {33919, "Filter", "Vesk Filter", vesk_maker, vesk_copyright_info, "FilterPlugin"},  // filter_metadata
    {33951, "Filterclavier", "Vesk Filterclavier", vesk_maker, vesk_copyright_info, "FilterPlugin"},  // filterclavier_metadata
    {33842, "EnvelopeFilter", "Vesk Envelope Filter", vesk_maker, vesk_copyright_info, "FilterPlugin"},  // envelopefilter_metadata
    {33922, "VintageDelay", "Vesk Vintage Delay", vesk_maker, vesk_copyright_info, "DelayPlugin"},  // vintage_delay_metadata
    {33925, "CompensationDelay", "Vesk Compensation Delay Line", vesk_maker, vesk_copyright_info, "DelayPlugin"},  // comp_delay_metadata
    {33922, "ReverseDelay", "Vesk Reverse Delay", vesk_maker, vesk_copyright_info, "DelayPlugin"},  // reverse_delay_metadata
    {33923, "RotarySpeaker", "Vesk Rotary Speaker", vesk_maker, vesk_copyright_info, "SimulatorPlugin"},  // rotary_speaker_metadata
    {34049, "MultiChorus", "Vesk Multi Chorus", vesk_maker, vesk_copyright_info, "ModulatorPlugin"},  // multichorus_metadata
    {34167, "MonoCompressor", "Vesk Mono Compressor", vesk_maker, vesk_copyright_info, "CompressorPlugin"},  // monocompressor_metadata
    {34050, "Compressor", "Vesk Compressor", vesk_maker, vesk_copyright_info, "CompressorPlugin"},  // compressor_metadata
    {34071, "SidechainCompressor", "Vesk Sidechain Compressor", vesk_maker, vesk_copyright_info, "CompressorPlugin"},  // sidechaincompressor_metadata
    {34070, "MultibandCompressor", "Vesk Multiband Compressor", vesk_maker, vesk_copyright_info, "CompressorPlugin"},  // multibandcompressor_metadata
    {34069, "Deesser", "Vesk Deesser", vesk_maker, vesk_copyright_info, "CompressorPlugin"},  // deesser_metadata
    {34051, "Gate", "Vesk Gate", vesk_maker, vesk_copyright_info, "ExpanderPlugin"},  // gate_metadata
    {34052, "SidechainGate", "Vesk Sidechain Gate", vesk_maker, vesk_copyright_info, "ExpanderPlugin"},  // sidechaingate_metadata
    {34053, "MultibandGate", "Vesk Multiband Gate", vesk_maker, vesk_copyright_info, "ExpanderPlugin"},  // multibandgate_metadata
    {34081, "Limiter", "Vesk Limiter", vesk_maker, vesk_copyright_info, "LimiterPlugin"},  // limiter_metadata
    {34080, "MultibandLimiter", "Vesk Multiband Limiter", vesk_maker, vesk_copyright_info, "LimiterPlugin"},  // multibandlimiter_metadata
    {34082, "SidechainLimiter", "Vesk Sidechain Limiter", vesk_maker, vesk_copyright_info, "LimiterPlugin"},  // sidechainlimiter_metadata
    {34201, "Emphasis", "Vesk Emphasis", vesk_maker, vesk_copyright_info, "FilterPlugin"},  // emphasis_metadata
    {34065, "Equalizer5Band", "Vesk Equalizer 5 Band", vesk_maker, vesk_copyright_info, "EQPlugin"},  // equalizer5band_metadata
    {34066, "Equalizer8Band", "Vesk Equalizer 8 Band", vesk_maker, vesk_copyright_info, "EQPlugin"},  // equalizer8band_metadata
    {34067, "Equalizer12Band", "Vesk Equalizer 12 Band", vesk_maker, vesk_copyright_info, "EQPlugin"},  // equalizer12band_metadata
    {34068, "Equalizer30Band", "Vesk Equalizer 30 Band", vesk_maker, vesk_copyright_info, "EQPlugin"},  // equalizer30band_metadata
    {34069, "XOver2Band", "Vesk X-Over 2 Band", vesk_maker, vesk_copyright_info, "UtilityPlugin"},  // xover2_metadata
    {34069, "XOver3Band", "Vesk X-Over 3 Band", vesk_maker, vesk_copyright_info, "UtilityPlugin"},  // xover3_metadata
    {34069, "XOver4Band", "Vesk X-Over 4 Band", vesk_maker, vesk_copyright_info, "UtilityPlugin"},  // xover4_metadata
    {34068, "Vocoder", "Vesk Vocoder", vesk_maker, vesk_copyright_info, "FilterPlugin"},  // vocoder_metadata
    {34068, "Pulsator", "Vesk Pulsator", vesk_maker, vesk_copyright_info, "ModulatorPlugin"},  // pulsator_metadata
    {34068, "RingModulator", "Vesk Ring Modulator", vesk_maker, vesk_copyright_info, "ModulatorPlugin"},  // ringmodulator_metadata
    {34096, "Saturator", "Vesk Saturator", vesk_maker, vesk_copyright_info, "DistortionPlugin"},  // saturator_metadata
    {34097, "Exciter", "Vesk Exciter", vesk_maker, vesk_copyright_info, "SpectralPlugin"},  // exciter_metadata
    {34098, "BassEnhancer", "Vesk Bass Enhancer", vesk_maker, vesk_copyright_info, "SpectralPlugin"},  // bassenhancer_metadata
    {34184, "StereoTools", "Vesk Stereo Tools", vesk_maker, vesk_copyright_info, "SpatialPlugin"},  // stereo_metadata
    {33057, "MultibandEnhancer", "Vesk Multiband Enhancer", vesk_maker, vesk_copyright_info, "SpatialPlugin"},  // multibandenhancer_metadata
    {33059, "MultiSpread", "Vesk Multi Spread", vesk_maker, vesk_copyright_info, "SpatialPlugin"},  // multispread_metadata
    {33926, "HaasEnhancer", "Vesk Haas Stereo Enhancer", vesk_maker, vesk_copyright_info, "SpatialPlugin"},  // haas_enhancer_metadata
    {34185, "MonoInput", "Vesk Mono Input", vesk_maker, vesk_copyright_info, "UtilityPlugin"},  // mono_metadata
    {34184, "Analyzer", "Vesk Analyzer", vesk_maker, vesk_copyright_info, "AnalyserPlugin"},  // analyzer_metadata
    {34184, "TransientDesigner", "Vesk Transient Designer", vesk_maker, vesk_copyright_info, "EnvelopePlugin"},  // transientdesigner_metadata
    {5513, "Vinyl", "Vesk Vinyl", vesk_maker, vesk_copyright_info, "SimulatorPlugin"},  // vinyl_metadata
    {34184, "TapeSimulator", "Vesk Tape Simulator", vesk_maker, vesk_copyright_info, "SimulatorPlugin"},  // tapesimulator_metadata
    {34183, "Crusher", "Vesk Crusher", vesk_maker, vesk_copyright_info, "DistortionPlugin"},  // crusher_metadata
    {34083, "PsyClipper", "Vesk Psychoachoustic Clipper", vesk_maker, vesk_copyright_info, "DistortionPlugin"},  // psyclipper_metadata
    {33920, "Monosynth", "Vesk Monosynth", vesk_maker, vesk_copyright_info, "InstrumentPlugin"},  // monosynth_metadata
    {33921, "Organ", "Vesk Organ", vesk_maker, vesk_copyright_info, "InstrumentPlugin"},  // organ_metadata
    {34560, "Fluidsynth", "Vesk Fluidsynth", vesk_maker, vesk_copyright_info, "InstrumentPlugin"},  // fluidsynth_metadata
    {34561, "Wavetable", "Vesk Wavetable", vesk_maker, vesk_copyright_info, "InstrumentPlugin"},  // wavetable_metadata
    {34218, "Pitch", "Vesk Pitch Tools", vesk_maker, vesk_copyright_info, "PitchPlugin"},  // pitch_metadata
    {34219, "Widgets", "Vesk Widget Test", vesk_maker, vesk_copyright_info, "UtilityPlugin"},  // widgets_metadata
};

// Unlike a parameter table or a command list, the catalogue has no terminating entry, so this
// count is the only bound for a loop over it. It is the array's bytes divided by one record's:
// with 8-byte pointers a record takes 48 bytes, and 2544 / 48 gives 53. The division works on the
// array itself, not on a pointer to its first record.
inline constexpr std::size_t plugin_catalogue_size = sizeof(plugin_catalogue) / sizeof(plugin_catalogue[0]);
// Stops the build when a record is added or dropped without changing this number as well. It
// checks the count alone: two records exchanged, or one replaced by another, still pass.
static_assert(plugin_catalogue_size == 53);

} // namespace effects

#pragma once

#include <fluidsynth.h>

// FluidSynth opens a sound font by its name. This loader reads it from a descriptor
// the caller has opened and checked instead, so that a link swapped after the check
// can send the synthesizer neither to a FIFO nor to another file.
//
// The open callback has no context of its own: the font's name, /proc/self/fd/<n>,
// carries the descriptor. The descriptor stays open while the synthesizer holds the
// font, since FluidSynth's sample cache knows the font by that name.
namespace SoundFontDescriptorLoader {

// Whether the file begins as a sound font does ("RIFF", length, "sfbk").
bool isSoundFont(int descriptor) noexcept;

// Adds the loader to the synthesizer (which owns it then) and loads the font from
// the descriptor; false when FluidSynth refuses it.
bool load(fluid_synth_t* synth, fluid_settings_t* settings, int descriptor);

} // namespace SoundFontDescriptorLoader

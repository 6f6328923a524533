#pragma once

#include <fluidsynth.h>

#include <string>

// FluidSynth opens a sound font by its name. This loader reads it from a descriptor
// the caller has opened and checked instead, so that a link swapped after the check
// can send the synthesizer neither to a FIFO nor to another file.
//
// The open callback has no context of its own: the font's name carries the
// descriptor. The name is a path below /dev/null, which no file can have, so the
// synthesizer's other loaders, tried when this one refuses a damaged font, open
// nothing (and the one that would complain through GLib never gets that far). The
// descriptor stays open while the synthesizer holds the font, since FluidSynth's
// sample cache knows the font by that name.
namespace SoundFontDescriptorLoader {

// Why the file is no sound font by its first bytes ("RIFF", length, "sfbk"); empty
// when it begins as one does.
std::string whyNotASoundFont(int descriptor);

// For every level of FluidSynth's process-wide log: prints nothing, and keeps the
// first error said during a load on the loading thread as the load's reason. On any
// other thread (a render call's) it does nothing at all.
void logHandler(int level, const char* message, void* data);

// Adds the loader to the synthesizer (which owns it then) and loads the font from
// the descriptor; false when FluidSynth refuses it, `reason` then holding the
// first error its log said, where it said one (with logHandler installed).
// Throws std::bad_alloc when the load failed for memory that ran out in the
// loader's own calls, which FluidSynth would take for a damaged font.
bool load(fluid_synth_t* synth, fluid_settings_t* settings, int descriptor, std::string* reason = nullptr);

} // namespace SoundFontDescriptorLoader

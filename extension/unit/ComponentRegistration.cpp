// Registers the flanger with the platform's component registry when the plug-in
// is loaded. Instantiation makes the audio unit directly.

#include "extension/unit/KOV_QZ_Flanger_Extension_AudioUnit.h"

#include "platform/audio/AudioComponent.h"

namespace {

const AudioComponent registered = AudioComponentRegister(
    &KOV_QZ_Flanger_Extension_AudioUnit::kComponentDescription, KOV_QZ_Flanger_Extension_AudioUnit::kComponentName,
    KOV_QZ_Flanger_Extension_AudioUnit::kComponentVersion,
    [](const AudioComponentDescription& description, AudioComponentInstantiationOptions options, NSError* outError) {
        return std::shared_ptr<AUAudioUnit>(KOV_QZ_Flanger_Extension_AudioUnit::create(description, options, outError));
    });

} // namespace

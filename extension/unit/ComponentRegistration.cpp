// Registers the flanger with the platform's component registry when the plug-in
// is loaded. Instantiation makes the editor's view controller, the principal
// class, which makes the audio unit.

#include "extension/interface/AudioUnitViewController.h"
#include "extension/unit/KOV_QZ_Flanger_Extension_AudioUnit.h"

#include "platform/audio/AudioComponent.h"

namespace {

const AudioComponent registered = AudioComponentRegister(
    &KOV_QZ_Flanger_Extension_AudioUnit::kComponentDescription, KOV_QZ_Flanger_Extension_AudioUnit::kComponentName,
    KOV_QZ_Flanger_Extension_AudioUnit::kComponentVersion,
    AudioComponentViewControllerProvider([]() -> std::shared_ptr<platform::AUViewController> {
        return AudioUnitViewController::create();
    }));

} // namespace

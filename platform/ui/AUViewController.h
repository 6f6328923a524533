#pragma once

#include "platform/audio/AudioComponent.h"
#include "platform/audio/NSError.h"
#include "platform/ui/UIViewController.h"

#include <memory>

class AUAudioUnit;

namespace platform {

// What a plug-in's principal class adopts: the host asks it for the unit.
class AUAudioUnitFactory {
public:
    virtual ~AUAudioUnitFactory() = default;
    // The unit, or nullptr with the error filled in (when one is given).
    virtual std::shared_ptr<AUAudioUnit> createAudioUnitWithComponentDescription(const AudioComponentDescription& description,
                                                                                  NSError* outError) = 0;
};

// The view controller of a plug-in's editor, embedded by the host. A plug-in's
// principal class is one of these and an AUAudioUnitFactory too.
class AUViewController : public UIViewController {};

} // namespace platform

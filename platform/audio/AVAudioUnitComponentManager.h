#pragma once

#include "platform/audio/AVAudioNode.h"
#include "platform/audio/AudioComponent.h"

#include <memory>
#include <vector>

// A registered component as the search hands it out.
class AVAudioUnitComponent {
public:
    explicit AVAudioUnitComponent(AudioComponent component) : component_(component) {}

    AudioComponent audioComponent() const { return component_; }
    AudioComponentDescription audioComponentDescription() const { return component_->description; }
    const std::string& name() const { return component_->name; }
    UInt32 version() const { return component_->version; }

private:
    AudioComponent component_;
};

// Searches the component registry (which loads the plug-ins on first use).
class AVAudioUnitComponentManager {
public:
    static AVAudioUnitComponentManager& sharedAudioUnitComponentManager();

    // In the registry's order.
    std::vector<std::shared_ptr<AVAudioUnitComponent>>
    componentsMatchingDescription(const AudioComponentDescription& description) const;
};

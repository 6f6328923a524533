/*
 * Searches the shared component registry and makes effect nodes in the background. A search wraps
 * its matches in new objects on each call, while instantiation builds the node on the global queue
 * and passes either the node or its error to the completion.
 */
#include "platform/audio/AVAudioUnitComponentManager.h"

#include "platform/foundation/DispatchQueue.h"

AVAudioUnitComponentManager& AVAudioUnitComponentManager::sharedAudioUnitComponentManager() {
    static AVAudioUnitComponentManager manager;
    return manager;
}

std::vector<std::shared_ptr<AVAudioUnitComponent>>
AVAudioUnitComponentManager::componentsMatchingDescription(const AudioComponentDescription& description) const {
    std::vector<std::shared_ptr<AVAudioUnitComponent>> found;
    for (AudioComponent component : AudioComponentRegistry::shared().componentsMatching(description))
        found.push_back(std::make_shared<AVAudioUnitComponent>(component));
    return found;
}

void AVAudioUnit::instantiate(const AudioComponentDescription& description, AudioComponentInstantiationOptions,
                              InstantiationCompletion completion) {
    // The description is captured by value because the caller's reference may be gone when the
    // task runs. The completion is called on the queue's thread, not the caller's.
    platform::DispatchQueue::global().async([description, completion = std::move(completion)] {
        auto node = std::make_shared<AVAudioUnitEffect>(description);
        // A constructor cannot return a failure, so a node without a unit is the sign of one.
        if (!node->auAudioUnit()) {
            completion(nullptr, node->instantiationError());
            return;
        }
        completion(node, std::nullopt);
    });
}

#include "platform/audio/AVAudioEngine.h"

#include <algorithm>

AVAudioEngine::AVAudioEngine() = default;

AVAudioEngine::~AVAudioEngine() {
    for (auto& node : nodes_) {
        node->attached_ = false;
        node->engine_.reset();
    }
}

bool AVAudioEngine::isAttached(const std::shared_ptr<AVAudioNode>& node) const {
    return node && std::find(nodes_.begin(), nodes_.end(), node) != nodes_.end();
}

bool AVAudioEngine::attach(const std::shared_ptr<AVAudioNode>& node) {
    if (!node)
        return false;
    if (isAttached(node))
        return true;
    if (node->attached_)
        return false;
    node->attached_ = true;
    node->engine_ = weak_from_this();
    nodes_.push_back(node);
    return true;
}

void AVAudioEngine::detach(const std::shared_ptr<AVAudioNode>& node) {
    if (!isAttached(node))
        return;
    disconnectNodeInput(node);
    disconnectNodeOutput(node);
    std::erase(nodes_, node);
    node->attached_ = false;
    node->engine_.reset();
}

bool AVAudioEngine::connect(const std::shared_ptr<AVAudioNode>& source, const std::shared_ptr<AVAudioNode>& destination,
                            AVAudioNodeBus sourceBus, AVAudioNodeBus destinationBus,
                            std::shared_ptr<AVAudioFormat> format) {
    if (!isAttached(source) || !isAttached(destination) || source == destination)
        return false;
    std::erase_if(connections_, [&](const Connection& c) {
        return c.destination == destination && c.destinationBus == destinationBus;
    });
    connections_.push_back(Connection{source, sourceBus, destination, destinationBus, std::move(format)});
    return true;
}

void AVAudioEngine::disconnectNodeInput(const std::shared_ptr<AVAudioNode>& node) {
    std::erase_if(connections_, [&](const Connection& c) { return c.destination == node; });
}

void AVAudioEngine::disconnectNodeOutput(const std::shared_ptr<AVAudioNode>& node) {
    std::erase_if(connections_, [&](const Connection& c) { return c.source == node; });
}

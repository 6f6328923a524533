#pragma once

#include "platform/audio/AVAudioNode.h"

#include <memory>
#include <vector>

// The graph of nodes of an audio engine: attaching, detaching and connecting.
// Making an engine opens no audio device.
class AVAudioEngine : public std::enable_shared_from_this<AVAudioEngine> {
public:
    struct Connection {
        std::shared_ptr<AVAudioNode> source;
        AVAudioNodeBus sourceBus = 0;
        std::shared_ptr<AVAudioNode> destination;
        AVAudioNodeBus destinationBus = 0;
        std::shared_ptr<AVAudioFormat> format;
    };

    AVAudioEngine();
    ~AVAudioEngine();
    AVAudioEngine(const AVAudioEngine&) = delete;
    AVAudioEngine& operator=(const AVAudioEngine&) = delete;

    // Attaching a node attached elsewhere is refused (false); attaching twice is harmless.
    bool attach(const std::shared_ptr<AVAudioNode>& node);
    // Drops the node's connections too.
    void detach(const std::shared_ptr<AVAudioNode>& node);
    const std::vector<std::shared_ptr<AVAudioNode>>& attachedNodes() const { return nodes_; }

    // Both nodes must be attached here; a connection to a taken input replaces it.
    bool connect(const std::shared_ptr<AVAudioNode>& source, const std::shared_ptr<AVAudioNode>& destination,
                 AVAudioNodeBus sourceBus, AVAudioNodeBus destinationBus, std::shared_ptr<AVAudioFormat> format);
    bool connect(const std::shared_ptr<AVAudioNode>& source, const std::shared_ptr<AVAudioNode>& destination,
                 std::shared_ptr<AVAudioFormat> format) {
        return connect(source, destination, 0, 0, std::move(format));
    }
    void disconnectNodeInput(const std::shared_ptr<AVAudioNode>& node);
    void disconnectNodeOutput(const std::shared_ptr<AVAudioNode>& node);
    const std::vector<Connection>& connections() const { return connections_; }

    bool isRunning() const { return false; }

private:
    bool isAttached(const std::shared_ptr<AVAudioNode>& node) const;

    std::vector<std::shared_ptr<AVAudioNode>> nodes_;
    std::vector<Connection> connections_;
};

#pragma once

#include "platform/audio/AVAudioMixerNode.h"
#include "platform/audio/AVAudioNode.h"
#include "platform/audio/AVAudioPCMBuffer.h"
#include "platform/audio/AudioOutputDevice.h"
#include "platform/audio/NSError.h"
#include "platform/foundation/RunLoop.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

enum class AVAudioEngineManualRenderingStatus { Error = -1, Success = 0, InsufficientDataFromInputNode = 1 };
// Offline: the caller renders when it likes, and may stop rendering at any time.
// Realtime: the caller renders from a thread of its own at the pace of a device.
enum class AVAudioEngineManualRenderingMode { Offline = 0, Realtime = 1 };

// Told of every render cycle of an engine, on the render thread, before any node
// renders: the place to schedule what falls into the cycle at its own sample time.
class AVAudioEngineRenderObserver {
public:
    virtual ~AVAudioEngineRenderObserver() = default;
    // Render thread: allocates, locks and prints nothing. `sampleTime` is the
    // time of the cycle's first frame, as the nodes' render calls get it.
    virtual void willRender(AUEventSampleTime sampleTime, AVAudioFrameCount frames, double sampleRate) noexcept = 0;
};

// The graph of nodes of an audio engine: attaching, detaching, connecting and
// rendering. Making an engine opens no audio device; start() does (or, without
// one, renders on a silent real-time clock), unless manual rendering is on.
//
// The render thread pulls the output node through an immutable snapshot of the
// graph. Every change of the graph while running builds a new snapshot off the
// render thread and swaps it in; the old one is freed here once no render call
// uses it. Effect nodes get their formats from their connections and are
// allocated when the snapshot is built.
//
// While something renders at a device's pace (a device, or a caller in real-time
// manual rendering), start() fades the output in over kFadeFrames, so that it cuts no
// wave. start() and stop() return at once: the device opens its stream on a thread of
// its own, and fades out what it holds itself (see AudioOutputDevice). A caller in
// real-time manual rendering gets the fade rendered before stop() returns (a block,
// kFadeWait at most). Offline manual rendering starts and stops at once. A device
// that cannot be had or loses its server stops the engine and tells the output
// failure handler why.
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
    std::vector<std::shared_ptr<AVAudioNode>> attachedNodes() const;

    // Both nodes must be attached here; a connection replaces what the source's
    // output bus and the destination's input bus were connected to. Into the main
    // mixer's bus 0 it takes the next free bus. Without a format the connection
    // takes the source's output format.
    bool connect(const std::shared_ptr<AVAudioNode>& source, const std::shared_ptr<AVAudioNode>& destination,
                 AVAudioNodeBus sourceBus, AVAudioNodeBus destinationBus, std::shared_ptr<AVAudioFormat> format);
    bool connect(const std::shared_ptr<AVAudioNode>& source, const std::shared_ptr<AVAudioNode>& destination,
                 std::shared_ptr<AVAudioFormat> format) {
        return connect(source, destination, 0, 0, std::move(format));
    }
    void disconnectNodeInput(const std::shared_ptr<AVAudioNode>& node);
    void disconnectNodeOutput(const std::shared_ptr<AVAudioNode>& node);
    std::vector<Connection> connections() const;

    // The engine keeps the observer until it is removed. Once the removal returns,
    // no render call uses it any more.
    void addRenderObserver(std::shared_ptr<AVAudioEngineRenderObserver> observer);
    void removeRenderObserver(const AVAudioEngineRenderObserver* observer);

    // Made and attached on first use. The engine must be owned by a shared_ptr.
    std::shared_ptr<AVAudioMixerNode> mainMixerNode();
    std::shared_ptr<AVAudioOutputNode> outputNode();

    void prepare();
    // Runs on the main queue when the output fails while running (its stream cannot be
    // had, or its server went away): the engine has stopped by then.
    void setOutputFailureHandler(std::function<void(const NSError& error)> handler);
    // False, with the reason, when a unit cannot take the formats of its connections.
    // The output opens after it returns: a failure to open it comes through the output
    // failure handler.
    bool start(NSError* outError = nullptr);
    void stop();
    bool isRunning() const { return running_.load(); }
    // While running: why the graph as it now stands leaves a unit silent (it cannot
    // take the formats of its connections); empty when every unit renders.
    std::string refusal() const;

    // Clears what the attached nodes keep of the sound before (a unit's delay lines and
    // feedback). Only while stopped or held silent, when no render call can be inside
    // a node; does nothing else.
    void reset();

    // While running at a device's pace: fades the output out as stop() does and holds it
    // silent, the graph not rendered, until fadeIn() fades it in as start() does; so the
    // graph may be rewired and reset in between without a cut. fadeOut() returns once the
    // fade is rendered, or after kFadeWait when the device stalls. Offline rendering
    // neither fades nor holds.
    void fadeOut();
    void fadeIn();
    // How long fadeOut() and stop() wait for a real-time caller to render the fade
    // (kFadeWait and two of its blocks, unless set). A test's render thread, which has no
    // real-time priority, can come round far later on a busy machine.
    void setFadeWaitForTesting(std::optional<std::chrono::milliseconds> wait);

    // Renders on the caller's thread through renderOffline() instead of a device.
    // Only while stopped.
    bool enableManualRenderingMode(AVAudioFrameCount maximumFrameCount, NSError* outError = nullptr) {
        return enableManualRenderingMode(AVAudioEngineManualRenderingMode::Offline, maximumFrameCount, outError);
    }
    bool enableManualRenderingMode(AVAudioEngineManualRenderingMode mode, AVAudioFrameCount maximumFrameCount,
                                   NSError* outError = nullptr);
    void disableManualRenderingMode();
    bool isInManualRenderingMode() const { return manualMaximumFrames_ != 0; }
    // Fills `buffer` (stereo float at the output format) with `frames` frames of the graph.
    AVAudioEngineManualRenderingStatus renderOffline(AVAudioFrameCount frames, AVAudioPCMBuffer& buffer,
                                                     NSError* outError = nullptr);

    // How far the output renders ahead of what is heard, at most: the sound server
    // holds kDevicePeriods periods of kDeviceFrames (21 ms), more once it has widened
    // after running dry (up to a tenth of a second), and the device keeps Stop's fade
    // (5 ms) back; a real-time caller renders its maximum frame count ahead. It is all the output may pull at once, so whatever feeds the graph
    // keeps more than this scheduled.
    double outputPresentationLatency() const;

    static constexpr AVAudioFrameCount kDeviceFrames = 256;
    static constexpr unsigned kDevicePeriods = 4;
    static constexpr AVAudioFrameCount kFadeFrames = AudioOutputDevice::kFadeFrames;
    // Longer than the render thread takes to come round (a period, 5 ms), short
    // enough that no one feels a Stop wait for a stalled device.
    static constexpr std::chrono::milliseconds kFadeWait{40};

private:
    struct RenderGraph;
    struct RenderGraphDeleter {
        void operator()(RenderGraph* graph) const;
    };
    using Snapshot = std::unique_ptr<RenderGraph, RenderGraphDeleter>;

    bool isAttached(const std::shared_ptr<AVAudioNode>& node) const;
    std::shared_ptr<AVAudioFormat> sourceFormat(const std::shared_ptr<AVAudioNode>& node, AVAudioNodeBus bus) const;
    // Caller holds mutex_.
    Snapshot buildSnapshot(AVAudioFrameCount maximumFrames);
    void publishSnapshotLocked();
    void swapSnapshot(Snapshot next);
    // Render thread: `channels` stereo.
    void render(float* const* channels, AVAudioFrameCount frames) noexcept;
    // Render thread: moves the output's gain a step per frame towards its target.
    void fade(float* const* channels, AVAudioFrameCount frames) noexcept;
    // fadeOut(), saying whether the fade was rendered.
    bool fadeOutRendered();
    // Whether a render thread keeps pulling at a device's pace while running.
    bool rendersInRealTime() const;
    // Whether the output is held silent after a fade, no render call inside the graph.
    bool isHeldSilent() const;
    static void deviceRender(void* engine, float* const* channels, AVAudioFrameCount frames) noexcept;
    // Main queue: the device of start number `start` failed.
    void outputFailed(std::uint64_t start, const NSError& error);

    mutable std::recursive_mutex mutex_;  // the graph; never taken on the render thread
    std::vector<std::shared_ptr<AVAudioNode>> nodes_;
    std::vector<Connection> connections_;
    std::vector<std::shared_ptr<AVAudioEngineRenderObserver>> observers_;
    std::shared_ptr<AVAudioMixerNode> mainMixer_;
    std::shared_ptr<AVAudioOutputNode> output_;
    AVAudioFrameCount manualMaximumFrames_ = 0;
    AVAudioEngineManualRenderingMode manualMode_ = AVAudioEngineManualRenderingMode::Offline;
    platform::RunLoop::RenderPolling renderPolling_;  // a real-time caller's, as a device's
    std::unique_ptr<AudioOutputDevice> device_;
    // Stopped devices whose fade may still be heard; each goes at a later start once it has been.
    std::vector<std::unique_ptr<AudioOutputDevice>> closing_;
    std::optional<std::chrono::milliseconds> fadeWaitForTesting_;
    std::uint64_t starts_ = 0;  // tells a failure of the running device from a stopped one's
    std::function<void(const NSError& error)> outputFailureHandler_;

    std::atomic<bool> running_{false};
    std::atomic<RenderGraph*> graph_{nullptr};
    std::atomic<int> rendering_{0};
    // The sample time of the next render cycle; render calls alone touch it while
    // running, so that it runs on across new snapshots of the graph.
    double renderSampleTime_ = 0.0;
    // The output's gain is fadePosition_ / kFadeFrames; render calls alone move it,
    // towards kFadeFrames while audible_, towards 0 otherwise, and say when it got there;
    // at 0 they render the graph no more until audible_ again.
    AVAudioFrameCount fadePosition_ = kFadeFrames;
    std::atomic<bool> audible_{true};
    std::atomic<bool> silenced_{false};
    Snapshot current_;
    // Why the last snapshot left a unit silent; empty when none was.
    std::string refusal_;
};

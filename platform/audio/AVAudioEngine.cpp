/*
 * Keeps a graph of audio nodes and renders it by pulling from the output node back to the sources.
 * Control calls edit the node and connection lists under mutex_; while the engine runs, changes to
 * the connections or observers are built into a fresh snapshot with preallocated buffers. That
 * snapshot reaches the render thread through an atomic pointer, and the old one is freed once no
 * render is in progress. Blocks are requested by an output device or, in manual mode, by the
 * caller. Starting and stopping also drive a gain ramp, whose progress the two sides share through
 * atomics.
 */
#include "platform/audio/AVAudioEngine.h"

#include "platform/audio/AVAudioPlayerNode.h"
#include "platform/audio/AudioRateConverter.h"
#include "platform/audio/AudioOutputDevice.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RenderThread.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// Caps the channels of a snapshot node and sizes its output buffer list, so a list has room for
// each channel the node can have.
constexpr AVAudioChannelCount kMaximumChannels = 8;

// Found once per node by dynamic_cast when the snapshot is built, so rendering only switches on
// it. Silent is the default and also the fallback for a unit that could not be prepared.
enum class NodeKind { Silent, Player, Mixer, Output, Unit };

} // namespace

// A mixer's input at another rate than the mixer's output, pulled through a converter.
struct ConvertedInput {
    // Not owned: the graph owns this struct through its nodes. pullConverted casts the pointer
    // back to RenderGraph.
    void* graph = nullptr;  // the snapshot
    int input = -1;         // its snapshot index
    // Holds the address of this struct as its pull context, so the struct must not move; that is
    // why the mixer keeps it behind a unique_ptr.
    std::unique_ptr<AudioRateConverter> converter;
};

// One node of the snapshot with its own preallocated output buffer.
struct RenderNode {
    NodeKind kind = NodeKind::Silent;
    // Shared ownership keeps the node alive for as long as a snapshot can render it, even after it
    // is detached.
    std::shared_ptr<AVAudioNode> node;
    std::vector<int> inputs;  // snapshot index per input bus, -1 for none
    std::vector<std::unique_ptr<ConvertedInput>> converted;  // a mixer's, per input bus; null at its own rate
    // Kept within 1 to kMaximumChannels, so that channels - 1 is a valid index. 2 stands when no
    // format is known.
    AVAudioChannelCount channels = 2;
    // One block of channels * maximumFrames samples, channel after channel; pointers holds the
    // start of each channel in it and would dangle if it were resized.
    std::vector<float> storage;
    std::vector<float*> pointers;
    AURenderBlock renderBlock;
    std::unique_ptr<AudioBufferListOwner> outputList;
    std::unique_ptr<AudioBufferListOwner> inputList;
};

// What the render thread works on. Its layout is fixed once published; rendering changes only
// sample data, the time and the state of the nodes and converters.
struct AVAudioEngine::RenderGraph {
    std::vector<RenderNode> nodes;
    // Stays -1 when no output node is attached, and render then writes silence.
    int output = -1;
    // Capacity of each channel buffer in frames. Larger requests are refused, as they would write
    // past the storage.
    AVAudioFrameCount maximumFrames = 0;
    double sampleTime = 0.0;
    double sampleRate = AVAudioOutputNode::kSampleRate;
    // Plain pointers: the engine's observers_ owns them, and removeRenderObserver holds a
    // reference until this snapshot has been replaced.
    std::vector<AVAudioEngineRenderObserver*> observers;

    // Fills the node's own buffers with the given number of frames, first rendering whatever feeds
    // it. Each call renders anew, so a second call for the same block would advance a player
    // twice.
    void renderNode(int index, AVAudioFrameCount frames) noexcept;
    // A converter's pull: renders the converted input.
    static float* const* pullConverted(void* converted, AVAudioFrameCount frames) noexcept;
};

// The returned channel pointers are the source node's own buffers, valid until that node is
// rendered again.
float* const* AVAudioEngine::RenderGraph::pullConverted(void* converted, AVAudioFrameCount frames) noexcept {
    const auto* from = static_cast<const ConvertedInput*>(converted);
    auto* graph = static_cast<RenderGraph*>(from->graph);
    graph->renderNode(from->input, frames);
    return graph->nodes[static_cast<std::size_t>(from->input)].pointers.data();
}

// Defined here because deleting needs the complete RenderGraph, which the header only declares.
void AVAudioEngine::RenderGraphDeleter::operator()(RenderGraph* graph) const { delete graph; }

namespace {

// Makes the list refer to existing channel buffers, one mono buffer per channel, without copying.
// With 256 frames each buffer is 1024 bytes. The list must have room for count buffers.
void pointList(AudioBufferList* list, float* const* channels, AVAudioChannelCount count, AVAudioFrameCount frames) {
    list->mNumberBuffers = count;
    for (AVAudioChannelCount channel = 0; channel < count; ++channel)
        list->mBuffers[channel] = AudioBuffer{1, static_cast<UInt32>(frames * sizeof(float)), channels[channel]};
}

} // namespace

// Recursive pull, running on the render thread: it takes no lock and writes into buffers that
// buildSnapshot allocated.
void AVAudioEngine::RenderGraph::renderNode(int index, AVAudioFrameCount frames) noexcept {
    RenderNode& target = nodes[static_cast<std::size_t>(index)];
    float* const* out = target.pointers.data();
    switch (target.kind) {
    case NodeKind::Player:
        static_cast<AVAudioPlayerNode*>(target.node.get())->render(out, target.channels, frames);
        return;
    case NodeKind::Mixer:
    case NodeKind::Output:
        // Cleared first because each bus is added on top; with no input connected the result is
        // silence.
        for (AVAudioChannelCount channel = 0; channel < target.channels; ++channel)
            std::fill_n(out[channel], frames, 0.0f);
        for (std::size_t bus = 0; bus < target.inputs.size(); ++bus) {
            const int input = target.inputs[bus];
            if (input < 0)
                continue;
            if (bus < target.converted.size() && target.converted[bus]) {
                const AudioRateConverter& converter = *target.converted[bus]->converter;
                // The converter pulls the source itself through pullConverted, so renderNode is
                // not called for this bus here. It may need another number of source frames than
                // the number it delivers.
                const float* from = target.converted[bus]->converter->convert(frames);
                if (!from)
                    continue;
                const AVAudioChannelCount count = converter.channelCount();
                for (AVAudioChannelCount channel = 0; channel < target.channels; ++channel) {
                    // The converted samples are interleaved, hence the step of count. With two
                    // source channels, channel 1 reads offsets 1, 3, 5; with one, each target
                    // channel reads 0, 1, 2, which spreads mono over all of them.
                    const float* sample = from + std::min(channel, count - 1);
                    for (AVAudioFrameCount frame = 0; frame < frames; ++frame, sample += count)
                        out[channel][frame] += *sample;
                }
                continue;
            }
            renderNode(input, frames);
            const RenderNode& source = nodes[static_cast<std::size_t>(input)];
            for (AVAudioChannelCount channel = 0; channel < target.channels; ++channel) {
                // A source with fewer channels repeats its last one; channels beyond the target's
                // count are dropped.
                const float* from = source.pointers[std::min(channel, source.channels - 1)];
                for (AVAudioFrameCount frame = 0; frame < frames; ++frame)
                    out[channel][frame] += from[frame];
            }
        }
        return;
    case NodeKind::Unit: {
        const int input = target.inputs.empty() ? -1 : target.inputs.front();
        RenderGraph* graph = this;
        // Handed to the unit, which calls it when it wants input. It captures the input as an
        // index and renders that node on demand, possibly for another frame count than the unit's
        // own block.
        AURenderPullInputBlock pull = [graph, input](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                                     AUAudioFrameCount count, NSInteger,
                                                     AudioBufferList* inputData) -> AUAudioUnitStatus {
            // Besides an unconnected input, this turns away a count that would overrun the
            // source's preallocated buffers.
            if (input < 0 || count > graph->maximumFrames)
                return kAudioUnitErr_NoConnection;
            graph->renderNode(input, count);
            const RenderNode& source = graph->nodes[static_cast<std::size_t>(input)];
            for (UInt32 buffer = 0; buffer < inputData->mNumberBuffers; ++buffer) {
                float* from = source.pointers[std::min<AVAudioChannelCount>(buffer, source.channels - 1)];
                AudioBuffer& to = inputData->mBuffers[buffer];
                to.mDataByteSize = static_cast<UInt32>(count * sizeof(float));
                // A null pointer means the unit wants to be lent memory, so it gets the source's
                // buffer without a copy. A unit that brought its own memory gets the samples
                // copied into it.
                if (to.mData == nullptr)
                    to.mData = from;
                else if (to.mData != from)
                    std::copy_n(from, count, static_cast<float*>(to.mData));
            }
            return noErr;
        };
        AudioUnitRenderActionFlags flags = 0;
        AudioTimeStamp timestamp{};
        timestamp.mSampleTime = sampleTime;
        timestamp.mFlags = kAudioTimeStampSampleTimeValid;
        AudioBufferList* list = target.outputList->list();
        // Set up again for each block, since the unit may have put its own pointers into the list
        // during the last one.
        pointList(list, out, target.channels, frames);
        const AUAudioUnitStatus status = target.renderBlock ? target.renderBlock(&flags, &timestamp, frames, 0, list, &pull)
                                                            : kAudioUnitErr_Uninitialized;
        // A failing unit may have left its output half written or untouched since the last block,
        // so it is replaced by silence.
        if (status != noErr) {
            for (AVAudioChannelCount channel = 0; channel < target.channels; ++channel)
                std::fill_n(out[channel], frames, 0.0f);
            return;
        }
        // A unit may answer with its own buffers.
        for (AVAudioChannelCount channel = 0; channel < target.channels && channel < list->mNumberBuffers; ++channel)
            if (list->mBuffers[channel].mData != out[channel] && list->mBuffers[channel].mData)
                std::copy_n(static_cast<const float*>(list->mBuffers[channel].mData), frames, out[channel]);
        return;
    }
    case NodeKind::Silent:
        for (AVAudioChannelCount channel = 0; channel < target.channels; ++channel)
            std::fill_n(out[channel], frames, 0.0f);
        return;
    }
}

AVAudioEngine::AVAudioEngine() = default;

// Stopping comes first so that the nodes are no longer rendered; clearing the marks afterwards
// lets them be attached to another engine.
AVAudioEngine::~AVAudioEngine() {
    stop();
    for (auto& node : nodes_) {
        node->attached_ = false;
        node->engine_.reset();
    }
}

// Takes no lock itself: attach, detach and connect call it with mutex_ held. A null node counts as
// not attached.
bool AVAudioEngine::isAttached(const std::shared_ptr<AVAudioNode>& node) const {
    return node && std::find(nodes_.begin(), nodes_.end(), node) != nodes_.end();
}

// Returns a copy made under the lock, so the caller can walk it while the graph changes.
std::vector<std::shared_ptr<AVAudioNode>> AVAudioEngine::attachedNodes() const {
    std::lock_guard lock(mutex_);
    return nodes_;
}

std::vector<AVAudioEngine::Connection> AVAudioEngine::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

// Null and already registered observers are ignored, so an observer is called once per block.
void AVAudioEngine::addRenderObserver(std::shared_ptr<AVAudioEngineRenderObserver> observer) {
    std::lock_guard lock(mutex_);
    if (!observer || std::find(observers_.begin(), observers_.end(), observer) != observers_.end())
        return;
    observers_.push_back(std::move(observer));
    publishSnapshotLocked();
}

void AVAudioEngine::removeRenderObserver(const AVAudioEngineRenderObserver* observer) {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(observers_.begin(), observers_.end(),
                                    [observer](const auto& held) { return held.get() == observer; });
    if (found == observers_.end())
        return;
    // Kept until the snapshot that still names it is gone.
    const auto kept = *found;
    observers_.erase(found);
    publishSnapshotLocked();
}

// Attaching twice to this engine succeeds without effect, while a node held by another engine is
// refused. No snapshot is needed yet: a node without connections is not reached from the output.
bool AVAudioEngine::attach(const std::shared_ptr<AVAudioNode>& node) {
    std::lock_guard lock(mutex_);
    if (!node)
        return false;
    if (isAttached(node))
        return true;
    if (node->attached_)
        return false;
    node->attached_ = true;
    // Weak, so that a node does not keep its engine alive. It stays empty if no shared_ptr owns
    // the engine.
    node->engine_ = weak_from_this();
    nodes_.push_back(node);
    return true;
}

// Drops the connections on both sides of the node before publishing. Since publishing waits for a
// render in progress, the render thread no longer uses the node on return.
void AVAudioEngine::detach(const std::shared_ptr<AVAudioNode>& node) {
    std::lock_guard lock(mutex_);
    if (!isAttached(node))
        return;
    std::erase_if(connections_, [&](const Connection& c) { return c.destination == node || c.source == node; });
    std::erase(nodes_, node);
    node->attached_ = false;
    node->engine_.reset();
    publishSnapshotLocked();
}

// Finds the format for a connection made without one. If a player feeds a unit at 44100 Hz mono,
// connecting the unit onward yields 44100 Hz mono too; a unit with no input yet falls back to its
// own output format. The caller holds mutex_.
std::shared_ptr<AVAudioFormat> AVAudioEngine::sourceFormat(const std::shared_ptr<AVAudioNode>& node,
                                                           AVAudioNodeBus bus) const {
    // A unit passes on what reaches it.
    if (dynamic_cast<AVAudioUnit*>(node.get()))
        for (const auto& c : connections_)
            if (c.destination == node && c.format)
                return c.format;
    return node->outputFormatForBus(bus);
}

// Both nodes must already be attached and must differ. A connection that is already on either bus
// is replaced, not refused.
bool AVAudioEngine::connect(const std::shared_ptr<AVAudioNode>& source, const std::shared_ptr<AVAudioNode>& destination,
                            AVAudioNodeBus sourceBus, AVAudioNodeBus destinationBus,
                            std::shared_ptr<AVAudioFormat> format) {
    std::lock_guard lock(mutex_);
    if (!isAttached(source) || !isAttached(destination) || source == destination)
        return false;
    if (!format)
        format = sourceFormat(source, sourceBus);
    // The player is told the format it has to deliver, whether the caller named it or it was
    // derived above.
    if (auto* player = dynamic_cast<AVAudioPlayerNode*>(source.get()))
        player->setOutputFormat(format);
    if (destination == mainMixer_ && destinationBus == 0) {
        // Every source gets a bus of its own.
        for (AVAudioNodeBus bus = 0; bus < AVAudioMixerNode::kInputBusses; ++bus) {
            // Bus 0 of the main mixer means the first free bus: with A on 0 and B on 1, C gets 2.
            // The source's own earlier connection does not count as taken, so connecting B again
            // gives 1 instead of a second bus. If all are taken, bus 0 is kept and its connection
            // replaced.
            const bool taken = std::any_of(connections_.begin(), connections_.end(), [&](const Connection& c) {
                return c.destination == destination && c.destinationBus == bus &&
                       !(c.source == source && c.sourceBus == sourceBus);
            });
            if (!taken) {
                destinationBus = bus;
                break;
            }
        }
    }
    // Connections are one to one: the source's bus and the destination's bus
    // each lose what they were connected to.
    std::erase_if(connections_, [&](const Connection& c) {
        return (c.destination == destination && c.destinationBus == destinationBus) ||
               (c.source == source && c.sourceBus == sourceBus);
    });
    connections_.push_back(Connection{source, sourceBus, destination, destinationBus, std::move(format)});
    publishSnapshotLocked();
    return true;
}

void AVAudioEngine::disconnectNodeInput(const std::shared_ptr<AVAudioNode>& node) {
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [&](const Connection& c) { return c.destination == node; });
    publishSnapshotLocked();
}

void AVAudioEngine::disconnectNodeOutput(const std::shared_ptr<AVAudioNode>& node) {
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [&](const Connection& c) { return c.source == node; });
    publishSnapshotLocked();
}

// Created and wired to the output on first use. attach, connect and outputNode lock mutex_ again
// on the same thread, so it has to be a recursive mutex.
std::shared_ptr<AVAudioMixerNode> AVAudioEngine::mainMixerNode() {
    std::lock_guard lock(mutex_);
    if (!mainMixer_) {
        mainMixer_ = std::make_shared<AVAudioMixerNode>();
        attach(mainMixer_);
        connect(mainMixer_, outputNode(), mainMixer_->outputFormatForBus(0));
    }
    return mainMixer_;
}

// Created on first use. start calls this too, so a started engine has an output node even if
// nobody asked for one.
std::shared_ptr<AVAudioOutputNode> AVAudioEngine::outputNode() {
    std::lock_guard lock(mutex_);
    if (!output_) {
        output_ = std::make_shared<AVAudioOutputNode>();
        attach(output_);
    }
    return output_;
}

// Allocates here, under mutex_ and off the render thread, what rendering will need. It also has
// effects outside the snapshot: it sets bus formats, may allocate or release a unit's render
// resources, and leaves the reason for a refusal in refusal_.
AVAudioEngine::Snapshot AVAudioEngine::buildSnapshot(AVAudioFrameCount maximumFrames) {
    // Cleared so that it tells only about this build; start fails if it is set afterwards.
    refusal_.clear();
    Snapshot graph(new RenderGraph);
    graph->maximumFrames = maximumFrames;
    for (const auto& observer : observers_)
        graph->observers.push_back(observer.get());
    if (output_)
        if (const auto format = output_->outputFormatForBus(0); format && format->sampleRate() > 0.0)
            graph->sampleRate = format->sampleRate();
    graph->nodes.resize(nodes_.size());
    // Snapshot indices equal positions in nodes_. The search succeeds because connect accepts only
    // attached nodes and detach removes their connections.
    auto indexOf = [&](const std::shared_ptr<AVAudioNode>& node) {
        return static_cast<int>(std::find(nodes_.begin(), nodes_.end(), node) - nodes_.begin());
    };
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        RenderNode& target = graph->nodes[i];
        target.node = nodes_[i];
        // At least one slot, even for a node that reports no inputs. Connections to a bus beyond
        // the slots are left out below.
        target.inputs.assign(std::max<NSUInteger>(target.node->numberOfInputs(), 1), -1);
        for (const auto& c : connections_)
            if (c.destination == target.node && c.destinationBus < target.inputs.size())
                target.inputs[c.destinationBus] = indexOf(c.source);
        std::shared_ptr<AVAudioFormat> outFormat;
        for (const auto& c : connections_)
            if (c.source == target.node)
                outFormat = c.format;
        if (dynamic_cast<AVAudioPlayerNode*>(target.node.get()))
            target.kind = NodeKind::Player;
        else if (dynamic_cast<AVAudioMixerNode*>(target.node.get()))
            target.kind = NodeKind::Mixer;
        else if (dynamic_cast<AVAudioOutputNode*>(target.node.get()))
            target.kind = NodeKind::Output, graph->output = static_cast<int>(i);
        else if (dynamic_cast<AVAudioUnit*>(target.node.get()))
            target.kind = NodeKind::Unit;
        // These two render in their own output format, whatever format their outgoing connection
        // carries.
        if (target.kind == NodeKind::Mixer || target.kind == NodeKind::Output)
            outFormat = target.node->outputFormatForBus(0);
        if (outFormat)
            target.channels = std::clamp<AVAudioChannelCount>(outFormat->channelCount(), 1, kMaximumChannels);
        // With 2 channels and 512 frames this is 1024 samples, and channel 1 starts at 512.
        target.storage.assign(static_cast<std::size_t>(target.channels) * maximumFrames, 0.0f);
        for (AVAudioChannelCount channel = 0; channel < target.channels; ++channel)
            target.pointers.push_back(target.storage.data() + static_cast<std::size_t>(channel) * maximumFrames);
        target.outputList = std::make_unique<AudioBufferListOwner>(kMaximumChannels);

        if (target.kind != NodeKind::Unit)
            continue;
        const auto& unit = static_cast<AVAudioUnit*>(target.node.get())->auAudioUnit();
        std::shared_ptr<AVAudioFormat> inFormat;
        for (const auto& c : connections_)
            if (c.destination == target.node)
                inFormat = c.format;
        // Without a unit, or without an outgoing connection to give a format, there is nothing to
        // prepare; this is not recorded as a refusal.
        if (!unit || !outFormat) {
            target.kind = NodeKind::Silent;
            continue;
        }
        // True if the bus is as wanted, which includes having no bus, having no format to set, or
        // already having an equal one. Only a real difference reaches setFormat.
        auto setBus = [&](const std::shared_ptr<AUAudioUnitBusArray>& busses, const std::shared_ptr<AVAudioFormat>& f,
                          NSError* error) {
            auto bus = busses && busses->count() > 0 ? busses->objectAtIndexedSubscript(0) : nullptr;
            return !bus || !f || (bus->format() && *bus->format() == *f) || bus->setFormat(f, error);
        };
        NSError error;
        // True when a bus refused its format, not when a format merely changed. A unit without an
        // input connection gets its output format on the input. For a unit that is allocated
        // below, this result is not used, as the formats are set once more.
        const bool formatsChanged = !(setBus(unit->inputBusses(), inFormat ? inFormat : outFormat, nullptr) &&
                                      setBus(unit->outputBusses(), outFormat, nullptr));
        // Resources allocated for 512 frames cannot serve blocks of 1024. Releasing them sends the
        // unit through the allocation below with the larger maximum.
        if (unit->renderResourcesAllocated() && unit->maximumFramesToRender() < maximumFrames)
            unit->deallocateRenderResources();
        if (!unit->renderResourcesAllocated()) {
            // Keeps a larger maximum that was already set, so a smaller graph does not lower it.
            unit->setMaximumFramesToRender(std::max(maximumFrames, unit->maximumFramesToRender()));
            // Tried again because a unit that refuses a format while its resources are allocated
            // may take it after they are released. Buses already at the format pass without
            // another call.
            if (!setBus(unit->inputBusses(), inFormat ? inFormat : outFormat, &error) ||
                !setBus(unit->outputBusses(), outFormat, &error) || !unit->allocateRenderResources(&error)) {
                refusal_ = "Could not prepare the audio unit: " + error.localizedDescription();
                platform::Console::writeLine("AVAudioEngine: " + refusal_);
                target.kind = NodeKind::Silent;
                continue;
            }
        } else if (formatsChanged) {
            // Reached when the unit keeps its allocated resources. During start this makes the
            // start fail; while running, the graph is still published with this unit silent.
            refusal_ = "The audio unit refused the format of its connections.";
            platform::Console::writeLine("AVAudioEngine: " + refusal_);
            target.kind = NodeKind::Silent;
            continue;
        }
        // Fetched only after the resources are allocated and the formats set.
        target.renderBlock = unit->renderBlock();
    }
    // A mixer converts what reaches it at another rate to its own.
    for (RenderNode& target : graph->nodes) {
        if (target.kind != NodeKind::Mixer)
            continue;
        const double rate = target.node->outputFormatForBus(0)->sampleRate();
        target.converted.resize(target.inputs.size());
        for (const auto& c : connections_) {
            // Buses skipped here keep a null converter and are mixed directly. For a mixer at
            // 48000 Hz, a 44100 Hz connection gets a converter and a 48000 Hz one does not.
            if (c.destination != target.node || c.destinationBus >= target.inputs.size() || !c.format ||
                !(c.format->sampleRate() > 0.0) || c.format->sampleRate() == rate)
                continue;
            auto converted = std::make_unique<ConvertedInput>();
            // Stays valid when the snapshot is handed over, since moving the owning pointer does
            // not move the graph.
            converted->graph = graph.get();
            converted->input = target.inputs[c.destinationBus];
            // The source's channel count is final only after the loop above has gone through all
            // nodes, which is why converters are made in a second pass.
            const RenderNode& source = graph->nodes[static_cast<std::size_t>(converted->input)];
            converted->converter =
                std::make_unique<AudioRateConverter>(c.format->sampleRate(), rate, source.channels, maximumFrames,
                                                     &RenderGraph::pullConverted, converted.get());
            if (converted->converter->isValid())
                target.converted[c.destinationBus] = std::move(converted);
            else
                platform::Console::writeLine("AVAudioEngine: The mixer cannot convert from " +
                                             std::to_string(c.format->sampleRate()) + " Hz.");
        }
    }
    return graph;
}

// The caller holds mutex_. Does nothing while stopped, because start builds a snapshot from the
// current lists anyway.
void AVAudioEngine::publishSnapshotLocked() {
    if (!running_.load())
        return;
    const AVAudioFrameCount frames = manualMaximumFrames_ ? manualMaximumFrames_ : kDeviceFrames;
    swapSnapshot(buildSnapshot(frames));
}

// The order matters: the new pointer is stored before waiting. render raises rendering_ before it
// loads graph_, so once the count reads 0, a later render sees the new graph and the old one has
// no user left. Must not be called from inside a render, which would wait for itself. Passing null
// makes render write silence.
void AVAudioEngine::swapSnapshot(Snapshot next) {
    graph_.store(next.get());
    while (rendering_.load() != 0)
        std::this_thread::yield();
    current_ = std::move(next);  // the old snapshot is freed here, off the render thread
}

// Nothing to do here: start builds the graph and allocates the units' resources.
void AVAudioEngine::prepare() {}

void AVAudioEngine::setOutputFailureHandler(std::function<void(const NSError& error)> handler) {
    std::lock_guard lock(mutex_);
    outputFailureHandler_ = std::move(handler);
}

// Called through the callback given to the device. The start number tells which start failed: a
// late failure from start 1 is ignored once start 2 has been made.
void AVAudioEngine::outputFailed(std::uint64_t start, const NSError& error) {
    std::function<void(const NSError&)> handler;
    {
        std::lock_guard lock(mutex_);
        if (!running_.load() || start != starts_ || !device_)
            return;  // stopped meanwhile: the failure is no one's
        // The device goes now, its connection and its thread with it.
        device_.reset();
        running_.store(false);
        swapSnapshot(nullptr);
        // Copied so that it can be called after the lock is released; the handler may then start
        // the engine again or wait for a thread that needs mutex_.
        handler = outputFailureHandler_;
    }
    if (handler)
        handler(error);
}

// In manual mode the latency is one maximum block, otherwise what the device reports, and with no
// device an estimate from the default buffer sizes. At 48000 Hz, 480 frames give 0.01 s.
double AVAudioEngine::outputPresentationLatency() const {
    std::lock_guard lock(mutex_);
    constexpr AVAudioFrameCount kUnwidened = AudioOutputDevice::latencyFrames(kDeviceFrames * kDevicePeriods);
    const AVAudioFrameCount frames = manualMaximumFrames_ ? manualMaximumFrames_
                                     : device_          ? device_->latencyFrames()
                                                        : kUnwidened;
    return frames / AVAudioOutputNode::kSampleRate;
}

// Empty unless running; the reason for a failed start is delivered through its outError instead.
std::string AVAudioEngine::refusal() const {
    std::lock_guard lock(mutex_);
    return running_.load() ? refusal_ : std::string();
}

// True for a device and for manual real-time mode. Offline rendering is left without fades, so its
// output starts at full gain.
bool AVAudioEngine::rendersInRealTime() const {
    return !manualMaximumFrames_ || manualMode_ == AVAudioEngineManualRenderingMode::Realtime;
}

// True once a fade-out has reached its end. From then until fadeIn, render no longer enters the
// graph.
bool AVAudioEngine::isHeldSilent() const {
    return running_.load() && rendersInRealTime() && !audible_.load() && silenced_.load();
}

// Nodes are reset only while no render can touch them: when stopped or held silent. Otherwise the
// call is ignored.
void AVAudioEngine::reset() {
    std::lock_guard lock(mutex_);
    if (running_.load() && !isHeldSilent())
        return;
    for (const auto& node : nodes_)
        node->reset();
}

bool AVAudioEngine::start(NSError* outError) {
    std::lock_guard lock(mutex_);
    if (running_.load())
        return true;
    outputNode();
    const AVAudioFrameCount frames = manualMaximumFrames_ ? manualMaximumFrames_ : kDeviceFrames;
    // Plain members that the render thread uses can be written here, as there is no graph to
    // render yet.
    renderSampleTime_ = 0.0;
    // Published to the render thread with the snapshot.
    fadePosition_ = rendersInRealTime() ? 0 : kFadeFrames;
    // In real time the ramp now stands at 0 and rises with the first blocks; offline it stands at
    // its end, so the samples pass unchanged.
    audible_.store(true);
    silenced_.store(false);
    auto snapshot = buildSnapshot(frames);
    // A unit that cannot take its connections would leave the graph silent.
    if (!refusal_.empty()) {
        // Nothing has been published at this point, so the engine simply stays stopped.
        if (outError)
            *outError = NSError::status(kAudioUnitErr_FormatNotSupported, refusal_);
        return false;
    }
    // Running once the graph is in place, so that a real-time caller gets no silence
    // rendered before it.
    swapSnapshot(std::move(snapshot));
    running_.store(true);
    // Manual mode opens no device; blocks are requested through renderOffline.
    if (manualMaximumFrames_) {
        // The returned object is held until stop replaces it with an empty one.
        if (rendersInRealTime())
            renderPolling_ = platform::RunLoop::main().beginRenderPolling();
        return true;
    }
    // A new device, so that a start never waits for the last one's fade to be heard.
    std::erase_if(closing_, [](const auto& device) { return device->hasFinished(); });
    device_ = std::make_unique<AudioOutputDevice>();
    // Holds the engine weakly, so a pending callback neither keeps it alive nor uses it after its
    // end. The captured number is compared with starts_ in outputFailed.
    const auto onFailure = [weak = weak_from_this(), start = ++starts_](const NSError& error) {
        if (auto engine = weak.lock())
            engine->outputFailed(start, error);
    };
    if (!device_->start(AVAudioOutputNode::kSampleRate, AVAudioOutputNode::kChannels, kDeviceFrames, kDevicePeriods,
                        &AVAudioEngine::deviceRender, this, outError, onFailure)) {
        // Undoes the steps above in reverse: the device goes before the graph it would render
        // from.
        device_.reset();
        running_.store(false);
        swapSnapshot(nullptr);
        return false;
    }
    return true;
}

void AVAudioEngine::fadeOut() { fadeOutRendered(); }

// Asks the render thread for a fade-out and waits for it. Returns true only if silence was
// reached; false also means not running, offline, or given up waiting.
bool AVAudioEngine::fadeOutRendered() {
    std::lock_guard lock(mutex_);
    if (!running_.load() || !rendersInRealTime())
        return false;
    if (!audible_.load())
        return silenced_.load();
    // Cleared before audible_ changes. The other way round, the render thread could finish the
    // fade in between and its report would be wiped.
    silenced_.store(false);
    audible_.store(false);
    // The render thread renders the fade in its next pull, a period from now (a
    // real-time caller's block may be longer); a stalled device or caller must not
    // hold the caller, who then goes on without it.
    const auto callersBlock = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(2.0 * manualMaximumFrames_ / AVAudioOutputNode::kSampleRate));
    // For a manual maximum of 480 frames at 48000 Hz, two blocks add 20 ms to kFadeWait. With a
    // device manualMaximumFrames_ is 0 and nothing is added.
    const auto giveUp = std::chrono::steady_clock::now() +
                        (fadeWaitForTesting_ ? std::chrono::steady_clock::duration(*fadeWaitForTesting_)
                                             : kFadeWait + callersBlock);
    // mutex_ stays held during this wait, so the render path must not lock it, or the fade could
    // not finish.
    while (!silenced_.load() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    return silenced_.load();
}

// Replaces the whole wait, including the allowance for the caller's block; an empty value restores
// the normal one.
void AVAudioEngine::setFadeWaitForTesting(std::optional<std::chrono::milliseconds> wait) {
    std::lock_guard lock(mutex_);
    fadeWaitForTesting_ = wait;
}

// The ramp rises from wherever fadePosition_ stands, so turning back in the middle of a fade-out
// makes no jump in level.
void AVAudioEngine::fadeIn() {
    std::lock_guard lock(mutex_);
    if (!running_.load() || audible_.load())
        return;
    silenced_.store(false);
    audible_.store(true);
}

// A stopped device is kept in closing_ so that it can finish its fade; a later start removes those
// that are done. Without a device this waits for the rendered fade, which needs the caller to keep
// pulling.
void AVAudioEngine::stop() {
    std::lock_guard lock(mutex_);
    if (!running_.load())
        return;
    // A device fades out what it holds itself; a real-time caller gets the fade rendered.
    if (device_) {
        device_->stop();
        closing_.push_back(std::move(device_));
    } else {
        fadeOutRendered();
    }
    // From here on changes to the graph publish nothing. Taking the snapshot away then leaves
    // further pulls with silence.
    running_.store(false);
    swapSnapshot(nullptr);
    renderPolling_ = {};
}

// Refused while running because the snapshot's buffers are sized at start. A count of 0 is refused
// because 0 in manualMaximumFrames_ stands for device output.
bool AVAudioEngine::enableManualRenderingMode(AVAudioEngineManualRenderingMode mode,
                                              AVAudioFrameCount maximumFrameCount, NSError* outError) {
    std::lock_guard lock(mutex_);
    if (running_.load() || maximumFrameCount == 0) {
        if (outError)
            *outError = NSError::status(kAudioUnitErr_InvalidParameter, "The engine runs or the frame count is 0.");
        return false;
    }
    manualMaximumFrames_ = maximumFrameCount;
    manualMode_ = mode;
    return true;
}

// Ignored while running; the mode can change only between a stop and the next start.
void AVAudioEngine::disableManualRenderingMode() {
    std::lock_guard lock(mutex_);
    if (running_.load())
        return;
    manualMaximumFrames_ = 0;
    manualMode_ = AVAudioEngineManualRenderingMode::Offline;
}

// Serves both manual modes. It does not take mutex_, since fadeOutRendered and swapSnapshot hold
// it while they wait for a render. The buffer must have room for the frames and exactly the
// output's channel count. Silence, as after a fade-out, still counts as success.
AVAudioEngineManualRenderingStatus AVAudioEngine::renderOffline(AVAudioFrameCount frames, AVAudioPCMBuffer& buffer,
                                                                NSError* outError) {
    float* const* channels = buffer.floatChannelData();
    if (!isInManualRenderingMode() || !running_.load() || frames > manualMaximumFrames_ ||
        frames > buffer.frameCapacity() || !channels || buffer.format()->channelCount() != AVAudioOutputNode::kChannels) {
        if (outError)
            *outError = NSError::status(kAudioUnitErr_InvalidParameter, "The engine cannot render into this buffer.");
        return AVAudioEngineManualRenderingStatus::Error;
    }
    {
        // The scope covers only the rendering; setting the buffer's length is outside it.
        platform::RenderThreadScope scope;
        render(channels, frames);
    }
    buffer.setFrameLength(frames);
    return AVAudioEngineManualRenderingStatus::Success;
}

// Plain function for the device's callback; start passes the engine as the context pointer.
void AVAudioEngine::deviceRender(void* engine, float* const* channels, AVAudioFrameCount frames) noexcept {
    static_cast<AVAudioEngine*>(engine)->render(channels, frames);
}

// Common entry for device and manual rendering. It fills the requested frames in either branch,
// with the graph's output or with silence.
void AVAudioEngine::render(float* const* channels, AVAudioFrameCount frames) noexcept {
    // Must come before graph_ is loaded: swapSnapshot relies on this count to know that nobody
    // holds the old pointer.
    rendering_.fetch_add(1);
    RenderGraph* graph = graph_.load();
    // Also covers a fade-out requested before the first block, when the ramp is still at 0. fade
    // would not run then, so silence is reported here and the waiting caller is released.
    const bool held = !audible_.load() && fadePosition_ == 0;
    if (held)
        silenced_.store(true);
    // While held, the graph is skipped entirely, so players do not advance and the sample time
    // stands still.
    if (held || !graph || graph->output < 0 || frames > graph->maximumFrames) {
        for (AVAudioChannelCount channel = 0; channel < AVAudioOutputNode::kChannels; ++channel)
            std::fill_n(channels[channel], frames, 0.0f);
    } else {
        graph->sampleTime = renderSampleTime_;
        for (AVAudioEngineRenderObserver* observer : graph->observers)
            observer->willRender(AUEventSampleTime(graph->sampleTime), frames, graph->sampleRate);
        graph->renderNode(graph->output, frames);
        const RenderNode& output = graph->nodes[static_cast<std::size_t>(graph->output)];
        // A mono output node is copied to each device channel.
        for (AVAudioChannelCount channel = 0; channel < AVAudioOutputNode::kChannels; ++channel)
            std::copy_n(output.pointers[std::min(channel, output.channels - 1)], frames, channels[channel]);
        fade(channels, frames);
        // Advances only with rendered blocks: after two blocks of 512 the next one starts at 1024.
        renderSampleTime_ += frames;
    }
    rendering_.fetch_sub(1);
}

// Moves the gain one step per frame toward its goal and keeps the position between blocks, so a
// ramp longer than a block continues in the next. While the engine runs, fadePosition_ belongs to
// the rendering side.
void AVAudioEngine::fade(float* const* channels, AVAudioFrameCount frames) noexcept {
    // Read once, so the direction cannot change within a block.
    const bool audible = audible_.load();
    if (audible && fadePosition_ == kFadeFrames)
        return;
    for (AVAudioFrameCount frame = 0; frame < frames; ++frame) {
        // The step precedes the gain: a rise from 0 gives the first frame the gain for position 1.
        // At either end the position stays put for the rest of the block.
        if (audible && fadePosition_ < kFadeFrames)
            ++fadePosition_;
        else if (!audible && fadePosition_ > 0)
            --fadePosition_;
        const float gain = AudioOutputDevice::fadeGain(fadePosition_);
        for (AVAudioChannelCount channel = 0; channel < AVAudioOutputNode::kChannels; ++channel)
            channels[channel][frame] *= gain;
    }
    // Reported after the whole block has been rendered and scaled, so whoever waits on it knows
    // the graph is no longer in use for this block.
    if (!audible && fadePosition_ == 0)
        silenced_.store(true);
}

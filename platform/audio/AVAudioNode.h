#pragma once

#include "platform/audio/AUAudioUnit.h"
#include "platform/audio/AVAudioFormat.h"
#include "platform/audio/AVAudioTime.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class AVAudioEngine;

using AVAudioNodeBus = NSUInteger;

// A node of an audio engine's graph. It belongs to at most one engine (attach,
// detach); the engine owns its attached nodes, a node does not own its engine.
class AVAudioNode : public std::enable_shared_from_this<AVAudioNode> {
public:
    virtual ~AVAudioNode();

    // The engine the node is attached to, if any.
    std::shared_ptr<AVAudioEngine> engine() const { return engine_.lock(); }

    virtual NSUInteger numberOfInputs() const { return 0; }
    virtual NSUInteger numberOfOutputs() const { return 0; }
    // nullptr past the last bus.
    virtual std::shared_ptr<AVAudioFormat> inputFormatForBus(AVAudioNodeBus bus) const;
    virtual std::shared_ptr<AVAudioFormat> outputFormatForBus(AVAudioNodeBus bus) const;
    virtual std::optional<std::string> nameForInputBus(AVAudioNodeBus bus) const;
    virtual std::optional<std::string> nameForOutputBus(AVAudioNodeBus bus) const;
    virtual double latency() const { return 0.0; }
    // How long what the node renders takes to be heard, at most: the engine's output's
    // (nodes add no latency of their own); 0 while not attached.
    virtual double outputPresentationLatency() const;
    // The time of the last render cycle; none while the engine does not render.
    std::optional<AVAudioTime> lastRenderTime() const { return lastRenderTime_; }
    virtual void reset() {}

protected:
    AVAudioNode() = default;

private:
    friend class AVAudioEngine;

    std::weak_ptr<AVAudioEngine> engine_;
    bool attached_ = false;
    std::optional<AVAudioTime> lastRenderTime_;
};

// A node that hosts an audio unit; its buses, formats and latency are the unit's.
class AVAudioUnit : public AVAudioNode {
public:
    using InstantiationCompletion = std::function<void(std::shared_ptr<AVAudioUnit>, std::optional<NSError>)>;
    // Instantiates on the global queue; the completion runs there with the node,
    // or with none and the error.
    static void instantiate(const AudioComponentDescription& description, AudioComponentInstantiationOptions options,
                            InstantiationCompletion completion);

    // The hosted unit; null when it could not be made.
    const std::shared_ptr<AUAudioUnit>& auAudioUnit() const { return auAudioUnit_; }
    // The unit's handle for AudioUnitSetParameter; null without a unit.
    AudioUnit audioUnit() const { return auAudioUnit_.get(); }
    std::string name() const;
    std::string manufacturerName() const;
    NSUInteger version() const;
    AudioComponentDescription audioComponentDescription() const { return description_; }

    NSUInteger numberOfInputs() const override;
    NSUInteger numberOfOutputs() const override;
    std::shared_ptr<AVAudioFormat> inputFormatForBus(AVAudioNodeBus bus) const override;
    std::shared_ptr<AVAudioFormat> outputFormatForBus(AVAudioNodeBus bus) const override;
    std::optional<std::string> nameForInputBus(AVAudioNodeBus bus) const override;
    std::optional<std::string> nameForOutputBus(AVAudioNodeBus bus) const override;
    double latency() const override;
    void reset() override;

    // Why the unit could not be made, when auAudioUnit() is null.
    const std::optional<NSError>& instantiationError() const { return error_; }

protected:
    // Instantiates the component through the registry, synchronously. A
    // description that finds no component leaves the node without a unit.
    explicit AVAudioUnit(const AudioComponentDescription& description);

private:
    AudioComponentDescription description_;
    std::shared_ptr<AUAudioUnit> auAudioUnit_;
    std::optional<NSError> error_;
};

// An effect node.
class AVAudioUnitEffect : public AVAudioUnit {
public:
    explicit AVAudioUnitEffect(const AudioComponentDescription& description) : AVAudioUnit(description) {}

    bool bypass() const;
    void setBypass(bool bypass);
};

/*
 * Supplies the defaults of a graph node, and a node that forwards to the audio unit it hosts. The
 * unit is instantiated once, in the constructor, which keeps either the unit or the error. Later
 * queries go to the unit and fall back to nullptr, zero or an empty value without one. Bus queries
 * go from the unit to its bus array, to the bus and then to its property, with a null test at each
 * step.
 */
#include "platform/audio/AVAudioNode.h"

#include "platform/audio/AVAudioEngine.h"

AVAudioNode::~AVAudioNode() = default;

std::shared_ptr<AVAudioFormat> AVAudioNode::inputFormatForBus(AVAudioNodeBus) const { return nullptr; }
std::shared_ptr<AVAudioFormat> AVAudioNode::outputFormatForBus(AVAudioNodeBus) const { return nullptr; }
std::optional<std::string> AVAudioNode::nameForInputBus(AVAudioNodeBus) const { return std::nullopt; }
std::optional<std::string> AVAudioNode::nameForOutputBus(AVAudioNodeBus) const { return std::nullopt; }

double AVAudioNode::outputPresentationLatency() const {
    // Locks the weak reference once and keeps the result, so the engine cannot be destroyed
    // between the test and the call.
    const auto attachedTo = engine();
    return attachedTo ? attachedTo->outputPresentationLatency() : 0.0;
}

namespace {

std::shared_ptr<AUAudioUnitBus> busOf(const std::shared_ptr<AUAudioUnitBusArray>& array, AVAudioNodeBus bus) {
    return array ? array->objectAtIndexedSubscript(bus) : nullptr;
}

} // namespace

AVAudioUnit::AVAudioUnit(const AudioComponentDescription& description) : description_(description) {
    // A local, so that error_ is set only on failure and stays empty when there is a unit.
    NSError error;
    auAudioUnit_ = AUAudioUnit::instantiate(description, kAudioComponentInstantiation_LoadInProcess, &error);
    if (!auAudioUnit_)
        error_ = error;
}

// A unit without a name and a node without a unit both give an empty string; only auAudioUnit()
// tells them apart.
std::string AVAudioUnit::name() const { return auAudioUnit_ ? auAudioUnit_->audioUnitName().value_or("") : ""; }

std::string AVAudioUnit::manufacturerName() const {
    return auAudioUnit_ ? auAudioUnit_->manufacturerName().value_or("") : "";
}

NSUInteger AVAudioUnit::version() const { return auAudioUnit_ ? auAudioUnit_->componentVersion() : 0; }

NSUInteger AVAudioUnit::numberOfInputs() const {
    auto array = auAudioUnit_ ? auAudioUnit_->inputBusses() : nullptr;
    return array ? array->count() : 0;
}

NSUInteger AVAudioUnit::numberOfOutputs() const {
    auto array = auAudioUnit_ ? auAudioUnit_->outputBusses() : nullptr;
    return array ? array->count() : 0;
}

std::shared_ptr<AVAudioFormat> AVAudioUnit::inputFormatForBus(AVAudioNodeBus bus) const {
    auto found = auAudioUnit_ ? busOf(auAudioUnit_->inputBusses(), bus) : nullptr;
    return found ? found->format() : nullptr;
}

std::shared_ptr<AVAudioFormat> AVAudioUnit::outputFormatForBus(AVAudioNodeBus bus) const {
    auto found = auAudioUnit_ ? busOf(auAudioUnit_->outputBusses(), bus) : nullptr;
    return found ? found->format() : nullptr;
}

std::optional<std::string> AVAudioUnit::nameForInputBus(AVAudioNodeBus bus) const {
    auto found = auAudioUnit_ ? busOf(auAudioUnit_->inputBusses(), bus) : nullptr;
    return found ? found->name() : std::nullopt;
}

std::optional<std::string> AVAudioUnit::nameForOutputBus(AVAudioNodeBus bus) const {
    auto found = auAudioUnit_ ? busOf(auAudioUnit_->outputBusses(), bus) : nullptr;
    return found ? found->name() : std::nullopt;
}

double AVAudioUnit::latency() const { return auAudioUnit_ ? auAudioUnit_->latency() : 0.0; }

void AVAudioUnit::reset() {
    if (auAudioUnit_)
        auAudioUnit_->reset();
}

// Without a unit this reads false, even after setBypass(true), which then stores nothing.
bool AVAudioUnitEffect::bypass() const { return auAudioUnit() && auAudioUnit()->shouldBypassEffect(); }

void AVAudioUnitEffect::setBypass(bool bypass) {
    if (auAudioUnit())
        auAudioUnit()->setShouldBypassEffect(bypass);
}

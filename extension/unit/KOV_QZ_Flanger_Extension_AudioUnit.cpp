#include "extension/unit/KOV_QZ_Flanger_Extension_AudioUnit.h"

#include "shared/Common/FourCharCode.h"
#include "shared/Common/MIDIConstants.h"
#include "shared/Common/NumberText.h"
#include "shared/Common/PathHelpers.h"
#include "shared/Common/PrintHelpers.h"
#include "shared/Presets/ConsoleValueText.h"
#include "shared/Presets/KOVPreset.h"
#include "shared/Presets/PresetName.h"
#include "shared/Presets/PresetTwins.h"

#include "platform/audio/AVAudioPCMBuffer.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RenderMessageQueue.h"
#include "platform/foundation/RenderThread.h"
#include "platform/foundation/StandardPaths.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <utility>
#include <vector>

using Unit = KOV_QZ_Flanger_Extension_AudioUnit;

namespace {

const std::string kName = "KOV_QZ_Flanger_Extension_AudioUnit";

std::string line(std::string_view text) { return kName + std::string(text); }
// A preset's name from the host or the disk as a line or an error names it.
std::string quotedName(std::string_view name) { return platform::Console::quoted(name, '\''); }

// "48000.0": a rate with at least one decimal.
std::string rateText(const std::shared_ptr<AUAudioUnitBus>& bus) {
    return text(bus && bus->format() ? bus->format()->sampleRate() : 0.0);
}

std::shared_ptr<AUAudioUnitBus> busAt(const std::shared_ptr<AUAudioUnitBusArray>& array, NSUInteger index) {
    return array ? array->objectAtIndexedSubscript(index) : nullptr;
}

constexpr const char* kPresetExtension = ".aupreset";

// Sample-time sums and differences of a host's values, held at the edges of the 64-bit range.
AUEventSampleTime saturatingAdd(AUEventSampleTime a, AUEventSampleTime b) {
    AUEventSampleTime sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<AUEventSampleTime>::max() : std::numeric_limits<AUEventSampleTime>::min();
    return sum;
}

AUEventSampleTime saturatingSubtract(AUEventSampleTime a, AUEventSampleTime b) {
    AUEventSampleTime difference;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<AUEventSampleTime>::max() : std::numeric_limits<AUEventSampleTime>::min();
    return difference;
}

} // namespace

// --- Records handed from the render thread to the main thread --------------------------

// Tells the main thread that controller values wait in latestControllerValues_.
struct Unit::ControllerMessage {
    UInt8 unused;
};

struct Unit::MonitorMessage {
    // All a pooled record holds of an event's data.
    static constexpr std::size_t kBytes = AUMIDIEventEx::MAXBYTES;
    AUEventSampleTime time;
    UInt16 length;
    UInt8 type;
    UInt8 data[kBytes];
};

struct Unit::ParameterMessage {
    SInt32 address;
};

namespace {

// The output limiter as the kernel's output stage: the limiter's render block runs
// in place over each slice of the effect, before the bypass crossfade, so that it
// fades in and out with the effect.
class LimiterStage final : public EffectOutputStage {
public:
    LimiterStage(std::shared_ptr<AUAudioUnit> limiter, AUInternalRenderBlock render)
        : limiter_(std::move(limiter)), render_(std::move(render)), slice_(2) {
        // The slice is where the limiter reads it: nothing to copy.
        pull_ = [slice = slice_.list()](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount frames,
                                        NSInteger, AudioBufferList* input) -> AUAudioUnitStatus {
            for (UInt32 b = 0; b < std::min(input->mNumberBuffers, slice->mNumberBuffers); ++b) {
                AudioBuffer& to = input->mBuffers[b];
                const AudioBuffer& from = slice->mBuffers[b];
                if (!to.mData)
                    to = from;
                else if (to.mData != from.mData)
                    std::memcpy(to.mData, from.mData, std::min({frames * UInt32(sizeof(float)), to.mDataByteSize,
                                                                 from.mDataByteSize}));
            }
            return noErr;
        };
    }

    bool exists() const { return bool(render_); }
    // Render thread, at the start of a call that runs the stage.
    void begin(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp) {
        actionFlags_ = actionFlags;
        timestamp_ = timestamp;
        status_ = noErr;
    }
    // The first failure of the limiter in this call.
    AUAudioUnitStatus status() const { return status_; }

    void process(float* left, float* right, AUAudioFrameCount frames) noexcept override {
        slice_->mBuffers[0] = {1, frames * UInt32(sizeof(float)), left};
        slice_->mBuffers[1] = {1, frames * UInt32(sizeof(float)), right};
        const AUAudioUnitStatus status = render_(actionFlags_, timestamp_, frames, 0, slice_.list(), nullptr, &pull_);
        if (status_ == noErr)
            status_ = status;
    }
    // The limiter's reset only asks for a clear envelope at its next render call:
    // nothing allocated, nothing locked.
    void restart() noexcept override { limiter_->reset(); }

private:
    std::shared_ptr<AUAudioUnit> limiter_;
    AUInternalRenderBlock render_;
    AudioBufferListOwner slice_;
    AURenderPullInputBlock pull_;
    AudioUnitRenderActionFlags* actionFlags_ = nullptr;
    const AudioTimeStamp* timestamp_ = nullptr;
    AUAudioUnitStatus status_ = noErr;
};

} // namespace

// What one render block holds. The pool is used by the render thread alone.
struct Unit::RenderState {
    RenderState(std::shared_ptr<Unit> owner, std::shared_ptr<AUAudioUnit> limiterUnit)
        : unit(std::move(owner)),
          adapter(unit->kernelAdapter_),
          monitor(unit->monitor),
          midiOut(unit->MIDIOutputEventBlock()),
          limiter(limiterUnit, limiterUnit ? limiterUnit->internalRenderBlock() : AUInternalRenderBlock()) {}

    std::shared_ptr<Unit> unit;
    std::shared_ptr<KOV_QZ_Flanger_ExtensionDSPKernelAdapter> adapter;
    std::shared_ptr<AUMIDIMonitor> monitor;
    AUMIDIEventStack pool;
    AUMIDIOutputEventBlock midiOut;
    LimiterStage limiter;
    bool limiterWasOn = false;
};

// --- Construction ---------------------------------------------------------------

Unit::KOV_QZ_Flanger_Extension_AudioUnit(const AudioComponentDescription& description)
    : monitor(AUMIDIMonitor::create()) {
    for (auto& value : latestControllerValues_)
        value.store(kNoControllerValue, std::memory_order_relaxed);
    platform::Console::writeLine(kName + "::init()");
    platform::Console::writeLine(stringValue(description.componentManufacturer) + " : " +
                                 stringValue(description.componentSubType));
    kernelAdapter_ = KOV_QZ_Flanger_ExtensionDSPKernelAdapter::create();
    parameters = std::make_unique<KOV_QZ_Flanger_Extension_Parameters>(kernelAdapter_);
    effect_ = std::make_unique<AUPeakLimiter>();
    effect_->run(kernelAdapter_->outputBus());
}

std::shared_ptr<Unit> Unit::create(const AudioComponentDescription& description, AudioComponentInstantiationOptions,
                                   NSError* outError) {
    std::shared_ptr<Unit> unit(new Unit(description));
    // The options asked for are not passed on: the unit always runs in process.
    if (!unit->init(description, 0, outError))
        return nullptr;
    unit->parameters->unit = unit;
    // One maximum for the unit, the kernel and the limiter: the kernel's.
    const AUAudioFrameCount frames = unit->kernelAdapter_->maximumFramesToRender();
    unit->AUAudioUnit::setMaximumFramesToRender(frames);
    if (auto limiter = unit->wrapped())
        limiter->setMaximumFramesToRender(frames);
    unit->monitor->autoClear = true;
    return unit;
}

Unit::~KOV_QZ_Flanger_Extension_AudioUnit() {
    // Records a render block left for this unit must not reach it any more.
    platform::RenderMessageQueue::shared().forget(this);
}

std::shared_ptr<AUAudioUnit> Unit::wrapped() const { return effect_ ? effect_->auAudioUnit() : nullptr; }

// --- Capabilities -------------------------------------------------------------------

std::shared_ptr<AUAudioUnitBusArray> Unit::inputBusses() {
    auto limiter = wrapped();
    auto array = limiter ? limiter->inputBusses() : AUAudioUnit::inputBusses();
    debugprint(line("::inputBusses: ") + std::to_string(array ? array->count() : 0));
    return array;
}

std::shared_ptr<AUAudioUnitBusArray> Unit::outputBusses() {
    auto limiter = wrapped();
    auto array = limiter ? limiter->outputBusses() : AUAudioUnit::outputBusses();
    debugprint(line("::outputBusses: ") + std::to_string(array ? array->count() : 0));
    return array;
}

std::shared_ptr<AUAudioUnitBusArray> Unit::inputBusArray() {
    if (!inputBusArray_)
        inputBusArray_ = std::make_shared<AUAudioUnitBusArray>(
            this, AUAudioUnitBusTypeInput, std::vector<std::shared_ptr<AUAudioUnitBus>>{kernelAdapter_->inputBus()});
    return inputBusArray_;
}

std::shared_ptr<AUAudioUnitBusArray> Unit::outputBusArray() {
    if (!outputBusArray_)
        outputBusArray_ = std::make_shared<AUAudioUnitBusArray>(
            this, AUAudioUnitBusTypeOutput, std::vector<std::shared_ptr<AUAudioUnitBus>>{kernelAdapter_->outputBus()});
    return outputBusArray_;
}

std::optional<std::vector<NSInteger>> Unit::channelCapabilities() {
    debugprint(line("::channelCapabilities() [2, 2]"));
    return std::vector<NSInteger>{2, 2};
}

double Unit::latency() {
    debugprint(line("::latency: 0.0"));
    return 0.0;
}

double Unit::tailTime() {
    debugprint(line("::tailTime: 4.0"));
    return 4.0;
}

bool Unit::canProcessInPlace() {
    debugprint(line("::canProcessInPlace() true"));
    return true;
}

bool Unit::canPerformInput() {
    debugprint(line("::canPerformInput: true"));
    return true;
}

bool Unit::canPerformOutput() {
    debugprint(line("::canPerformOutput: true"));
    return true;
}

bool Unit::isMusicDeviceOrEffect() {
    debugprint(line("::isMusicDeviceOrEffect: true"));
    return true;
}

NSInteger Unit::virtualMIDICableCount() {
    debugprint(line("::virtualMIDICableCount: 1"));
    return 1;
}

std::vector<std::string> Unit::MIDIOutputNames() {
    debugprint(line("::midiOutputNames: [\"") + kMIDIOutputName + "\"]");
    return {kMIDIOutputName};
}

std::vector<AUParameterAddress> Unit::parametersForOverview(NSInteger) {
    debugprint(line("::parametersForOverview()"));
    return {kChorusDryWet};
}

NSIndexSet Unit::supportedViewConfigurations(const std::vector<AUAudioUnitViewConfiguration>& configurations) {
    debugprint(line("::supportedViewConfigurations()"));
    NSIndexSet supported;
    for (NSUInteger i = 0; i < configurations.size(); ++i)
        if (configurations[i].height > kMinimumViewHeight)
            supported.insert(i);
    return supported;
}

// --- Render resources and state -------------------------------------------------------

void Unit::setSamplerate() {
    auto limiter = wrapped();
    auto bus = limiter ? busAt(limiter->outputBusses(), 0) : nullptr;
    if (bus && bus->format())
        kernelAdapter_->setSamplerate(static_cast<float>(bus->format()->sampleRate()));
}

bool Unit::allocateRenderResources(NSError* outError) {
    auto limiter = wrapped();
    // Every refusal leaves the unit as it was, rendering if it did: what can fail,
    // memory running out at any allocation included, comes before what changes the
    // sound, and a gate shut meanwhile opens again. Once the limiter has its
    // resources nothing fails.
    const bool wasRendering = renderResourcesAllocated();
    bool shut = false;
    auto reopen = [&]() noexcept {
        if (!shut || !wasRendering)
            return;
        shut = false;
        // A limiter that refused and released what it had leaves nothing to render with.
        if (limiter->renderResourcesAllocated()) {
            renderGate_.open();
        } else {
            kernelAdapter_->deallocateRenderResources();
            AUAudioUnit::deallocateRenderResources();
        }
    };
    try {
        readyMemoryErrors();
        debugprint(line("::allocateRenderResources()"));
        auto refuse = [&](OSStatus status, const std::string& text) {
            reopen();
            debugprint(line(": ERROR: ") + text);
            if (outError)
                *outError = NSError::status(status, text);
            return false;
        };
        if (!limiter)
            return refuse(kAudioUnitErr_FailedInitialization, "The output limiter is missing.");
        const AUAudioFrameCount frames = maximumFramesToRender();
        if (frames == 0)
            return refuse(kAudioUnitErr_FailedInitialization,
                          "The maximum frames to render is 0: a render call could not hold a single frame.");
        if (frames > kMaximumFramesCeiling)
            return refuse(kAudioUnitErr_TooManyFramesToProcess,
                          "The maximum frames to render, " + std::to_string(frames) + ", is above " +
                              std::to_string(kMaximumFramesCeiling) + ", more than any host renders in one call.");

        // The kernel processes stereo only, at the rate the host set on our buses.
        const auto hostBus = busAt(limiter->outputBusses(), 0);
        const std::shared_ptr<AVAudioFormat> hostFormat = hostBus ? hostBus->format() : nullptr;
        if (!hostFormat || hostFormat->channelCount() != 2)
            return refuse(kAudioUnitErr_FormatNotSupported,
                          "The format " + (hostFormat ? hostFormat->description() : std::string("(none)")) +
                              " is not supported: the unit processes stereo.");
        // The host's input is read as it is: stereo at the output's rate, or refused.
        const auto hostInputBus = busAt(limiter->inputBusses(), 0);
        const std::shared_ptr<AVAudioFormat> hostInput = hostInputBus ? hostInputBus->format() : nullptr;
        if (!hostInput || hostInput->channelCount() != 2 || hostInput->sampleRate() != hostFormat->sampleRate())
            return refuse(kAudioUnitErr_FormatNotSupported,
                          "The input format " + (hostInput ? hostInput->description() : std::string("(none)")) +
                              " is not supported: the unit takes stereo at the output's rate of " +
                              text(hostFormat->sampleRate()) + " Hz.");
        // The kernel's buffer is made while the old one still serves; it takes its place
        // once nothing else can fail.
        std::shared_ptr<AVAudioPCMBuffer> kernelBuffer = AVAudioPCMBuffer::create(hostFormat, frames);
        if (!kernelBuffer)
            return refuse(kAudio_MemFullError, "The kernel could not allocate its buffers.");

        // While the unit renders on: the formats it has (a host changes none while it
        // renders), the host's blocks and the limiter's settings, which a render call
        // may meet at any time.
        const auto busses = outputBusses();
        for (NSUInteger i = 0; i < busses->count(); ++i)
            outputBusses()->objectAtIndexedSubscript(i)->setShouldAllocateBuffer(true);

        NSError formatError;
        if (!kernelAdapter_->inputBus()->setFormat(hostFormat, &formatError) ||
            !kernelAdapter_->outputBus()->setFormat(hostFormat, &formatError))
            return refuse(formatError.code(), formatError.localizedDescription());

        auto report = [](bool defined, const char* name) {
            debugprint(defined ? line(": The property '") + name + "' is defined."
                               : line(": WARNING: The property '") + name + "' is NOT defined.");
        };
        const AUHostMusicalContextBlock musicalContext = musicalContextBlock();
        kernelAdapter_->setAUHostMusicalContextBlock(musicalContext);
        report(bool(musicalContext), "musicalContextBlock");
        const AUHostTransportStateBlock transportState = transportStateBlock();
        kernelAdapter_->setAUHostTransportStateBlock(transportState);
        report(bool(transportState), "transportStateBlock");
        const AUScheduleMIDIEventBlock scheduleMIDI = scheduleMIDIEventBlock();
        kernelAdapter_->setAUScheduleMIDIEventBlock(scheduleMIDI);
        report(bool(scheduleMIDI), "scheduleMIDIEventBlock");
        kernelAdapter_->setAUMIDIOutputEventBlock(MIDIOutputEventBlock());
        report(bool(MIDIOutputEventBlock()), "midiOutputEventBlock");

        const auto limiterInput = busAt(limiter->inputBusses(), 0);
        const auto limiterOutput = busAt(limiter->outputBusses(), 0);
        if (limiterInput)
            limiterInput->setEnabled(true);
        if (limiterOutput)
            limiterOutput->setEnabled(true);
        debugprint(line(": Native wrapped unit input samplerate (prior): ") + rateText(limiterInput) + ".");
        debugprint(line(": Native wrapped unit output samplerate (prior): ") + rateText(limiterOutput) + ".");
        NSError busError;
        const bool formatsSet = limiterInput && limiterOutput &&
                                limiterInput->setFormat(busAt(outputBusses(), 0)->format(), &busError) &&
                                limiterOutput->setFormat(busAt(outputBusses(), 0)->format(), &busError);
        if (!formatsSet)
            debugprint(line(": WARNING: The format could not be set to the wrapped unit: ") +
                       busError.localizedDescription() + ".");
        debugprint(line(": New wrapped unit input samplerate: ") + rateText(limiterInput) + ".");
        debugprint(line(": New wrapped unit output samplerate: ") + rateText(limiterOutput) + ".");
        effect_->setAttackTime(0.1);
        effect_->setDecayTime(0.1);
        effect_->setPreGain(-0.01);
        // The values the kernel is sent again once it is set up.
        const auto tree = parameterTree();
        if (!tree)
            debugprint(line("::updateParameters() : ERROR: The parameter tree is nil."));
        const std::vector<std::shared_ptr<AUParameter>> values =
            tree ? tree->allParameters() : std::vector<std::shared_ptr<AUParameter>>{};

        // Nothing renders while the resources are built; the gate opens when they are.
        renderGate_.close();
        shut = true;
        if (!limiter->allocateRenderResources(outError)) {
            reopen();
            return false;
        }
        // Nothing here fails.
        setSamplerate();
        kernelAdapter_->allocateRenderResources(std::move(kernelBuffer));
        resendToKernel(values);
        AUAudioUnit::allocateRenderResources();  // cannot fail: the maximum is not 0
        renderGate_.open();
        return true;
    } catch (const std::bad_alloc&) {
        reopen();
        return refuseForMemory(outError);
    }
}

void Unit::deallocateRenderResources() {
    debugprint(line("::deallocateRenderResources()"));
    // A render call under way finishes first; later ones are refused.
    renderGate_.close();
    kernelAdapter_->deallocateRenderResources();
    if (auto limiter = wrapped())
        limiter->deallocateRenderResources();
    AUAudioUnit::deallocateRenderResources();
}

void Unit::reset() {
    debugprint(line("::reset()"));
    AUAudioUnit::reset();
    kernelAdapter_->reset();
    // The limiter's envelope belongs to the sound that came before, too.
    if (auto limiter = wrapped())
        limiter->reset();
    clearMonitoring();
}

AUAudioFrameCount Unit::maximumFramesToRender() const { return AUAudioUnit::maximumFramesToRender(); }

void Unit::setMaximumFramesToRender(AUAudioFrameCount frames) {
    AUAudioUnit::setMaximumFramesToRender(frames);
    debugprint(line("::maximumFramesToRender (did set): ") + std::to_string(maximumFramesToRender()));
    kernelAdapter_->setMaximumFramesToRender(frames);
    if (auto limiter = wrapped())
        limiter->setMaximumFramesToRender(frames);
}

bool Unit::shouldBypassEffect() const { return AUAudioUnit::shouldBypassEffect(); }

void Unit::setShouldBypassEffect(bool bypass) {
    AUAudioUnit::setShouldBypassEffect(bypass);
    debugprint(line("::shouldBypassEffect (did set)"));
    kernelAdapter_->setBypass(shouldBypassEffect());
}

std::shared_ptr<AUParameterTree> Unit::parameterTree() { return parameters ? parameters->parameterTree : nullptr; }

void Unit::setParameterTree(std::shared_ptr<AUParameterTree>) { debugprint(line("::parameterTree (set) !!!")); }

AUMIDIOutputEventBlock Unit::MIDIOutputEventBlock() const {
    debugprint(line("::midiOutputEventBlock (get) "));
    return _midiOutputEventBlock.load();
}

void Unit::setMIDIOutputEventBlock(AUMIDIOutputEventBlock block) {
    debugprint(line("::midiOutputEventBlock (set) "));
    _midiOutputEventBlock.store(block);
    kernelAdapter_->setAUMIDIOutputEventBlock(std::move(block));
}

double Unit::getSamplerate() {
    auto bus = busAt(outputBusses(), 0);
    return bus && bus->format() ? bus->format()->sampleRate() : 0.0;
}

float Unit::getPeakInput() const { return 0.0f; }
float Unit::getPeakOutput() const { return 0.0f; }

void Unit::dumpParameters(const std::string&, const AUParameterGroup* tree, int level) {
    if (!tree)
        return;
    for (const auto& node : tree->children()) {
        debugprint(std::string(std::size_t(std::max(level, 0)), ' ') + node->displayName());
        if (node->isGroup())
            dumpParameters(node->displayName(), static_cast<const AUParameterGroup*>(node.get()), level + 1);
    }
}

AUMIDIEventExPtr Unit::getMonitorEvents() { return monitor->popMonitoring(); }

void Unit::clearMonitoring() { monitor->reset(); }

// --- Render block ---------------------------------------------------------------------

AUInternalRenderBlock Unit::internalRenderBlock() {
    auto state = std::make_shared<RenderState>(std::static_pointer_cast<Unit>(shared_from_this()), wrapped());
    return [state](AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                   AUAudioFrameCount frameCount, NSInteger outputBusNumber, AudioBufferList* outputData,
                   const AURenderEvent* realtimeEventListHead, const AURenderPullInputBlock* pullInputBlock) {
        return state->unit->render(*state, actionFlags, timestamp, frameCount, outputBusNumber, outputData,
                                   realtimeEventListHead, pullInputBlock);
    };
}

AUAudioUnitStatus Unit::render(RenderState& state, AudioUnitRenderActionFlags* actionFlags,
                               const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
                               NSInteger outputBusNumber, AudioBufferList* outputData,
                               const AURenderEvent* realtimeEventListHead,
                               const AURenderPullInputBlock* pullInputBlock) {
    platform::RenderThreadScope renderThread;
    char text[192];

    // The unit has one output bus.
    if (outputBusNumber != 0) {
        std::snprintf(text, sizeof text,
                      "%s::internalRenderBlock : WARNING: We have a got a bus number != 0 : %lld", kName.c_str(),
                      static_cast<long long>(outputBusNumber));
        safeprint(text);
        return kAudioUnitErr_InvalidElement;
    }

    // The resources are released or built anew only while no call is inside.
    const platform::RenderGate::Pass pass(renderGate_);
    AUAudioUnitStatus status = kAudioUnitErr_Uninitialized;
    if (pass) {
        // A call of no frames renders nothing and leaves its events alone.
        if (frameCount == 0)
            return noErr;
        if (!acceptsOutput(outputData, frameCount, text, sizeof text)) {
            safeprint(text);
            return kAudio_ParamError;
        }
        // The limiter is a switch, on from one half upwards. It runs on the effect's
        // output inside the kernel, so that a bypass fades it with the effect; switched
        // on, it starts afresh.
        const bool limiterOn = state.limiter.exists() && isSwitchedOn(state.adapter->getParameterEx(kFinalLimiter));
        if (limiterOn) {
            if (!state.limiterWasOn)
                state.limiter.restart();
            state.limiter.begin(actionFlags, timestamp);
        }
        state.limiterWasOn = limiterOn;
        KOV_QZ_Flanger_Extension_DSPKernel& kernel = state.adapter->kernel();
        kernel.setOutputStage(limiterOn ? &state.limiter : nullptr);
        status = state.adapter->render(actionFlags, timestamp, frameCount, outputBusNumber, outputData,
                                       realtimeEventListHead, pullInputBlock);
        kernel.setOutputStage(nullptr);
        if (status == noErr && limiterOn && state.limiter.status() != noErr) {
            std::snprintf(text, sizeof text,
                          "%s::internalRenderBlock : ERROR: We have a problem with the wrapped unit! %d",
                          kName.c_str(), int(state.limiter.status()));
            safeprint(text);
            return state.limiter.status();
        }
    }
    if (status != noErr) {
        std::snprintf(text, sizeof text, "%s::internalRenderBlock : ERROR: We have a problem with the kernel! %d",
                      kName.c_str(), int(status));
        safeprint(text);
        return status;
    }

    // Only a call that rendered hands its events on: a failed one leaves them
    // to the call the host makes next.
    handleEvents(state, realtimeEventListHead, timestamp);
    return noErr;
}

bool Unit::acceptsOutput(const AudioBufferList* outputData, AUAudioFrameCount frameCount, char* text,
                         std::size_t size) {
    if (!outputData) {
        std::snprintf(text, size, "%s::internalRenderBlock : ERROR: The output buffer list is missing.", kName.c_str());
        return false;
    }
    // The unit renders stereo only (allocation refuses other formats): another
    // number of output buffers would leave a channel unprocessed or unwritten.
    if (outputData->mNumberBuffers != 2) {
        std::snprintf(text, size, "%s::internalRenderBlock : ERROR: The output holds %u buffers; the unit renders two.",
                      kName.c_str(), unsigned(outputData->mNumberBuffers));
        return false;
    }
    // A buffer without data is rendered into one of the unit's own; one with data must hold the frames.
    const std::uint64_t bytes = std::uint64_t(frameCount) * sizeof(float);
    for (UInt32 b = 0; b < outputData->mNumberBuffers; ++b) {
        const AudioBuffer& buffer = outputData->mBuffers[b];
        if (buffer.mData && buffer.mDataByteSize < bytes) {
            std::snprintf(text, size,
                          "%s::internalRenderBlock : ERROR: Output buffer %u holds %u bytes; %u frames need %llu.",
                          kName.c_str(), unsigned(b), unsigned(buffer.mDataByteSize), unsigned(frameCount),
                          static_cast<unsigned long long>(bytes));
            return false;
        }
    }
    return true;
}

void Unit::handleEvents(RenderState& state, const AURenderEvent* realtimeEventListHead,
                        const AudioTimeStamp* timestamp) {
    auto& queue = platform::RenderMessageQueue::shared();
    traceEvent(realtimeEventListHead, 0, 0);
    processIncomingEvents(realtimeEventListHead);

    // MIDI, system exclusive included: forwarded at once with its offset into the
    // buffer; channel and system messages are copied for the monitor too.
    const AUEventSampleTime bufferStart = DSPKernel::sampleTimeOf(timestamp);
    for (const AURenderEvent* event = realtimeEventListHead; event; event = event->head.next) {
        const auto type = event->head.eventType;
        if (type != AURenderEventMIDI && type != AURenderEventMIDISysEx)
            continue;
        AUMIDIEventEx& record = *state.pool.next();
        // Longer than a pooled record holds: refused, never sent with stale bytes.
        if (!record.InitializeWith(event->MIDI))
            continue;
        if (state.midiOut) {
            const AUEventSampleTime offset = saturatingSubtract(event->head.eventSampleTime, bufferStart);
            const OSStatus sent = state.midiOut(saturatingAdd(AUEventSampleTimeImmediate, offset), event->MIDI.cable,
                                                NSInteger(event->MIDI.length), record.data());
            if (sent != noErr)
                debugprint("SENDING MIDI OUT failed!");
        }
        if (type != AURenderEventMIDI)
            continue;
        MonitorMessage copy;
        copy.time = event->head.eventSampleTime;
        copy.type = event->head.eventType;
        copy.length = UInt16(std::min<std::size_t>(record.length(), MonitorMessage::kBytes));
        std::memcpy(copy.data, record.data(), copy.length);
        queue.tryPost(&Unit::onMonitorMessage, this, copy);
    }

    // Parameter events: the kernel has applied them at their sample times; the tree hears of them later.
    for (const AURenderEvent* event = realtimeEventListHead; event; event = event->head.next) {
        const auto type = event->head.eventType;
        if (type != AURenderEventParameter && type != AURenderEventParameterRamp)
            continue;
        if (event->parameter.parameterAddress > AUParameterAddress(std::numeric_limits<SInt32>::max()))
            continue;
        queue.tryPost(&Unit::onParameterMessage, this,
                      ParameterMessage{SInt32(event->parameter.parameterAddress)});
    }
}

// --- Incoming MIDI -----------------------------------------------------------------------

void Unit::processIncomingEvents(const AURenderEvent* event) {
    // Only control changes are mapped, and of those only the last value of each
    // controller matters: it is kept in place of the earlier ones, so a burst larger
    // than the queue, or a main thread that is late, never loses the final value.
    bool changed = false;
    for (; event; event = event->head.next) {
        if (event->head.eventType != AURenderEventMIDI)
            continue;
        const AUMIDIEvent& midi = event->MIDI;
        // A control change without its value byte carries nothing to map; a data
        // byte with its top bit set is no MIDI data.
        if ((midi.data[0] & 0xF0) != STATUS_CONTROLLER || midi.length < 3 || ((midi.data[1] | midi.data[2]) & 0x80))
            continue;
        latestControllerValues_[midi.data[1]].store(std::int16_t(midi.data[2]), std::memory_order_release);
        changed = true;
    }
    if (!changed && !controllerNoticeLost_)
        return;
    // One notice waits at a time; the handler reads every value stored before it runs.
    if (controllerNoticeWaiting_.exchange(true, std::memory_order_acq_rel)) {
        controllerNoticeLost_ = false;
        return;
    }
    controllerNoticeLost_ =
        !platform::RenderMessageQueue::shared().tryPost(&Unit::onControllerMessage, this, ControllerMessage{});
    if (controllerNoticeLost_)  // the queue is full: the next render call tries again
        controllerNoticeWaiting_.store(false, std::memory_order_release);
}

void Unit::traceEvent(const AURenderEvent* event, NSInteger outputBusNumber, NSInteger instance) {
    char text[192];
    for (; event; event = event->head.next) {
        const auto type = event->head.eventType;
        if (type != AURenderEventMIDI && type != AURenderEventMIDISysEx)
            continue;
        const AUMIDIEvent& midi = event->MIDI;
        std::snprintf(text, sizeof text,
                      "traceEvent() : %lld? %lld - time:%lld cable:%u MIDI = s:%u c:%u d1:%u d2:%u length: %u",
                      static_cast<long long>(outputBusNumber), static_cast<long long>(instance),
                      static_cast<long long>(midi.eventSampleTime), unsigned(midi.cable), unsigned(midi.data[0] & 0xF0),
                      unsigned(midi.data[0] & 0x0F), unsigned(midi.data[1]), unsigned(midi.data[2]),
                      unsigned(midi.length));
        debugprint(text);
    }
}

void Unit::_processIncomingEvents(UInt8 status, UInt8, UInt8 data1, UInt8 data2) {
    if (status == STATUS_CONTROLLER)
        setController(data1, data2);
}

void Unit::setController(UInt8 controller, UInt8 value) {
    auto tree = parameterTree();
    for (SInt32 assignment = kFrequencySplitLPController; assignment <= SInt32(kChorusDryWetController); ++assignment) {
        const AUValue assigned = getParameter(assignment);
        // -1 (and anything outside the controller numbers) means no controller.
        if (!(assigned >= 0.0f && assigned < 128.0f) || UInt8(assigned) != controller)
            continue;
        const SInt32 driven = assignment - SInt32(kFrequencySplitLPController - kFrequencySplitLP);
        auto parameter = tree ? tree->parameterWithAddress(AUParameterAddress(driven)) : nullptr;
        if (!parameter)
            continue;
        const float position = float(value) / 127.0f;
        setParameter(driven, parameter->minValue() + position * (parameter->maxValue() - parameter->minValue()));
    }
}

void Unit::echoParameter(SInt32 address) {
    auto tree = parameterTree();
    auto parameter = tree && address >= 0 ? tree->parameterWithAddress(AUParameterAddress(address)) : nullptr;
    // The value in force now, not the event's: a write after the event (the editor's,
    // a later event) must not be undone on the panel by an older echo.
    if (parameter)
        KOV_QZ_Flanger_Extension_Parameters::publish(*parameter, kernelAdapter_->valueForParameter(*parameter));
}

void Unit::onControllerMessage(void* context, const ControllerMessage&) {
    auto& unit = *static_cast<Unit*>(context);
    // Cleared first: a value stored from now on brings a notice of its own, and
    // every value stored before a render call found this notice waiting is read.
    unit.controllerNoticeWaiting_.exchange(false, std::memory_order_acq_rel);
    for (std::size_t controller = 0; controller < unit.latestControllerValues_.size(); ++controller) {
        const std::int16_t value =
            unit.latestControllerValues_[controller].exchange(kNoControllerValue, std::memory_order_acq_rel);
        if (value != kNoControllerValue)
            unit._processIncomingEvents(STATUS_CONTROLLER, 0, UInt8(controller), UInt8(value));
    }
}

void Unit::onMonitorMessage(void* context, const MonitorMessage& message) {
    const AUMIDIEventEx event(AURenderEventType(message.type), message.data, message.length, message.time);
    static_cast<Unit*>(context)->monitor->addMonitoring(event);
}

void Unit::onParameterMessage(void* context, const ParameterMessage& message) {
    static_cast<Unit*>(context)->echoParameter(message.address);
}

// --- Parameters ------------------------------------------------------------------------------

void Unit::setParameter(SInt32 address, AUValue value) {
    auto tree = parameterTree();
    if (!tree)
        return;
    auto parameter = address >= 0 ? tree->parameterWithAddress(AUParameterAddress(address)) : nullptr;
    if (!parameter) {
        debugprint(line("::setParameter() : ERROR: The parameter could not be found: ") + std::to_string(address));
        return;
    }
    if (!std::isfinite(value)) {
        debugprint(line("::setParameter() : ERROR: The value is not a finite number, parameter: ") +
                   std::to_string(address));
        return;
    }
    value = std::clamp(value, parameter->minValue(), parameter->maxValue());
    if (parameter->value() != value)
        parameter->setValue(value);
    kernelAdapter_->setParameter(*parameter, value);
}

AUValue Unit::getParameter(SInt32 address) {
    auto tree = parameterTree();
    if (!tree)
        debugprint(line("::getParameter() : ERROR: The parameter tree is nil."));
    auto parameter = tree && address >= 0 ? tree->parameterWithAddress(AUParameterAddress(address)) : nullptr;
    if (!parameter) {
        debugprint(line("::getParameter() : ERROR: The parameter could not be found."));
        return 0.0f;
    }
    return kernelAdapter_->valueForParameter(*parameter);
}

void Unit::updateParameters() {
    auto tree = parameterTree();
    if (!tree) {
        debugprint(line("::updateParameters() : ERROR: The parameter tree is nil."));
        return;
    }
    resendToKernel(tree->allParameters());
}

void Unit::resendToKernel(const std::vector<std::shared_ptr<AUParameter>>& values) noexcept {
    // The tree's values are finite and in range already: setParameter() would send them as they are.
    for (const auto& parameter : values) {
        try {
            kernelAdapter_->setParameter(*parameter, parameter->value());
        } catch (const std::bad_alloc&) {
            // The kernel stores a value before it says so: only the line is lost.
        }
    }
}

// --- Presets and full state ---------------------------------------------------------------

bool Unit::isValidPresetName(const std::string& name) { return !preset_name::refusal(name); }

std::optional<platform::URL> Unit::presetFolder(bool user) const {
    auto documents = platform::StandardPaths::documentsDirectory();
    if (!documents)
        return std::nullopt;
    auto folder = *documents / "Presets";
    return user ? folder / "User" : folder;
}

bool Unit::applyPreset(KOVPreset& preset) {
    if (!preset.checkDescription(componentDescription()))
        return false;
    preset.delegate = this;
    presetReport_.emplace();
    preset.apply(componentDescription());
    const PresetApplyReport report = std::move(*presetReport_);
    presetReport_.reset();
    for (const auto& [address, value] : report.kept())
        setParameter(SInt32(address), value);
    for (const std::string& warning : report.warnings())
        debugprint(line("::applyPreset() : WARNING: ") + warning);
    return true;
}

std::shared_ptr<const platform::Value> Unit::fullState() {
    KOVPreset preset;
    preset.setDescription(componentDescription(), 1, kFullStateName);
    preset.makeFrom(parameterTree().get());
    _fullState = std::make_shared<const platform::Value>(preset.getDictionary());
    return _fullState;
}

void Unit::setFullState(std::shared_ptr<const platform::Value> state) {
    KOVPreset preset;
    if (state && !preset.makeFrom(state.get()))
        return;  // the preset said why
    if (!state || !applyPreset(preset)) {
        debugprint(line("::fullState : ERROR: The component description of the patch does not match."));
        return;
    }
    _fullState = std::make_shared<const platform::Value>(preset.getDictionary());
    updateParameters();
}

bool Unit::supportsUserPresets() {
    debugprint(line("::supportsUserPresets: true"));
    return true;
}

namespace {

// The entries of a folder that are named as presets, whatever the case of the extension.
std::vector<platform::URL> presetEntries(const platform::URL& folder) {
    std::vector<platform::URL> found;
    const auto entries = platform::FileManager::defaultManager().contentsOfDirectory(folder);
    if (!entries)
        return found;
    for (const auto& entry : *entries) {
        std::string extension = entry.extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        if (extension == ".AUPRESET")
            found.push_back(entry);
    }
    return found;
}

// The preset files of a folder that a load takes, one for each name, by the rule
// the preset browser lists them (preset_twins::listed). `leftOut` hears of every
// other file and why; folders are passed over without a word.
std::vector<platform::URL> loadablePresets(const platform::URL& folder, const preset_twins::LeftOut& leftOut) {
    return preset_twins::listed(presetEntries(folder), leftOut);
}

} // namespace

std::vector<std::string> Unit::presetNames(const platform::URL& folder, const std::string& warning) {
    std::vector<std::string> names;
    const auto leftOut = [&](const platform::URL& entry, const std::string& why) {
        debugprint(warning + preset_twins::leftOutLine(entry, why));
    };
    for (const auto& entry : loadablePresets(folder, leftOut))
        names.push_back(entry.stem().string());
    return names;
}

platform::URL Unit::presetFile(const platform::URL& folder, const std::string& name) {
    const std::string wanted = preset_name::normalized(name);
    for (auto& entry : loadablePresets(folder, {}))
        if (preset_name::normalized(entry.stem().string()) == wanted)
            return entry;
    for (auto& entry : presetEntries(folder))
        if (preset_name::normalized(entry.stem().string()) == wanted)
            return entry;
    return folder / (wanted + kPresetExtension);
}

std::optional<std::vector<AUAudioUnitPreset>> Unit::factoryPresets() {
    const auto folder = presetFolder(false);
    if (!folder || !ensureDirectoryExists(*folder)) {
        debugprint("KOVTarnwick_AudioUnit::factoryPresets : ERROR: Could not create required preset folders.");
        return presets;
    }
    presets.clear();
    std::string error;
    if (!platform::FileManager::defaultManager().contentsOfDirectory(*folder, &error)) {
        debugprint("KOVTarnwick_AudioUnit::factoryPresets : ERROR: Creating factory presets failed: " +
                   error);
        return presets;
    }
    for (auto& name : presetNames(*folder, "KOVTarnwick_AudioUnit::factoryPresets : WARNING: "))
        presets.push_back(AUAudioUnitPreset{NSInteger(presets.size()), std::move(name)});
    return presets;
}

std::vector<AUAudioUnitPreset> Unit::userPresets() {
    std::vector<AUAudioUnitPreset> list;
    const auto folder = presetFolder(true);
    if (!folder)
        return list;
    for (auto& name : presetNames(*folder, line("::userPresets() : WARNING: ")))
        list.push_back(AUAudioUnitPreset{-NSInteger(list.size()) - 1, std::move(name)});
    return list;
}

bool Unit::saveUserPreset(const AUAudioUnitPreset& preset, NSError* outError) {
    std::string reason;
    if (writeUserPreset(preset.name, reason))
        return true;
    if (outError)
        *outError = NSError::status(isValidPresetName(preset.name) ? kAudioUnitErr_InvalidFilePath : kAudio_ParamError,
                                    "The user preset " + quotedName(preset.name) + " could not be saved: " + reason);
    return false;
}

bool Unit::deleteUserPreset(const AUAudioUnitPreset& preset, NSError* outError) {
    auto refuse = [&](OSStatus status, const std::string& text) {
        debugprint(line("::deleteUserPreset() : ERROR: ") + text);
        if (outError)
            *outError = NSError::status(status, text);
        return false;
    };
    if (!isValidPresetName(preset.name))
        return refuse(kAudio_ParamError, "The preset name " + quotedName(preset.name) + " is not valid.");
    const auto folder = presetFolder(true);
    const platform::URL file = folder ? presetFile(*folder, preset.name) : platform::URL();
    std::error_code code;
    // Only a preset file (or a link in its place, which goes alone) is removed.
    const auto status = file.empty() ? std::filesystem::file_status() : std::filesystem::symlink_status(file, code);
    if (!std::filesystem::is_regular_file(status) && !std::filesystem::is_symlink(status))
        return refuse(kAudioUnitErr_InvalidFilePath,
                      "The user preset " + quotedName(preset.name + kPresetExtension) + " does not exist.");
    std::string error;
    if (!platform::FileManager::defaultManager().removeItem(file, &error))
        return refuse(kAudioUnitErr_InvalidFilePath, error);
    if (_currentPreset && _currentPreset->number < 0 && _currentPreset->name == preset.name)
        _currentPreset = std::nullopt;
    return true;
}

std::optional<AUAudioUnitPreset> Unit::currentPreset() { return _currentPreset; }

void Unit::setCurrentPreset(std::optional<AUAudioUnitPreset> preset) {
    if (!preset) {
        _currentPreset = std::nullopt;
        return;
    }
    if (preset->number < 0) {
        NSError error;
        auto state = presetState(*preset, &error);
        KOVPreset read;
        if (!state || !read.makeFrom(state.get()) || !applyPreset(read)) {
            debugprint(line("::currentPreset : ERROR: Unable to restore set for preset ") + quotedName(preset->name));
            return;
        }
        _fullState = std::make_shared<const platform::Value>(read.getDictionary());
        updateParameters();
        _currentPreset = preset;
        return;
    }
    if (preset->number >= NSInteger(presets.size())) {
        debugprint(line("::currentPreset : ERROR: The preset number ") + std::to_string(preset->number) +
                   " is invalid.");
        return;
    }
    const auto folder = presetFolder(false);
    const platform::URL file =
        folder && isValidPresetName(preset->name) ? presetFile(*folder, preset->name) : platform::URL();
    if (file.empty() || !platform::FileManager::defaultManager().fileExists(file)) {
        debugprint(line("::currentPreset : ERROR: The preset file ") + quotedName(preset->name + kPresetExtension) +
                   " does not exist.");
        return;
    }
    KOVPreset read;
    if (!read.load(file))
        return;  // the preset said why
    if (!applyPreset(read)) {
        debugprint(line("::currentPreset : ERROR: The component description of the preset ") +
                   quotedName(preset->name) + " does not match.");
        return;
    }
    _currentPreset = preset;
}

std::shared_ptr<const platform::Value> Unit::presetState(const AUAudioUnitPreset& preset, NSError* outError) {
    const auto folder = presetFolder(preset.number < 0);
    const platform::URL file =
        folder && isValidPresetName(preset.name) ? presetFile(*folder, preset.name) : platform::URL();
    if (file.empty() || !platform::FileManager::defaultManager().fileExists(file)) {
        debugprint(line("::presetState() : ERROR: The preset file ") + quotedName(preset.name + kPresetExtension) +
                   " does not exist.");
        if (outError)
            *outError = NSError::status(kAudioUnitErr_InvalidFilePath);
        return nullptr;
    }
    // Read only: the answer changes nothing in the unit.
    KOVPreset read;
    if (!read.load(file)) {
        if (outError)
            *outError = NSError::status(kAudioUnitErr_InvalidFilePath, "The preset file could not be read.");
        return nullptr;
    }
    return std::make_shared<const platform::Value>(read.getDictionary());
}

bool Unit::savePreset(const std::string& filename) {
    std::string reason;
    return writeUserPreset(filename, reason);
}

bool Unit::writeUserPreset(const std::string& name, std::string& reason) {
    if (const auto refusal = preset_name::refusal(name)) {
        reason = *refusal;
        debugprint(line("::savePreset() : ERROR: The preset name ") + quotedName(name) + " is not valid: " + reason);
        return false;
    }
    const auto folder = presetFolder(true);
    if (!folder || !ensureDirectoryExists(*folder)) {
        reason = "The folder of the user presets could not be made.";
        debugprint(line("::updateParameters() : ERROR: Could not ceate preset directory."));
        return false;
    }
    KOVPreset preset;
    const auto state = fullState();
    preset.makeFrom(state.get());
    return preset.save(presetFile(*folder, name), &reason);
}

bool Unit::loadPreset(const std::string& filename) {
    if (!isValidPresetName(filename)) {
        debugprint(line("::loadPreset() : ERROR: The preset name ") + quotedName(filename) + " is not valid.");
        return false;
    }
    const auto folder = presetFolder(true);
    if (!folder || !ensureDirectoryExists(*folder)) {
        debugprint(line("::updateParameters() : ERROR: Could not ceate preset directory."));
        return false;
    }
    const platform::URL file = presetFile(*folder, filename);
    if (!platform::FileManager::defaultManager().fileExists(file)) {
        debugprint(line("::updateParameters() : ERROR: The preset does not exist."));
        return false;
    }
    return loadPresetFile(file);
}

bool Unit::loadPresetFile(const platform::URL& url, std::string* reason) {
    // Memory may run out anywhere: all that may fail is made before the unit takes
    // the preset, and what it took is given back when memory runs out meanwhile.
    try {
        KOVPreset preset;
        if (!preset.load(url, reason))
            return false;  // the preset said why
        auto state = std::make_shared<const platform::Value>(preset.getDictionary());
        const auto tree = parameterTree();
        const auto parameters = tree ? tree->allParameters() : std::vector<std::shared_ptr<AUParameter>>{};
        std::vector<AUValue> before;
        before.reserve(parameters.size());
        for (const auto& parameter : parameters)
            before.push_back(parameter->value());
        try {
            if (!applyPreset(preset)) {
                const std::string why = "The component description of the loaded preset does not match.";
                safeprint(line("::loadPresetFile() : ERROR: ") + why);
                if (reason)
                    *reason = why;
                return false;
            }
            // As updateParameters(), but a line the kernel could not print refuses the preset too.
            for (const auto& parameter : parameters)
                kernelAdapter_->setParameter(*parameter, parameter->value());
        } catch (const std::bad_alloc&) {
            for (std::size_t index = 0; index < parameters.size(); ++index)
                parameters[index]->setValue(before[index]);
            resendToKernel(parameters);
            throw;
        }
        _fullState = std::move(state);
        return true;
    } catch (const std::bad_alloc&) {
        // The reason and the line may find no memory either: then they are lost.
        const char* why = "Memory ran out while the preset was loaded.";
        try {
            if (reason)
                reason->assign(why);
            safeprint(line("::loadPresetFile() : ERROR: ") + why);
        } catch (const std::bad_alloc&) {
        }
        return false;
    }
}

void Unit::onFoundParameter(std::int64_t, const std::string& identifier, std::uint64_t address, float value) {
    if (presetReport_) {
        takePresetParameter(*presetReport_, identifier, address, value);
        return;
    }
    // Reported alone, not while a preset is applied: a report of its own.
    PresetApplyReport report;
    takePresetParameter(report, identifier, address, value);
    for (const auto& [kept, keptValue] : report.kept())
        setParameter(SInt32(kept), keptValue);
    for (const std::string& warning : report.warnings())
        debugprint(line("::onFoundParameter() : WARNING: ") + warning);
}

void Unit::takePresetParameter(PresetApplyReport& report, const std::string& identifier, std::uint64_t address,
                               float value) {
    auto tree = parameterTree();
    auto parameter = tree && address <= std::uint64_t(std::numeric_limits<SInt32>::max())
                         ? tree->parameterWithAddress(AUParameterAddress(address))
                         : nullptr;
    if (!parameter) {
        report.unknownAddress(address);
        return;
    }
    // The address decides; an identifier of another parameter makes it doubtful.
    const std::string& own = parameter->identifier();
    if (identifier != own) {
        const auto all = tree->allParameters();
        if (std::any_of(all.begin(), all.end(), [&](const auto& other) { return other->identifier() == identifier; })) {
            report.identifierOfAnother(address, own, identifier);
            return;
        }
        report.unknownIdentifier(address, own, identifier);
    }
    report.set(address, own, value);
    if (std::isfinite(value) && (value < parameter->minValue() || value > parameter->maxValue()))
        report.clamped();
}

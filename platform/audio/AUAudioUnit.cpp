/*
 * Implements the default behaviour of an audio unit and the blocks through which a host renders it
 * and schedules events. Hosts on any thread put events into a shared store; the render block takes
 * those due in its buffer, passes them to the unit's internal block and then gives them back as
 * used or still waiting. The allocation flag, the frame limit and the store sit behind shared
 * pointers, so blocks work on that state without touching the unit itself. Allocation has to
 * succeed before the render block will render. The functions at the end reach the parameter tree
 * through a unit handle.
 */
#include "platform/audio/AUAudioUnit.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/AUViewController.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

AUAudioUnit::AUAudioUnit()
    : allocated_(std::make_shared<std::atomic<bool>>(false)),
      maximumFramesToRender_(std::make_shared<std::atomic<AUAudioFrameCount>>(kDefaultMaximumFramesToRender)),
      scheduledEvents_(std::make_shared<platform::ScheduledEventStore>()) {
    // Made at construction, so that both spare errors exist before any allocation of render
    // resources can run out of memory.
    readyMemoryErrors();
}

AUAudioUnit::~AUAudioUnit() = default;

bool AUAudioUnit::init(const AudioComponentDescription& description, AudioComponentInstantiationOptions,
                       NSError* outError) {
    // Checked before anything is stored, so a refused description leaves the unit as it was.
    if (description.componentType == 0) {
        if (outError)
            *outError = NSError::status(kAudio_ParamError, "The component description names no component type.");
        return false;
    }
    componentDescription_ = description;
    // An entry already set is kept. The search may also find nothing: init() still succeeds, and
    // the names are then absent and the version is 0.
    if (!component_)
        component_ = AudioComponentFindNext(nullptr, &description);
    return true;
}

std::shared_ptr<AUAudioUnit> AUAudioUnit::instantiate(const AudioComponentDescription& description,
                                                      AudioComponentInstantiationOptions options, NSError* outError) {
    auto& registry = AudioComponentRegistry::shared();
    // The search starts from the beginning and its result goes on unchecked; a description that
    // matches nothing is turned into an error by the registry's instantiate().
    return registry.instantiate(registry.findNext(nullptr, description), options, outError);
}

void AUAudioUnit::requestViewController(ViewControllerCompletion completion) {
    if (!completion)
        return;
    // Captures the weak pointer and not the unit, so the unit may be gone by the time the queue
    // runs this. The controller is locked only then, and the completion gets nullptr if it no
    // longer exists.
    platform::DispatchQueue::main().async(
        [controller = viewController_, completion = std::move(completion)] { completion(controller.lock()); });
}

// --- Identity -------------------------------------------------------------------

std::optional<std::string> AUAudioUnit::componentName() const {
    if (!component_ || component_->name.empty())
        return std::nullopt;
    return component_->name;
}

// Takes the part after the first colon, less its leading spaces: "Maker: Echo: Long" gives "Echo:
// Long". A name without a colon is returned whole, and "Maker:" gives an empty string, not an
// absent one.
std::optional<std::string> AUAudioUnit::audioUnitName() const {
    auto name = componentName();
    if (!name)
        return std::nullopt;
    const auto colon = name->find(':');
    if (colon == std::string::npos)
        return name;
    const auto start = name->find_first_not_of(' ', colon + 1);
    return start == std::string::npos ? std::string() : name->substr(start);
}

std::optional<std::string> AUAudioUnit::audioUnitShortName() const { return audioUnitName(); }

// The counterpart of audioUnitName(): "Maker: Echo" gives "Maker". Without a colon there is no
// telling the maker apart, so the result is absent although audioUnitName() has one.
std::optional<std::string> AUAudioUnit::manufacturerName() const {
    auto name = componentName();
    if (!name)
        return std::nullopt;
    const auto colon = name->find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return name->substr(0, colon);
}

UInt32 AUAudioUnit::componentVersion() const { return component_ ? component_->version : 0; }

std::optional<std::string> AUAudioUnit::contextName() const { return contextName_; }
void AUAudioUnit::setContextName(std::optional<std::string> name) { contextName_ = std::move(name); }

std::string AUAudioUnit::description() const {
    auto name = audioUnitName();
    return "<AUAudioUnit: '" + fourCCString(componentDescription_.componentType) + "' '" +
           fourCCString(componentDescription_.componentSubType) + "' '" +
           fourCCString(componentDescription_.componentManufacturer) + "'" +
           (name ? " " + platform::Console::quoted(*name, '\'') : std::string()) +
           ">";
}

// --- Buses and capabilities ---------------------------------------------------------

std::shared_ptr<AUAudioUnitBusArray> AUAudioUnit::inputBusses() {
    // Made on the first read and the same array afterwards. Nothing guards this step, so first
    // reads must not run on two threads at once; the array is handed a plain pointer to the unit,
    // not a share in it.
    if (!inputBusses_)
        inputBusses_ = std::make_shared<AUAudioUnitBusArray>(this, AUAudioUnitBusTypeInput);
    return inputBusses_;
}

std::shared_ptr<AUAudioUnitBusArray> AUAudioUnit::outputBusses() {
    if (!outputBusses_)
        outputBusses_ = std::make_shared<AUAudioUnitBusArray>(this, AUAudioUnitBusTypeOutput);
    return outputBusses_;
}

bool AUAudioUnit::shouldChangeToFormat(const AVAudioFormat&, const AUAudioUnitBus&) { return true; }
std::optional<std::vector<NSInteger>> AUAudioUnit::channelCapabilities() { return std::nullopt; }
double AUAudioUnit::latency() { return 0.0; }
double AUAudioUnit::tailTime() { return 0.0; }
bool AUAudioUnit::canProcessInPlace() { return false; }
bool AUAudioUnit::canPerformInput() { return false; }
bool AUAudioUnit::canPerformOutput() { return false; }
bool AUAudioUnit::isMusicDeviceOrEffect() { return false; }
bool AUAudioUnit::providesUserInterface() { return false; }
bool AUAudioUnit::supportsMPE() { return false; }
NSInteger AUAudioUnit::virtualMIDICableCount() { return 0; }
std::vector<std::string> AUAudioUnit::MIDIOutputNames() { return {}; }
std::vector<AUParameterAddress> AUAudioUnit::parametersForOverview(NSInteger) { return {}; }

NSIndexSet AUAudioUnit::supportedViewConfigurations(const std::vector<AUAudioUnitViewConfiguration>& configurations) {
    NSIndexSet all;
    for (NSUInteger i = 0; i < configurations.size(); ++i)
        all.insert(i);
    return all;
}

// --- Render resources ----------------------------------------------------------------

bool AUAudioUnit::allocateRenderResources(NSError* outError) {
    // Asks through the virtual getter, so a subclass's own maximum is the one checked. On refusal
    // the allocation flag is left alone.
    if (maximumFramesToRender() == 0) {
        if (outError)
            *outError = NSError::status(kAudioUnitErr_FailedInitialization, "The maximum frames to render is 0.");
        return false;
    }
    // Pairs with the acquire load in the render block: a render thread that sees true also sees
    // what this thread wrote before the store.
    allocated_->store(true, std::memory_order_release);
    return true;
}

namespace {

bool isMemoryError(const NSError& error) noexcept { return error.code() == kAudio_MemFullError; }

} // namespace

// Remakes just the errors that were handed out, told by their code, so a call that finds both
// ready makes nothing. It may throw std::bad_alloc, which is why refuseForMemory() guards its
// call.
void AUAudioUnit::readyMemoryErrors() {
    for (NSError& error : memoryErrors_)
        if (!isMemoryError(error))
            error = NSError::status(kAudio_MemFullError, "Memory ran out while the render resources were made.");
}

// Returns false on every path, so an override can return its result directly. With no ready error
// left, the caller's error stays unchanged.
bool AUAudioUnit::refuseForMemory(NSError* outError) noexcept {
    if (!outError)
        return false;
    const auto ready = std::find_if(memoryErrors_.begin(), memoryErrors_.end(), isMemoryError);
    if (ready == memoryErrors_.end())
        return false;
    using std::swap;
    // The swap puts the caller's old error into the slot. Unless that was itself a memory error,
    // its code marks the slot as used, and readyMemoryErrors() will fill it again.
    swap(*outError, *ready);
    // This function is noexcept, so a std::bad_alloc that left it would end the program. The
    // refusal has already been handed over by now.
    try {
        readyMemoryErrors();
    } catch (const std::bad_alloc&) {
        // Made anew at the next allocation.
    }
    return false;
}

void AUAudioUnit::deallocateRenderResources() {
    // The flag goes down before the store is emptied, so render calls that start from here on are
    // refused. Blocks handed out earlier share the flag and pass this check again after the next
    // allocation.
    allocated_->store(false, std::memory_order_release);
    scheduledEvents_->clear();
}

void AUAudioUnit::reset() { scheduledEvents_->clear(); }

AUAudioFrameCount AUAudioUnit::maximumFramesToRender() const {
    return maximumFramesToRender_->load(std::memory_order_acquire);
}

void AUAudioUnit::setMaximumFramesToRender(AUAudioFrameCount frames) {
    // Render blocks already handed out read the same atomic, so the new limit holds from their
    // next call.
    maximumFramesToRender_->store(frames, std::memory_order_release);
}

bool AUAudioUnit::shouldBypassEffect() const { return shouldBypassEffect_.load(std::memory_order_acquire); }
void AUAudioUnit::setShouldBypassEffect(bool bypass) { shouldBypassEffect_.store(bypass, std::memory_order_release); }

AUInternalRenderBlock AUAudioUnit::internalRenderBlock() { return {}; }

namespace {

// The sample time of a time stamp, truncated toward zero and held inside the 64-bit range.
AUEventSampleTime sampleTimeOf(const AudioTimeStamp& timestamp) noexcept {
    // This is 2^63, which a double holds exactly, while the largest 64-bit integer, one less,
    // would round up to it. Comparing with >= therefore catches each value too large to convert;
    // such a conversion would be undefined.
    constexpr double limit = 9223372036854775808.0;
    const double t = timestamp.mSampleTime;
    // NaN fails both comparisons below and would reach the conversion, so it is taken out first.
    if (std::isnan(t))
        return 0;
    if (t >= limit)
        return std::numeric_limits<AUEventSampleTime>::max();
    if (t <= -limit)
        return std::numeric_limits<AUEventSampleTime>::min();
    return AUEventSampleTime(t);
}

} // namespace

AURenderBlock AUAudioUnit::renderBlock() {
    // What a render call needs, held apart from the unit so that this wrapper keeps no pointer to
    // it. The internal block is fixed at this read, while the flag, limit and events are live.
    struct State {
        AUInternalRenderBlock internal;
        std::shared_ptr<std::atomic<bool>> allocated;
        std::shared_ptr<std::atomic<AUAudioFrameCount>> maximumFrames;
        std::shared_ptr<platform::ScheduledEventStore> events;
    };
    auto state = std::make_shared<const State>(
        State{internalRenderBlock(), allocated_, maximumFramesToRender_, scheduledEvents_});
    return [state](AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                   AUAudioFrameCount frameCount, NSInteger outputBusNumber, AudioBufferList* outputData,
                   const AURenderPullInputBlock* pullInputBlock) -> AUAudioUnitStatus {
        if (!state->allocated->load(std::memory_order_acquire) || !state->internal)
            return kAudioUnitErr_Uninitialized;
        // Read anew on each call. With a limit of 1024, a call of 1024 frames passes and one of
        // 1025 is refused before any event is taken.
        if (frameCount > state->maximumFrames->load(std::memory_order_acquire))
            return kAudioUnitErr_TooManyFramesToProcess;
        // Events belong to the main output bus; other buses render without them,
        // and so does a call of no frames: they wait for a call that renders.
        if (outputBusNumber != 0 || !timestamp || frameCount == 0)
            return state->internal(actionFlags, timestamp, frameCount, outputBusNumber, outputData, nullptr,
                                   pullInputBlock);
        // The buffer starts at the truncated sample time: 512 frames at 2048.7 cover 2048 to 2559,
        // so an event at 2560 waits for the next buffer. Each take() is matched by the release()
        // below, which must come after the internal block has returned, as that block reads the
        // list.
        const AURenderEvent* events = state->events->take(sampleTimeOf(*timestamp), frameCount);
        const AUAudioUnitStatus status = state->internal(actionFlags, timestamp, frameCount, outputBusNumber,
                                                         outputData, events, pullInputBlock);
        // A failed call has rendered nothing: its events wait for the next.
        state->events->release(status == noErr);
        return status;
    };
}

AUScheduleMIDIEventBlock AUAudioUnit::scheduleMIDIEventBlock() {
    // The type comes from init(), so before it, as for other types, the host gets an empty block
    // and must test for that.
    const OSType type = componentDescription_.componentType;
    if (type != kAudioUnitType_MusicDevice && type != kAudioUnitType_MusicEffect)
        return {};
    return [events = scheduledEvents_](AUEventSampleTime eventSampleTime, std::uint8_t cable, NSInteger length,
                                       const std::uint8_t* midiBytes) {
        // A negative length is made 0 before the conversion; as an unsigned size, -1 would become
        // a huge count of bytes to read.
        events->scheduleMIDI(eventSampleTime, cable, length > 0 ? std::size_t(length) : 0, midiBytes);
    };
}

AUScheduleParameterBlock AUAudioUnit::scheduleParameterBlock() {
    // The tree is looked at just once, to decide whether to give a block. The block doesn't hold
    // the tree and passes addresses on to the store without looking them up.
    auto tree = parameterTree();
    if (!tree || tree->allParameters().empty())
        return {};
    return [events = scheduledEvents_](AUEventSampleTime eventSampleTime, AUAudioFrameCount rampDurationSampleFrames,
                                       AUParameterAddress parameterAddress, AUValue value) {
        events->scheduleParameter(eventSampleTime, rampDurationSampleFrames, parameterAddress, value);
    };
}

// --- Parameters and blocks --------------------------------------------------------------

std::shared_ptr<AUParameterTree> AUAudioUnit::parameterTree() { return parameterTree_; }
void AUAudioUnit::setParameterTree(std::shared_ptr<AUParameterTree> tree) { parameterTree_ = std::move(tree); }

AUMIDIOutputEventBlock AUAudioUnit::MIDIOutputEventBlock() const { return midiOutputEventBlock_.load(); }
void AUAudioUnit::setMIDIOutputEventBlock(AUMIDIOutputEventBlock block) { midiOutputEventBlock_.store(std::move(block)); }

// --- Presets and state --------------------------------------------------------------------

std::shared_ptr<const platform::Value> AUAudioUnit::fullState() { return fullState_; }
// The base just keeps the value for fullState() to return; no parameter changes. A subclass that
// wants the state applied has to do so in its override.
void AUAudioUnit::setFullState(std::shared_ptr<const platform::Value> state) { fullState_ = std::move(state); }
bool AUAudioUnit::supportsUserPresets() { return false; }
std::optional<std::vector<AUAudioUnitPreset>> AUAudioUnit::factoryPresets() { return std::nullopt; }
std::optional<AUAudioUnitPreset> AUAudioUnit::currentPreset() { return currentPreset_; }
// Records the choice without loading any state.
void AUAudioUnit::setCurrentPreset(std::optional<AUAudioUnitPreset> preset) { currentPreset_ = std::move(preset); }

std::shared_ptr<const platform::Value> AUAudioUnit::presetState(const AUAudioUnitPreset&, NSError* outError) {
    if (outError)
        *outError = NSError::status(kAudioUnitErr_InvalidFilePath);
    return nullptr;
}

std::vector<AUAudioUnitPreset> AUAudioUnit::userPresets() { return {}; }

bool AUAudioUnit::saveUserPreset(const AUAudioUnitPreset&, NSError* outError) {
    if (outError)
        *outError = NSError::status(kAudioUnitErr_InvalidProperty, "The audio unit keeps no user presets.");
    return false;
}

bool AUAudioUnit::deleteUserPreset(const AUAudioUnitPreset&, NSError* outError) {
    if (outError)
        *outError = NSError::status(kAudioUnitErr_InvalidProperty, "The audio unit keeps no user presets.");
    return false;
}

// --- Parameters by handle ------------------------------------------------------------------

namespace {

// Finds the parameter for both functions below. It checks the handle, scope, element and address
// in that order, and the first failure decides the status. The status is written on every path,
// and a null result comes with an error, so callers may pass it uninitialised and test just the
// pointer.
std::shared_ptr<AUParameter> globalParameter(AudioUnit unit, AudioUnitParameterID parameter, AudioUnitScope scope,
                                             AudioUnitElement element, OSStatus& status) {
    status = noErr;
    if (!unit) {
        status = kAudio_ParamError;
        return nullptr;
    }
    if (scope != kAudioUnitScope_Global) {
        status = kAudioUnitErr_InvalidScope;
        return nullptr;
    }
    if (element != 0) {
        status = kAudioUnitErr_InvalidElement;
        return nullptr;
    }
    auto tree = unit->parameterTree();
    auto found = tree ? tree->parameterWithAddress(parameter) : nullptr;
    if (!found)
        status = kAudioUnitErr_InvalidParameter;
    return found;
}

} // namespace

// The last argument, the buffer offset, is not used: the value is set during the call and doesn't
// pass through the scheduled events.
OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID parameter, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value, UInt32) {
    OSStatus status;
    auto found = globalParameter(unit, parameter, scope, element, status);
    if (!found)
        return status;
    return found->setValue(value) ? noErr : kAudioUnitErr_InvalidParameterValue;
}

OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID parameter, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* outValue) {
    // Checked first, so a null output pointer gives this error even when the handle or scope is
    // wrong too. On later failures the output is left untouched.
    if (!outValue)
        return kAudio_ParamError;
    OSStatus status;
    auto found = globalParameter(unit, parameter, scope, element, status);
    if (!found)
        return status;
    *outValue = found->value();
    return noErr;
}

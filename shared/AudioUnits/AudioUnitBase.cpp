/*
 * Hosts one audio unit as an effect node of an AVAudioEngine and reports to a delegate. make()
 * registers the object for MIDI; create() builds the node, hooks up MIDI output and parameter
 * changes and tells the delegate; destroy() removes the hooks and takes the node out. MIDI from
 * the unit passes through midiTarget_ and midi() to the delegate on the calling thread, while
 * parameter changes go from the tree's observer to the main queue first. The pointers that MIDI
 * calls go through are borrowed for each call, and replacing one waits for the calls under way.
 */
#include "shared/AudioUnits/AudioUnitBase.h"

#include "shared/AudioUnits/AudioUnitDiagnostics.h"
#include "shared/Common/MIDIConstants.h"
#include "shared/Common/NumberText.h"
#include "shared/Common/PathHelpers.h"
#include "shared/Common/PrintHelpers.h"
#include "shared/Presets/ConsoleValueText.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Value.h"

#include <algorithm>
#include <array>
#include <span>

namespace {

// The object midi_static() forwards to: the one made last, while it lives.
constinit AtomicObjectPointer<AudioUnitBase> externalAudioUnit;

constexpr std::string_view kNoDelegateWarning = "WARNING: No delegate defined for Audio Unit MIDI messages.";

bool hasMIDIMessage(NSInteger length, const std::uint8_t* data) { return length >= 1 && data != nullptr; }

// A negative level counts as 0; cast as it is, it would ask for an enormous string.
std::string tabs(int level) { return std::string(std::size_t(std::max(level, 0)), '\t'); }

// ["a", "b"], [] when there are none.
std::string listText(const std::optional<std::vector<std::string>>& strings) {
    std::string out = "[";
    if (strings) {
        for (std::size_t i = 0; i < strings->size(); ++i) {
            if (i > 0)
                out += ", ";
            out += '"';
            for (const char c : (*strings)[i]) {
                // Escaped so that a quote inside a string does not look like its end: a"b comes
                // out as "a\"b".
                if (c == '"' || c == '\\')
                    out += '\\';
                out += c;
            }
            out += '"';
        }
    }
    return out + "]";
}

// Addresses are unsigned, so −1 would turn into the largest one; negative numbers are answered
// with null instead.
std::shared_ptr<AUParameter> parameterAt(const AUParameterTree& tree, std::int64_t address) {
    return address < 0 ? nullptr : tree.parameterWithAddress(AUParameterAddress(address));
}

} // namespace

// ---------------------------------------------------------------- life cycle

std::shared_ptr<AudioUnitBase> AudioUnitBase::make(std::shared_ptr<AVAudioEngine> engine) {
    std::shared_ptr<AudioUnitBase> object(new AudioUnitBase(std::move(engine)));
    object->midiTarget_->store(object.get());
    // The newest object takes over midi_static(); an older one still gets its own unit's MIDI
    // through its midiTarget_.
    externalAudioUnit.store(object.get());
    return object;
}

AudioUnitBase::AudioUnitBase(std::shared_ptr<AVAudioEngine> engine) : engine(std::move(engine)) {}

// The targets are cleared before the block is taken off: a block called from then on finds null
// and returns, so no render thread enters an object whose members are going. After destroy() the
// two removals find nothing left to do.
AudioUnitBase::~AudioUnitBase() {
    // Both wait for a MIDI call under way on a render thread.
    externalAudioUnit.clearIf(this);
    midiTarget_->clearIf(this);
    removeMIDIBlock();
    removeParameterObserver();
}

// The pointer leaves the borrow here. setDelegate() waits only for calls made inside a borrow, as
// in midi(), so whoever uses this result must itself see to it that the delegate stays alive
// meanwhile.
AudioUnitBaseDelegate* AudioUnitBase::delegate() const {
    return delegate_.borrow([](AudioUnitBaseDelegate* delegate) { return delegate; });
}

// Once this returns, no MIDI call is still inside the former delegate. It must not be called from
// onMIDIOutput(), which runs within the very borrow it would wait for.
void AudioUnitBase::setDelegate(AudioUnitBaseDelegate* delegate) { delegate_.store(delegate); }

std::shared_ptr<AUAudioUnit> AudioUnitBase::audioUnit() const {
    return avAudioUnit ? avAudioUnit->auAudioUnit() : nullptr;
}

// A node that is no AVAudioUnit leaves avAudioUnit null. The MIDI block, the observer and the
// parameters do not move along; they stay those of the unit that create() set up.
void AudioUnitBase::setAudioNode(const std::shared_ptr<AVAudioNode>& node) {
    avAudioUnit = std::dynamic_pointer_cast<AVAudioUnit>(node);
}

// The delegate is told last, after the node is attached and the parameters are read, so that it
// can use both. A component without a unit does not stop the sequence: makeParameters() prints the
// error and the delegate is still told.
void AudioUnitBase::create(std::string_view name) {
    if (!engine) {
        safeprint("AudioUnitBase:create(): ERROR: Engine is nil.");
        return;
    }
    // The unit hosted before keeps its node, but no longer reaches this object.
    removeMIDIBlock();
    removeParameterObserver();

    contextName = name;
    avAudioUnit = std::make_shared<AVAudioUnitEffect>(componentDescription);
    const auto unit = audioUnit();
    if (unit)
        unit->setContextName(contextName);
    // True only where audioUnit() is not null, which the dereference below relies on.
    if (isMIDIGenerator()) {
        safeprint("AudioUnitBase:create(): The audio unit reports MIDI output names. Assigning a handling block.");
        installMIDIBlock(*unit);
    }
    engine->attach(avAudioUnit);
    makeParameters();
    nodeDiagnostics();
    if (auto* delegate = this->delegate())
        delegate->onAudioUnitCreated(*this);
}

// The hooks go first, and even without an engine, so that no event arrives while the node is taken
// out. A second call ends at the null node.
void AudioUnitBase::destroy() {
    removeMIDIBlock();
    removeParameterObserver();
    if (!engine) {
        safeprint("AudioUnitBase::destroy(): ERROR: Engine is nil.");
        return;
    }
    if (!avAudioUnit)
        return;
    engine->disconnectNodeInput(avAudioUnit);
    engine->disconnectNodeOutput(avAudioUnit);
    engine->detach(avAudioUnit);
    avAudioUnit.reset();
}

// ---------------------------------------------------------------- MIDI

void AudioUnitBase::installMIDIBlock(AUAudioUnit& unit) {
    // The block holds the target, not the object, and asks it anew at each call. Once the
    // destructor has cleared the target, the block gets null and answers noErr.
    unit.setMIDIOutputEventBlock([target = midiTarget_](AUEventSampleTime sampleTime, std::uint8_t cable,
                                                        NSInteger length, const std::uint8_t* data) {
        return target->borrow([&](AudioUnitBase* object) {
            return object ? object->midi(sampleTime, cable, length, data) : noErr;
        });
    });
    // Remembers which unit carries the block, because setAudioNode() may put another into
    // avAudioUnit; weak, so that the unit is not kept alive for it.
    midiBlockUnit_ = unit.weak_from_this();
}

void AudioUnitBase::removeMIDIBlock() {
    // The unit's block exchange waits for a call under way.
    if (const auto unit = midiBlockUnit_.lock())
        unit->setMIDIOutputEventBlock({});
    midiBlockUnit_.reset();
}

// Passes on what begins with a status byte, 0x80 or above in MIDI: 0x90 0x3C 0x40, a note on,
// reaches the delegate, while a message beginning with 0x3C is dropped silently. The answer is
// noErr in either case.
OSStatus AudioUnitBase::midi(AUEventSampleTime sampleTime, std::uint8_t cable, NSInteger length,
                             const std::uint8_t* data) {
    if (!hasMIDIMessage(length, data) || data[0] < STATUS_NOTEOFF)
        return noErr;
    // The delegate is called inside the borrow, so setDelegate() cannot return while it is in use.
    // This may be a render thread, so onMIDIOutput() must not block.
    const bool delivered = delegate_.borrow([&](AudioUnitBaseDelegate* delegate) {
        if (delegate)
            delegate->onMIDIOutput(*this, sampleTime, cable, length, data);
        return delegate != nullptr;
    });
    if (!delivered)
        safeprint(kNoDelegateWarning);
    return noErr;
}

// Filters more loosely than midi(): a first byte of 0x3C gets past here and is dropped there.
// `delivered` says only that an object exists; if that object has no delegate, midi() prints the
// warning itself, so it appears once.
OSStatus midi_static(AUEventSampleTime sampleTime, std::uint8_t cable, NSInteger length, const std::uint8_t* data) {
    if (!hasMIDIMessage(length, data) || data[0] == 0)
        return noErr;
    const bool delivered = externalAudioUnit.borrow([&](AudioUnitBase* object) {
        if (object)
            object->midi(sampleTime, cable, length, data);
        return object != nullptr;
    });
    if (!delivered)
        safeprint(kNoDelegateWarning);
    return noErr;
}

// One MIDI output name is enough to count as a generator. Asking has a side effect: the names are
// printed.
bool AudioUnitBase::isMIDIGenerator() {
    const auto unit = audioUnit();
    if (!unit) {
        safeprint(nilUnitText("isMIDIGenerator"));
        return false;
    }
    const auto names = unit->MIDIOutputNames();
    for (const auto& name : names)
        safeprint(" - " + platform::Console::quoted(name, '\''));
    return !names.empty();
}

bool AudioUnitBase::isMIDIReceiver() {
    const auto unit = audioUnit();
    if (!unit) {
        safeprint(nilUnitText("isMIDIReceiver"));
        return false;
    }
    return bool(unit->scheduleMIDIEventBlock());
}

std::string AudioUnitBase::nilUnitText(std::string_view member) const {
    return "AudioUnitBase::" + std::string(member) + "(): ERROR: The audio unit (" + contextName + ") is nil.";
}

// ---------------------------------------------------------------- diagnostics

void AudioUnitBase::nodeDiagnostics() {
    AudioUnitDiagnostics::nodeDiagnostics("AudioUnitBase", audioNode().get(), safeprint);
}

void AudioUnitBase::unitDiagnostics(AUAudioUnit& unit) { AudioUnitDiagnostics::unitDiagnostics(unit, safeprint); }

void AudioUnitBase::busDiagnostics(const AUAudioUnitBus& bus, NSInteger index) {
    AudioUnitDiagnostics::busDiagnostics(bus, index, safeprint);
}

// ---------------------------------------------------------------- parameters

void AudioUnitBase::makeParameters() {
    const auto unit = audioUnit();
    if (!unit) {
        safeprint(nilUnitText("makeParameters"));
        return;
    }
    safeprint("AudioUnitBase::makeParameters(): Retriving parameters from the audio unit (" + contextName + "): ");
    // Stored before the check: a unit without a tree leaves the field null, and setParameter() and
    // getParameter() then report that instead of using the former unit's tree.
    parameterTree_ = unit->parameterTree();
    if (!parameterTree_) {
        safeprint("AudioUnitBase::makeParameters(): ERROR: Calling up parameter tree from the audio unit (" +
                  contextName + ") failed.");
        return;
    }
    extractParameters(parameterTree_.get(), 0);
    parameters_ = parameterTree_->allParameters();

    // Matters when this runs again without create(). The old observer must leave the tree it was
    // added to, which observedTree_ still names although parameterTree_ has been replaced;
    // otherwise its token would be overwritten and it could no longer be removed.
    removeParameterObserver();
    // The tree keeps its observers alive, so this one must not keep the object.
    parameterObserverToken_ = parameterTree_->tokenByAddingParameterObserver(
        [weak = weak_from_this()](AUParameterAddress address, AUValue value) {
            auto self = weak.lock();
            if (!self) {
                safeprint("AudioUnitBase::observer(): ERROR: Weak self is nil.");
                return;
            }
            // Whatever thread the observer is called on, the delegate hears of the change on the
            // main queue. The task owns `self`, which keeps the object alive until then, and looks
            // up the delegate only when it runs, so one set in the meantime gets the change.
            platform::DispatchQueue::main().async([self = std::move(self), address, value] {
                if (auto* delegate = self->delegate())
                    delegate->onParameterChanged(*self, address, value);
            });
        });
    observedTree_ = parameterTree_;
    if (!parameterObserverToken_) {
        safeprint("AudioUnitBase::makeParameters(): ERROR: Could not initialize parameter observer for (" +
                  contextName + ").");
    } else {
        safeprint("AudioUnitBase::makeParameters(): Connected parameters to the observer (" + contextName + ").");
    }
}

// The token belongs to the tree that gave it, so the two are kept as a pair. If the tree is gone
// there is nothing to remove, and after the reset a second call does nothing.
void AudioUnitBase::removeParameterObserver() {
    if (const auto tree = observedTree_.lock(); tree && parameterObserverToken_)
        tree->removeParameterObserver(parameterObserverToken_);
    observedTree_.reset();
    parameterObserverToken_ = nullptr;
}

// Prints the parameters of each group below `tree`, then the group itself, one
// level deeper; parameters directly under `tree` are passed over.
void AudioUnitBase::extractParameters(const AUParameterGroup* tree, int level) {
    safeprint(tabs(level) + "AudioUnitBase::extractParameters(): Extracting the parameter tree for " + contextName +
              ", level " + std::to_string(level) + ": ");
    if (!tree) {
        safeprint("AudioUnitBase::extractParameters(): The parameter group for " + contextName + " has no children.");
        return;
    }
    for (const auto& child : tree->children()) {
        if (!child->isGroup())
            continue;
        // The isGroup() test has to come first, as static_cast itself checks nothing.
        const auto& group = static_cast<const AUParameterGroup&>(*child);
        for (const auto& parameter : group.allParameters())
            printParameter(*parameter, level + 1);
        safeprint(tabs(level) + "-> " + group.keyPath());
        extractParameters(&group, level + 1);
    }
}

void AudioUnitBase::printParameter(AUParameter& parameter, int level) {
    const std::string indent = tabs(level);
    safeprint("\n" + indent + "AudioUnitBase::printParameter(): Folllowing AU parameter " + contextName +
              " was found... ");
    safeprint(indent + "- address: " + std::to_string(parameter.address()));
    safeprint(indent + "- displayName: " + parameter.displayName());
    safeprint(indent + "- value: " + text(parameter.value()));
    safeprint(indent + "- options: " + std::to_string(parameter.flags()));
    verboseFlags(parameter.flags(), level);
    safeprint(indent + "- maxValue: " + text(parameter.maxValue()));
    safeprint(indent + "- minValue: " + text(parameter.minValue()));
    safeprint(indent + "- unit: (type " + std::to_string(UInt32(parameter.unit())) + ") " +
              verboseParameterKind(parameter.unit()));
    safeprint(indent + "- unitName: " + parameter.unitName().value_or(""));
    safeprint(indent + "- valueStrings: " + listText(parameter.valueStrings()));
}

std::string AudioUnitBase::verboseParameterKind(AudioUnitParameterUnit kind) {
    // The unit's number is its place in this table, so the order must stay: 0 is generic, 13
    // decibels, 26 customUnit. Numbers from 27 on get the fallback text.
    static constexpr std::array<std::string_view, 27> names = {
        "generic", "indexed", "boolean", "percent", "seconds", "sampleFrames", "phase", "rate", "hertz",
        "cents", "relativeSemiTones", "midiNoteNumber", "midiController", "decibels", "linearGain", "degrees",
        "equalPowerCrossfade", "mixerFaderCurve1", "pan", "meters", "absoluteCents", "octaves", "BPM", "beats",
        "milliseconds", "ratio", "customUnit"};
    const auto raw = std::size_t(kind);
    return std::string(raw < names.size() ? names[raw] : "unknown parameter kind");
}

void AudioUnitBase::verboseFlags(AudioUnitParameterOptions flags, int level) {
    struct Flag {
        AudioUnitParameterOptions value;
        std::string_view text;
    };
    static constexpr Flag rows[] = {
        {kAudioUnitParameterFlag_CFNameRelease, " - flag_CFNameRelease"},
        {kAudioUnitParameterFlag_OmitFromPresets, " - flag_OmitFromPresets"},
        {kAudioUnitParameterFlag_PlotHistory, " - flag_PlotHistory"},
        {kAudioUnitParameterFlag_MeterReadOnly, " - flag_MeterReadOnly"},
        {kAudioUnitParameterFlag_DisplayMask, " - flag_DisplayMask"},
        {kAudioUnitParameterFlag_DisplaySquareRoot, " - flag_DisplaySquareRoot"},
        {kAudioUnitParameterFlag_DisplaySquared, " - flag_DisplaySquared"},
        {kAudioUnitParameterFlag_DisplayCubed, " - flag_DisplayCubed"},
        {kAudioUnitParameterFlag_DisplayCubeRoot, " - flag_DisplayCubeRoot"},
        {kAudioUnitParameterFlag_DisplayExponential, " - flag_DisplayExponential"},
        {kAudioUnitParameterFlag_HasClump, " - flag_HasClump"},
        {kAudioUnitParameterFlag_ValuesHaveStrings, " - flag_ValuesHaveStrings"},
        {kAudioUnitParameterFlag_DisplayLogarithmic, " - flag_DisplayLogarithmic"},
        {kAudioUnitParameterFlag_IsHighResolution, " - flag_IsHighResolution"},
        {kAudioUnitParameterFlag_NonRealTime, " - flag_NonRealTime"},
        {kAudioUnitParameterFlag_CanRamp, " - flag_CanRamp"},
        {kAudioUnitParameterFlag_ExpertMode, " - flag_ExpertMode"},
        {kAudioUnitParameterFlag_HasCFNameString, " - flag_HasCFNameString"},
        {kAudioUnitParameterFlag_IsGlobalMeta, " - flag_IsGlobalMeta"},
        {kAudioUnitParameterFlag_IsElementMeta, " - flag_IsElementMeta"},
        {kAudioUnitParameterFlag_IsReadable, " - flag_IsReadable"},
        {kAudioUnitParameterFlag_IsWritable, " - flag_IsWritable"},
    };
    const std::string indent = tabs(level);
    safeprint(indent + "- The flag value includes the following flags... ");
    for (const auto& row : rows) {
        // A display value counts only with all of its bits, so cubed (0x30000)
        // also shows square root and squared.
        if ((flags & row.value) != row.value)
            continue;
        const bool unindented = row.value == kAudioUnitParameterFlag_MeterReadOnly;
        safeprint((unindented ? std::string() : indent) + std::string(row.text));
    }
}

// An unknown or negative address is printed and changes nothing. The delegate hears of a change in
// a main-queue task of its own, so a caller on the main thread gets control back first.
void AudioUnitBase::setParameter(std::int64_t address, AUValue value) {
    if (!parameterTree_) {
        safeprint("AudioUnitBase::setParameter(): ERROR: The parameter tree is not initialized.");
        return;
    }
    const auto parameter = parameterAt(*parameterTree_, address);
    if (!parameter) {
        safeprint("AudioUnitBase::setParameter(): ERROR: The parameter address " + std::to_string(address) +
                  " is not there in " + contextName + ".");
        return;
    }
    // The tree tells the observer, which tells the delegate.
    parameter->setValue(value);
}

// 0 is the answer for a missing tree or address as well as for a real value of 0; only the console
// line tells them apart.
AUValue AudioUnitBase::getParameter(std::int64_t address) {
    if (!parameterTree_) {
        safeprint("AudioUnitBase::getParameter(): ERROR: The parameter tree is not initialized.");
        return 0.0f;
    }
    const auto parameter = parameterAt(*parameterTree_, address);
    if (!parameter) {
        safeprint("AudioUnitBase::getParameter(): ERROR: The parameter address " + std::to_string(address) +
                  " is not therein " + contextName + ".");
        return 0.0f;
    }
    return parameter->value();
}

// ---------------------------------------------------------------- full state

void AudioUnitBase::saveFullState(const platform::URL& url) {
    const auto unit = audioUnit();
    if (!unit) {
        safeprint(nilUnitText("saveFullState"));
        return;
    }
    const auto state = unit->fullState();
    static const platform::Value empty;
    // A unit without a state, or with one that is no dictionary, is saved as an empty dictionary,
    // because loadFullState() accepts nothing else at the top level.
    const platform::Value& dictionary = state && state->isDictionary() ? *state : empty;
    std::string error;
    const auto bytes = platform::PropertyList::serialize(dictionary, platform::PropertyList::Format::XML, &error);
    if (!bytes) {
        safeprint("AudioUnitBase::saveFullState(): FEHLER: Die Daten konnten nicht serialisiert werden.");
        return;
    }
    // As with presets, a link in the file's place could lead the write out of its folder.
    if (!platform::FileManager::defaultManager().writeBytes(url, *bytes, &error,
                                                            platform::FileManager::LinkAtPath::refuse))
        safeprint("AudioUnitBase::saveFullState(): FEHLER: Die Daten konnten nicht gespeichert werden. (" +
                  error + ")");
}

// The checks all come before setFullState() in the last line, so a file that is missing,
// unreadable, malformed or of the wrong shape leaves the unit as it was.
void AudioUnitBase::loadFullState(const platform::URL& url) {
    const auto unit = audioUnit();
    if (!unit) {
        safeprint(nilUnitText("loadFullState"));
        return;
    }
    if (!itemExists(url)) {
        safeprint("AudioUnitBase::loadFullState(): ERROR: The path " + platform::Console::quoted(url.string(), '\'') +
                  " for loading presets does not exist.");
        return;
    }
    std::string reason;
    const auto bytes = readNonEmpty(url, platform::FileKind::fullState, reason);
    if (!bytes) {
        safeprint("AudioUnitBase::loadFullState(): ERROR: The file is not readable. (" + reason + ")");
        return;
    }
    // Where the state came from and in which form, so that the line says which file to look at.
    auto refuse = [source = platform::Console::quoted(url.string(), '\''), format = propertyListFormatName(*bytes)](
                      std::string_view reason) {
        safeprint("AudioUnitBase::loadFullState(): FEHLER: Die Datei konnte nicht eingelesen werden: " +
                  asClause(reason) + ", Quelle: " + source + ", Format: " + format);
    };
    std::string error;
    auto state = platform::PropertyList::parse(std::span<const std::uint8_t>(*bytes), &error);
    if (!state) {
        refuse(error);
        return;
    }
    // A property list can parse well and still have an array or a string at the top, so a
    // successful parse alone is not enough.
    if (!state->isDictionary()) {
        refuse("the top level is not a dictionary");
        return;
    }
    unit->setFullState(std::make_shared<const platform::Value>(std::move(*state)));
}

#pragma once

// Hosts one audio unit as an unconnected node of an engine its owner supplies:
// create(name) instantiates the component of `componentDescription`, attaches
// its node, dumps and watches the unit's parameter tree and relays its MIDI
// output; destroy() detaches the node again. Parameters are set and read by
// address, and the unit's full state is saved to and loaded from property-list
// files at paths the owner chooses. What the object learns goes to its delegate.
// Every console line goes through safeprint.
//
// Threads: everything but midi() and midi_static() is for the owner's thread.
// midi() and midi_static() run on the thread the hosted unit sends MIDI from
// (its render thread): they borrow the registered object and the delegate
// without locking or allocating, and print through safeprint's render-thread path.
//
// Ownership: the owner holds the object; only a parameter report waiting on the
// main queue keeps it a little longer. The delegate is a non-owning pointer the
// owner clears (setDelegate(nullptr) waits for a MIDI call under way). The MIDI
// block installed on the unit and the parameter observer reach the object
// without owning it, and are removed again by destroy(), by a further
// create(name) and by the destructor.

#include "shared/AudioUnits/AtomicObjectPointer.h"
#include "shared/AudioUnits/AudioUnitBaseDelegate.h"

#include "platform/audio/AUAudioUnit.h"
#include "platform/audio/AUParameterTree.h"
#include "platform/audio/AVAudioEngine.h"
#include "platform/audio/AVAudioNode.h"
#include "platform/foundation/FileManager.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class AudioUnitBase final : public std::enable_shared_from_this<AudioUnitBase> {
public:
    // Makes the object and registers it as the one midi_static() forwards to,
    // in place of any earlier one.
    static std::shared_ptr<AudioUnitBase> make(std::shared_ptr<AVAudioEngine> engine);
    ~AudioUnitBase();
    AudioUnitBase(const AudioUnitBase&) = delete;
    AudioUnitBase& operator=(const AudioUnitBase&) = delete;

    // A number for the owner; the class never reads it.
    NSInteger index = 0;
    // Where the node is attached; the owner may clear it.
    std::shared_ptr<AVAudioEngine> engine;
    // The component create(name) hosts. All zero by default, which the registry
    // answers with no unit: set it before create(name).
    AudioComponentDescription componentDescription{};
    // The hosted node; set by create(name), cleared by destroy().
    std::shared_ptr<AVAudioUnit> avAudioUnit;
    // The name the unit is hosted under; every message quotes it.
    std::string contextName;

    AudioUnitBaseDelegate* delegate() const;
    // Waits until no MIDI call to the old delegate is under way, so the owner
    // may destroy that delegate once this returns.
    void setDelegate(AudioUnitBaseDelegate* delegate);

    // The hosted node's unit; null without a node or when it could not be made.
    std::shared_ptr<AUAudioUnit> audioUnit() const;
    std::shared_ptr<AVAudioNode> audioNode() const { return avAudioUnit; }
    // Keeps a node that hosts an audio unit; any other node, or none, clears avAudioUnit.
    void setAudioNode(const std::shared_ptr<AVAudioNode>& node);

    void create(std::string_view name);
    void reassignMIDIOut() {}
    void destroy();

    // Reads the unit's parameter tree, dumps it and observes it.
    void makeParameters();
    // A negative or unknown address names no parameter; values go through
    // AUParameter, which refuses non-finite ones and clamps to the range.
    void setParameter(std::int64_t address, AUValue value);
    AUValue getParameter(std::int64_t address);

    // The unit's full state as an XML property list (an empty dictionary when it
    // has none), replacing the file atomically; a symbolic link at the path is
    // refused, never written through.
    void saveFullState(const platform::URL& url);
    // Accepts XML and binary property lists whose top level is a dictionary;
    // anything else is reported and leaves the unit as it was.
    void loadFullState(const platform::URL& url);

    // The unit's MIDI output: a message that starts with a status byte goes to
    // the delegate. Always returns 0. Render-thread safe.
    OSStatus midi(AUEventSampleTime sampleTime, std::uint8_t cable, NSInteger length, const std::uint8_t* data);
    bool isMIDIGenerator();
    bool isMIDIReceiver();

    void nodeDiagnostics();
    void unitDiagnostics(AUAudioUnit& unit);
    void busDiagnostics(const AUAudioUnitBus& bus, NSInteger index);

private:
    // The block installed on a unit reaches its object through this, so that a
    // copy of the block the unit kept calls no one once the object is gone.
    using MIDITarget = AtomicObjectPointer<AudioUnitBase>;

    explicit AudioUnitBase(std::shared_ptr<AVAudioEngine> engine);

    void installMIDIBlock(AUAudioUnit& unit);
    // Take the MIDI block and the observer off the unit and tree they were put on.
    void removeMIDIBlock();
    void removeParameterObserver();
    void extractParameters(const AUParameterGroup* tree, int level);
    void printParameter(AUParameter& parameter, int level);
    static std::string verboseParameterKind(AudioUnitParameterUnit kind);
    void verboseFlags(AudioUnitParameterOptions flags, int level);
    std::string nilUnitText(std::string_view member) const;

    AtomicObjectPointer<AudioUnitBaseDelegate> delegate_;
    std::shared_ptr<MIDITarget> midiTarget_ = std::make_shared<MIDITarget>();
    std::weak_ptr<AUAudioUnit> midiBlockUnit_;

    std::shared_ptr<AUParameterTree> parameterTree_;
    std::vector<std::shared_ptr<AUParameter>> parameters_;
    std::weak_ptr<AUParameterTree> observedTree_;
    AUParameterObserverToken parameterObserverToken_ = nullptr;
};

// Forwards to the object made last (while it lives), as if its unit had sent
// the message. Always returns 0. Render-thread safe.
OSStatus midi_static(AUEventSampleTime sampleTime, std::uint8_t cable, NSInteger length, const std::uint8_t* data);

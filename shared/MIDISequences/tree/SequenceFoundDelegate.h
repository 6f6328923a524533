/*
 * Lets a listener pick the kinds of MIDI event it wants to hear about by overriding one method per
 * node type, while the others fall through to empty bodies. The methods are independent: none
 * calls another, none returns a value, and the class keeps no state, so a listener can watch the
 * events but has no way here to refuse one or stop the run. The node types are only declared,
 * which is enough to pass a shared_ptr. An override that looks inside a node needs the header that
 * defines its type.
 */
#pragma once

#include <memory>

class EventNode;
class UnknownEvent;
class TempoEvent;
class UserEvent;
class SystemExclusiveEvent;
class AExtendedNoteOnEvent;
class AParameterEvent;
class AAUPresetEvent;
class MidiNoteEvent;
class MidiPolyPressureEvent;
class MidiControllerEvent;
class MidiProgramChangeEvent;
class MidiChannelPressureEvent;
class MidiPitchBendEvent;
class SystemTimeCodeEvent;
class SystemSongPositionPointerEvent;
class SystemSongSelectEvent;
// From here to SystemResetEvent the names must stay real classes. SystemEvents.h derives them from
// a template for this reason among others: an alias of a template instance would clash with a
// declaration such as this one.
class SystemTuneRequestEvent;
class SystemClockEvent;
class SystemStartEvent;
class SystemContinueEvent;
class SystemStopEvent;
class SystemActiveSensingEvent;
class SystemResetEvent;
class MetaEvent;
class MetaSequenceNumberEvent;
class MetaTextEvent;
class MetaCopyrightEvent;
class MetaTrackNameEvent;
class MetaInstrumentNameEvent;
class MetaLyricsEvent;
class MetaMarkerEvent;
class MetaCuePointEvent;
class MetaProgramNameEvent;
class MetaDeviceNameEvent;
class MetaChannelPrefixEvent;
class MetaMidiPortEvent;
class MetaEndOfTrackEvent;
class MetaSetTempoEvent;
class MetaSMTPOffsetEvent;
class MetaTimeSignatureEvent;
class MetaKeySignatureEvent;
class MetaSequencerSpecificEvent;
class MetaUnknownEvent;

// Receives every event node a MIDISequence writes or reads, on the main queue.
// Every report does nothing unless overridden.
class SequenceFoundDelegate {
public:
    // Virtual so that a listener deleted through a pointer to this base runs its own destructor.
    virtual ~SequenceFoundDelegate() = default;

    // The node comes as a shared_ptr by value, so an override may keep it beyond the call. It is
    // the shared node and not a copy: a change made to it is seen by whoever else holds it. Mark
    // overrides with `override`, since a slightly different parameter type would declare a new
    // method and leave this empty one in place.
    virtual void foundNoteEvent(std::shared_ptr<MidiNoteEvent>) {}
    virtual void foundPolyPressureEvent(std::shared_ptr<MidiPolyPressureEvent>) {}
    virtual void foundControllerEvent(std::shared_ptr<MidiControllerEvent>) {}
    virtual void foundProgramChangeEvent(std::shared_ptr<MidiProgramChangeEvent>) {}
    virtual void foundChannelPressureEvent(std::shared_ptr<MidiChannelPressureEvent>) {}
    virtual void foundPitchBendEvent(std::shared_ptr<MidiPitchBendEvent>) {}
    // SystemExclusiveEvent derives from UserEvent, but this body passes nothing on to
    // foundUserEvent(). A listener for both kinds overrides both.
    virtual void foundSysExEvent(std::shared_ptr<SystemExclusiveEvent>) {}

    virtual void foundSystemTimeCodeEvent(std::shared_ptr<SystemTimeCodeEvent>) {}
    // The node keeps the position as two separate bytes, so a listener that wants one number has
    // to join them itself.
    virtual void foundSystemSongPositionPointerEvent(std::shared_ptr<SystemSongPositionPointerEvent>) {}
    virtual void foundSystemSongSelectEvent(std::shared_ptr<SystemSongSelectEvent>) {}
    virtual void foundSystemTuneRequestEvent(std::shared_ptr<SystemTuneRequestEvent>) {}
    virtual void foundSystemClockEvent(std::shared_ptr<SystemClockEvent>) {}
    virtual void foundSystemStartEvent(std::shared_ptr<SystemStartEvent>) {}
    virtual void foundSystemContinueEvent(std::shared_ptr<SystemContinueEvent>) {}
    virtual void foundSystemStopEvent(std::shared_ptr<SystemStopEvent>) {}
    virtual void foundSystemActiveSensingEvent(std::shared_ptr<SystemActiveSensingEvent>) {}
    virtual void foundSystemResetEvent(std::shared_ptr<SystemResetEvent>) {}

    virtual void foundTempoEvent(std::shared_ptr<TempoEvent>) {}
    // The node type adds no fields to EventNode. A listener learns that such an event exists and
    // where it lies, but no parameter number or value.
    virtual void foundParameterEvent(std::shared_ptr<AParameterEvent>) {}
    virtual void foundAUPresetEvent(std::shared_ptr<AAUPresetEvent>) {}

    virtual void foundMetaEvent(std::shared_ptr<MetaEvent>) {}
    virtual void foundMetaSequenceNumberEvent(std::shared_ptr<MetaSequenceNumberEvent>) {}
    virtual void foundMetaTextEvent(std::shared_ptr<MetaTextEvent>) {}
    virtual void foundMetaCopyrightEvent(std::shared_ptr<MetaCopyrightEvent>) {}
    virtual void foundMetaTrackNameEvent(std::shared_ptr<MetaTrackNameEvent>) {}
    virtual void foundMetaInstrumentNameEvent(std::shared_ptr<MetaInstrumentNameEvent>) {}
    virtual void foundMetaLyricsEvent(std::shared_ptr<MetaLyricsEvent>) {}
    virtual void foundMetaMarkerEvent(std::shared_ptr<MetaMarkerEvent>) {}
    virtual void foundMetaCuePointEvent(std::shared_ptr<MetaCuePointEvent>) {}
    virtual void foundMetaProgramNameEvent(std::shared_ptr<MetaProgramNameEvent>) {}
    virtual void foundMetaDeviceNameEvent(std::shared_ptr<MetaDeviceNameEvent>) {}
    virtual void foundMetaChannelPrefixEvent(std::shared_ptr<MetaChannelPrefixEvent>) {}
    virtual void foundMetaMidiPortEvent(std::shared_ptr<MetaMidiPortEvent>) {}
    virtual void foundMetaEndOfTrackEvent(std::shared_ptr<MetaEndOfTrackEvent>) {}
    virtual void foundMetaSetTempoEvent(std::shared_ptr<MetaSetTempoEvent>) {}
    virtual void foundMetaSMTPOffsetEvent(std::shared_ptr<MetaSMTPOffsetEvent>) {}
    virtual void foundMetaTimeSignatureEvent(std::shared_ptr<MetaTimeSignatureEvent>) {}
    virtual void foundMetaKeySignatureEvent(std::shared_ptr<MetaKeySignatureEvent>) {}
    virtual void foundMetaSequencerSpecificEvent(std::shared_ptr<MetaSequencerSpecificEvent>) {}

    virtual void foundMetaUnknownEvent(std::shared_ptr<MetaUnknownEvent>) {}
    virtual void foundUserEvent(std::shared_ptr<UserEvent>) {}
    virtual void foundExtendedNoteEvent(std::shared_ptr<AExtendedNoteOnEvent>) {}
    virtual void foundUnknownEvent(std::shared_ptr<UnknownEvent>) {}
};

#pragma once

#include "shared/Common/MIDIConstants.h"
#include "shared/MIDISequences/vocabulary/MIDIEnumeration.h"

#include <array>
#include <cstdint>
#include <string>

// The MIDI 1.0 status bytes on channel 0 and the system statuses, as typed cases.
// The cases named by a number stand for the undefined system statuses (`_0x4F`
// holds 0xF4 and `_0x5F` 0xF5, as the library has always named them).
class MIDIStatus : public MIDIEnumeration<MIDIStatus, std::uint8_t> {
public:
    static const MIDIStatus NoteOff;
    static const MIDIStatus NoteOn;
    static const MIDIStatus PolyPressure;
    static const MIDIStatus ControlChange;
    static const MIDIStatus ProgramChange;
    static const MIDIStatus ChannelPressure;
    static const MIDIStatus PitchBend;
    static const MIDIStatus SysEx;
    static const MIDIStatus MidiTimeCode;
    static const MIDIStatus SongPosition;
    static const MIDIStatus SongSelect;
    static const MIDIStatus _0x4F;
    static const MIDIStatus _0x5F;
    static const MIDIStatus TuneRequest;
    static const MIDIStatus EOX;
    static const MIDIStatus Sync;
    static const MIDIStatus _0xF9;
    static const MIDIStatus Start;
    static const MIDIStatus Continue;
    static const MIDIStatus Stop;
    static const MIDIStatus _0xFD;
    static const MIDIStatus ActiveSensing;
    static const MIDIStatus SystemReset;

    static const std::array<MIDIStatus, 23> allCases;

    // The display name of a whole status byte; the channel nibble is not masked, so
    // 0x91 is "Unknown MIDI Status".
    static std::string getName(std::uint8_t number);
    // "0x" and the raw value as two upper-case hexadecimal digits.
    static std::string getHex(MIDIStatus number);

private:
    constexpr explicit MIDIStatus(std::uint8_t raw) noexcept : MIDIEnumeration(raw) {}
};

inline constexpr MIDIStatus MIDIStatus::NoteOff{STATUS_NOTEOFF};
inline constexpr MIDIStatus MIDIStatus::NoteOn{STATUS_NOTEON};
inline constexpr MIDIStatus MIDIStatus::PolyPressure{STATUS_PPRESSURE};
inline constexpr MIDIStatus MIDIStatus::ControlChange{STATUS_CONTROLLER};
inline constexpr MIDIStatus MIDIStatus::ProgramChange{STATUS_PROGRAM};
inline constexpr MIDIStatus MIDIStatus::ChannelPressure{STATUS_CPRESSURE};
inline constexpr MIDIStatus MIDIStatus::PitchBend{STATUS_PITCHBEND};
inline constexpr MIDIStatus MIDIStatus::SysEx{STATUS_SYSEX};
inline constexpr MIDIStatus MIDIStatus::MidiTimeCode{STATUS_TIMECODE};
inline constexpr MIDIStatus MIDIStatus::SongPosition{STATUS_SONGPOSITION};
inline constexpr MIDIStatus MIDIStatus::SongSelect{STATUS_SONGSELECT};
inline constexpr MIDIStatus MIDIStatus::_0x4F{STATUS_RESERVED1};
inline constexpr MIDIStatus MIDIStatus::_0x5F{STATUS_RESERVED2};
inline constexpr MIDIStatus MIDIStatus::TuneRequest{STATUS_TUNEREQUEST};
inline constexpr MIDIStatus MIDIStatus::EOX{STATUS_EOX};
inline constexpr MIDIStatus MIDIStatus::Sync{STATUS_TIMINGCLOCK};
inline constexpr MIDIStatus MIDIStatus::_0xF9{STATUS_RESERVED3};
inline constexpr MIDIStatus MIDIStatus::Start{STATUS_START};
inline constexpr MIDIStatus MIDIStatus::Continue{STATUS_CONTINUE};
inline constexpr MIDIStatus MIDIStatus::Stop{STATUS_STOP};
inline constexpr MIDIStatus MIDIStatus::_0xFD{STATUS_RESERVED4};
inline constexpr MIDIStatus MIDIStatus::ActiveSensing{STATUS_ACTIVESENSING};
inline constexpr MIDIStatus MIDIStatus::SystemReset{STATUS_RESET};

inline constexpr std::array<MIDIStatus, 23> MIDIStatus::allCases{
    NoteOff, NoteOn, PolyPressure, ControlChange, ProgramChange, ChannelPressure, PitchBend, SysEx,
    MidiTimeCode, SongPosition, SongSelect, _0x4F, _0x5F, TuneRequest, EOX, Sync, _0xF9, Start, Continue,
    Stop, _0xFD, ActiveSensing, SystemReset,
};

template <>
struct std::hash<MIDIStatus> : MIDIEnumerationHash {};

/*
 * Wraps meta-event type bytes in a class of named cases. Twenty cases take their byte from global
 * constants, and three carry bytes written here. The cases are declared inside the class and
 * defined after it, since the type is incomplete until its closing brace; the list of all cases
 * and the hash follow. getName works on a plain byte and literals of its own, so changing a global
 * constant moves the case but not the display name.
 */
#pragma once

#include "shared/Common/MIDIConstants.h"
#include "shared/MIDISequences/vocabulary/MIDIEnumeration.h"

#include <array>
#include <cstdint>
#include <string>

// Meta-event types as typed cases. Unlike the flat META_ constants, the tags for
// extended notes, audio-unit parameters and presets have bytes of their own
// (0xF1 to 0xF3).
class METATags : public MIDIEnumeration<METATags, std::uint8_t> {
public:
    static const METATags META_SEQUENCENUMBER;
    static const METATags META_TEXTf;
    static const METATags META_COPYRIGHT;
    static const METATags META_TRACKNAME;
    static const METATags META_INSTRUMENTNAME;
    static const METATags META_LYRICS;
    static const METATags META_MARKER;
    static const METATags META_CUEPOINT;
    static const METATags META_PROGRAMNAME;
    static const METATags META_DEVICENAME;
    static const METATags META_CHANNELPREFIX;
    static const METATags META_MIDIPORT;
    static const METATags META_EOT;
    static const METATags META_SETTEMPO;
    static const METATags META_SMTPOFFSET;
    static const METATags META_TIMESIGNATURE;
    static const METATags META_KEYSIGNATURE;
    static const METATags META_SPECIFIC;
    static const METATags META_SYSEX;
    static const METATags META_UNKNOWN;
    static const METATags META_EXTENDEDNOTE;
    static const METATags META_AUPARAMETER;
    static const METATags META_AUPRESET;

    // The size appears here and at the definition, and both must equal the number of cases listed.
    static const std::array<METATags, 23> allCases;

    // The display name of a meta-event type byte; unknown bytes and 0xFF read "Meta Unknown".
    static std::string getName(std::uint8_t number);

private:
    // Private and explicit, so a plain byte does not turn into a tag by itself; the definitions
    // below may call it because a static member's initializer has class access.
    constexpr explicit METATags(std::uint8_t raw) noexcept : MIDIEnumeration(raw) {}
};

// The leading :: is needed: in this initializer the plain name would find the member itself
// instead of the global constant.
inline constexpr METATags METATags::META_SEQUENCENUMBER{::META_SEQUENCENUMBER};
inline constexpr METATags METATags::META_TEXTf{::META_TEXT};
inline constexpr METATags METATags::META_COPYRIGHT{::META_COPYRIGHT};
inline constexpr METATags METATags::META_TRACKNAME{::META_TRACKNAME};
inline constexpr METATags METATags::META_INSTRUMENTNAME{::META_INSTRUMENTNAME};
inline constexpr METATags METATags::META_LYRICS{::META_LYRICS};
inline constexpr METATags METATags::META_MARKER{::META_MARKER};
inline constexpr METATags METATags::META_CUEPOINT{::META_CUEPOINT};
inline constexpr METATags METATags::META_PROGRAMNAME{::META_PROGRAMNAME};
inline constexpr METATags METATags::META_DEVICENAME{::META_DEVICENAME};
inline constexpr METATags METATags::META_CHANNELPREFIX{::META_CHANNELPREFIX};
inline constexpr METATags METATags::META_MIDIPORT{::META_MIDIPORT};
inline constexpr METATags METATags::META_EOT{::META_EOT};
inline constexpr METATags METATags::META_SETTEMPO{::META_SETTEMPO};
inline constexpr METATags METATags::META_SMTPOFFSET{::META_SMTPOFFSET};
inline constexpr METATags METATags::META_TIMESIGNATURE{::META_TIMESIGNATURE};
inline constexpr METATags METATags::META_KEYSIGNATURE{::META_KEYSIGNATURE};
inline constexpr METATags METATags::META_SPECIFIC{::META_SPECIFIC};
inline constexpr METATags METATags::META_SYSEX{::META_SYSEX};
inline constexpr METATags METATags::META_UNKNOWN{::META_UNKNOWN};
// Standard MIDI File meta types stay below 0x80, so this byte and the next two do not collide with
// them.
inline constexpr METATags METATags::META_EXTENDEDNOTE{0xF1};
inline constexpr METATags METATags::META_AUPARAMETER{0xF2};
inline constexpr METATags METATags::META_AUPRESET{0xF3};

// Follows the declaration order, so a position is not a type byte: META_EXTENDEDNOTE stands at
// position 20 and holds 0xF1.
inline constexpr std::array<METATags, 23> METATags::allCases{
    META_SEQUENCENUMBER, META_TEXTf, META_COPYRIGHT, META_TRACKNAME, META_INSTRUMENTNAME, META_LYRICS,
    META_MARKER, META_CUEPOINT, META_PROGRAMNAME, META_DEVICENAME, META_CHANNELPREFIX, META_MIDIPORT,
    META_EOT, META_SETTEMPO, META_SMTPOFFSET, META_TIMESIGNATURE, META_KEYSIGNATURE, META_SPECIFIC,
    META_SYSEX, META_UNKNOWN, META_EXTENDEDNOTE, META_AUPARAMETER, META_AUPRESET,
};

// Lets tags serve as keys in the unordered standard containers.
template <>
struct std::hash<METATags> : MIDIEnumerationHash {};

#pragma once

#include "shared/MIDISequences/vocabulary/MIDIEnumeration.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The catalogue of 103 chord types (0 to 102): short name, long name and the
// chord's tones as semitones above the root, not reduced to one octave. The cases
// are labels only: the lookups take the chord-type number, and from 6 on a case's
// name does not describe the type of its number. NUMBEROFCHORDSINKEY counts the
// types (0 to 13) that chord rules are made from.
class EnumMIDIChords : public MIDIEnumeration<EnumMIDIChords, int> {
public:
    static const EnumMIDIChords C8;
    static const EnumMIDIChords C5;
    static const EnumMIDIChords CM;
    static const EnumMIDIChords Cm;
    static const EnumMIDIChords Cd;
    static const EnumMIDIChords Ca;
    static const EnumMIDIChords C7;
    static const EnumMIDIChords CM7;
    static const EnumMIDIChords Cm7;
    static const EnumMIDIChords CSus2;
    static const EnumMIDIChords CSus4;
    static const EnumMIDIChords C_5;
    static const EnumMIDIChords C6;
    static const EnumMIDIChords Cm6;
    static const EnumMIDIChords NUMBEROFCHORDSINKEY;

    static const std::array<EnumMIDIChords, 15> allCases;

    // The empty text or list for a type outside 0 to 102.
    static std::string getShortName(std::int64_t type);
    static std::string getLongName(std::int64_t type);
    static std::vector<std::int64_t> getRule(std::int64_t type);
    // Drops negative values and lowers each value of 12 or more by one octave, once.
    static std::vector<std::int64_t> limitToOctave(const std::vector<std::int64_t>& array);

private:
    constexpr explicit EnumMIDIChords(int raw) noexcept : MIDIEnumeration(raw) {}
};

inline constexpr EnumMIDIChords EnumMIDIChords::C8{0};
inline constexpr EnumMIDIChords EnumMIDIChords::C5{1};
inline constexpr EnumMIDIChords EnumMIDIChords::CM{2};
inline constexpr EnumMIDIChords EnumMIDIChords::Cm{3};
inline constexpr EnumMIDIChords EnumMIDIChords::Cd{4};
inline constexpr EnumMIDIChords EnumMIDIChords::Ca{5};
inline constexpr EnumMIDIChords EnumMIDIChords::C7{6};
inline constexpr EnumMIDIChords EnumMIDIChords::CM7{7};
inline constexpr EnumMIDIChords EnumMIDIChords::Cm7{8};
inline constexpr EnumMIDIChords EnumMIDIChords::CSus2{9};
inline constexpr EnumMIDIChords EnumMIDIChords::CSus4{10};
inline constexpr EnumMIDIChords EnumMIDIChords::C_5{11};
inline constexpr EnumMIDIChords EnumMIDIChords::C6{12};
inline constexpr EnumMIDIChords EnumMIDIChords::Cm6{13};
inline constexpr EnumMIDIChords EnumMIDIChords::NUMBEROFCHORDSINKEY{14};

inline constexpr std::array<EnumMIDIChords, 15> EnumMIDIChords::allCases{
    C8, C5, CM, Cm, Cd, Ca, C7, CM7, Cm7, CSus2, CSus4, C_5, C6, Cm6, NUMBEROFCHORDSINKEY,
};

template <>
struct std::hash<EnumMIDIChords> : MIDIEnumerationHash {};

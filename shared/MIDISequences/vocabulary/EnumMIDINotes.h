#pragma once

#include "shared/MIDISequences/vocabulary/MIDIEnumeration.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The twelve pitch classes, counted in semitones above C. Raised notes are named
// with a sharp; there are no flat names.
class EnumMIDINotes : public MIDIEnumeration<EnumMIDINotes, int> {
public:
    static const EnumMIDINotes C;
    static const EnumMIDINotes C_;
    static const EnumMIDINotes D;
    static const EnumMIDINotes D_;
    static const EnumMIDINotes E;
    static const EnumMIDINotes F;
    static const EnumMIDINotes F_;
    static const EnumMIDINotes G;
    static const EnumMIDINotes G_;
    static const EnumMIDINotes A;
    static const EnumMIDINotes A_;
    static const EnumMIDINotes B;

    static const std::array<EnumMIDINotes, 12> allCases;

    // "C", "C#" ... "B" for 0 to 11; the empty text for any other value.
    static std::string getName(std::int64_t value);
    // Whether the name holds a sharp sign anywhere.
    static bool isBlackKey(std::string_view name);

private:
    constexpr explicit EnumMIDINotes(int raw) noexcept : MIDIEnumeration(raw) {}
};

inline constexpr EnumMIDINotes EnumMIDINotes::C{0};
inline constexpr EnumMIDINotes EnumMIDINotes::C_{1};
inline constexpr EnumMIDINotes EnumMIDINotes::D{2};
inline constexpr EnumMIDINotes EnumMIDINotes::D_{3};
inline constexpr EnumMIDINotes EnumMIDINotes::E{4};
inline constexpr EnumMIDINotes EnumMIDINotes::F{5};
inline constexpr EnumMIDINotes EnumMIDINotes::F_{6};
inline constexpr EnumMIDINotes EnumMIDINotes::G{7};
inline constexpr EnumMIDINotes EnumMIDINotes::G_{8};
inline constexpr EnumMIDINotes EnumMIDINotes::A{9};
inline constexpr EnumMIDINotes EnumMIDINotes::A_{10};
inline constexpr EnumMIDINotes EnumMIDINotes::B{11};

inline constexpr std::array<EnumMIDINotes, 12> EnumMIDINotes::allCases{
    C, C_, D, D_, E, F, F_, G, G_, A, A_, B,
};

template <>
struct std::hash<EnumMIDINotes> : MIDIEnumerationHash {};

// The name of MIDI key 0 to 127: its pitch class followed by its octave, key / 12 - 2
// ("C-2", "C3" for 60, "G8" for 127). Every key-name list of the library is made by it.
std::string midiKeyName(int key);

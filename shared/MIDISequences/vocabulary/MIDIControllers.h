/*
 * Provides typed constants for control-change controller numbers, each wrapping one raw byte. The
 * class only declares its cases; the inline definitions after it supply the bytes, because a class
 * cannot hold constexpr objects of its own type while it is still incomplete. The list of cases
 * comes after the definitions it copies, and the hash comes last. A new case therefore needs a
 * declaration, a definition and a place in the list, whose size is written twice. getName takes a
 * plain byte and does not consult the cases, so names and cases are kept in step by hand.
 */
#pragma once

#include "shared/MIDISequences/vocabulary/MIDIEnumeration.h"

#include <array>
#include <cstdint>
#include <string>

// MIDI control-change controller numbers as typed cases. Numbers 42 to 57 have
// no case; cases named by a number carry that number.
class MIDIControllers : public MIDIEnumeration<MIDIControllers, std::uint8_t> {
public:
    // The declarations carry no value. A case declared here but not defined below would fail to
    // build once something uses it.
    static const MIDIControllers BankSelectMSB;
    static const MIDIControllers ModulationWheel;
    static const MIDIControllers BreathController;
    // An identifier cannot begin with a digit, so a case without a name of its own puts an
    // underscore before its hexadecimal number. getName shows such cases in decimal: _0x1F reads
    // "Controller 31".
    static const MIDIControllers _0x03;
    static const MIDIControllers FootControllerMSB;
    static const MIDIControllers PortamentoTimeMSB;
    // In MIDI the value sent here goes to the parameter last selected through the RPN or NRPN
    // pair, so those controllers have to come first.
    static const MIDIControllers DataEntry;
    static const MIDIControllers MainVolume;
    static const MIDIControllers Balance;
    static const MIDIControllers _0x09;
    static const MIDIControllers Panorama;
    static const MIDIControllers Expression;
    static const MIDIControllers EffectControl1;
    static const MIDIControllers EffectControl2;
    static const MIDIControllers _0x0E;
    static const MIDIControllers _0x0F;
    // The eight general-purpose controllers are split in two runs, 1 to 4 here and 5 to 8 much
    // further on, so no single offset leads from the count to the controller number.
    static const MIDIControllers GeneralPurpose1;
    static const MIDIControllers GeneralPurpose2;
    static const MIDIControllers GeneralPurpose3;
    static const MIDIControllers GeneralPurpose4;
    static const MIDIControllers _0x14;
    static const MIDIControllers _0x15;
    static const MIDIControllers _0x16;
    static const MIDIControllers _0x17;
    static const MIDIControllers _0x18;
    static const MIDIControllers _0x19;
    static const MIDIControllers _0x1A;
    static const MIDIControllers _0x1B;
    static const MIDIControllers _0x1C;
    static const MIDIControllers _0x1D;
    static const MIDIControllers _0x1E;
    static const MIDIControllers _0x1F;
    // MIDI pairs a coarse controller below 32 with a fine one 32 higher, so the low part of the
    // bank number, whose high part is controller 0, sits at 0 + 32.
    static const MIDIControllers BankSelectLSB;
    static const MIDIControllers _0x21;
    static const MIDIControllers _0x22;
    static const MIDIControllers _0x23;
    static const MIDIControllers _0x24;
    static const MIDIControllers _0x25;
    static const MIDIControllers _0x26;
    static const MIDIControllers _0x27;
    static const MIDIControllers _0x28;
    static const MIDIControllers _0x29;
    // The case before this one is 0x29, or 41, and this one is 58. Code stepping through raw
    // values meets 16 numbers in between that have no case.
    static const MIDIControllers _0x3A;
    static const MIDIControllers _0x3B;
    static const MIDIControllers _0x3C;
    static const MIDIControllers _0x3D;
    static const MIDIControllers _0x3E;
    static const MIDIControllers _0x3F;
    // From here to Hold2 MIDI treats the controllers as switches: values 0 to 63 mean off and 64
    // to 127 mean on.
    static const MIDIControllers Hold1;
    static const MIDIControllers Portamento;
    static const MIDIControllers Sostenuto;
    static const MIDIControllers SoftPedal;
    static const MIDIControllers LegatoFootSwitch;
    static const MIDIControllers Hold2;
    // The ten sound controllers must stay consecutive, because getName works out their names from
    // the distance to the first one.
    static const MIDIControllers SoundController1;
    static const MIDIControllers SoundController2;
    static const MIDIControllers SoundController3;
    static const MIDIControllers SoundController4;
    static const MIDIControllers SoundController5;
    static const MIDIControllers SoundController6;
    static const MIDIControllers SoundController7;
    static const MIDIControllers SoundController8;
    static const MIDIControllers SoundController9;
    static const MIDIControllers SoundController10;
    static const MIDIControllers GeneralPurpose5;
    static const MIDIControllers GeneralPurpose6;
    static const MIDIControllers GeneralPurpose7;
    static const MIDIControllers GeneralPurpose8;
    static const MIDIControllers PortamentoControl;
    static const MIDIControllers _0x55;
    static const MIDIControllers _0x56;
    static const MIDIControllers _0x57;
    static const MIDIControllers _0x58;
    static const MIDIControllers _0x59;
    static const MIDIControllers _0x5A;
    // The five effect depths are also named by arithmetic in getName, so they too must stay
    // consecutive and in this order.
    static const MIDIControllers Effect1Depth;
    static const MIDIControllers Effect2Depth;
    static const MIDIControllers Effect3Depth;
    static const MIDIControllers Effect4Depth;
    static const MIDIControllers Effect5Depth;
    // Like DataEntry, this and DataDecrement act on the selected RPN or NRPN parameter, but they
    // step its value instead of setting it.
    static const MIDIControllers DataIncrement;
    static const MIDIControllers DataDecrement;
    // The low part comes first here, unlike bank select, where the high part has the lower number.
    // The two 7-bit parts form one parameter number: a high part of 1 and a low part of 8 give 1 *
    // 128 + 8 = 136.
    static const MIDIControllers NRPN_LSB;
    static const MIDIControllers NRPN_MSB;
    // Sending 127 on both RPN controllers is MIDI's null selection, after which data entry has no
    // parameter to change until another is chosen.
    static const MIDIControllers RPN_LSB;
    static const MIDIControllers RPN_MSB;
    static const MIDIControllers _0x66;
    static const MIDIControllers _0x67;
    static const MIDIControllers _0x68;
    static const MIDIControllers _0x69;
    static const MIDIControllers _0x6A;
    static const MIDIControllers _0x6B;
    static const MIDIControllers _0x6C;
    static const MIDIControllers _0x6D;
    static const MIDIControllers _0x6E;
    static const MIDIControllers _0x6F;
    static const MIDIControllers _0x70;
    static const MIDIControllers _0x71;
    static const MIDIControllers _0x72;
    static const MIDIControllers _0x73;
    static const MIDIControllers _0x74;
    static const MIDIControllers _0x75;
    static const MIDIControllers _0x76;
    static const MIDIControllers _0x77;
    // The last eight numbers are MIDI's channel mode messages. They command the whole channel
    // instead of setting a lasting controller value, so code that records or interpolates
    // controllers has to treat them apart.
    static const MIDIControllers AllSoundsOff;
    static const MIDIControllers ResetControllers;
    // The value carries the choice: 0 disconnects the keyboard from the instrument's own sound and
    // 127 reconnects it, which is why the display name says "On/Off".
    static const MIDIControllers LocalControl;
    static const MIDIControllers AllNotesOff;
    // In MIDI the four omni, mono and poly messages also turn the sounding notes off, so they are
    // not neutral in the middle of a passage.
    static const MIDIControllers OmniOff;
    static const MIDIControllers OmniOn;
    static const MIDIControllers MonoOn;
    static const MIDIControllers PolyOn;

    // The size is 128 possible numbers less the 16 without a case. It must match the definition,
    // and a list of a different length does not compile, because a case has no default constructor
    // to fill a free place.
    static const std::array<MIDIControllers, 112> allCases;

    // The display name of any controller number; numbers without a name of their
    // own read "Controller " and the number in decimal.
    static std::string getName(std::uint8_t number);
    // "0x" and the raw value as two upper-case hexadecimal digits.
    static std::string getHex(MIDIControllers number);

private:
    // Private and explicit, so a plain number is not taken for a controller by accident. The
    // definitions below can still call it, since initializers of static members count as class
    // code.
    constexpr explicit MIDIControllers(std::uint8_t raw) noexcept : MIDIEnumeration(raw) {}
};

// inline lets several source files include this header and share one object per case. The braces
// refuse narrowing, so a value above 0xFF does not compile, while one from 0x80 to 0xFF would
// compile although MIDI controller numbers end at 0x7F.
inline constexpr MIDIControllers MIDIControllers::BankSelectMSB{0x00};
inline constexpr MIDIControllers MIDIControllers::ModulationWheel{0x01};
inline constexpr MIDIControllers MIDIControllers::BreathController{0x02};
// For cases named by a number, the name and the byte have to be changed together; the compiler
// does not compare them.
inline constexpr MIDIControllers MIDIControllers::_0x03{0x03};
inline constexpr MIDIControllers MIDIControllers::FootControllerMSB{0x04};
inline constexpr MIDIControllers MIDIControllers::PortamentoTimeMSB{0x05};
inline constexpr MIDIControllers MIDIControllers::DataEntry{0x06};
inline constexpr MIDIControllers MIDIControllers::MainVolume{0x07};
inline constexpr MIDIControllers MIDIControllers::Balance{0x08};
inline constexpr MIDIControllers MIDIControllers::_0x09{0x09};
inline constexpr MIDIControllers MIDIControllers::Panorama{0x0A};
inline constexpr MIDIControllers MIDIControllers::Expression{0x0B};
inline constexpr MIDIControllers MIDIControllers::EffectControl1{0x0C};
inline constexpr MIDIControllers MIDIControllers::EffectControl2{0x0D};
inline constexpr MIDIControllers MIDIControllers::_0x0E{0x0E};
inline constexpr MIDIControllers MIDIControllers::_0x0F{0x0F};
inline constexpr MIDIControllers MIDIControllers::GeneralPurpose1{0x10};
inline constexpr MIDIControllers MIDIControllers::GeneralPurpose2{0x11};
inline constexpr MIDIControllers MIDIControllers::GeneralPurpose3{0x12};
inline constexpr MIDIControllers MIDIControllers::GeneralPurpose4{0x13};
inline constexpr MIDIControllers MIDIControllers::_0x14{0x14};
inline constexpr MIDIControllers MIDIControllers::_0x15{0x15};
inline constexpr MIDIControllers MIDIControllers::_0x16{0x16};
inline constexpr MIDIControllers MIDIControllers::_0x17{0x17};
inline constexpr MIDIControllers MIDIControllers::_0x18{0x18};
inline constexpr MIDIControllers MIDIControllers::_0x19{0x19};
inline constexpr MIDIControllers MIDIControllers::_0x1A{0x1A};
inline constexpr MIDIControllers MIDIControllers::_0x1B{0x1B};
inline constexpr MIDIControllers MIDIControllers::_0x1C{0x1C};
inline constexpr MIDIControllers MIDIControllers::_0x1D{0x1D};
inline constexpr MIDIControllers MIDIControllers::_0x1E{0x1E};
inline constexpr MIDIControllers MIDIControllers::_0x1F{0x1F};
// The bytes are hexadecimal here and decimal in getName: 0x20 corresponds to its case 32.
inline constexpr MIDIControllers MIDIControllers::BankSelectLSB{0x20};
inline constexpr MIDIControllers MIDIControllers::_0x21{0x21};
inline constexpr MIDIControllers MIDIControllers::_0x22{0x22};
inline constexpr MIDIControllers MIDIControllers::_0x23{0x23};
inline constexpr MIDIControllers MIDIControllers::_0x24{0x24};
inline constexpr MIDIControllers MIDIControllers::_0x25{0x25};
inline constexpr MIDIControllers MIDIControllers::_0x26{0x26};
inline constexpr MIDIControllers MIDIControllers::_0x27{0x27};
inline constexpr MIDIControllers MIDIControllers::_0x28{0x28};
inline constexpr MIDIControllers MIDIControllers::_0x29{0x29};
inline constexpr MIDIControllers MIDIControllers::_0x3A{0x3A};
inline constexpr MIDIControllers MIDIControllers::_0x3B{0x3B};
inline constexpr MIDIControllers MIDIControllers::_0x3C{0x3C};
inline constexpr MIDIControllers MIDIControllers::_0x3D{0x3D};
inline constexpr MIDIControllers MIDIControllers::_0x3E{0x3E};
inline constexpr MIDIControllers MIDIControllers::_0x3F{0x3F};
inline constexpr MIDIControllers MIDIControllers::Hold1{0x40};
inline constexpr MIDIControllers MIDIControllers::Portamento{0x41};
inline constexpr MIDIControllers MIDIControllers::Sostenuto{0x42};
inline constexpr MIDIControllers MIDIControllers::SoftPedal{0x43};
inline constexpr MIDIControllers MIDIControllers::LegatoFootSwitch{0x44};
inline constexpr MIDIControllers MIDIControllers::Hold2{0x45};
// 0x46 is 70, the lower bound of the first range that getName tests; the run ends at 0x4F, or 79,
// its upper bound.
inline constexpr MIDIControllers MIDIControllers::SoundController1{0x46};
inline constexpr MIDIControllers MIDIControllers::SoundController2{0x47};
inline constexpr MIDIControllers MIDIControllers::SoundController3{0x48};
inline constexpr MIDIControllers MIDIControllers::SoundController4{0x49};
inline constexpr MIDIControllers MIDIControllers::SoundController5{0x4A};
inline constexpr MIDIControllers MIDIControllers::SoundController6{0x4B};
inline constexpr MIDIControllers MIDIControllers::SoundController7{0x4C};
inline constexpr MIDIControllers MIDIControllers::SoundController8{0x4D};
inline constexpr MIDIControllers MIDIControllers::SoundController9{0x4E};
inline constexpr MIDIControllers MIDIControllers::SoundController10{0x4F};
// Numbers 5 to 8 follow 0x4B + n, so 5 gives 0x50, whereas the first four follow 0x0F + n.
inline constexpr MIDIControllers MIDIControllers::GeneralPurpose5{0x50};
inline constexpr MIDIControllers MIDIControllers::GeneralPurpose6{0x51};
inline constexpr MIDIControllers MIDIControllers::GeneralPurpose7{0x52};
inline constexpr MIDIControllers MIDIControllers::GeneralPurpose8{0x53};
inline constexpr MIDIControllers MIDIControllers::PortamentoControl{0x54};
inline constexpr MIDIControllers MIDIControllers::_0x55{0x55};
inline constexpr MIDIControllers MIDIControllers::_0x56{0x56};
inline constexpr MIDIControllers MIDIControllers::_0x57{0x57};
inline constexpr MIDIControllers MIDIControllers::_0x58{0x58};
inline constexpr MIDIControllers MIDIControllers::_0x59{0x59};
inline constexpr MIDIControllers MIDIControllers::_0x5A{0x5A};
// 0x5B is 91, and getName subtracts 90 to get depth 1; the last of the run, 0x5F or 95, gives
// depth 5.
inline constexpr MIDIControllers MIDIControllers::Effect1Depth{0x5B};
inline constexpr MIDIControllers MIDIControllers::Effect2Depth{0x5C};
inline constexpr MIDIControllers MIDIControllers::Effect3Depth{0x5D};
inline constexpr MIDIControllers MIDIControllers::Effect4Depth{0x5E};
inline constexpr MIDIControllers MIDIControllers::Effect5Depth{0x5F};
inline constexpr MIDIControllers MIDIControllers::DataIncrement{0x60};
inline constexpr MIDIControllers MIDIControllers::DataDecrement{0x61};
inline constexpr MIDIControllers MIDIControllers::NRPN_LSB{0x62};
inline constexpr MIDIControllers MIDIControllers::NRPN_MSB{0x63};
inline constexpr MIDIControllers MIDIControllers::RPN_LSB{0x64};
inline constexpr MIDIControllers MIDIControllers::RPN_MSB{0x65};
inline constexpr MIDIControllers MIDIControllers::_0x66{0x66};
inline constexpr MIDIControllers MIDIControllers::_0x67{0x67};
inline constexpr MIDIControllers MIDIControllers::_0x68{0x68};
inline constexpr MIDIControllers MIDIControllers::_0x69{0x69};
inline constexpr MIDIControllers MIDIControllers::_0x6A{0x6A};
inline constexpr MIDIControllers MIDIControllers::_0x6B{0x6B};
inline constexpr MIDIControllers MIDIControllers::_0x6C{0x6C};
inline constexpr MIDIControllers MIDIControllers::_0x6D{0x6D};
inline constexpr MIDIControllers MIDIControllers::_0x6E{0x6E};
inline constexpr MIDIControllers MIDIControllers::_0x6F{0x6F};
inline constexpr MIDIControllers MIDIControllers::_0x70{0x70};
inline constexpr MIDIControllers MIDIControllers::_0x71{0x71};
inline constexpr MIDIControllers MIDIControllers::_0x72{0x72};
inline constexpr MIDIControllers MIDIControllers::_0x73{0x73};
inline constexpr MIDIControllers MIDIControllers::_0x74{0x74};
inline constexpr MIDIControllers MIDIControllers::_0x75{0x75};
inline constexpr MIDIControllers MIDIControllers::_0x76{0x76};
inline constexpr MIDIControllers MIDIControllers::_0x77{0x77};
// 0x78 is 120, the first channel mode number. A test for raw values of at least this one separates
// the mode messages from the ordinary controllers.
inline constexpr MIDIControllers MIDIControllers::AllSoundsOff{0x78};
inline constexpr MIDIControllers MIDIControllers::ResetControllers{0x79};
inline constexpr MIDIControllers MIDIControllers::LocalControl{0x7A};
inline constexpr MIDIControllers MIDIControllers::AllNotesOff{0x7B};
inline constexpr MIDIControllers MIDIControllers::OmniOff{0x7C};
inline constexpr MIDIControllers MIDIControllers::OmniOn{0x7D};
inline constexpr MIDIControllers MIDIControllers::MonoOn{0x7E};
// 0x7F is the largest value a MIDI data byte can hold, so no controller number can follow it.
inline constexpr MIDIControllers MIDIControllers::PolyOn{0x7F};

// Ascending by raw value, but a position is not always the controller number. Up to _0x29 the two
// are equal; from _0x3A on the position is 16 lower, so Hold1 (64) stands at 48 and PolyOn (127)
// at 111. The list must stay below the definitions, because a constexpr array can copy only cases
// whose values are already known.
inline constexpr std::array<MIDIControllers, 112> MIDIControllers::allCases{
    BankSelectMSB, ModulationWheel, BreathController, _0x03, FootControllerMSB, PortamentoTimeMSB, DataEntry,
    MainVolume, Balance, _0x09, Panorama, Expression, EffectControl1, EffectControl2, _0x0E, _0x0F,
    GeneralPurpose1, GeneralPurpose2, GeneralPurpose3, GeneralPurpose4, _0x14, _0x15, _0x16, _0x17, _0x18,
    _0x19, _0x1A, _0x1B, _0x1C, _0x1D, _0x1E, _0x1F, BankSelectLSB, _0x21, _0x22, _0x23, _0x24, _0x25, _0x26,
    _0x27, _0x28, _0x29, _0x3A, _0x3B, _0x3C, _0x3D, _0x3E, _0x3F, Hold1, Portamento, Sostenuto, SoftPedal,
    LegatoFootSwitch, Hold2, SoundController1, SoundController2, SoundController3, SoundController4,
    SoundController5, SoundController6, SoundController7, SoundController8, SoundController9,
    SoundController10, GeneralPurpose5, GeneralPurpose6, GeneralPurpose7, GeneralPurpose8, PortamentoControl,
    _0x55, _0x56, _0x57, _0x58, _0x59, _0x5A, Effect1Depth, Effect2Depth, Effect3Depth, Effect4Depth,
    Effect5Depth, DataIncrement, DataDecrement, NRPN_LSB, NRPN_MSB, RPN_LSB, RPN_MSB, _0x66, _0x67, _0x68,
    _0x69, _0x6A, _0x6B, _0x6C, _0x6D, _0x6E, _0x6F, _0x70, _0x71, _0x72, _0x73, _0x74, _0x75, _0x76, _0x77,
    AllSoundsOff, ResetControllers, LocalControl, AllNotesOff, OmniOff, OmniOn, MonoOn, PolyOn,
};

// The unordered standard containers look for this specialization when a controller is their key.
// It has to be visible before the first such use, so it belongs in the same header as the class.
template <>
struct std::hash<MIDIControllers> : MIDIEnumerationHash {};

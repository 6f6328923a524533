/*
 * The tests compare the status type with hand-written tables, over its list of cases and then over
 * all 256 byte values. Construction and naming are checked separately because they differ: some
 * bytes have a case but no name of their own. Both look at the whole byte, so a channel in the low
 * four bits is not masked off.
 */
#include "shared/MIDISequences/vocabulary/MIDIStatus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Gives the expected spelling: two upper-case digits after "0x". A byte needs five characters with
// the terminator, and snprintf cuts anything longer to the buffer.
std::string hexText(unsigned byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

} // namespace

TEST(MIDIStatus, CasesRawValuesAndFailingConstructions) {
    // The rows stand in declaration order, because the loop below compares them with allCases by
    // position.
    const std::vector<std::pair<MIDIStatus, unsigned>> cases{
        {MIDIStatus::NoteOff, 0x80},       {MIDIStatus::NoteOn, 0x90},        {MIDIStatus::PolyPressure, 0xA0},
        {MIDIStatus::ControlChange, 0xB0}, {MIDIStatus::ProgramChange, 0xC0}, {MIDIStatus::ChannelPressure, 0xD0},
        {MIDIStatus::PitchBend, 0xE0},     {MIDIStatus::SysEx, 0xF0},         {MIDIStatus::MidiTimeCode, 0xF1},
        {MIDIStatus::SongPosition, 0xF2},  {MIDIStatus::SongSelect, 0xF3},    {MIDIStatus::_0x4F, 0xF4},
        {MIDIStatus::_0x5F, 0xF5},         {MIDIStatus::TuneRequest, 0xF6},   {MIDIStatus::EOX, 0xF7},
        {MIDIStatus::Sync, 0xF8},          {MIDIStatus::_0xF9, 0xF9},         {MIDIStatus::Start, 0xFA},
        {MIDIStatus::Continue, 0xFB},      {MIDIStatus::Stop, 0xFC},          {MIDIStatus::_0xFD, 0xFD},
        {MIDIStatus::ActiveSensing, 0xFE}, {MIDIStatus::SystemReset, 0xFF},
    };
    ASSERT_EQ(MIDIStatus::allCases.size(), cases.size());
    std::map<unsigned, MIDIStatus> byRaw;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [status, raw] = cases[i];
        SCOPED_TRACE(hexText(raw));
        EXPECT_EQ(status.rawValue, raw);
        EXPECT_EQ(MIDIStatus::allCases[i], status);  // declaration order
        EXPECT_EQ(MIDIStatus::getHex(status), hexText(raw));
        byRaw.emplace(raw, status);
    }
    // Bytes found in the table must give exactly that case, and all others must give none.
    for (unsigned byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        const auto status = MIDIStatus::init(std::uint8_t(byte));
        const auto expected = byRaw.find(byte);
        ASSERT_EQ(status.has_value(), expected != byRaw.end());
        if (status) {
            EXPECT_EQ(*status, expected->second);
        }
    }
    // 0x91 is a Note On with a non-zero channel in its low bits; only 0x90 itself makes the case.
    EXPECT_FALSE(MIDIStatus::init(0x91));
    // The text follows the raw value, not the identifier: _0x4F holds 0xF4.
    EXPECT_EQ(MIDIStatus::getHex(MIDIStatus::_0x4F), "0xF4");

    // Note On goes in twice, once by name and once built from its byte, so equality and hash have
    // to agree for the set to end up with two elements.
    const std::unordered_set<MIDIStatus> set{MIDIStatus::NoteOn, *MIDIStatus::init(0x90), MIDIStatus::Sync};
    EXPECT_EQ(set.size(), 2u);
}

TEST(MIDIStatus, NamesOfAllBytesGoByTheWholeByte) {
    const std::map<unsigned, std::string> named{
        {0x80, "Note Off"},
        {0x90, "Note On"},
        {0xA0, "Polyphonic Pressure"},
        {0xB0, "Control Change"},
        {0xC0, "Program Change"},
        {0xD0, "Channel Pressure"},
        {0xE0, "Pitch Bend"},
        {0xF0, "System Exclusive"},
        {0xF1, "MIDI Time Code"},
        {0xF2, "Song Position Pointer"},
        {0xF3, "Song Select"},
        {0xF6, "Tune Request"},
        {0xF7, "End Of System Exclusive"},
        {0xF8, "MIDI Clock"},
        {0xFA, "Start"},
        {0xFB, "Continue"},
        {0xFC, "Stop"},
        {0xFE, "Active Sensing"},
        {0xFF, "System Reset"},
    };
    // 0xF4, 0xF5, 0xF9 and 0xFD have cases but are absent from the table, so they get the same
    // fallback text as a byte like 0x91.
    for (unsigned byte = 0; byte < 256; ++byte) {
        const auto name = named.find(byte);
        EXPECT_EQ(MIDIStatus::getName(std::uint8_t(byte)), name == named.end() ? "Unknown MIDI Status" : name->second)
            << hexText(byte);
    }
}

/*
 * Checks the controller numbers in both directions, number to case and case to number, along with
 * their hex text and display names. Cases exist for 0 to 127 except 42 to 57, so init gives no
 * value for that gap or for 128 and above. getName is wider than init: it accepts a bare byte and
 * answers for every value, with a numbered fallback where no name is listed.
 */
#include "shared/MIDISequences/vocabulary/MIDIControllers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

TEST(MIDIControllers, CasesCoverEveryNumberButFortyTwoToFiftySeven) {
    ASSERT_EQ(MIDIControllers::allCases.size(), 112u);
    // Built in ascending order, so comparing by index also fixes the order of allCases. 128
    // numbers less the 16 of the gap leave the 112 asserted above.
    std::vector<unsigned> expected;
    for (unsigned number = 0; number < 128; ++number) {
        if (number < 42 || number > 57) {
            expected.push_back(number);
        }
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const MIDIControllers controller = MIDIControllers::allCases[i];
        EXPECT_EQ(controller.rawValue, expected[i]);
        char hex[8];
        // Two digits, padded and in upper case: 10 becomes "0x0A". Four characters and the
        // terminator fit in the buffer.
        std::snprintf(hex, sizeof hex, "0x%02X", expected[i]);
        EXPECT_EQ(MIDIControllers::getHex(controller), hex);
    }
    for (unsigned byte = 0; byte < 256; ++byte) {
        const auto controller = MIDIControllers::init(std::uint8_t(byte));
        const bool exists = byte < 128 && (byte < 42 || byte > 57);
        ASSERT_EQ(controller.has_value(), exists) << byte;
        if (controller) {
            EXPECT_EQ(controller->rawValue, byte);
        }
    }

    // The loops above compare numbers only and would not notice two case names swapped; these rows
    // tie names to numbers. They include 41 and 58, the neighbours of the gap, and some cases
    // named after their own number in hex, such as _0x55 for 85.
    const std::vector<std::pair<MIDIControllers, unsigned>> telling{
        {MIDIControllers::BankSelectMSB, 0},     {MIDIControllers::_0x03, 3},          {MIDIControllers::_0x0E, 14},
        {MIDIControllers::GeneralPurpose4, 19},  {MIDIControllers::_0x14, 20},         {MIDIControllers::BankSelectLSB, 32},
        {MIDIControllers::_0x29, 41},            {MIDIControllers::_0x3A, 58},         {MIDIControllers::Hold1, 64},
        {MIDIControllers::Hold2, 69},            {MIDIControllers::SoundController1, 70},
        {MIDIControllers::SoundController10, 79}, {MIDIControllers::PortamentoControl, 84},
        {MIDIControllers::_0x55, 85},            {MIDIControllers::Effect1Depth, 91},  {MIDIControllers::NRPN_LSB, 98},
        {MIDIControllers::RPN_MSB, 101},         {MIDIControllers::_0x77, 119},        {MIDIControllers::AllSoundsOff, 120},
        {MIDIControllers::ResetControllers, 121}, {MIDIControllers::AllNotesOff, 123}, {MIDIControllers::PolyOn, 127},
    };
    for (const auto& [controller, number] : telling) {
        EXPECT_EQ(controller.rawValue, number);
        EXPECT_EQ(MIDIControllers::init(std::uint8_t(number)), controller);
    }
    EXPECT_EQ(MIDIControllers::getHex(MIDIControllers::Hold1), "0x40");
    EXPECT_EQ(MIDIControllers::getHex(MIDIControllers::BankSelectMSB), "0x00");
}

TEST(MIDIControllers, NamesOfAllBytes) {
    std::map<unsigned, std::string> named{
        {0, "Bank Select MSB"},       {1, "Modulation Wheel"},     {2, "Breath Controller"},
        {4, "Foot Controller"},       {5, "Portamento Time"},      {6, "Data Entry"},
        {7, "Main Volume"},           {8, "Balance"},              {10, "Panorama"},
        {11, "Expression"},           {12, "Effect Control 1"},    {13, "Effect Control 2"},
        {16, "General Purpose 1"},    {17, "General Purpose 2"},   {18, "General Purpose 3"},
        {19, "General Purpose 4"},    {32, "Bank Select LSB"},     {64, "Hold 1"},
        {65, "Portamento"},           {66, "Sostenuto"},           {67, "Soft Pedal"},
        {68, "Legato Footswitch"},    {69, "Hold 2"},              {70, "Sound Controller 1"},
        {71, "Sound Controller 2"},   {72, "Sound Controller 3"},  {73, "Sound Controller 4"},
        {74, "Sound Controller 5"},   {75, "Sound Controller 6"},  {76, "Sound Controller 7"},
        {77, "Sound Controller 8"},   {78, "Sound Controller 9"},  {79, "Sound Controller 10"},
        {80, "General Purpose 5"},    {81, "General Purpose 6"},   {82, "General Purpose 7"},
        {83, "General Purpose 8"},    {84, "Portamento Control"},  {91, "Effect 1 Depth"},
        {92, "Effect 2 Depth"},       {93, "Effect 3 Depth"},      {94, "Effect 4 Depth"},
        {95, "Effect 5 Depth"},       {96, "Data Increment"},      {97, "Data Decrement"},
        {98, "NRPN LSB"},             {99, "NRPN MSB"},            {100, "RPN LSB"},
        {101, "RPN MSB"},             {120, "All Sounds Off"},     {121, "Controller Reset"},
        {122, "Local Control On/Off"}, {123, "All Notes Off"},     {124, "Omni Off"},
        {125, "Omni On"},             {126, "Mono On/ Poly Off"},  {127, "Poly On / Mono Off"},
    };
    for (unsigned byte = 0; byte < 256; ++byte) {
        // find leaves the map unchanged, whereas operator[] would add an empty name for each
        // missing byte.
        const auto name = named.find(byte);
        // The fallback uses the decimal number and covers existing cases such as 3 as well as the
        // gap and bytes from 128: 42 gives "Controller 42" although init(42) has no value.
        EXPECT_EQ(MIDIControllers::getName(std::uint8_t(byte)),
                  name == named.end() ? "Controller " + std::to_string(byte) : name->second);
    }
    EXPECT_EQ(MIDIControllers::getName(200), "Controller 200");
}

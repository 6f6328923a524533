/*
 * Checks the table of meta tags: the raw byte and display name of each case, the order of
 * allCases, and the lookup from a byte back to a tag. The row table is the reference for both
 * directions, and a map built from it by raw byte decides what each of the 256 byte values must
 * give.
 */
#include "shared/MIDISequences/vocabulary/METATags.h"

#include "shared/Common/MIDIConstants.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

TEST(METATags, CasesRawValuesNamesAndFailingConstructions) {
    struct Row {
        METATags tag;
        unsigned raw;
        const char* name;
    };
    const std::vector<Row> rows{
        {METATags::META_SEQUENCENUMBER, 0x00, "Meta Sequencer Number"},
        {METATags::META_TEXTf, 0x01, "Meta Text"},
        {METATags::META_COPYRIGHT, 0x02, "Meta Copyright"},
        {METATags::META_TRACKNAME, 0x03, "Meta Track Name"},
        {METATags::META_INSTRUMENTNAME, 0x04, "Meta Instrument Name"},
        {METATags::META_LYRICS, 0x05, "Meta Lyrics"},
        {METATags::META_MARKER, 0x06, "Meta Marker"},
        {METATags::META_CUEPOINT, 0x07, "Meta Cue Point"},
        {METATags::META_PROGRAMNAME, 0x08, "Meta Program Name"},
        {METATags::META_DEVICENAME, 0x09, "Meta Device Name"},
        {METATags::META_CHANNELPREFIX, 0x20, "Meta Channel Preix"},
        {METATags::META_MIDIPORT, 0x21, "Meta MIDI Port"},
        {METATags::META_EOT, 0x2F, "Meta End Of Track"},
        {METATags::META_SETTEMPO, 0x51, "Meta Set Tempo"},
        {METATags::META_SMTPOFFSET, 0x54, "Meta SMTPE Offset"},
        {METATags::META_TIMESIGNATURE, 0x58, "Meta Time Signature"},
        {METATags::META_KEYSIGNATURE, 0x59, "Meta Kex"},
        {METATags::META_SPECIFIC, 0x7F, "Meta Sequencer Specific"},
        {METATags::META_SYSEX, 0xF0, "Meta SysEx"},
        {METATags::META_UNKNOWN, 0xFF, "Meta Unknown"},
        {METATags::META_EXTENDEDNOTE, 0xF1, "Meta Extended Note"},
        {METATags::META_AUPARAMETER, 0xF2, "Meta AU Parameter"},
        {METATags::META_AUPRESET, 0xF3, "Meta AU Preset"},
    };
    // Stops the test here on a length mismatch, since the loop indexes allCases by row.
    ASSERT_EQ(METATags::allCases.size(), rows.size());
    std::map<unsigned, Row> byRaw;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].tag.rawValue, rows[i].raw);
        EXPECT_EQ(METATags::allCases[i], rows[i].tag);
        byRaw.emplace(rows[i].raw, rows[i]);
    }
    // The counter has to be wider than a byte, because a std::uint8_t would wrap to 0 after 255
    // and never end the loop.
    for (unsigned byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        const auto row = byRaw.find(byte);
        const auto tag = METATags::init(std::uint8_t(byte));
        // An assertion, because row->second below is only valid when the byte was found.
        ASSERT_EQ(tag.has_value(), row != byRaw.end());
        if (tag) {
            EXPECT_EQ(*tag, row->second.tag);
        }
        // Bytes without a tag get the same name as 0xFF, so the name alone can't tell them apart;
        // init can.
        EXPECT_EQ(METATags::getName(std::uint8_t(byte)), row == byRaw.end() ? "Meta Unknown" : row->second.name);
    }
    EXPECT_FALSE(METATags::init(0x0A));
    // The flat constants share 0xFF where the tags have bytes of their own.
    EXPECT_EQ(METATags::META_UNKNOWN.rawValue, META_UNKNOWN);
    EXPECT_NE(METATags::META_AUPRESET.rawValue, META_AUPRESET);
}

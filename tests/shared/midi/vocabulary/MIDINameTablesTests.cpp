#include "shared/MIDISequences/vocabulary/MIDINameTables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(MIDINameTables, LengthsAndSpotEntries) {
    EXPECT_EQ(MIDIStatusNames().size(), 18u);
    EXPECT_EQ(MIDIMetaNames().size(), 18u);
    EXPECT_EQ(MIDIControllerNames().size(), 128u);
    EXPECT_EQ(MIDIKeyNames().size(), 128u);
    EXPECT_EQ(MIDIPatchNames().size(), 128u);
    EXPECT_EQ(MIDIDrumNames().size(), 128u);

    struct Entry {
        const std::vector<std::string>& list;
        std::size_t index;
        const char* text;
    };
    const std::vector<Entry> entries{
        {MIDIStatusNames(), 0, "NOTE OFF"},
        {MIDIStatusNames(), 10, "TUNE REQUEST"},
        {MIDIStatusNames(), 11, "SYSTEM EXCLUSIVE"},
        {MIDIStatusNames(), 17, "SYSTEM RESET"},
        {MIDIMetaNames(), 0, "SEQUENCE NUMBER"},
        {MIDIMetaNames(), 12, "END OF TRACK"},
        {MIDIMetaNames(), 14, "SMTP OFFSET"},
        {MIDIMetaNames(), 17, "SEQUENCER SPECIFIC"},
        {MIDIControllerNames(), 0, "Bank Select"},
        {MIDIControllerNames(), 3, "Controller No. 3"},
        {MIDIControllerNames(), 18, "General Purpose 3"},
        {MIDIControllerNames(), 19, "General Purpose 4"},
        {MIDIControllerNames(), 31, "Controller No. 31"},
        {MIDIControllerNames(), 32, "Controller LSB 0"},
        {MIDIControllerNames(), 63, "Controller LSB 31"},
        {MIDIControllerNames(), 66, "Sustenuto On/Off"},
        {MIDIControllerNames(), 79, "Sound Controller 10"},
        {MIDIControllerNames(), 85, "Controller No. 85"},
        {MIDIControllerNames(), 95, "Effect 5 Depth"},
        {MIDIControllerNames(), 119, "Controller No. 119"},
        {MIDIControllerNames(), 120, "All Sound Off"},
        {MIDIControllerNames(), 127, "Poly Mode"},
        {MIDIKeyNames(), 0, "C-2"},
        {MIDIKeyNames(), 12, "C-1"},
        {MIDIKeyNames(), 37, "C#1"},
        {MIDIKeyNames(), 60, "C3"},
        {MIDIKeyNames(), 69, "A3"},
        {MIDIKeyNames(), 127, "G8"},
        {MIDIPatchNames(), 0, "Acoustic Grand Piano"},
        {MIDIPatchNames(), 31, "Guitar harmonics"},
        {MIDIPatchNames(), 87, "Lead 8 (bass + lead)"},
        {MIDIPatchNames(), 127, "Gunshot"},
        // Below 35 the drum list names keys by the key rule: 34 is A#0, 35 a drum.
        {MIDIDrumNames(), 0, "C-2"},
        {MIDIDrumNames(), 34, "A#0"},
        {MIDIDrumNames(), 35, "Acoustic Bass Drum"},
        {MIDIDrumNames(), 42, "Closed Hi Hat"},
        {MIDIDrumNames(), 81, "Open Triangle"},
        {MIDIDrumNames(), 82, "A#4"},
        {MIDIDrumNames(), 127, "G8"},
    };
    for (const Entry& entry : entries) {
        EXPECT_EQ(entry.list[entry.index], entry.text) << entry.index;
    }
    // Every key outside the percussion range carries its key name.
    for (std::size_t key = 0; key < 128; ++key) {
        if (key < 35 || key > 81) {
            EXPECT_EQ(MIDIDrumNames()[key], MIDIKeyNames()[key]) << key;
        } else {
            EXPECT_NE(MIDIDrumNames()[key], MIDIKeyNames()[key]) << key;
        }
    }
}

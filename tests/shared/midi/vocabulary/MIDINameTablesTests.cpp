/*
 * Checks six lists of display names for statuses, meta events, controllers, keys, programs and
 * drums. Each is tested twice: by length and selected entries, and then whole against an expected
 * list. Status, meta and program names are spelled out, key names are computed, and the controller
 * and drum lists are a computed base with named entries laid over it. The drum list is tied to the
 * key list, since outside 35 to 81 both must hold the same text.
 */
#include "shared/MIDISequences/vocabulary/MIDINameTables.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

TEST(MIDINameTables, LengthsAndSpotEntries) {
    // The status and meta lists have 18 entries, so they are indexed by position and not by the
    // MIDI byte: "END OF TRACK" is at 12, while its meta type byte is 0x2F. The other four have
    // one entry for each seven-bit number and can be indexed by it directly.
    EXPECT_EQ(MIDIStatusNames().size(), 18u);
    EXPECT_EQ(MIDIMetaNames().size(), 18u);
    EXPECT_EQ(MIDIControllerNames().size(), 128u);
    EXPECT_EQ(MIDIKeyNames().size(), 128u);
    EXPECT_EQ(MIDIPatchNames().size(), 128u);
    EXPECT_EQ(MIDIDrumNames().size(), 128u);

    struct Entry {
        // A reference, so a row does not copy the list; it needs the vector returned by the
        // accessor to outlive the rows.
        const std::vector<std::string>& list;
        std::size_t index;
        const char* text;
    };
    // Many entries sit at the ends of a list or where its naming rule changes. In the controller
    // list 31 is still "Controller No. 31", 32 starts the "Controller LSB" run at 0 and 63 ends it
    // at 31. In the drum list the changes fall between 34 and 35 and between 81 and 82.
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
        // Both 35 and 81 belong to the drums. Inside the range the text must differ from the key
        // name, so a drum missing from the list and left at its key name fails here.
        if (key < 35 || key > 81) {
            EXPECT_EQ(MIDIDrumNames()[key], MIDIKeyNames()[key]) << key;
        } else {
            EXPECT_NE(MIDIDrumNames()[key], MIDIKeyNames()[key]) << key;
        }
    }
}

namespace {

// The position is the pitch class, with C at 0; black keys are named as sharps, never as flats.
const std::vector<std::string> kNoteNames{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// The remainder by 12 picks the note and the quotient less 2 the octave: 0 is C-2, 60 is C with 5
// - 2 = 3, and 127 is G, remainder 7, with 10 - 2 = 8. The key must not be negative: the remainder
// would be negative too, and the cast would turn it into a huge index.
std::string keyName(int key) { return kNoteNames[std::size_t(key % 12)] + std::to_string(key / 12 - 2); }

} // namespace

TEST(MIDINameTables, StatusAndMetaListsWhole) {
    EXPECT_EQ(MIDIStatusNames(),
              (std::vector<std::string>{"NOTE OFF", "NOTE ON", "POLYPHONIC PRESSURE", "CONTROL CHANGE",
                                        "PROGRAM CHANGE", "CHANNEL PRESSURE", "PITCH BEND", "MIDI TIME CODE",
                                        "SONG POSITION POINTER", "SONG SELECT", "TUNE REQUEST", "SYSTEM EXCLUSIVE",
                                        "TIMING CLOCK", "START SEQUENCE", "CONTINUE SEQUENCE", "STOP SEQUENCE",
                                        "ACTIVE SENSING", "SYSTEM RESET"}));
    // These texts are a separate set from METATags::getName: position 13 is "TEMPO" here, where
    // the tag for 0x51 is named "Meta Set Tempo".
    EXPECT_EQ(MIDIMetaNames(),
              (std::vector<std::string>{"SEQUENCE NUMBER", "TEXT", "COPYRIGHT", "TRACK NAME", "INSTRUMENT NAME",
                                        "LYRICS", "MARKER", "CUE POINT", "PROGRAM NAME", "DEVICE NAME",
                                        "CHANNEL PREFIX", "MIDI PORT", "END OF TRACK", "TEMPO", "SMTP OFFSET",
                                        "TIME SIGNATURE", "KEY SIGNATURE", "SEQUENCER SPECIFIC"}));
}

TEST(MIDINameTables, ControllerListWhole) {
    // The assigned numbers by name; the rest by the two rules.
    const std::vector<std::pair<int, std::string>> assigned{
        {0, "Bank Select"}, {1, "Modulation"}, {2, "Breath Controller"}, {4, "Foot Controller"},
        {5, "Portamento Time"}, {6, "Data Entry (MSB)"}, {7, "Volume"}, {8, "Balance"}, {10, "Pan"},
        {11, "Expression"}, {12, "Effect Controller 1"}, {13, "Effect Controller 2"}, {16, "General Purpose 1"},
        {17, "General Purpose 2"}, {18, "General Purpose 3"}, {19, "General Purpose 4"},
        {64, "Damper/Sustain Pedal"}, {65, "Portamento On/Off"}, {66, "Sustenuto On/Off"},
        {67, "Soft Pedal On/Off"}, {68, "Legato Switch"}, {69, "Hold 2"}, {70, "Sound Controller 1"},
        {71, "Sound Controller 2"}, {72, "Sound Controller 3"}, {73, "Sound Controller 4"},
        {74, "Sound Controller 5"}, {75, "Sound Controller 6"}, {76, "Sound Controller 7"},
        {77, "Sound Controller 8"}, {78, "Sound Controller 9"}, {79, "Sound Controller 10"},
        {80, "General Purpose 5"}, {81, "General Purpose 6"}, {82, "General Purpose 7"},
        {83, "General Purpose 8"}, {84, "Portamento Control"}, {91, "Effect 1 Depth"}, {92, "Effect 2 Depth"},
        {93, "Effect 3 Depth"}, {94, "Effect 4 Depth"}, {95, "Effect 5 Depth"}, {96, "Data Increment"},
        {97, "Data Decrement"}, {98, "NRPN LSB"}, {99, "NRPN MSB"}, {100, "RPN LSB"}, {101, "RPN MSB"},
        {120, "All Sound Off"}, {121, "Reset All Controllers"}, {122, "Local On/Off"}, {123, "All Notes Off"},
        {124, "Omni Mode Off"}, {125, "Omni Mode On"}, {126, "Mono Mode"}, {127, "Poly Mode"},
    };
    std::vector<std::string> expected(128);
    // Every slot is first filled by rule, then the named ones are overwritten; in the other order
    // the rules would wipe out the names. 32 to 63 count from 0 again, so 40 becomes "Controller
    // LSB 8", and none of the names above falls in that run. Unnamed numbers elsewhere keep their
    // own number, as in "Controller No. 85".
    for (int n = 0; n < 128; ++n)
        expected[std::size_t(n)] = n >= 32 && n <= 63 ? "Controller LSB " + std::to_string(n - 32)
                                                      : "Controller No. " + std::to_string(n);
    for (const auto& [number, name] : assigned) expected[std::size_t(number)] = name;
    EXPECT_EQ(MIDIControllerNames(), expected);
}

TEST(MIDINameTables, KeyAndDrumListsWhole) {
    std::vector<std::string> keys;
    for (int key = 0; key < 128; ++key) keys.push_back(keyName(key));
    EXPECT_EQ(MIDIKeyNames(), keys);

    // Listed from key 35 on, so entry i belongs to key 35 + i: entry 7, "Closed Hi Hat", is key
    // 42.
    const std::vector<std::string> drums{
        "Acoustic Bass Drum", "Bass Drum 1",    "Side Stick",     "Acoustic Snare", "Hand Clap",
        "Electric Snare",     "Low Floor Tom",  "Closed Hi Hat",  "High Floor Tom", "Pedal Hi-Hat",
        "Low Tom",            "Open Hi-Hat",    "Low-Mid Tom",    "Hi-Mid Tom",     "Crash Cymbal 1",
        "High Tom",           "Ride Cymbal 1",  "Chinese Cymbal", "Ride Bell",      "Tambourine",
        "Splash Cymbal",      "Cowbell",        "Crash Cymbal 2", "Vibraslap",      "Ride Cymbal 2",
        "Hi Bongo",           "Low Bongo",      "Mute Hi Conga",  "Open Hi Conga",  "Low Conga",
        "High Timbale",       "Low Timbale",    "High Agogo",     "Low Agogo",      "Cabasa",
        "Maracas",            "Short Whistle",  "Long Whistle",   "Short Guiro",    "Long Guiro",
        "Claves",             "Hi Wood Block",  "Low Wood Block", "Mute Cuica",     "Open Cuica",
        "Mute Triangle",      "Open Triangle"};
    // 47 names, with both ends included; a list of another length stops the test before it is laid
    // over the keys.
    ASSERT_EQ(drums.size(), 81u - 35u + 1u);
    std::vector<std::string> expected = keys;
    for (std::size_t i = 0; i < drums.size(); ++i) expected[35 + i] = drums[i];
    EXPECT_EQ(MIDIDrumNames(), expected);
}

TEST(MIDINameTables, ProgramListWhole) {
    // There is no rule behind these 128 names, so they are all written out. The position is the
    // program number counted from 0, which puts the grand piano at 0 and the gunshot at 127; a
    // missing or doubled name would shift the ones after it and fail the comparison.
    EXPECT_EQ(MIDIPatchNames(),
              (std::vector<std::string>{
                  "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano",
                  "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavi", "Celesta", "Glockenspiel",
                  "Music Box", "Vibraphone", "Marimba", "Xylophone", "Tubular Bells", "Dulcimer", "Drawbar Organ",
                  "Percussive Organ", "Rock Organ", "Church Organ", "Reed Organ", "Accordion", "Harmonica",
                  "Tango Accordion", "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)",
                  "Electric Guitar (clean)", "Electric Guitar (muted)", "Overdriven Guitar", "Distortion Guitar",
                  "Guitar harmonics", "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)",
                  "Fretless Bass", "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2", "Violin", "Viola",
                  "Cello", "Contrabass", "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani",
                  "String Ensemble 1", "String Ensemble 2", "SynthStrings 1", "SynthStrings 2", "Choir Aahs",
                  "Voice Oohs", "Synth Voice", "Orchestra Hit", "Trumpet", "Trombone", "Tuba", "Muted Trumpet",
                  "French Horn", "Brass Section", "SynthBrass 1", "SynthBrass 2", "Soprano Sax", "Alto Sax",
                  "Tenor Sax", "Baritone Sax", "Oboe", "English Horn", "Bassoon", "Clarinet", "Piccolo", "Flute",
                  "Recorder", "Pan Flute", "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina", "Lead 1 (square)",
                  "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)", "Lead 5 (charang)", "Lead 6 (voice)",
                  "Lead 7 (fifths)", "Lead 8 (bass + lead)", "Pad 1 (new age)", "Pad 2 (warm)",
                  "Pad 3 (polysynth)", "Pad 4 (choir)", "Pad 5 (bowed)", "Pad 6 (metallic)", "Pad 7 (halo)",
                  "Pad 8 (sweep)", "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)",
                  "FX 5 (brightness)", "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)", "Sitar", "Banjo",
                  "Shamisen", "Koto", "Kalimba", "Bag pipe", "Fiddle", "Shanai", "Tinkle Bell", "Agogo",
                  "Steel Drums", "Woodblock", "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal",
                  "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet", "Telephone Ring", "Helicopter",
                  "Applause", "Gunshot"}));
}

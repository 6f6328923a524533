/*
 * Supplies MIDI display texts as lists in which the position is the lookup key. Each public
 * function keeps its list in a function-local static and hands out a const reference, so callers
 * share one list and copy nothing. The fixed lists are written out in place, while the 128-entry
 * controller, key and drum lists are computed by loops over the helpers in the unnamed namespace.
 * The drum list is the key list with a stretch of it overwritten.
 */
#include "shared/MIDISequences/vocabulary/MIDINameTables.h"

#include "shared/MIDISequences/vocabulary/EnumMIDINotes.h"

#include <iterator>

namespace {

// Returns a fresh list by value, so MIDIKeyNames can keep its copy untouched while MIDIDrumNames
// overwrites entries in its own. The names are pushed in key order, which makes the position equal
// to the key number.
std::vector<std::string> keyNames() {
    std::vector<std::string> names;
    names.reserve(128);
    for (int key = 0; key < 128; ++key) {
        names.push_back(midiKeyName(key));
    }
    return names;
}

// Individually named controllers are settled by the switch; its default falls through to the range
// tests, and the last line catches the rest, so every number gets a non-empty text.
std::string controllerName(int number) {
    switch (number) {
    case 0: return "Bank Select";
    case 1: return "Modulation";
    case 2: return "Breath Controller";
    case 4: return "Foot Controller";
    case 5: return "Portamento Time";
    case 6: return "Data Entry (MSB)";
    case 7: return "Volume";
    case 8: return "Balance";
    case 10: return "Pan";
    case 11: return "Expression";
    case 12: return "Effect Controller 1";
    case 13: return "Effect Controller 2";
    case 16: return "General Purpose 1";
    case 17: return "General Purpose 2";
    case 18: return "General Purpose 3";
    case 19: return "General Purpose 4";
    case 64: return "Damper/Sustain Pedal";
    case 65: return "Portamento On/Off";
    case 66: return "Sustenuto On/Off";
    case 67: return "Soft Pedal On/Off";
    case 68: return "Legato Switch";
    case 69: return "Hold 2";
    case 80: return "General Purpose 5";
    case 81: return "General Purpose 6";
    case 82: return "General Purpose 7";
    case 83: return "General Purpose 8";
    case 84: return "Portamento Control";
    case 96: return "Data Increment";
    case 97: return "Data Decrement";
    case 98: return "NRPN LSB";
    case 99: return "NRPN MSB";
    case 100: return "RPN LSB";
    case 101: return "RPN MSB";
    case 120: return "All Sound Off";
    case 121: return "Reset All Controllers";
    case 122: return "Local On/Off";
    case 123: return "All Notes Off";
    case 124: return "Omni Mode Off";
    case 125: return "Omni Mode On";
    case 126: return "Mono Mode";
    case 127: return "Poly Mode";
    default: break;
    }
    // Controllers 32 to 63 carry the fine part of controllers 0 to 31, so the text shows the
    // number of the coarse partner: 39 becomes "Controller LSB 7", the partner of 7, "Volume".
    if (number >= 32 && number <= 63) {
        return "Controller LSB " + std::to_string(number - 32);
    }
    // Subtracting 69 rather than 70 makes the count start at 1: 70 is "Sound Controller 1" and 79
    // is "Sound Controller 10".
    if (number >= 70 && number <= 79) {
        return "Sound Controller " + std::to_string(number - 69);
    }
    // Counted from 1 as well: 91 gives "Effect 1 Depth" and 95 gives "Effect 5 Depth".
    if (number >= 91 && number <= 95) {
        return "Effect " + std::to_string(number - 90) + " Depth";
    }
    // Within 0 to 127 this is reached by 3, 9, 14, 15, 20 to 31, 85 to 90 and 102 to 119. Here the
    // number shown is the controller number itself, without an offset.
    return "Controller No. " + std::to_string(number);
}

// Key of the first entry in drumNames; entry i belongs to key 35 + i.
constexpr int firstDrumKey = 35;

// The order is the mapping: 47 names for consecutive keys, from 35 to 81. Inserting or removing a
// name in the middle shifts all later drums to a wrong key.
const char* const drumNames[] = {
    "Acoustic Bass Drum",
    "Bass Drum 1",
    "Side Stick",
    "Acoustic Snare",
    "Hand Clap",
    "Electric Snare",
    "Low Floor Tom",
    "Closed Hi Hat",
    "High Floor Tom",
    "Pedal Hi-Hat",
    "Low Tom",
    "Open Hi-Hat",
    "Low-Mid Tom",
    "Hi-Mid Tom",
    "Crash Cymbal 1",
    "High Tom",
    "Ride Cymbal 1",
    "Chinese Cymbal",
    "Ride Bell",
    "Tambourine",
    "Splash Cymbal",
    "Cowbell",
    "Crash Cymbal 2",
    "Vibraslap",
    "Ride Cymbal 2",
    "Hi Bongo",
    "Low Bongo",
    "Mute Hi Conga",
    "Open Hi Conga",
    "Low Conga",
    "High Timbale",
    "Low Timbale",
    "High Agogo",
    "Low Agogo",
    "Cabasa",
    "Maracas",
    "Short Whistle",
    "Long Whistle",
    "Short Guiro",
    "Long Guiro",
    "Claves",
    "Hi Wood Block",
    "Low Wood Block",
    "Mute Cuica",
    "Open Cuica",
    "Mute Triangle",
    "Open Triangle",
};

} // namespace

// The position is not the status byte. For channel messages it is the high four bits minus 8, so
// 0x90 is at 9 - 8 = 1, "NOTE ON". The system messages have no such formula, because undefined
// status values are skipped and system exclusive (0xF0) sits at position 11.
const std::vector<std::string>& MIDIStatusNames() {
    static const std::vector<std::string> names{
        "NOTE OFF", "NOTE ON", "POLYPHONIC PRESSURE", "CONTROL CHANGE", "PROGRAM CHANGE", "CHANNEL PRESSURE",
        "PITCH BEND", "MIDI TIME CODE", "SONG POSITION POINTER", "SONG SELECT", "TUNE REQUEST",
        "SYSTEM EXCLUSIVE", "TIMING CLOCK", "START SEQUENCE", "CONTINUE SEQUENCE", "STOP SEQUENCE",
        "ACTIVE SENSING", "SYSTEM RESET",
    };
    return names;
}

// Position and meta type agree only for types 0 to 9. After that the list closes the gaps between
// types, so tempo, type 0x51, is at position 13 and must be looked up by position, not by type.
const std::vector<std::string>& MIDIMetaNames() {
    static const std::vector<std::string> names{
        "SEQUENCE NUMBER", "TEXT", "COPYRIGHT", "TRACK NAME", "INSTRUMENT NAME", "LYRICS",
        "MARKER", "CUE POINT", "PROGRAM NAME", "DEVICE NAME", "CHANNEL PREFIX", "MIDI PORT",
        "END OF TRACK", "TEMPO", "SMTP OFFSET", "TIME SIGNATURE", "KEY SIGNATURE", "SEQUENCER SPECIFIC",
    };
    return names;
}

const std::vector<std::string>& MIDIControllerNames() {
    // Filling the list inside a lambda that is called at once lets the finished static be const.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        list.reserve(128);
        for (int number = 0; number < 128; ++number) {
            list.push_back(controllerName(number));
        }
        return list;
    }();
    return names;
}

const std::vector<std::string>& MIDIKeyNames() {
    static const std::vector<std::string> names = keyNames();
    return names;
}

// The position equals the data byte of a program change message, which counts from 0: byte 40 is
// "Violin", shown to users as program 41. The entries run in families of eight, so the order must
// be kept.
const std::vector<std::string>& MIDIPatchNames() {
    static const std::vector<std::string> names{
        "Acoustic Grand Piano",
        "Bright Acoustic Piano",
        "Electric Grand Piano",
        "Honky-tonk Piano",
        "Electric Piano 1",
        "Electric Piano 2",
        "Harpsichord",
        "Clavi",
        "Celesta",
        "Glockenspiel",
        "Music Box",
        "Vibraphone",
        "Marimba",
        "Xylophone",
        "Tubular Bells",
        "Dulcimer",
        "Drawbar Organ",
        "Percussive Organ",
        "Rock Organ",
        "Church Organ",
        "Reed Organ",
        "Accordion",
        "Harmonica",
        "Tango Accordion",
        "Acoustic Guitar (nylon)",
        "Acoustic Guitar (steel)",
        "Electric Guitar (jazz)",
        "Electric Guitar (clean)",
        "Electric Guitar (muted)",
        "Overdriven Guitar",
        "Distortion Guitar",
        "Guitar harmonics",
        "Acoustic Bass",
        "Electric Bass (finger)",
        "Electric Bass (pick)",
        "Fretless Bass",
        "Slap Bass 1",
        "Slap Bass 2",
        "Synth Bass 1",
        "Synth Bass 2",
        "Violin",
        "Viola",
        "Cello",
        "Contrabass",
        "Tremolo Strings",
        "Pizzicato Strings",
        "Orchestral Harp",
        "Timpani",
        "String Ensemble 1",
        "String Ensemble 2",
        "SynthStrings 1",
        "SynthStrings 2",
        "Choir Aahs",
        "Voice Oohs",
        "Synth Voice",
        "Orchestra Hit",
        "Trumpet",
        "Trombone",
        "Tuba",
        "Muted Trumpet",
        "French Horn",
        "Brass Section",
        "SynthBrass 1",
        "SynthBrass 2",
        "Soprano Sax",
        "Alto Sax",
        "Tenor Sax",
        "Baritone Sax",
        "Oboe",
        "English Horn",
        "Bassoon",
        "Clarinet",
        "Piccolo",
        "Flute",
        "Recorder",
        "Pan Flute",
        "Blown Bottle",
        "Shakuhachi",
        "Whistle",
        "Ocarina",
        "Lead 1 (square)",
        "Lead 2 (sawtooth)",
        "Lead 3 (calliope)",
        "Lead 4 (chiff)",
        "Lead 5 (charang)",
        "Lead 6 (voice)",
        "Lead 7 (fifths)",
        "Lead 8 (bass + lead)",
        "Pad 1 (new age)",
        "Pad 2 (warm)",
        "Pad 3 (polysynth)",
        "Pad 4 (choir)",
        "Pad 5 (bowed)",
        "Pad 6 (metallic)",
        "Pad 7 (halo)",
        "Pad 8 (sweep)",
        "FX 1 (rain)",
        "FX 2 (soundtrack)",
        "FX 3 (crystal)",
        "FX 4 (atmosphere)",
        "FX 5 (brightness)",
        "FX 6 (goblins)",
        "FX 7 (echoes)",
        "FX 8 (sci-fi)",
        "Sitar",
        "Banjo",
        "Shamisen",
        "Koto",
        "Kalimba",
        "Bag pipe",
        "Fiddle",
        "Shanai",
        "Tinkle Bell",
        "Agogo",
        "Steel Drums",
        "Woodblock",
        "Taiko Drum",
        "Melodic Tom",
        "Synth Drum",
        "Reverse Cymbal",
        "Guitar Fret Noise",
        "Breath Noise",
        "Seashore",
        "Bird Tweet",
        "Telephone Ring",
        "Helicopter",
        "Applause",
        "Gunshot",
    };
    return names;
}

const std::vector<std::string>& MIDIDrumNames() {
    static const std::vector<std::string> names = [] {
        // Starting from the key names gives all 128 positions a text, so keys without a drum need
        // no special case.
        std::vector<std::string> list = keyNames();
        for (int drum = 0; drum < int(std::size(drumNames)); ++drum) {
            // Drum 3 lands on 35 + 3 = 38, "Acoustic Snare", and the last, 46, on 81. The index is
            // unchecked, so the table must not grow past key 127.
            list[std::size_t(firstDrumKey + drum)] = drumNames[drum];
        }
        return list;
    }();
    return names;
}

/*
 * Turns controller numbers into display text, and controller cases into hexadecimal text. Two runs
 * of numbered names are computed, the other names come from a switch, and the rest fall back to
 * the number itself.
 */
#include "shared/MIDISequences/vocabulary/MIDIControllers.h"

#include <cstdio>

std::string MIDIControllers::getName(std::uint8_t number) {
    if (number >= 70 && number <= 79) {
        // Subtracting 69 makes the count start at 1: 70 gives "Sound Controller 1" and 79 gives
        // "Sound Controller 10".
        return "Sound Controller " + std::to_string(number - 69);
    }
    if (number >= 91 && number <= 95) {
        // The same scheme with base 90, so 93 gives "Effect 3 Depth".
        return "Effect " + std::to_string(number - 90) + " Depth";
    }
    switch (number) {
    case 0: return "Bank Select MSB";
    case 1: return "Modulation Wheel";
    case 2: return "Breath Controller";
    case 4: return "Foot Controller";
    case 5: return "Portamento Time";
    case 6: return "Data Entry";
    case 7: return "Main Volume";
    case 8: return "Balance";
    case 10: return "Panorama";
    case 11: return "Expression";
    case 12: return "Effect Control 1";
    case 13: return "Effect Control 2";
    case 16: return "General Purpose 1";
    case 17: return "General Purpose 2";
    case 18: return "General Purpose 3";
    case 19: return "General Purpose 4";
    case 32: return "Bank Select LSB";
    case 64: return "Hold 1";
    case 65: return "Portamento";
    case 66: return "Sostenuto";
    case 67: return "Soft Pedal";
    case 68: return "Legato Footswitch";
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
    case 120: return "All Sounds Off";
    case 121: return "Controller Reset";
    case 122: return "Local Control On/Off";
    case 123: return "All Notes Off";
    case 124: return "Omni Off";
    case 125: return "Omni On";
    case 126: return "Mono On/ Poly Off";
    case 127: return "Poly On / Mono Off";
    // The byte is promoted to int, so 3 reads "Controller 3" and not a character. Values above 127
    // end here too.
    default: return "Controller " + std::to_string(number);
    }
}

std::string MIDIControllers::getHex(MIDIControllers number) {
    // The text needs five bytes: "0x", two digits and the closing zero.
    char text[8];
    // %X expects an unsigned int, hence the cast. The 02 keeps small values at two digits:
    // DataEntry gives "0x06".
    std::snprintf(text, sizeof text, "0x%02X", unsigned(number.rawValue));
    return text;
}

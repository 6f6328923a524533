/*
 * Turns status numbers into text, either a readable name or two-digit hexadecimal.
 */
#include "shared/MIDISequences/vocabulary/MIDIStatus.h"

#include <cstdio>

// The whole number is compared with nothing masked off, so a value that equals none of the
// constants, for instance one with extra channel bits, yields the unknown text.
std::string MIDIStatus::getName(std::uint8_t number) {
    switch (number) {
    case STATUS_NOTEOFF: return "Note Off";
    case STATUS_NOTEON: return "Note On";
    case STATUS_PPRESSURE: return "Polyphonic Pressure";
    case STATUS_CONTROLLER: return "Control Change";
    case STATUS_PROGRAM: return "Program Change";
    case STATUS_CPRESSURE: return "Channel Pressure";
    case STATUS_PITCHBEND: return "Pitch Bend";
    case STATUS_SYSEX: return "System Exclusive";
    case STATUS_TIMECODE: return "MIDI Time Code";
    case STATUS_SONGPOSITION: return "Song Position Pointer";
    case STATUS_SONGSELECT: return "Song Select";
    case STATUS_TUNEREQUEST: return "Tune Request";
    case STATUS_EOX: return "End Of System Exclusive";
    case STATUS_TIMINGCLOCK: return "MIDI Clock";
    case STATUS_START: return "Start";
    case STATUS_CONTINUE: return "Continue";
    case STATUS_STOP: return "Stop";
    case STATUS_ACTIVESENSING: return "Active Sensing";
    case STATUS_RESET: return "System Reset";
    default: return "Unknown MIDI Status";
    }
}

std::string MIDIStatus::getHex(MIDIStatus number) {
    char text[8];
    // The cast supplies the unsigned argument that %X requires. Small values are zero-padded, so 9
    // prints as "0x09", which takes five bytes with the terminator.
    std::snprintf(text, sizeof text, "0x%02X", unsigned(number.rawValue));
    return text;
}

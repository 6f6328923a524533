/*
 * Translates a meta-event type byte into display text with a single switch. The bytes are
 * literals, independent of the cases in the class, so a new case needs a line here too.
 */
#include "shared/MIDISequences/vocabulary/METATags.h"

std::string METATags::getName(std::uint8_t number) {
    switch (number) {
    case 0x00: return "Meta Sequencer Number";
    case 0x01: return "Meta Text";
    case 0x02: return "Meta Copyright";
    case 0x03: return "Meta Track Name";
    case 0x04: return "Meta Instrument Name";
    case 0x05: return "Meta Lyrics";
    case 0x06: return "Meta Marker";
    case 0x07: return "Meta Cue Point";
    case 0x08: return "Meta Program Name";
    case 0x09: return "Meta Device Name";
    case 0x20: return "Meta Channel Preix";
    case 0x21: return "Meta MIDI Port";
    case 0x2F: return "Meta End Of Track";
    case 0x51: return "Meta Set Tempo";
    case 0x54: return "Meta SMTPE Offset";
    case 0x58: return "Meta Time Signature";
    case 0x59: return "Meta Kex";
    case 0x7F: return "Meta Sequencer Specific";
    case 0xF0: return "Meta SysEx";
    case 0xF1: return "Meta Extended Note";
    case 0xF2: return "Meta AU Parameter";
    case 0xF3: return "Meta AU Preset";
    // Also catches the gaps between the known types, such as 0x0A to 0x1F, so a caller gets some
    // text for each byte value.
    default: return "Meta Unknown";
    }
}

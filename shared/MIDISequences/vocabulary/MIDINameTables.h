#pragma once

#include <string>
#include <vector>

// Display texts for MIDI, each list built on first use (safe against concurrent
// first uses) and never changed afterwards.

// The 18 message kinds: the channel messages by rising status, then the system
// messages, system exclusive after tune request.
const std::vector<std::string>& MIDIStatusNames();
// Controller numbers 0 to 127.
const std::vector<std::string>& MIDIControllerNames();
// Key numbers 0 to 127: "C-2" to "G8".
const std::vector<std::string>& MIDIKeyNames();
// The General MIDI programs, index 0 being program 1.
const std::vector<std::string>& MIDIPatchNames();
// The General MIDI percussion names on keys 35 to 81, key names elsewhere.
const std::vector<std::string>& MIDIDrumNames();
// The 18 meta types: 0 to 9, 0x20, 0x21, 0x2F, 0x51, 0x54, 0x58, 0x59, 0x7F.
const std::vector<std::string>& MIDIMetaNames();

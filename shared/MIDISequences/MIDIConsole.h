#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/foundation/Console.h"

#include <string>
#include <string_view>

// A line of the MIDI library's own reports (warnings, refused events), written to
// the console at once on the caller's thread.
inline void say(std::string_view line) { platform::Console::writeLine(line); }

// A sequence's report of a call that failed: its status, then what it could not do.
inline std::string sequenceFailure(OSStatus status, std::string_view what) {
    return "MIDISequence::Fehler: " + std::to_string(status) + ". \n" + std::string(what);
}

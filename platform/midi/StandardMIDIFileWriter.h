#pragma once

// Writes a music sequence as a format 1 Standard MIDI File: the tempo track
// first, then one chunk per track, with running status.

#include "platform/midi/MusicSequenceData.h"

#include <cstdint>
#include <optional>
#include <vector>

class StandardMIDIFileWriter {
public:
    // Empty when an event lies beyond what the file's tick counts can hold.
    static std::optional<std::vector<std::uint8_t>> write(const MusicSequenceData& sequence, std::uint16_t ticksPerQuarter);
};

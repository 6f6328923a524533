#pragma once

// Reads a Standard MIDI File (formats 0, 1 and 2, ticks per quarter note or
// SMPTE frames) into the tracks of a music sequence. The file is outside input:
// every length is held to its chunk, and a file that breaks the format is
// refused with the place and kind of the fault. Oddities that still have one
// plain reading are read so and reported as warnings. A RIFF-wrapped file
// (RMID) is read from its "data" chunk.

#include "platform/midi/MusicSequence.h"
#include "platform/midi/MusicSequenceData.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class StandardMIDIFileReader {
public:
    struct Fault {
        std::size_t chunk = 0; // 0 is the header chunk, 1 the first track chunk
        std::size_t offset = 0; // from the start of the file
        std::string what;
    };

    // The tracks of the file, or empty with `fault` set. Warnings, when asked
    // for, are added in file order.
    static std::optional<MusicSequenceData> read(std::span<const std::uint8_t> file, MusicSequenceLoadFlags flags,
                                                 Fault& fault, std::vector<Fault>* warnings = nullptr);
};

#pragma once

// Writes a music sequence as a Standard MIDI File in the layout it was read
// with (format 0, 1 or 2; ticks per quarter note or SMPTE frames), else as
// format 1: the tempo track first, then one chunk per track, with running
// status. Events of one tick go in time order (of the tempo track and a track
// that share a chunk too), those of one time in the order their track shows
// them, those read from a file in the order they were read. Of set-tempos that
// fall on one tick of one timeline (the whole file's in format 0 and 1, each
// chunk's own in format 2, whose patterns keep their own tempo) the one the
// sequence changes to last there is written last; any the file would put
// after it are left out with a warning. At another division than the events
// were read at, each set-tempo is rounded to its tick on its own: where a beat
// falls after them drifts by what each rounding adds, more with each change
// (300 neighbouring changes at 96 ticks a beat: 0.35 s).

#include "platform/midi/MusicSequenceData.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class StandardMIDIFileWriter {
public:
    struct Report {
        std::string refusal;               // why nothing was written
        // The refusal was a silence in a track longer than one delta time
        // holds (0x0FFFFFFF ticks): only an event inside it could bridge it.
        bool silenceTooLong = false;
        std::vector<std::string> warnings; // events left out, one line each
    };

    // False for events a file does not hold as events (user, parameter, preset
    // and extended-note events, which a write leaves out with a warning, and
    // end-of-track events, which end their chunk where no event follows them).
    static bool hasFileForm(const MusicEvent& event);

    // `division` is the header's division word: ticks per quarter note, or with
    // the top bit set the SMPTE frame rate and ticks per frame.
    // Empty, with `report.refusal` set, when the sequence has no file form.
    static std::optional<std::vector<std::uint8_t>> write(const MusicSequenceData& sequence, std::uint16_t division,
                                                          Report& report);
};

#pragma once

// Where a player ends each note of a track, in beats. A note read from a file
// ends at its exact end; one made with a 32-bit float duration at time +
// duration. When that rounds past the next start of its key on its channel by
// no more than the float's rounding, the note ends at that start instead: a
// re-struck note is never cut by the end of the one before it.

#include "platform/midi/MusicSequenceData.h"

#include <vector>

// One entry per event of the track, in its order; 0 for events that are no notes.
std::vector<double> noteEnds(const MusicTrackData& track);

#pragma once

// Seams for tests: events of any type number, live iterator counts and
// injected failures. Inert unless a test uses them.

#include "platform/midi/MusicSequence.h"

#include <cstddef>
#include <string_view>

// Stores `size` bytes as an event of `type`, whatever the type number.
OSStatus MusicTrackNewEventOfType(const MusicTrack& track, MusicTimeStamp time, MusicEventType type,
                                  const void* data, UInt32 size);

// Iterators made and not yet disposed of.
std::size_t MusicEventIteratorLiveCount();

// Events that edits, length queries and tempo-map builds have moved or stepped
// over one at a time, since the process began: a pass over a track touches
// each of its events, an edit of one event in a tree of them touches none.
std::size_t MusicTrackEventsTouched();

// The next call of the named function returns `status` and does nothing else.
void MusicSequenceInjectFault(std::string_view function, OSStatus status);
void MusicSequenceClearFaults();

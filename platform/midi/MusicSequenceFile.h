#pragma once

// Standard MIDI Files for music sequences. A failed save leaves an existing file
// as it was; a failed load leaves the sequence as it was.

#include "platform/foundation/FileManager.h"
#include "platform/midi/MusicSequence.h"

#include <cstdint>
#include <vector>

inline constexpr MusicSequenceFileTypeID kMusicSequenceFile_MIDIType = fourCC("midi");

enum : MusicSequenceFileFlags {
    kMusicSequenceFileFlags_Default = 0,
    kMusicSequenceFileFlags_EraseFile = 1, // replace an existing file
};

enum : MusicSequenceLoadFlags {
    kMusicSequenceLoadSMF_PreserveTracks = 0,
    kMusicSequenceLoadSMF_ChannelsToTracks = 1, // sixteen tracks, one per channel
};

// `resolution` is ticks per quarter note; 0 keeps the division (and format) of
// the file the sequence was read from, else 480. A sequence with no file form
// (a silence longer than a delta time can hold) is refused with a line saying
// why and paramErr (kMIDIFileErr_Malformed for bytes that would not read
// back); events that cannot be written soundly are left out with a warning line.
OSStatus MusicSequenceFileCreate(const MusicSequence& sequence, const platform::URL& url,
                                 MusicSequenceFileTypeID fileType, MusicSequenceFileFlags flags, SInt16 resolution);
OSStatus MusicSequenceFileCreateData(const MusicSequence& sequence, MusicSequenceFileTypeID fileType,
                                     MusicSequenceFileFlags flags, SInt16 resolution, std::vector<std::uint8_t>* outData);

// The format of the Standard MIDI File the sequence was last read from (2: its
// tracks are independent patterns); 1 for a sequence read from no file.
OSStatus MusicSequenceFileGetFormat(const MusicSequence& sequence, std::uint16_t* outFormat);
// The format (0, 1 or 2) a save writes from now on, in place of the one read.
OSStatus MusicSequenceFileSetFormat(const MusicSequence& sequence, std::uint16_t format);

// Moves the ordinary tracks so that a player merging them (at one tick, a
// track's events before the next track's) takes the channel events of one
// channel and tick that were read from the file the sequence was loaded from
// in the order they were read, though they now stand in several tracks; tracks
// that no such event ties keep their order. `outUnkept` counts the events that
// no order of the tracks brings back to their place (one of their tick read
// before them stands in a track that must come later for other events): 0
// when every one keeps it.
OSStatus MusicSequenceFileOrderTracksAsRead(const MusicSequence& sequence, UInt32* outUnkept);

// Replaces the sequence's tracks and tempo with the file's.
OSStatus MusicSequenceFileLoad(const MusicSequence& sequence, const platform::URL& url,
                               MusicSequenceFileTypeID fileType, MusicSequenceLoadFlags flags);
OSStatus MusicSequenceFileLoadData(const MusicSequence& sequence, const std::vector<std::uint8_t>& data,
                                   MusicSequenceFileTypeID fileType, MusicSequenceLoadFlags flags);

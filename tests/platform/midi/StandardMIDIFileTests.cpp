/*
 * Checks the reading and writing of Standard MIDI Files against bytes made by hand. The common
 * path is a loop: smf::file builds the bytes, loaded turns them into a sequence, eventsOf or
 * notesOf reads the tracks, and saved writes the sequence out again for a byte comparison. Other
 * tests insert events through the API and check the status or the saved bytes. Console lines are
 * counted through ScopedConsoleCapture, which has to be alive before the load or save that prints
 * them. keepAsSeed only stores inputs and takes no part in the checks.
 */
#include "platform/midi/MusicSequenceFile.h"
#include "platform/midi/MusicSequenceTesting.h"
#include "tests/platform/midi/MusicTestSupport.h"
#include "tests/platform/midi/StandardMIDIFileBytes.h"
#include "tests/support/MidoScript.h"
#include "tests/support/TemporaryFolder.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"

#include <gtest/gtest.h>


using namespace music_test;
using Bytes = std::vector<std::uint8_t>;
using smf::operator+;

namespace {

// Loads into a sequence without tracks, so the tracks found afterwards all come from the file. A
// file read with warnings still passes here, since only the status is checked.
MusicSequence loaded(const Bytes& file, MusicSequenceLoadFlags flags) {
    MusicSequence sequence = newSequence(0);
    EXPECT_EQ(MusicSequenceFileLoadData(sequence, file, kMusicSequenceFile_MIDIType, flags), noErr);
    return sequence;
}

// The tempo track is not part of this count: a format-1 file of one conductor and two music
// chunks, loaded with its tracks kept, counts 2.
UInt32 trackCount(const MusicSequence& sequence) {
    UInt32 count = 0;
    EXPECT_EQ(MusicSequenceGetTrackCount(sequence, &count), noErr);
    return count;
}

// Notes as (time, channel, key, duration).
struct Note {
    // Velocity and release velocity are left out, so tests that care about them read the
    // MIDINoteMessage itself.
    double time;
    int channel, key;
    double duration;
    friend bool operator==(const Note&, const Note&) = default;
};

std::vector<Note> notesOf(const MusicTrack& track) {
    std::vector<Note> notes;
    for (const StoredEvent& e : eventsOf(track)) {
        if (e.type != kMusicEventType_MIDINoteMessage) continue;
        MIDINoteMessage m;
        // memcpy gives a real MIDINoteMessage to read from, where casting the byte pointer would
        // not. It relies on the stored payload being at least as long as the struct.
        std::memcpy(&m, e.bytes.data(), sizeof m);
        notes.push_back({e.time, m.channel, m.note, m.duration});
    }
    return notes;
}

double lengthOf(const MusicTrack& track) {
    // Starts at -1, which no expected length equals, so a failed call cannot pass for an empty
    // track.
    double length = -1;
    EXPECT_EQ(MusicTrackGetLength(track, &length), noErr);
    return length;
}

} // namespace

TEST(StandardMIDIFileRoundTrip, EveryKindWithAFileFormComesBackAtTwoResolutions) {
    // Resolution 0 leaves the division to the sequence, 480 ticks a beat for one made here. The
    // times and durations are multiples of a quarter beat, so they fall on whole ticks at both
    // divisions: 1.25 beats is 600 ticks at 480 and 120 at 96. That is what lets the events
    // compare exactly after the round trip.
    for (SInt16 resolution : {SInt16(0), SInt16(96)}) {
        SCOPED_TRACE(resolution);
        MusicSequence sequence = newSequence(2);
        const MusicTrack tempo = tempoTrackOf(sequence), first = trackAt(sequence, 0), second = trackAt(sequence, 1);
        // Both tempi are whole microseconds per beat, 500 000 for 120 bpm and 800 000 for 75 bpm,
        // so they survive the file's integer form without rounding.
        ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempo, 0.0, 120.0), noErr);
        ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempo, 4.0, 75.0), noErr);

        const MIDINoteMessage noteMessage{3, 60, 90, 40, 1.5f};
        const MIDIChannelMessage control{0xB3, 7, 100, 0}, program{0xC3, 5, 0, 0}, bend{0xE3, 0, 64, 0};
        // These are system messages rather than channel ones. A MIDI file has no plain event for
        // them, yet they have to come back as the same channel events.
        const MIDIChannelMessage clock{0xF8, 0, 0, 0}, songPosition{0xF2, 0x10, 0x20, 0};
        Record sysex = Record::raw({0xF0, 0x43, 0x12, 0x00, 0xF7});
        Record escape = Record::raw({0x01, 0x02, 0x03});
        Record text = Record::meta(0x01, {'h', 'i'});
        Record user = Record::user({1, 2});
        const ParameterEvent parameter{1, 0, 0, 0.5f};

        ASSERT_EQ(MusicTrackNewMetaEvent(first, 0.0, text.as<MIDIMetaEvent>()), noErr);
        ASSERT_EQ(MusicTrackNewMIDIChannelEvent(first, 0.0, &program), noErr);
        ASSERT_EQ(MusicTrackNewMIDIChannelEvent(first, 0.5, &control), noErr);
        ASSERT_EQ(MusicTrackNewMIDIChannelEvent(first, 0.5, &bend), noErr);
        ASSERT_EQ(MusicTrackNewMIDIRawDataEvent(first, 1.0, sysex.as<MIDIRawData>()), noErr);
        ASSERT_EQ(MusicTrackNewMIDIRawDataEvent(first, 1.25, escape.as<MIDIRawData>()), noErr);
        ASSERT_EQ(MusicTrackNewMIDIChannelEvent(first, 2.0, &clock), noErr);
        ASSERT_EQ(MusicTrackNewMIDIChannelEvent(first, 2.0, &songPosition), noErr);
        ASSERT_EQ(MusicTrackNewMIDINoteEvent(first, 4.0, &noteMessage), noErr);
        ASSERT_EQ(MusicTrackNewUserEvent(first, 3.0, user.as<MusicEventUserData>()), noErr);
        ASSERT_EQ(MusicTrackNewParameterEvent(first, 3.0, &parameter), noErr);
        const MIDINoteMessage other{9, 36, 127, 0, 0.25f};
        ASSERT_EQ(MusicTrackNewMIDINoteEvent(second, 0.0, &other), noErr);
        // The end lies far past the only note, which stops at 0.25, so only the position of the
        // end-of-track event can bring the length of 16 back.
        ASSERT_EQ(MusicTrackSetLength(second, 16.0), noErr);

        Bytes file;
        ASSERT_EQ(MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, resolution, &file), noErr);
        keepAsSeed("round-trip-" + std::to_string(resolution), file);
        const MusicSequence back = loaded(file, kMusicSequenceLoadSMF_PreserveTracks);
        ASSERT_EQ(trackCount(back), 2u);

        // User and parameter events have no file form. The save still succeeds without them, so
        // they are taken out of the expected list before comparing.
        std::vector<StoredEvent> expected = eventsOf(first);
        std::erase_if(expected, [](const StoredEvent& e) {
            return e.type == kMusicEventType_User || e.type == kMusicEventType_Parameter;
        });
        EXPECT_EQ(eventsOf(trackAt(back, 0)), expected);
        EXPECT_EQ(eventsOf(trackAt(back, 1)), eventsOf(second));
        EXPECT_EQ(eventsOf(tempoTrackOf(back)), eventsOf(tempo));
        EXPECT_EQ(lengthOf(trackAt(back, 1)), 16.0);
        // No length was set on this track, so it runs to the end of its last note: 4.0 + 1.5 = 5.5
        // beats, not to the note's start.
        EXPECT_EQ(lengthOf(trackAt(back, 0)), 5.5);
    }
}

// The expected bytes pin down the writer's own choices. The second note-on and the second note-off
// drop their status byte, as it repeats the one before; a release velocity of 0 is still written
// as a 0x80 note-off; and the delta 0x83 0x60 is 3 * 128 + 96 = 480 ticks, one beat.
TEST(StandardMIDIFileWriting, RunningStatusNoteOffsAndOneEndPerChunk) {
    MusicSequence sequence = newSequence(1);
    const MusicTrack track = trackAt(sequence, 0);
    const MIDINoteMessage low{0, 60, 100, 0, 1.0f}, high{0, 62, 0x64, 0x05, 1.0f};
    ASSERT_EQ(MusicTrackNewMIDINoteEvent(track, 0, &low), noErr);
    ASSERT_EQ(MusicTrackNewMIDINoteEvent(track, 0, &high), noErr);
    // An end-of-track event placed at beat 0.5 must not reach the file, because the notes last
    // until beat 1. The chunk gets one end, after the final note-off.
    Record endOfTrack = Record::meta(0x2F, {});
    ASSERT_EQ(MusicTrackNewMetaEvent(track, 0.5, endOfTrack.as<MIDIMetaEvent>()), noErr);
    // 60 000 000 / 3.6 is 16 666 666.67, which rounds to 16 666 667, or 0xFE502B. That is close to
    // the most the three data bytes can hold, 16 777 215.
    ASSERT_EQ(MusicTrackNewExtendedTempoEvent(tempoTrackOf(sequence), 0, 3.6), noErr); // 16 666 667 microseconds

    Bytes file;
    ASSERT_EQ(MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, 0, &file), noErr);
    // The tempo goes into a conductor chunk of its own, so one music track gives a format-1 file
    // with two chunks.
    const Bytes expected = smf::file(1, 480,
                                     {{0x00, 0xFF, 0x51, 0x03, 0xFE, 0x50, 0x2B, 0x00, 0xFF, 0x2F, 0x00},
                                      {0x00, 0x90, 0x3C, 0x64, 0x00, 0x3E, 0x64, 0x83, 0x60, 0x80, 0x3C, 0x00,
                                       0x00, 0x3E, 0x05, 0x00, 0xFF, 0x2F, 0x00}});
    EXPECT_EQ(file, expected);

    // The two refusals have different statuses: an unknown file type is told apart from a sequence
    // handle that refers to nothing.
    EXPECT_EQ(MusicSequenceFileCreateData(sequence, fourCC("wave"), 0, 0, &file), kAudioToolboxErr_InvalidSequenceType);
    EXPECT_EQ(MusicSequenceFileCreateData(MusicSequence{}, kMusicSequenceFile_MIDIType, 0, 0, &file), paramErr);
}

TEST(StandardMIDIFileReading, LoadFlagsOnFormatZeroAndOneFiles) {
    // The file puts two channels in one chunk. At 96 ticks a beat the delta 0x60 is one beat, so
    // both notes last 1 beat, and the note of channel 2 stays first because its note-on comes
    // first within the tick.
    const Bytes format0 = smf::file(0, 96,
                                    {{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, // 120 bpm
                                      0x00, 0xFF, 0x01, 0x01, 'x',               // text
                                      0x00, 0x92, 0x40, 0x50,                    // channel 2 on
                                      0x00, 0x90, 0x30, 0x50,                    // channel 0 on
                                      0x60, 0x82, 0x40, 0x00,                    // off at beat 1
                                      0x00, 0x80, 0x30, 0x00, 0x00, 0xFF, 0x2F, 0x00}});
    // The last chunk starts its note after 0x30 = 48 ticks, half a beat, and ends it 48 ticks
    // later by a note-on of velocity 0. That gives the note {0.5, 1, 38, 0.5} in the cases below.
    const Bytes format1 = smf::file(1, 96,
                                    {{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, // 60 bpm
                                      0x00, 0xFF, 0x58, 0x04, 4, 2, 24, 8, 0x00, 0xFF, 0x2F, 0x00},
                                     {0x00, 0x91, 0x24, 0x40, 0x60, 0x81, 0x24, 0x00, 0x00, 0xFF, 0x2F, 0x00},
                                     {0x30, 0x91, 0x26, 0x40, 0x30, 0x91, 0x26, 0x00, 0x00, 0xFF, 0x2F, 0x00}});

    keepAsSeed("format-0", format0);
    keepAsSeed("format-1", format1);
    struct Case {
        const char* name;
        const Bytes* file;
        MusicSequenceLoadFlags flags;
        UInt32 tracks;
        std::vector<std::pair<UInt32, std::vector<Note>>> notes; // per track index
        std::vector<std::pair<UInt32, std::size_t>> eventCounts;
        // Only the format-1 load with its tracks kept has another count: there the time signature
        // stays beside the tempo, which makes 2.
        std::size_t tempoTrackEvents = 1;
    };
    // Flag 0 keeps the file's tracks and flag 1 makes 16, one for each channel. Split by channel,
    // events without a channel go to track 0: the text of format 0 makes its count 2, and the time
    // signature of format 1 is the single event there, as no note uses channel 0.
    const Case cases[] = {
        {"format 0, tracks kept", &format0, 0, 1, {{0, {{0, 2, 64, 1}, {0, 0, 48, 1}}}}, {{0, 3}}},
        {"format 0, by channel", &format0, 1, 16, {{0, {{0, 0, 48, 1}}}, {2, {{0, 2, 64, 1}}}}, {{0, 2}, {2, 1}}},
        {"format 1, tracks kept", &format1, 0, 2, {{0, {{0, 1, 36, 1}}}, {1, {{0.5, 1, 38, 0.5}}}}, {{0, 1}, {1, 1}}, 2},
        {"format 1, by channel", &format1, 1, 16, {{1, {{0, 1, 36, 1}, {0.5, 1, 38, 0.5}}}}, {{0, 1}, {1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MusicSequence sequence = loaded(*c.file, c.flags);
        EXPECT_EQ(trackCount(sequence), c.tracks);
        for (const auto& [index, notes] : c.notes) EXPECT_EQ(notesOf(trackAt(sequence, index)), notes) << index;
        // The event counts catch what the note lists cannot see, such as a text or time signature
        // that is lost or put into the wrong track.
        for (const auto& [index, count] : c.eventCounts) EXPECT_EQ(eventsOf(trackAt(sequence, index)).size(), count) << index;
        EXPECT_EQ(eventsOf(tempoTrackOf(sequence)).size(), c.tempoTrackEvents);
    }
    // With the tracks kept the conductor chunk stays whole with the tempo track, in its order.
    const auto conductor = eventsOf(tempoTrackOf(loaded(format1, 0)));
    ASSERT_EQ(conductor.size(), 2u);
    EXPECT_EQ(conductor[0].type, kMusicEventType_ExtendedTempo);
    EXPECT_EQ(conductor[1].type, kMusicEventType_Meta);
}

TEST(StandardMIDIFileReading, NotesPairEarliestFirstAndUnclosedOnesEndWithTheTrack) {
    // The division is 4, so a delta of 0x04 is one beat, and the final 0x14 is 20 ticks, which
    // takes the end from beat 3 to beat 8. The open note C therefore lasts 8 - 3 = 5 beats.
    const Bytes file = smf::file(0, 4,
                                 {{0x00, 0x90, 0x3C, 0x40,  // A on at 0
                                   0x04, 0x3C, 0x41,        // B on at 1 (running status)
                                   0x00, 0x91, 0x3C, 0x00,  // channel 1 ends nothing on channel 0
                                   0x04, 0x80, 0x3C, 0x11,  // off at 2: ends A
                                   0x04, 0x90, 0x3C, 0x00,  // zero velocity at 3: ends B
                                   0x00, 0x3E, 0x40,        // C on at 3, never closed
                                   0x14, 0xFF, 0x2F, 0x00}}); // end at 8
    keepAsSeed("note-pairing", file);
    const MusicSequence sequence = loaded(file, 0);
    const MusicTrack track = trackAt(sequence, 0);
    EXPECT_EQ(notesOf(track), (std::vector<Note>{{0, 0, 60, 2}, {1, 0, 60, 2}, {3, 0, 62, 5}}));
    // The release velocity shows which note-off was paired with A: 0x11 belongs to the one at beat
    // 2, while B was ended by velocity 0.
    MIDINoteMessage first;
    std::memcpy(&first, eventsOf(track)[0].bytes.data(), sizeof first);
    EXPECT_EQ(first.releaseVelocity, 0x11);
    EXPECT_EQ(lengthOf(track), 8.0);
}

TEST(StandardMIDIFileReading, SMPTETimedFilesPlaceSecondsAtTheFileTempo) {
    // 25 frames of 40 ticks: 1000 ticks a second.
    const std::uint16_t division = 0xE728;
    struct Case {
        const char* name;
        Bytes track;
        double expectedBeats;
    };
    // The delta 0x87 0x68 is 7 * 128 + 104 = 1000 ticks, exactly one second. Without a tempo event
    // the default of 120 bpm makes that 2 beats; with 0x0F4240 = 1 000 000 microseconds a beat it
    // is 1.
    const Case cases[] = {
        {"120 bpm until a tempo", {0x87, 0x68, 0x90, 0x3C, 0x40, 0x00, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}, 2.0},
        {"60 bpm from the start",
         {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x87, 0x68, 0x90, 0x3C, 0x40, 0x00, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F,
          0x00},
         1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keepAsSeed(std::string("smpte-") + c.name, smf::file(0, division, {c.track}));
        const MusicSequence sequence = loaded(smf::file(0, division, {c.track}), 0);
        const auto notes = notesOf(trackAt(sequence, 0));
        ASSERT_EQ(notes.size(), 1u);
        // The beat is computed from seconds and tempo, so it is compared with a few units of
        // rounding allowed instead of exactly.
        EXPECT_DOUBLE_EQ(notes[0].time, c.expectedBeats);
    }
}

TEST(StandardMIDIFileReading, MalformedFilesAreRefusedWithOneLineAndChangeNothing) {
    auto track = [](Bytes body) { return smf::file(0, 96, {body}); };
    struct Case {
        const char* name;
        Bytes file;
        const char* fault;
    };
    // A valid format-1 file is built first and then one field is broken. Offsets 8 and 9 hold the
    // format, so clearing byte 9 turns 1 into 0 while two tracks remain declared.
    Bytes twoTracks = smf::file(1, 96, {{0x00, 0xFF, 0x2F, 0x00}, {0x00, 0xFF, 0x2F, 0x00}});
    twoTracks[9] = 0; // format 0
    Bytes manyTracks = smf::file(1, 96, {{0x00, 0xFF, 0x2F, 0x00}});
    // Offsets 10 and 11 hold the track count. With both at 0xFF the header promises 65535 tracks
    // and the file holds one, so reading stops before track 2.
    manyTracks[10] = manyTracks[11] = 0xFF;
    Bytes pastTheEnd = track({0x00, 0xFF, 0x2F, 0x00});
    // The chunk length sits at offsets 18 to 21, after the 14-byte header and the four letters of
    // MTrk. Its last byte becomes 0x40, so the chunk claims 64 bytes where 4 follow.
    pastTheEnd[21] = 0x40;
    // Each fault text is a part of the single error line expected for that input. The bad format
    // and the zero division come with no chunks at all, so they have to be found in the header. A
    // RIFF start without the RMID form counts as no MIDI file.
    const Case cases[] = {
        {"empty", {}, "empty file"},
        {"wrong magic", {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, "not a Standard MIDI File"},
        {"short header", {'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 0, 0, 1}, "header chunk shorter than 6 bytes"},
        {"header past the end", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}, "header chunk past the end"},
        {"format 0 with two tracks", twoTracks, "format 0 with 2 tracks"},
        {"65535 declared tracks", manyTracks, "file ends before track 2 of 65535"},
        {"chunk past the end", pastTheEnd, "chunk past the end of the file"},
        {"truncated event", track({0x00, 0x90, 0x3C}), "truncated channel message"},
        {"bad variable-length number", track({0xFF, 0xFF, 0xFF, 0xFF, 0x00}), "variable-length number longer than 4 bytes"},
        {"running status without a status", track({0x00, 0x3C, 0x40}), "running status without a status"},
        {"data byte at or above 0x80", track({0x00, 0x90, 0xBC, 0x40}), "data byte 0xBC at or above 0x80"},
        {"meta past the chunk", track({0x00, 0xFF, 0x01, 0x10, 'a'}), "meta event past the end of the chunk"},
        {"sysex past the chunk", track({0x00, 0xF0, 0x10, 0x01}), "system-exclusive event past the end of the chunk"},
        {"unknown format", smf::file(3, 96, {}), "unknown format 3"},
        {"zero division", smf::file(1, 0, {}), "zero ticks per quarter note"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MusicSequence sequence = newSequence(2);
        // The note and the handle are made before the load, so the checks after it can tell that
        // the old track is still the same one and still holds its event.
        const MusicTrack kept = trackAt(sequence, 1);
        const MIDINoteMessage note{0, 60, 100, 0, 1.0f};
        ASSERT_EQ(MusicTrackNewMIDINoteEvent(kept, 1.0, &note), noErr);
        platform::ScopedConsoleCapture capture;
        // Flag 1 would give 16 tracks on success, so a count that stays at 2 shows that a refused
        // load did not begin to rebuild the sequence.
        EXPECT_EQ(MusicSequenceFileLoadData(sequence, c.file, kMusicSequenceFile_MIDIType, 1), kMIDIFileErr_Malformed);
        EXPECT_EQ(trackCount(sequence), 2u);
        EXPECT_EQ(notesOf(kept).size(), 1u);
        const auto errors = capture.errorLines();
        // This stops the test when no line was printed, as the next checks index errors[0].
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("MIDI file (data): chunk "), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(c.fault), std::string::npos) << errors[0];
    }
}

TEST(StandardMIDIFileFiles, SaveRefusesOrReplacesAndLoadNamesTheFile) {
    test_support::TemporaryFolder folder;
    const auto& files = platform::FileManager::defaultManager();
    MusicSequence sequence = newSequence(1);
    const MIDINoteMessage note{0, 60, 100, 0, 1.0f};
    ASSERT_EQ(MusicTrackNewMIDINoteEvent(trackAt(sequence, 0), 0.0, &note), noErr);
    const platform::URL path = folder / "song.mid";

    ASSERT_EQ(MusicSequenceFileCreate(sequence, path, kMusicSequenceFile_MIDIType, 0, 0), noErr);
    const auto firstBytes = files.readBytes(path);
    // The second note makes the sequence differ from what is on disk. Without it, a save that
    // wrongly replaced the file would leave the same bytes and go unseen.
    ASSERT_EQ(MusicTrackNewMIDINoteEvent(trackAt(sequence, 0), 1.0, &note), noErr);
    // Without the erase flag an existing file is refused, and its bytes must stay as the first
    // save left them.
    EXPECT_NE(MusicSequenceFileCreate(sequence, path, kMusicSequenceFile_MIDIType, 0, 0), noErr);
    EXPECT_EQ(files.readBytes(path), firstBytes);
    ASSERT_EQ(MusicSequenceFileCreate(sequence, path, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0),
              noErr);
    EXPECT_NE(files.readBytes(path), firstBytes);
    // One entry in the folder means the replacing save left no helper file next to song.mid.
    EXPECT_EQ(files.contentsOfDirectory(folder.path())->size(), 1u);

    // A missing parent folder gives fnfErr, and the save must not create that folder on its way to
    // failing.
    EXPECT_EQ(MusicSequenceFileCreate(sequence, folder / "missing" / "song.mid", kMusicSequenceFile_MIDIType, 1, 0), fnfErr);
    EXPECT_FALSE(files.fileExists(folder / "missing"));

    MusicSequence target = newSequence(3);
    // The three failing loads below each stop for a different reason: no file, an unknown type and
    // broken content. The target's three tracks are counted once after all of them.
    EXPECT_EQ(MusicSequenceFileLoad(target, folder / "none.mid", kMusicSequenceFile_MIDIType, 0), fnfErr);
    EXPECT_EQ(MusicSequenceFileLoad(target, path, fourCC("wave"), 0), kAudioToolboxErr_InvalidSequenceType);
    const Bytes broken = {'M', 'T', 'h', 'd'};
    ASSERT_TRUE(files.writeBytes(folder / "broken.mid", broken));
    {
        platform::ScopedConsoleCapture capture;
        EXPECT_EQ(MusicSequenceFileLoad(target, folder / "broken.mid", kMusicSequenceFile_MIDIType, 0), kMIDIFileErr_Malformed);
        ASSERT_EQ(capture.errorLines().size(), 1u);
        // A load from a path names that path in its error line, where a load from memory says
        // "(data)" instead.
        EXPECT_NE(capture.errorLines()[0].find((folder / "broken.mid").string()), std::string::npos);
    }
    EXPECT_EQ(trackCount(target), 3u);

    // A load replaces the tracks: handles of the old ones are stale, nothing else.
    const MusicTrack old = trackAt(target, 0);
    ASSERT_EQ(MusicSequenceFileLoad(target, path, kMusicSequenceFile_MIDIType, 0), noErr);
    EXPECT_EQ(trackCount(target), 1u);
    // Two notes show that the file read is the replaced one, saved after the note at beat 1 was
    // added.
    EXPECT_EQ(notesOf(trackAt(target, 0)).size(), 2u);
    EXPECT_EQ(MusicTrackClear(old, 0, kInfinity), kAudioToolboxErr_TrackNotFound);
}

namespace {

// Flag 0 and resolution 0 ask for no change of division, so a loaded sequence is saved at the
// division of its file.
Bytes saved(const MusicSequence& sequence) {
    Bytes file;
    EXPECT_EQ(MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, 0, &file), noErr);
    return file;
}

std::string hexOf(const Bytes& bytes) {
    std::string text;
    // Two hex digits, a space and the terminating null fill the four bytes exactly.
    char byte[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02X ", b);
        text += byte;
    }
    return text;
}

} // namespace

// Each file is written the way the writer writes it, with running status where it applies, so
// loading and saving must give back the same bytes. The divisions 96, 120 and 0xE728 all differ
// from the default of 480, so a save that fell back to the default would show up.
TEST(StandardMIDIFileRoundTrip, FilesKeepTheirFormatDivisionAndOrderWithinATick) {
    struct Case {
        const char* name;
        Bytes file;
    };
    // In the third case the second note-on of key 60 comes before the note-off that ends the first
    // one, all at tick 96 with a controller between them. Sorting the events of a tick by kind
    // would change those bytes. In the SMPTE case the delta 0x83 0x74 is 500 ticks, half a second.
    const Case cases[] = {
        {"format 2 patterns keep their own tempo",
         smf::file(2, 96,
                   {{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF,
                     0x2F, 0x00},
                    {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0x91, 0x40, 0x40, 0x30, 0x81, 0x40, 0x00, 0x00, 0xFF,
                     0x2F, 0x00}})},
        {"SMPTE division",
         smf::file(1, 0xE728,
                   {{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0xFF, 0x2F, 0x00},
                    {0x87, 0x68, 0x90, 0x3C, 0x40, 0x83, 0x74, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}})},
        {"on and off of one key in one tick, a controller between",
         smf::file(1, 96,
                   {{0x00, 0xFF, 0x2F, 0x00},
                    {0x00, 0x90, 0x3C, 0x40, 0x60, 0x3C, 0x41, 0x00, 0xB0, 0x07, 0x64, 0x00, 0x80, 0x3C, 0x00, 0x60,
                     0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}})},
        {"format 0 stays one chunk",
         smf::file(0, 120,
                   {{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 0x3C, 0x40, 0x78, 0x80, 0x3C, 0x00, 0x00,
                     0xFF, 0x2F, 0x00}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keepAsSeed(std::string("layout-") + c.name, c.file);
        EXPECT_EQ(hexOf(saved(loaded(c.file, kMusicSequenceLoadSMF_PreserveTracks))), hexOf(c.file));
    }
}

TEST(StandardMIDIFileWriting, TimesBeyondTwentyEightBitsOfTicksAreWritten) {
    MusicSequence sequence = newSequence(1);
    const MIDINoteMessage note{0, 60, 100, 0, 1.0f};
    // 0x0FFFFFFF is the longest delta four bytes can hold, 268 435 455 ticks. Taking off 10 beats
    // puts the middle note 4800 ticks short of it, at 268 430 655, and the late one at twice that.
    // Absolute ticks thus pass 28 bits while each delta still fits.
    const double middle = double(0x0FFFFFFF) / 480.0 - 10.0, late = 2.0 * middle;
    for (const double at : {1.0, middle, late}) ASSERT_EQ(MusicTrackNewMIDINoteEvent(trackAt(sequence, 0), at, &note), noErr);
    const MusicSequence back = loaded(saved(sequence), 0);
    EXPECT_EQ(notesOf(trackAt(back, 0)), (std::vector<Note>{{1.0, 0, 60, 1.0}, {middle, 0, 60, 1.0}, {late, 0, 60, 1.0}}));

    // One silence longer than a delta can hold has no file form: refused with a reason.
    ASSERT_EQ(MusicTrackClear(trackAt(sequence, 0), 2.0, late), noErr);
    platform::ScopedConsoleCapture capture;
    Bytes file;
    EXPECT_EQ(MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, 0, &file), paramErr);
    ASSERT_EQ(capture.errorLines().size(), 1u);
    EXPECT_NE(capture.errorLines()[0].find("delta"), std::string::npos) << capture.errorLines()[0];
}

TEST(StandardMIDIFileWriting, NotesOfVelocityZeroOrChannelsAbove15AndDataBytesAbove127AreRefusedWhereTheyAreMade) {
    MusicSequence sequence = newSequence(1);
    const MusicTrack track = trackAt(sequence, 0);
    // Each message breaks one limit and keeps the rest valid, so a refusal points at that one
    // field: velocity 0, key 200, release 128 or channel 16.
    const MIDINoteMessage silent{0, 60, 0, 0, 1.0f}, highKey{0, 200, 100, 0, 1.0f}, highRelease{0, 60, 100, 128, 1.0f},
        highChannel{16, 60, 100, 0, 1.0f};
    EXPECT_EQ(MusicTrackNewMIDINoteEvent(track, 0, &highChannel), paramErr);
    EXPECT_EQ(MusicTrackNewMIDINoteEvent(track, 0, &silent), paramErr);
    EXPECT_EQ(MusicTrackNewMIDINoteEvent(track, 0, &highKey), paramErr);
    EXPECT_EQ(MusicTrackNewMIDINoteEvent(track, 0, &highRelease), paramErr);
    const MIDIChannelMessage control{0xB0, 7, 200, 0}, program{0xC0, 130, 0, 0};
    EXPECT_EQ(MusicTrackNewMIDIChannelEvent(track, 0, &control), paramErr);
    EXPECT_EQ(MusicTrackNewMIDIChannelEvent(track, 0, &program), paramErr);
    // A refused event must not be stored, so the track is still empty after all six calls.
    EXPECT_TRUE(eventsOf(track).empty());
}

// What a file cannot hold is refused with paramErr where it is made, so a save
// never has to leave it out.
TEST(StandardMIDIFileWriting, ValuesAFileCannotHoldAreRefusedWhereTheyAreMade) {
    MusicSequence sequence = newSequence(1);
    const MusicTrack track = trackAt(sequence, 0);
    // The record is taken by value, so the pointer from as stays valid until the call returns,
    // even when the argument was a temporary.
    const auto meta = [&](Record record) { return MusicTrackNewMetaEvent(track, 1.0, record.as<MIDIMetaEvent>()); };
    const auto raw = [&](Record record) { return MusicTrackNewMIDIRawDataEvent(track, 1.0, record.as<MIDIRawData>()); };
    const auto channel = [&](MIDIChannelMessage message) { return MusicTrackNewMIDIChannelEvent(track, 1.0, &message); };
    const auto tempo = [&](double bpm) { return MusicTrackNewExtendedTempoEvent(track, 1.0, bpm); };
    struct Case {
        const char* name;
        OSStatus status;
    };
    // The calls run while this array is built and only their statuses are kept; the loop
    // afterwards just reports them by name. The tempo limits follow from the three-byte field: 3.5
    // bpm needs 17 142 857 microseconds, more than 16 777 215, and 1e9 bpm needs 0.06, which
    // rounds to 0.
    const Case refused[] = {
        {"set-tempo of 2 bytes", meta(Record::meta(0x51, {0x07, 0xA1}))},
        {"set-tempo of 0 microseconds", meta(Record::meta(0x51, {0, 0, 0}))},
        {"time signature of 3 bytes", meta(Record::meta(0x58, {4, 2, 24}))},
        {"time signature of 5 bytes", meta(Record::meta(0x58, {4, 2, 24, 8, 0}))},
        {"key signature of 1 byte", meta(Record::meta(0x59, {0}))},
        {"SMPTE offset of 3 bytes", meta(Record::meta(0x54, {1, 2, 3}))},
        {"sequence number of 1 byte", meta(Record::meta(0x00, {1}))},
        {"end of track with data", meta(Record::meta(0x2F, {1}))},
        {"meta type 0x80", meta(Record::meta(0x80, {}))},
        {"meta type 0xFF", meta(Record::meta(0xFF, {1, 2}))},
        {"channel prefix 16", meta(Record::meta(0x20, {16}))},
        {"port of 2 bytes", meta(Record::meta(0x21, {1, 2}))},
        {"1 bpm", tempo(1.0)},
        {"3.5 bpm", tempo(3.5)},
        {"1e9 bpm", tempo(1e9)},
        {"system exclusive with a data byte above 0x7F", raw(Record::raw({0xF0, 0x41, 0x90, 0xF7}))},
        {"system exclusive ending in a status byte", raw(Record::raw({0xF0, 0x41, 0xF8}))},
        {"note-off as a channel message", channel({0x80, 60, 0, 0})},
        {"note-on as a channel message", channel({0x93, 60, 100, 0})},
        {"system-exclusive status", channel({0xF0, 0, 0, 0})},
        {"escape status", channel({0xF7, 0, 0, 0})},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, paramErr);
    }
    // This has to be checked before the next array is built, because building it adds events to
    // the same track.
    EXPECT_TRUE(eventsOf(track).empty());

    // These sit just inside the limits refused above. 3.6 bpm is 16 666 667 microseconds and 60
    // 000 000 bpm is exactly 1, the smallest value that is not zero; channel prefix 15 is the last
    // channel.
    const Case taken[] = {
        {"end of track", meta(Record::meta(0x2F, {}))},
        {"channel prefix 15", meta(Record::meta(0x20, {15}))},
        {"sequence number of none", meta(Record::meta(0x00, {}))},
        {"3.6 bpm", tempo(3.6)},
        {"60 000 000 bpm", tempo(60e6)},
        {"system exclusive", raw(Record::raw({0xF0, 0x41, 0x10, 0xF7}))},
        {"escaped undefined system byte", raw(Record::raw({0xF4}))},
        {"song position", channel({0xF2, 1, 2, 0})},
    };
    for (const Case& c : taken) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, noErr);
    }
}

// A file's meta event whose length breaks its type, or whose type is not
// below 0x80, reads with a warning and is written back as it was read.
TEST(StandardMIDIFileReading, MalformedMetasReadWithAWarningAndAreWrittenBackByteForByte) {
    struct Case {
        const char* name;
        Bytes meta;
    };
    const Case cases[] = {
        {"set-tempo of 2 bytes", smf::meta(0x51, {0x07, 0xA1})},
        {"time signature of 3 bytes", smf::meta(0x58, {4, 2, 24})},
        {"key signature of 1 byte", smf::meta(0x59, {1})},
        {"type 0x80", smf::meta(0x80, {1, 2})},
        {"channel prefix 16", smf::meta(0x20, {16})},
    };
    // The conductor is chunk 1 and holds only the tempo and its end, so a warning that names chunk
    // 2 must come from the music chunk with the odd meta event.
    const Bytes conductor = smf::at(0, smf::meta(0x51, {0x07, 0xA1, 0x20})) + smf::at(0, {0xFF, 0x2F, 0x00});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The odd event stands between a track name and a note, so its neighbours also show
        // whether the reader stepped over the right number of bytes.
        const Bytes music = smf::at(0, smf::meta(0x03, {'A'})) + smf::at(0, c.meta) + smf::at(0, {0x90, 0x3C, 0x40}) +
                            smf::at(96, {0x80, 0x3C, 0x00}) + smf::at(0, {0xFF, 0x2F, 0x00});
        const Bytes file = smf::file(1, 96, {conductor, music});
        keepAsSeed(std::string("malformed-meta-") + c.name, file);
        platform::ScopedConsoleCapture capture;
        const MusicSequence sequence = loaded(file, kMusicSequenceLoadSMF_PreserveTracks);
        ASSERT_EQ(capture.errorLines().size(), 1u);
        EXPECT_NE(capture.errorLines()[0].find("chunk 2"), std::string::npos) << capture.errorLines()[0];
        EXPECT_NE(capture.errorLines()[0].find("meta event"), std::string::npos) << capture.errorLines()[0];
        EXPECT_EQ(hexOf(saved(sequence)), hexOf(file));
        // The capture is still open during the save, so a warning printed while writing would
        // raise this count to 2.
        EXPECT_EQ(capture.errorLines().size(), 1u) << "the save leaves nothing out";
    }
}

TEST(StandardMIDIFileReading, OdditiesAreReadWithOneWarningEach) {
    struct Case {
        const char* name;
        Bytes file;
        const char* warning;
        // The default suits faults in the first chunk. Only the trailing bytes are reported one
        // further, as chunk 2, since they follow the last chunk.
        const char* chunk = "chunk 1, offset ";
    };
    // The first 14 bytes are a complete header, followed by an unknown chunk of 2 bytes. The track
    // chunk is then copied from offset 14 of a whole file, which skips that file's own header.
    Bytes unknownChunk{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'X', 'F', 'I', 'H', 0, 0, 0, 2, 1, 2};
    const Bytes track = smf::file(0, 96, {{0x00, 0xFF, 0x2F, 0x00}});
    unknownChunk.insert(unknownChunk.end(), track.begin() + 14, track.end());
    Bytes trailing = track;
    // Three bytes are fewer than the 8 a chunk header needs, so they cannot be read as another
    // chunk.
    trailing.insert(trailing.end(), {0, 0, 0});
    // Each input holds a single oddity, so exactly one line is expected. In the note that is never
    // ended the delta 0x60 before the end-of-track puts that event at tick 96, where the note is
    // closed.
    const Case cases[] = {
        {"unknown chunk", unknownChunk, "chunk \"XFIH\" of 2 bytes, not written back"},
        {"bytes after the last chunk", trailing, "3 bytes after the last chunk, not written back", "chunk 2, offset "},
        {"note-off that ends nothing", smf::file(0, 96, {{0x00, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}}),
         "1 note-off ending no sounding note, left out (key 60 on channel 0 at tick 0)"},
        {"note never ended", smf::file(0, 96, {{0x00, 0x90, 0x3C, 0x40, 0x60, 0xFF, 0x2F, 0x00}}),
         "a note of key 60 on channel 0 at tick 0 is never ended: it ends at tick 96, the track's last event"},
        {"missing end of track", smf::file(0, 96, {{0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00}}),
         "no end-of-track"},
        {"bytes after the end of track", smf::file(0, 96, {{0x00, 0xFF, 0x2F, 0x00, 0x00, 0x90, 0x3C, 0x40}}),
         "after the end-of-track"},
        {"running status across a meta event",
         smf::file(0, 96, {{0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x00, 0x60, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}}),
         "running status across"},
        {"unterminated system-exclusive message",
         smf::file(0, 96, {{0x00, 0xF0, 0x02, 0x43, 0x12, 0x00, 0xFF, 0x2F, 0x00}}), "unterminated system-exclusive"},
        {"set-tempo of zero", smf::file(0, 96, {{0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x2F, 0x00}}),
         "set-tempo of zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keepAsSeed(std::string("oddity-") + c.name, c.file);
        platform::ScopedConsoleCapture capture;
        MusicSequence sequence = newSequence(0);
        EXPECT_EQ(MusicSequenceFileLoadData(sequence, c.file, kMusicSequenceFile_MIDIType, 0), noErr);
        // The lines are copied once, and the size check stops the test before lines[0] is read
        // from an empty list.
        const auto lines = capture.errorLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.chunk), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.warning), std::string::npos) << lines[0];
    }
}

// Each note-off that ends nothing gets one verdict, left out or kept where a
// silence would otherwise outlast a delta time, and each verdict one line with
// its count, naming the first at its place in the file.
TEST(StandardMIDIFileReading, StrayNoteOffsGetOneVerdictEachAndOneCountedLineAVerdict) {
    using smf::at;
    // The longest delta time, 268 435 455 ticks. Two events further apart than this need another
    // event between them.
    constexpr std::uint32_t kLongest = 0x0FFFFFFF;
    const Bytes note = at(0, {0x90, 0x3C, 0x40}) + at(96, {0x80, 0x3C, 0x00});
    const Bytes end = at(0, {0xFF, 0x2F, 0x00});
    struct Case {
        const char* name;
        Bytes chunk;
        std::vector<std::string> lines; // each after "chunk 1, offset "
    };
    // The offsets point at the status byte, past the delta. A chunk body starts at 14 + 8 = 22,
    // the note takes 8 bytes and the long delta 4, which gives 34 in the first case; the tick is
    // 96 + 268 435 455 = 268 435 551. In the last case a stray of 4 bytes comes first, so the
    // first one kept is at 38. The lines follow the order in which each verdict first occurs.
    const Case cases[] = {
        {"one that bridges a silence", note + at(kLongest, {0x80, 0x3D, 0x00}) + at(kLongest, {0xB0, 0x07, 0x64}) + end,
         {"34: 1 note-off ending no sounding note, kept, as a silence would otherwise outlast a delta time (key 61 "
          "on channel 0 at tick 268435551)"}},
        {"three that bridge nothing, one a note-on of velocity 0",
         at(0, {0x80, 0x3E, 0x00}) + note + at(0, {0x90, 0x3F, 0x00}) + at(10, {0x80, 0x3E, 0x10}) + end,
         {"23: 3 note-offs ending no sounding note, left out (the first: key 62 on channel 0 at tick 0)"}},
        {"two left out around two kept",
         at(0, {0x81, 0x3E, 0x00}) + note + at(kLongest, {0x80, 0x3D, 0x00}) + at(kLongest, {0x80, 0x3D, 0x00}) +
             at(kLongest, {0xB0, 0x07, 0x64}) + at(0, {0x80, 0x3D, 0x00}) + end,
         {"23: 2 note-offs ending no sounding note, left out (the first: key 62 on channel 1 at tick 0)",
          "38: 2 note-offs ending no sounding note, kept, as a silence would otherwise outlast a delta time (the "
          "first: key 61 on channel 0 at tick 268435551)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = smf::file(0, 96, {c.chunk});
        keepAsSeed(std::string("stray-note-offs-") + c.name, file);
        platform::ScopedConsoleCapture capture;
        loaded(file, 0);
        std::vector<std::string> said;
        for (const std::string& line : capture.errorLines()) {
            const auto at = line.find("chunk 1, offset ");
            // 16 is the length of "chunk 1, offset ", so the rest starts with the number. A line
            // without that prefix is kept whole, so it fails the comparison and shows in the
            // message.
            said.push_back(at == std::string::npos ? line : line.substr(at + 16));
            // The ten characters of " (warning)" are cut off, as the expected lines are written
            // without them.
            if (said.back().ends_with(" (warning)")) said.back().resize(said.back().size() - 10);
        }
        EXPECT_EQ(said, c.lines);
    }
}

TEST(StandardMIDIFileReading, AHeldNoteInATrackWithoutEndLastsToItsLastEvent) {
    // The last event is the note-off of another key, which the track does not keep as an event.
    const Bytes file = smf::file(0, 96, {{0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40, 0x60, 0x80, 0x3E, 0x00}});
    platform::ScopedConsoleCapture capture;
    // Key 60 is still sounding when the chunk breaks off, and the note-off of key 62 at tick 96 is
    // the last thing in it. Both notes therefore last 1.0 beat. The capture takes in the warnings,
    // which this test does not check.
    const MusicSequence sequence = loaded(file, 0);
    EXPECT_EQ(notesOf(trackAt(sequence, 0)), (std::vector<Note>{{0, 0, 60, 1.0}, {0, 0, 62, 1.0}}));
}

// A chunk that breaks off before its end-of-track ends where one right after
// its last event would end it, as a save writes it back: every track it feeds
// ends there, not only the one that took that event.
TEST(StandardMIDIFileReading, AChunkWithoutEndEndsEveryTrackItFeedsWithItsLastEvent) {
    using smf::at;
    struct Case {
        const char* name;
        std::uint16_t format;
        MusicSequenceLoadFlags flags;
        Bytes chunk;
    };
    // This note ends at tick 48, half a beat. Each case then adds something that ends at tick 96,
    // so a track that stopped with its own last event would have length 0.5 and not 1.0.
    const Bytes note = at(0, {0x90, 0x3C, 0x40}) + at(48, {0x80, 0x3C, 0x00});
    // The cases differ in which track takes the last event: the tempo track, another channel's
    // track, or none as an event of its own, since a note-off only sets the duration of a note.
    const Case cases[] = {
        {"the tempo track and the music of a format-1 chunk", 1, kMusicSequenceLoadSMF_PreserveTracks,
         note + at(48, smf::meta(0x51, {0x07, 0xA1, 0x20}))},
        {"the tempo track and the music of a format-0 chunk", 0, kMusicSequenceLoadSMF_PreserveTracks,
         note + at(48, smf::meta(0x51, {0x07, 0xA1, 0x20}))},
        {"a track a channel", 0, kMusicSequenceLoadSMF_ChannelsToTracks, note + at(48, {0xC1, 0x05})},
        // The last event is a note's end: the chunk ends there, past every start.
        {"the tempo track and the music, a note's end last", 1, kMusicSequenceLoadSMF_PreserveTracks,
         at(0, smf::meta(0x51, {0x07, 0xA1, 0x20})) + at(0, {0x90, 0x3C, 0x40}) + at(96, {0x80, 0x3C, 0x00})},
        {"a track a channel, another channel's note's end last", 0, kMusicSequenceLoadSMF_ChannelsToTracks,
         note + at(0, {0x91, 0x3E, 0x40}) + at(48, {0x81, 0x3E, 0x00})},
        {"a track a channel, a note-on of velocity 0 last", 0, kMusicSequenceLoadSMF_ChannelsToTracks,
         note + at(0, {0x91, 0x3E, 0x40}) + at(48, {0x91, 0x3E, 0x00})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes open = smf::file(c.format, 96, {c.chunk});
        keepAsSeed(std::string("without-end-") + c.name, open);
        platform::ScopedConsoleCapture capture;
        const MusicSequence read = loaded(open, c.flags);
        // The reference is the same chunk with an end-of-track at delta 0. Comparing the two loads
        // states the rule without spelling out a length for every track.
        const MusicSequence ended = loaded(smf::file(c.format, 96, {c.chunk + at(0, {0xFF, 0x2F, 0x00})}), c.flags);
        ASSERT_EQ(trackCount(read), trackCount(ended));
        EXPECT_EQ(lengthOf(tempoTrackOf(read)), lengthOf(tempoTrackOf(ended)));
        for (UInt32 i = 0; i < trackCount(read); ++i)
            EXPECT_EQ(lengthOf(trackAt(read, i)), lengthOf(trackAt(ended, i))) << "track " << i;
        // Comparing alone would also pass if both loads were wrong in the same way, so one length
        // is fixed: 96 ticks at 96 a beat.
        EXPECT_EQ(lengthOf(trackAt(read, 0)), 1.0);
        // As mido reads the saves: every chunk ends on the same tick.
        test_support::TemporaryFolder folder;
        const auto savedRead = folder / "read.mid", savedEnded = folder / "ended.mid";
        ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(savedRead, saved(read)));
        ASSERT_TRUE(platform::FileManager::defaultManager().writeBytes(savedEnded, saved(ended)));
        const auto script = "tests/platform/midi/check_with_mido.py";
        // Two saves are compared through a reader other than the one under test, so an error
        // shared by this loader and writer cannot hide a difference in the chunk ends.
        EXPECT_EQ(test_support::runMidoScript(script, "dump '" + savedRead.string() + "'"),
                  test_support::runMidoScript(script, "dump '" + savedEnded.string() + "'"));
    }
}

TEST(StandardMIDIFileReading, ARiffWrappedFileReadsItsDataChunk) {
    const Bytes inner = smf::file(0, 96, {{0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}});
    Bytes riff{'R', 'I', 'F', 'F'};
    // RIFF sizes have their low byte first, the reverse of the MIDI file inside, so
    // smf::putBigEndian does not fit here.
    const auto littleEndian = [](Bytes& out, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
    };
    // The size counts what follows it: 4 for RMID, 8 for the LIST header, 4 for INFO, 8 for the
    // data header and then the file. The inner file has 14 + 8 + 12 = 34 bytes, so this is 58.
    littleEndian(riff, std::uint32_t(4 + 8 + 4 + 8 + inner.size()));
    // The LIST chunk stands before the data chunk, so the reader has to step over a chunk it does
    // not need in order to find the music.
    riff.insert(riff.end(), {'R', 'M', 'I', 'D', 'L', 'I', 'S', 'T'});
    littleEndian(riff, 4);
    riff.insert(riff.end(), {'I', 'N', 'F', 'O', 'd', 'a', 't', 'a'});
    littleEndian(riff, std::uint32_t(inner.size()));
    riff.insert(riff.end(), inner.begin(), inner.end());
    keepAsSeed("riff", riff);
    platform::ScopedConsoleCapture capture;
    const MusicSequence sequence = loaded(riff, 0);
    EXPECT_EQ(notesOf(trackAt(sequence, 0)), (std::vector<Note>{{0, 0, 60, 1.0}}));
    ASSERT_EQ(capture.errorLines().size(), 1u) << "a save writes the Standard MIDI File alone";
    EXPECT_NE(capture.errorLines()[0].find("RIFF wrapper"), std::string::npos) << capture.errorLines()[0];
}

TEST(StandardMIDIFileWriting, NotesOfOneKeyNestedInEachOtherAreWrittenWithAWarning) {
    // A file pairs the note-ons and note-offs of one key first-in-first-out:
    // overlapping notes come back as they were, nested ones with their ends traded.
    MusicSequence sequence = newSequence(1);
    // Outer covers [0, 2] and overlapping [1, 3], so the first to start is also the first to end,
    // and pairing by order gives both back unchanged.
    const MIDINoteMessage outer{0, 60, 100, 0, 2.0f}, overlapping{0, 60, 90, 0, 2.0f}, inner{0, 60, 80, 0, 0.5f};
    ASSERT_EQ(MusicTrackNewMIDINoteEvent(trackAt(sequence, 0), 0.0, &outer), noErr);
    ASSERT_EQ(MusicTrackNewMIDINoteEvent(trackAt(sequence, 0), 1.0, &overlapping), noErr);
    {
        platform::ScopedConsoleCapture capture;
        EXPECT_EQ(notesOf(trackAt(loaded(saved(sequence), 0), 0)), (std::vector<Note>{{0, 0, 60, 2.0}, {1, 0, 60, 2.0}}));
        EXPECT_TRUE(capture.errorLines().empty());
    }
    ASSERT_EQ(MusicTrackNewMIDINoteEvent(trackAt(sequence, 0), 1.5, &inner), noErr); // ends at 2, inside [1, 3]
    // The three notes give note-offs at 2, 2 and 3. Pairing them in order of start ends outer at
    // 2, overlapping at 2 instead of 3, and inner at 3 instead of 2, hence the durations 1.0 and
    // 1.5. One line is expected over the save and the load together.
    platform::ScopedConsoleCapture capture;
    EXPECT_EQ(notesOf(trackAt(loaded(saved(sequence), 0), 0)),
              (std::vector<Note>{{0, 0, 60, 2.0}, {1, 0, 60, 1.0}, {1.5, 0, 60, 1.5}}));
    ASSERT_EQ(capture.errorLines().size(), 1u);
    EXPECT_NE(capture.errorLines()[0].find("first-in-first-out"), std::string::npos) << capture.errorLines()[0];
}

// A conductor that holds no event but its end keeps the song's length when the
// tracks after it go: it is written, with the empty chunk that keeps it the conductor.
TEST(StandardMIDIFileWriting, AConductorOfOnlyAnEndIsWrittenWithoutTracks) {
    // The conductor's end lies at tick 0x47 = 71, while the other chunk ends at tick 0. The length
    // of 71 ticks is therefore held by the conductor alone.
    const Bytes file = smf::file(1, 96, {{0x47, 0xFF, 0x2F, 0x00}, {0x00, 0xFF, 0x2F, 0x00}});
    keepAsSeed("conductor-of-only-an-end", file);
    const MusicSequence sequence = loaded(file, kMusicSequenceLoadSMF_PreserveTracks);
    // The conductor went to the tempo track, so index 0 is the empty second chunk. With it gone
    // the sequence has no tracks, and the save must still write an empty chunk after the
    // conductor.
    ASSERT_EQ(MusicSequenceDisposeTrack(sequence, trackAt(sequence, 0)), noErr);
    EXPECT_EQ(hexOf(saved(sequence)), hexOf(file));
}

// Events taken out of a track with their origins and written back with them
// get the places they were read at: each its own where equal ones share a tick
// (the one not written back leaves its place empty), whatever the order of
// times they come back in, and at any resolution the save takes.
TEST(StandardMIDIFileRoundTrip, EventsWrittenBackWithTheirOriginsTakeTheirOwnPlaces) {
    const Bytes volume{0xB0, 0x07, 0x64}, program{0xC0, 0x05}, pan{0xB0, 0x0A, 0x20}, bank{0xC0, 0x06};
    using smf::at;
    const Bytes end = at(0, {0xFF, 0x2F, 0x00});
    // At `beat` ticks a beat. The writer's own bytes: the first pan follows a controller in running status.
    const auto all = [&](std::uint16_t beat) {
        // The events alternate between 0xB0 and 0xC0 everywhere except at the first pan, so that
        // is the one place where a status byte is dropped.
        return smf::file(1, beat, {end, at(0, volume) + at(0, program) + at(0, volume) + at(beat, {0x0A, 0x20}) +
                                            at(0, bank) + at(0, pan) + end});
    };
    const auto withoutTheFirstOfEach = [&](std::uint16_t beat) {
        // Without the first volume and the first pan no two neighbours share a status, so each
        // event carries its own.
        return smf::file(1, beat, {end, at(0, program) + at(0, volume) + at(beat, bank) + at(0, pan) + end});
    };
    struct Case {
        const char* name;
        std::vector<std::size_t> writtenBack; // indices of the events read: volume, program, volume, pan, bank, pan
        bool leavesOutTheFirstOfEach;
    };
    // The lists are orders of insertion. Indices 0 and 2 are equal volumes at tick 0 and 3 and 5
    // are equal pans one beat later, so only the origin can say which of two equal events is
    // meant.
    const Case cases[] = {
        {"all, in time order", {0, 1, 2, 3, 4, 5}, false},
        {"all, the later tick first, each tick in another order", {4, 5, 3, 1, 2, 0}, false},
        {"the first of two equal ones left out", {1, 2, 4, 5}, true},
        {"the first of two equal ones left out, the later tick first", {4, 5, 1, 2}, true},
    };
    struct Taken {
        double time;
        MIDIChannelMessage message;
        MusicEventOrigin origin;
    };
    for (const Case& c : cases) {
        for (const std::uint16_t resolution : {0, 48, 480}) {
            SCOPED_TRACE(std::string(c.name) + ", saved at " + std::to_string(resolution));
            const MusicSequence sequence = loaded(all(96), kMusicSequenceLoadSMF_PreserveTracks);
            const MusicTrack track = trackAt(sequence, 0);
            std::vector<Taken> taken;
            MusicEventIterator iterator;
            ASSERT_EQ(NewMusicEventIterator(track, &iterator), noErr);
            for (Boolean has = 1; MusicEventIteratorHasCurrentEvent(iterator, &has) == noErr && has;
                 MusicEventIteratorNextEvent(iterator)) {
                Taken event{};
                // The message is copied out through this pointer before the iterator moves on, and
                // the clear further down removes the events themselves.
                const void* data = nullptr;
                ASSERT_EQ(MusicEventIteratorGetEventInfo(iterator, &event.time, nullptr, &data, nullptr), noErr);
                ASSERT_EQ(MusicEventIteratorGetEventOrigin(iterator, &event.origin), noErr);
                event.message = *static_cast<const MIDIChannelMessage*>(data);
                taken.push_back(event);
            }
            DisposeMusicEventIterator(iterator);
            ASSERT_EQ(taken.size(), 6u);
            // The range covers both ticks in use, at beats 0 and 1, so the track is empty and
            // whatever is saved later comes from the events written back.
            ASSERT_EQ(MusicTrackClear(track, 0.0, 10.0), noErr);
            for (const std::size_t at : c.writtenBack)
                ASSERT_EQ(MusicTrackNewMIDIChannelEvent(track, taken[at].time, &taken[at].message, &taken[at].origin),
                          noErr);
            Bytes file;
            ASSERT_EQ(MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, SInt16(resolution), &file),
                      noErr);
            // Resolution 0 keeps the division of the file that was loaded, which is 96 here; the
            // other values are used as given, and the beat grows or shrinks with them.
            const std::uint16_t beat = resolution ? resolution : 96;
            EXPECT_EQ(hexOf(file), hexOf(c.leavesOutTheFirstOfEach ? withoutTheFirstOfEach(beat) : all(beat)));
        }
    }
}

// A note read with a note-on of velocity 0 for its end is ended so again only
// while its release velocity stays 0. One whose release is set since, taken
// out and written back with its origin or without, at the division read or
// another, ends in a note-off that carries that velocity: a note-on of it would
// start a second note, which nothing ends.
TEST(StandardMIDIFileRoundTrip, ANoteEndedByAVelocityZeroNoteOnKeepsThatEndOnlyWhileItsReleaseIsZero) {
    using smf::at;
    // At `beat` ticks a beat: a note of one beat, key 60 on channel 2, then `ending` (running status applies).
    const auto song = [](std::uint16_t beat, const Bytes& ending) {
        return smf::file(0, beat, {at(0, {0x92, 0x3C, 0x50}) + at(beat, ending) + at(0, {0xFF, 0x2F, 0x00})});
    };
    struct Case {
        const char* name;
        std::uint8_t release;
        bool withOrigin;
        Bytes ending; // the note's end as saved
    };
    // A release of 0 alone does not bring the short ending back. Only the origin carries that
    // form, so a note made anew gets a 0x82 note-off even with the same values. 64 is the 0x40 in
    // the last two endings.
    const Case cases[] = {
        {"release kept, with its origin", 0, true, {0x3C, 0x00}},
        {"release kept, made anew", 0, false, {0x82, 0x3C, 0x00}},
        {"release set, with its origin", 64, true, {0x82, 0x3C, 0x40}},
        {"release set, made anew", 64, false, {0x82, 0x3C, 0x40}},
    };
    for (const Case& c : cases) {
        for (const std::uint16_t resolution : {0, 48}) {
            SCOPED_TRACE(std::string(c.name) + ", saved at " + std::to_string(resolution));
            const MusicSequence sequence = loaded(song(96, {0x3C, 0x00}), kMusicSequenceLoadSMF_PreserveTracks);
            const MusicTrack track = trackAt(sequence, 0);
            MusicEventIterator iterator;
            ASSERT_EQ(NewMusicEventIterator(track, &iterator), noErr);
            MusicTimeStamp time = 0;
            MusicEventType type = 0;
            const void* data = nullptr;
            MusicEventOrigin origin;
            ASSERT_EQ(MusicEventIteratorGetEventInfo(iterator, &time, &type, &data, nullptr), noErr);
            ASSERT_EQ(type, kMusicEventType_MIDINoteMessage);
            ASSERT_EQ(MusicEventIteratorGetEventOrigin(iterator, &origin), noErr);
            // The note is copied before its event is deleted, because data points at the stored
            // event.
            MIDINoteMessage note = *static_cast<const MIDINoteMessage*>(data);
            ASSERT_EQ(MusicEventIteratorDeleteEvent(iterator), noErr);
            DisposeMusicEventIterator(iterator);
            note.releaseVelocity = c.release;
            // A null origin stands for a note made anew, which is the only difference between the
            // paired cases.
            ASSERT_EQ(MusicTrackNewMIDINoteEvent(track, time, &note, c.withOrigin ? &origin : nullptr), noErr);
            Bytes file;
            ASSERT_EQ(MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, SInt16(resolution), &file),
                      noErr);
            EXPECT_EQ(hexOf(file), hexOf(song(resolution ? resolution : 96, c.ending)));
        }
    }
}

// A note-off that ended nothing goes into a track only as a file kept it,
// taken out with its origin: made anew it would be half a note. Written back so,
// each takes its place again and the file saves as before.
TEST(StandardMIDIFileRoundTrip, AKeptNoteOffGoesBackIntoATrackOnlyWithItsOrigin) {
    using smf::at;
    constexpr std::uint32_t kLongest = 0x0FFFFFFF;
    // The two strays bridge a silence of three longest deltas before the controller, so both are
    // kept as events. One is a real note-off and the other a note-on of velocity 0, which covers
    // both forms.
    const Bytes file =
        smf::file(0, 96, {at(0, {0x90, 0x3C, 0x40}) + at(96, {0x80, 0x3C, 0x00}) + at(kLongest, {0x80, 0x3D, 0x00}) +
                          at(kLongest, {0x90, 0x3E, 0x00}) + at(kLongest, {0xB0, 0x07, 0x64}) +
                          at(0, {0xFF, 0x2F, 0x00})});
    platform::ScopedConsoleCapture quiet;
    const MusicSequence sequence = loaded(file, kMusicSequenceLoadSMF_PreserveTracks);
    // The reference is a save made before anything is taken out, so the final comparison measures
    // only the effect of removing and writing back.
    const Bytes before = saved(sequence);
    const MusicTrack track = trackAt(sequence, 0);
    struct Taken {
        double time;
        MIDIChannelMessage message;
        MusicEventOrigin origin;
    };
    std::vector<Taken> taken;
    MusicEventIterator iterator;
    ASSERT_EQ(NewMusicEventIterator(track, &iterator), noErr);
    for (Boolean has = 1; MusicEventIteratorHasCurrentEvent(iterator, &has) == noErr && has;
         MusicEventIteratorNextEvent(iterator)) {
        Taken event{};
        MusicEventType type = 0;
        const void* data = nullptr;
        ASSERT_EQ(MusicEventIteratorGetEventInfo(iterator, &event.time, &type, &data, nullptr), noErr);
        // The real note is skipped and stays in the track; the clear below starts at 0.5, after
        // its start at beat 0.
        if (type != kMusicEventType_MIDIChannelMessage) continue;
        ASSERT_EQ(MusicEventIteratorGetEventOrigin(iterator, &event.origin), noErr);
        event.message = *static_cast<const MIDIChannelMessage*>(data);
        taken.push_back(event);
    }
    DisposeMusicEventIterator(iterator);
    ASSERT_EQ(taken.size(), 3u);
    // The controller lies at tick 96 + 3 * 268 435 455, about 8.4 million beats in, so 1e12 is
    // well past it.
    ASSERT_EQ(MusicTrackClear(track, 0.5, 1e12), noErr);
    const MusicEventOrigin none{};
    for (const Taken& event : taken) {
        SCOPED_TRACE(int(event.message.status));
        // Statuses below 0xA0 are the two strays, 0x80 and 0x90. The controller at 0xB0 needs no
        // origin, so the refusals are not expected of it.
        if (event.message.status < 0xA0) {
            EXPECT_EQ(MusicTrackNewMIDIChannelEvent(track, event.time, &event.message), paramErr);
            // A default-made origin counts the same as none at all: passing one is not enough, it
            // must come from an event that was read.
            EXPECT_EQ(MusicTrackNewMIDIChannelEvent(track, event.time, &event.message, &none), paramErr);
        }
        EXPECT_EQ(MusicTrackNewMIDIChannelEvent(track, event.time, &event.message, &event.origin), noErr);
    }
    // A note-on of velocity above 0 is no note-off, whatever its origin.
    const MIDIChannelMessage noteOn{0x90, 0x3E, 0x40, 0};
    // The origin belongs to the stray of the same key and status, so the velocity of 0x40 is the
    // only thing left to refuse it for.
    EXPECT_EQ(MusicTrackNewMIDIChannelEvent(track, 2.0, &noteOn, &taken[1].origin), paramErr);
    // Equal bytes also show that the refused calls added nothing, as an extra event would appear
    // in the save.
    EXPECT_EQ(hexOf(saved(sequence)), hexOf(before));
}

// Channels merged into one track, and the set-tempo events of several chunks
// into the tempo track: each track is filled chunk after chunk, out of time
// order, and reads in time order, the events of one beat in chunk order.
TEST(StandardMIDIFileReading, TracksFilledFromSeveralChunksReadInTimeOrder) {
    using smf::at;
    using smf::meta;
    const Bytes end{0xFF, 0x2F, 0x00};
    // The first chunk already reaches tick 192 before the second one adds its events at tick 96,
    // so appending alone would leave beat 2 ahead of beat 1 in both the tempo track and track 0.
    const Bytes first = at(0, meta(0x51, {0x07, 0xA1, 0x20})) + at(0, {0xB0, 7, 1}) +
                        at(192, meta(0x51, {0x0F, 0x42, 0x40})) + at(0, {0xB0, 7, 3}) + at(0, end);
    // 0x03D090 is 250 000 microseconds, or 240 bpm. The controller values 1 to 4 are numbered in
    // the order they should be read, and both chunks put one at tick 192.
    const Bytes second = at(96, meta(0x51, {0x03, 0xD0, 0x90})) + at(0, {0xB0, 7, 2}) + at(96, {0xB0, 7, 4}) + at(0, end);
    const MusicSequence sequence = loaded(smf::file(1, 96, {first, second}), kMusicSequenceLoadSMF_ChannelsToTracks);

    std::vector<std::pair<double, double>> tempi; // beat, bpm
    for (const StoredEvent& e : eventsOf(tempoTrackOf(sequence))) {
        ASSERT_EQ(e.type, kMusicEventType_ExtendedTempo);
        ExtendedTempoEvent tempo;
        std::memcpy(&tempo, e.bytes.data(), sizeof tempo);
        tempi.emplace_back(e.time, tempo.bpm);
    }
    EXPECT_EQ(tempi, (std::vector<std::pair<double, double>>{{0.0, 120.0}, {1.0, 240.0}, {2.0, 60.0}}));
    double seconds = 0;
    ASSERT_EQ(MusicSequenceGetSecondsForBeats(sequence, 3.0, &seconds), noErr);
    // Beat 0 to 1 at 120 bpm takes 0.5 seconds, 1 to 2 at 240 bpm takes 0.25, and 2 to 3 at 60 bpm
    // takes 1.0. A tempo map left in chunk order would give another sum, and the last tempo has to
    // go on past the final event.
    EXPECT_DOUBLE_EQ(seconds, 0.5 + 0.25 + 1.0);

    std::vector<std::pair<double, int>> controls; // beat, value
    for (const StoredEvent& e : eventsOf(trackAt(sequence, 0))) {
        MIDIChannelMessage message;
        std::memcpy(&message, e.bytes.data(), sizeof message);
        controls.emplace_back(e.time, message.data2);
    }
    // Values 3 and 4 share beat 2. The first chunk's event comes first, so the sort by time has to
    // keep equal times in the order they were added.
    EXPECT_EQ(controls, (std::vector<std::pair<double, int>>{{0.0, 1}, {1.0, 2}, {2.0, 3}, {2.0, 4}}));
}

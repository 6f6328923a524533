/*
 * Exercises a sixteen-track MIDI sequence in three ways: through its tracks and stored events,
 * through sound rendered by a sampler in an offline engine, and through a Standard MIDI File read
 * back by a Python script and by a second sequence. Printed diagnostics count as results. Reading
 * lines() also clears them, and forget() drops what setup printed, so the place of these calls
 * decides which output a check sees.
 */
#include "shared/MIDISequences/sequence/MIDISequence16.h"

#include "platform/audio/AVAudioUnitMIDIInstrument.h"
#include "platform/audio/NSError.h"
#include "tests/shared/midi/sequence/MIDISequenceFixture.h"
#include "tests/support/OfflineEngine.h"
#include "tests/support/TemporaryFolder.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <span>
#include <sstream>

using namespace sequence_test;

namespace {

class MIDISequence16Test : public SequenceTest {
protected:
    std::shared_ptr<MIDISequence16> sequence = MIDISequence16::create();
};

} // namespace

// Sixteen is a minimum and not an exact count: 17 tracks still pass, 15 fail. The empty lines()
// check in between shows that the two accepted checks and the track edits print nothing, so the
// four lines expected afterwards all belong to the one failing call.
TEST_F(MIDISequence16Test, CheckTracksWantsTheSixteenChannelTracks) {
    EXPECT_EQ(sequence->maxTracks(), 16);
    EXPECT_EQ(sequence->getNumberOfTracks(), 16);
    EXPECT_EQ(sequence->getSequenceNode()->getTrackCount(), 16);
    EXPECT_TRUE(sequence->checkTracks());
    sequence->createTrack();
    EXPECT_TRUE(sequence->checkTracks());  // 17
    // Track indices start at 0, so index 16 is the extra seventeenth track and exists only until
    // this call. Removing index 3 as well brings the count from 17 to 15.
    sequence->deleteTrack(sequence->getTrack(16));
    sequence->deleteTrack(sequence->getTrack(3));
    EXPECT_TRUE(lines().empty());
    EXPECT_FALSE(sequence->checkTracks());  // 15
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "Warnung: Die Sequenz ist nicht kompatibel. Es müssen 16 Spuren für 16 MIDI Kanäle "
                           "vorhanden sein. : -10859",
                           "Fehler: -10859", NSError::status(-10859).localizedDescription(), "Falscher Spur Index."}));

    // A default-made MusicSequence is an empty handle. After forget(), checkTracks and play each
    // print the same error once, and play adds no player.
    sequence->setMusicSequence(MusicSequence{});
    forget();
    EXPECT_FALSE(sequence->checkTracks());
    sequence->play();
    EXPECT_TRUE(sequence->players().empty());
    EXPECT_EQ(lines(), (std::vector<std::string>{"Fehler: Die Sequenz ist undefiniert.",
                                                 "Fehler: Die Sequenz ist undefiniert."}));
}

// Four events go in and three come out. The preset event at beat 1 yields no record and leaves
// only a printed line holding its numeric type, 10, while the events after it are still read.
TEST_F(MIDISequence16Test, TrackEventsCopyWholeRecordsAndSkipUnlistedTypes) {
    const auto track = sequence->getTrack(4);
    const MIDINoteMessage note{4, 60, 100, 0, 1.0f};
    ASSERT_EQ(MusicTrackNewMIDINoteEvent(track, 0.0, &note), noErr);
    const AUPresetEvent preset{0, 0, nullptr};
    ASSERT_EQ(MusicTrackNewAUPresetEvent(track, 1.0, &preset), noErr);
    const MIDIChannelMessage controller{0xB4, 7, 100, 0};
    ASSERT_EQ(MusicTrackNewMIDIChannelEvent(track, 1.5, &controller), noErr);
    // Lays out a MIDIMetaEvent by hand: the type byte, three unused bytes, a 32-bit length of 20
    // with its low byte first, then the data. The 28 bytes exceed the declared struct, whose data
    // array has one element, so a copy of sizeof(MIDIMetaEvent) bytes would lose the tail.
    std::vector<std::uint8_t> meta{0x7F, 0, 0, 0, 20, 0, 0, 0};
    for (std::uint8_t i = 1; i <= 20; ++i)
        meta.push_back(i);
    ASSERT_EQ(MusicTrackNewEventOfType(track, 2.0, kMusicEventType_Meta, meta.data(),
                                       static_cast<UInt32>(meta.size())),
              noErr);
    forget();

    const auto events = sequence->getTrackEvents(track);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].eventType, 6u);
    EXPECT_EQ(events[0].eventTimeStamp, 0.0);
    EXPECT_EQ(bytesOf(std::any_cast<MIDINoteMessage>(events[0].event)), bytesOf(note));
    EXPECT_EQ(events[1].eventType, 7u);
    EXPECT_EQ(events[1].eventTimeStamp, 1.5);
    EXPECT_EQ(bytesOf(std::any_cast<MIDIChannelMessage>(events[1].event)), bytesOf(controller));
    EXPECT_EQ(events[2].eventType, 5u);
    EXPECT_EQ(std::any_cast<MIDISequence16::RecordBytes>(events[2].event), meta);
    EXPECT_EQ(lines(), std::vector<std::string>{"Something or other 10"});

    const auto byIndex = sequence->getTrackEvents(4);
    ASSERT_EQ(byIndex.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(byIndex[i].eventType, events[i].eventType);
        EXPECT_EQ(byIndex[i].eventTimeStamp, events[i].eventTimeStamp);
    }
    forget();
    EXPECT_TRUE(sequence->getTrackEvents(sequence->getTrack(5)).empty());
    EXPECT_TRUE(lines().empty());

    const MIDISequence16::TimedMIDIEvent blank;
    EXPECT_EQ(blank.eventType, 0u);
    EXPECT_EQ(blank.eventTimeStamp, 0.0);
    EXPECT_FALSE(blank.event.has_value());

    // A walk that cannot move on ends.
    const auto live = MusicEventIteratorLiveCount();
    // With the step to the next event failing, only the note at beat 0 is collected. The live
    // iterator count must return to its earlier value, which shows that the iterator is released
    // on this way out too.
    MusicSequenceInjectFault("MusicEventIteratorNextEvent", kAudioToolboxErr_EndOfTrack);
    EXPECT_EQ(sequence->getTrackEvents(track).size(), 1u);
    EXPECT_EQ(MusicEventIteratorLiveCount(), live);
}

namespace {

// Plays through a General MIDI sampler in an offline engine on the manual clock.
class MIDISequence16Play : public test_support::ManualClockPlayerTest {
protected:
    void SetUp() override {
        ManualClockPlayerTest::SetUp();
        offline.add(sampler);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test plays into an
        // engine that did not start.
        ASSERT_TRUE(offline.start());
    }

    test_support::OfflineEngine offline;
    std::shared_ptr<AVAudioUnitSampler> sampler = std::make_shared<AVAudioUnitSampler>();
    std::shared_ptr<MIDISequence16> sequence = MIDISequence16::create();
};

// The signal's power at one frequency (the Goertzel recurrence), per sample.
double powerAt(std::span<const float> samples, double hz) {
    const double w = 2.0 * std::numbers::pi * hz / test_support::OfflineEngine::kRate;
    // With this factor the loop needs one multiplication a sample and keeps only the last two
    // states.
    const double k = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (float x : samples) {
        const double s0 = double(x) + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Dividing by the squared sample count makes windows of different length comparable: a steady
    // sine of amplitude A at this frequency gives about A * A / 4. The span must not be empty.
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / double(samples.size() * samples.size());
}

} // namespace

TEST_F(MIDISequence16Play, PlayIsHeardAtThePlayedPitchUntilTheSequenceGoes) {
    // A4 (440 Hz) on the piano, beats 0 to 4: two seconds at 120 beats a minute.
    const MIDINoteMessage note{0, 69, 110, 0, 4.0f};
    ASSERT_EQ(MusicTrackNewMIDINoteEvent(sequence->getTrack(0), 0.0, &note), noErr);
    sequence->setDestination(sampler);
    sequence->play();
    ASSERT_EQ(sequence->players().size(), 1u);
    Boolean playing = 0;
    ASSERT_EQ(MusicPlayerIsPlaying(sequence->players()[0], &playing), noErr);
    EXPECT_TRUE(playing);

    const auto sound = offline.render(1.0);
    // The window leaves out the attack and the end of the render, and lies wholly inside the
    // two-second note.
    const auto held = test_support::between(sound, 0.2, 0.9);
    EXPECT_GT(test_support::rms(held), 2e-3);
    const double pitch = powerAt(held, 440.0);
    // The other pitches lie three and six semitones below and above A4, and none is a harmonic of
    // 440 Hz. A factor of 30 in power is about 15 dB.
    for (const double other : {311.1, 370.0, 523.3, 622.3})
        EXPECT_GT(pitch, 30.0 * powerAt(held, other)) << other << " Hz";

    sequence.reset();  // its players stop and release the note
    // Gives the released note time to fade before the next half second is measured.
    offline.render(1.5);
    EXPECT_LT(test_support::peak(offline.render(0.5)), 1e-4f);
}

TEST_F(MIDISequence16Play, EachPlayStartsAPlayerOfItsOwn) {
    // At 120 beats a minute 100 beats last 50 seconds, so the note outlasts the render and cannot
    // end playback by itself.
    const MIDINoteMessage note{0, 60, 100, 0, 100.0f};
    ASSERT_EQ(MusicTrackNewMIDINoteEvent(sequence->getTrack(0), 0.0, &note), noErr);
    sequence->setDestination(sampler);
    sequence->play();
    sequence->play();
    const auto players = sequence->players();
    ASSERT_EQ(players.size(), 2u);
    EXPECT_NE(players[0].data_, players[1].data_);
    for (const auto& player : players) {
        Boolean playing = 0;
        ASSERT_EQ(MusicPlayerIsPlaying(player, &playing), noErr);
        EXPECT_TRUE(playing);
    }
    EXPECT_GT(test_support::rms(offline.render(0.5)), 2e-3);
    sequence.reset();
    for (const auto& player : players) {
        // Starting from 1 means the check passes only if the call writes 0. The handles were
        // copied out beforehand, so they can still be asked once the sequence is gone.
        Boolean playing = 1;
        MusicPlayerIsPlaying(player, &playing);
        EXPECT_FALSE(playing);
    }
}

TEST_F(MIDISequence16Play, WithoutADestinationPlayMakesASamplerOnARunningEngineOfItsOwn) {
    const auto own = MIDISequence16::create();
    const MIDINoteMessage note{0, 60, 100, 0, 1.0f};
    ASSERT_EQ(MusicTrackNewMIDINoteEvent(own->getTrack(0), 0.0, &note), noErr);
    own->play();
    // Hides the fixture's sampler of the same name: this one was made by play(), as no destination
    // was set.
    const auto sampler = std::dynamic_pointer_cast<AVAudioUnitSampler>(own->destination());
    ASSERT_NE(sampler, nullptr);
    const std::shared_ptr<AVAudioEngine> engine = sampler->engine();
    ASSERT_TRUE(engine);
    EXPECT_NE(engine, offline.engine);
    EXPECT_TRUE(engine->isRunning());
    own->play();
    EXPECT_EQ(own->destination(), sampler) << "one engine, however often it plays";
}

// --- End to end through a Standard MIDI File and an independent reader --------------------

namespace {

// Returns all that the script prints. Standard error is merged in, so a Python error appears in
// the failure text, and a pipe that does not open or a non-zero exit is recorded as a failure
// while the output so far is still returned.
std::string mido(const std::filesystem::path& file) {
    const std::string command = "/usr/bin/python3 '" + std::string(KOV_SOURCE_DIR) +
                                "/tests/platform/midi/check_with_mido.py' dump '" + file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    EXPECT_EQ(pipe ? ::pclose(pipe) : -1, 0) << output;
    return output;
}

} // namespace

TEST_F(MIDISequence16Test, BuiltTreeSurvivesTheFileAndAnIndependentReader) {
    test_support::TemporaryFolder folder;
    const auto tree = sequence->getSequenceNode();
    auto tempo = std::make_shared<TempoEvent>();
    tempo->value = 100.0;
    tree->getTempoTrack()->addEvent(tempo);
    sequence->createNoteEvent(4.0, 2, 60, 100, 0, 1.5f);
    sequence->createControllerEvent(1.0, 5, 7, 90);
    sequence->createMetaTrackNameEvent(0.0, "Lead");
    // Saving needs this step first, because it carries the node tree into the music sequence.
    sequence->sequenceNodeToMusicSequence();
    ASSERT_TRUE(sequence->saveToFile(folder / "song.mid"));

    const auto dump = mido(folder / "song.mid");
    // The file has 480 ticks a beat: beat 4 is tick 1920, and the note's end at beat 5.5 is tick
    // 2640. The tempo of 100 becomes 60,000,000 / 100 = 600,000 microseconds a beat.
    EXPECT_NE(dump.find(" 1920 note_on channel=2 note=60 velocity=100"), std::string::npos) << dump;
    // MIDI lets a note-on with velocity 0 stand for a note-off, so either form is accepted.
    const bool noteOff = dump.find(" 2640 note_off channel=2 note=60") != std::string::npos ||
                         dump.find(" 2640 note_on channel=2 note=60 velocity=0") != std::string::npos;
    EXPECT_TRUE(noteOff) << dump;
    EXPECT_NE(dump.find(" 480 control_change channel=5 control=7 value=90"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" 0 set_tempo tempo=600000"), std::string::npos) << dump;

    const auto loaded = MIDISequence16::create();
    ASSERT_TRUE(loaded->loadFromFile(folder / "song.mid"));
    const auto delegate = std::make_shared<RecordingDelegate>();
    loaded->setDelegate(delegate);
    // Loading alone does not supply the nodes read below; this call builds them from the music
    // sequence.
    loaded->musicSequenceToSequenceNode();
    drain();
    const auto note = std::dynamic_pointer_cast<MidiNoteEvent>(loaded->getSequenceNode()->getTrack(2)->events.at(0));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->position, 4.0);
    EXPECT_EQ(note->duration, 1.5f);
    EXPECT_EQ(note->number, 60);
    EXPECT_EQ(note->velocity, 100);
    const auto controller =
        std::dynamic_pointer_cast<MidiControllerEvent>(loaded->getSequenceNode()->getTrack(5)->events.at(0));
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->position, 1.0);
    EXPECT_EQ(controller->value, 90);
    const auto tempos = loaded->getSequenceNode()->getTempoTrack()->events;
    ASSERT_FALSE(tempos.empty());
    EXPECT_EQ(std::static_pointer_cast<TempoEvent>(tempos[0])->value, 100.0);
    bool named = false;
    for (const auto& track : loaded->getSequenceNode()->children())
        for (const auto& event : track->events)
            if (const auto name = std::dynamic_pointer_cast<MetaTrackNameEvent>(event))
                named = named || name->getText() == "Lead";
    EXPECT_TRUE(named);
    // The length is the start of the last event, not the end of the note at beat 5.5.
    EXPECT_EQ(loaded->getLength(), 4.0);
}

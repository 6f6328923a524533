/*
 * Small MIDI files, written on the spot, are played by a sequencer on an offline engine, where
 * time passes as the test renders, and the tests check what sounds, what the instruments receive,
 * what is printed and what the calls answer. The usual path is to connect an engine and a unit,
 * start the engine, load, start the player and render. The order counts: a load gives its tracks
 * to the unit connected by then, and setTrackPorts() can spread them by channel afterwards. The
 * written files run at 120 beats a minute and 480 ticks a beat, so a second is 2 beats.
 */
#include "shared/MIDISequences/playback/MIDISequencer.h"

#include "platform/audio/AVAudioUnitMIDIInstrument.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "shared/MIDISequences/tree/MidiChannelEvents.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/MIDIFileFixture.h"
#include "tests/support/OfflineEngine.h"
#include "tests/support/RecordingInstrument.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

using namespace midi_fixture;
using test_support::between;
using test_support::OfflineEngine;
using test_support::peak;
using test_support::RecordingInstrument;
using test_support::rms;

namespace {

using Lines = std::vector<std::string>;

// Matches part of a line, so callers can leave out what surrounds the text.
bool contains(const Lines& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// The first keys each recording unit received, in order (note-ons only).
std::vector<int> keys(const std::shared_ptr<AVAudioUnit>& unit) {
    // The status is compared without its channel, and the velocity is not looked at, so a note-on
    // of velocity 0 would be listed as well.
    std::vector<int> out;
    for (const auto& r : *RecordingInstrument::log(unit))
        if ((r.bytes[0] & 0xF0) == 0x90) out.push_back(r.bytes[1]);
    return out;
}

class MIDISequencerTest : public test_support::ManualClockPlayerTest {
protected:
    // A second call with the same name replaces the file, which is why tests load it before
    // writing the next.
    platform::URL fixture(const std::string& name, const Bytes& bytes) {
        write(folder / name, bytes);
        return folder / name;
    }
    // A channel-0 note of key 60 from beat `from` to beat `to`, the track ending at `end` (ticks).
    platform::URL oneNote(std::uint32_t from = 240, std::uint32_t to = 720, std::uint32_t end = 0) {
        return fixture("one.mid", file({track({note(from, 0, 60, 100), note(to, 0, 60, 0)}, end)}));
    }
    // The lines printed so far, those of the main queue included; then forgotten.
    Lines lines() {
        // Some lines reach the console by way of the main run loop, so it is drained before the
        // capture is read. Clearing afterwards makes a call return just what came since the one
        // before.
        platform::RunLoop::main().drain();
        auto out = console->lines();
        console->sink().clear();
        return out;
    }
    // The unit may be left out for tests that need no sound. A failing ASSERT_TRUE leaves this
    // helper, not the calling test, which goes on with the failure recorded.
    void connectEngine(const std::shared_ptr<AVAudioUnit>& unit = nullptr) {
        player->connect(offline.engine);
        if (unit) player->connect(unit);
        ASSERT_TRUE(offline.start());
    }

    OfflineEngine offline;
    test_support::TemporaryFolder folder;
    std::shared_ptr<MIDISequencer> player = MIDISequencer::create();
    // Members are built in the order written, so the player exists before this capture begins, and
    // the capture is destroyed before the player.
    std::unique_ptr<platform::ScopedConsoleCapture> console = std::make_unique<platform::ScopedConsoleCapture>();
};

} // namespace

TEST_F(MIDISequencerTest, AOneNoteFileSoundsThroughTheSamplerDuringTheNoteOnly) {
    // Both ways of loading must end in the same sound. A new engine for each round keeps the first
    // round's tail out of the second.
    for (const bool parse : {false, true}) {
        SCOPED_TRACE(parse ? "parsing load" : "direct load");
        OfflineEngine engine;
        auto sampler = std::make_shared<AVAudioUnitSampler>();
        engine.add(sampler);
        auto local = MIDISequencer::create();
        local->connect(engine.engine);
        // Spelled as the base pointer to pick the connect() that takes a unit, not an engine.
        local->connect(std::shared_ptr<AVAudioUnit>(sampler));
        ASSERT_TRUE(engine.start());
        const auto url = oneNote();  // beats 0.5 to 1.5: 0.25 s to 0.75 s
        parse ? local->loadMIDIFileAndParse(url) : local->loadMIDIFile(url);
        ASSERT_TRUE(local->start());
        const auto sound = engine.render(3.0);
        // The windows leave some room: loudness is measured from 0.3 s, shortly after the note
        // begins, and near silence is asked for from 2.5 s, long after its end at 0.75 s has
        // started the release.
        EXPECT_EQ(peak(between(sound, 0.0, 0.25)), 0.0f);
        EXPECT_GT(rms(between(sound, 0.3, 0.75)), 3e-3);
        EXPECT_LT(peak(between(sound, 2.5, 3.0)), 1e-5);
        local->stop();
    }
}

TEST_F(MIDISequencerTest, PositionFollowsTheClockAndATempoFactorOf2DoublesIt) {
    connectEngine(RecordingInstrument::node());
    // With the track's end at beat 16, the positions read below, up to 8, stay inside the file.
    player->loadMIDIFile(oneNote(0, 480, 480 * 16));
    ASSERT_TRUE(player->start());
    offline.render(1.0);
    EXPECT_NEAR(player->getPosition(), 2.0, 1e-9);  // 120 beats a minute
    EXPECT_NEAR(player->getTime(), 1.0, 1e-9);
    player->setTempo(2.0f);
    offline.render(1.0);
    // A second at factor 2 adds 4 beats to the earlier 2. getTime() then answers 3.0, the time of
    // beat 6 at 120 beats a minute, so it tells the place in the file and not the 2 seconds
    // rendered.
    EXPECT_NEAR(player->getPosition(), 6.0, 1e-9);
    EXPECT_NEAR(player->getTime(), 3.0, 1e-9);

    lines();
    // Each refused value prints one line and leaves the factor alone, so the next half second adds
    // 2 beats, from 6 to 8.
    for (float refused : {NAN, 0.0f, -1.0f, INFINITY}) player->setTempo(refused);
    EXPECT_EQ(lines().size(), 4u);
    offline.render(0.5);
    EXPECT_NEAR(player->getPosition(), 8.0, 1e-9) << "still at factor 2";
    player->setPosition(1.5f);
    EXPECT_NEAR(player->getPosition(), 1.5, 1e-9);
}

TEST_F(MIDISequencerTest, Transport) {
    connectEngine(RecordingInstrument::node());
    // Length and beats both answer 1.0 until something is loaded.
    EXPECT_EQ(player->getLength(), 1.0);
    EXPECT_EQ(player->getBeats(), 1.0);
    player->loadMIDIFile(oneNote(0, 480, 480 * 16));
    EXPECT_EQ(player->getBeats(), 16.0);
    lines();

    // An idle player answers stop() with false and prints nothing, while pause() succeeds and
    // prints its line even then.
    EXPECT_FALSE(player->stop()) << "nothing plays";
    EXPECT_TRUE(lines().empty());
    EXPECT_TRUE(player->pause());
    EXPECT_EQ(lines(), Lines{"The sequencer was paused."});

    ASSERT_TRUE(player->start());
    offline.render(0.5);
    // Starting while playing is a stop followed by a start, which explains the last two of the
    // three lines and the position of 0.
    EXPECT_TRUE(player->start());
    EXPECT_EQ(lines(), (Lines{"The sequencer is playing.", "The sequencer was stopped.", "The sequencer is playing."}));
    EXPECT_EQ(player->getPosition(), 0.0);

    offline.render(1.0);
    EXPECT_TRUE(player->pause());
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->stop()) << "paused is not playing";
    // Time rendered during a pause does not count: play() goes on at beat 2, which the second
    // before the pause had reached.
    offline.render(1.0);
    EXPECT_TRUE(player->play());
    EXPECT_NEAR(player->getPosition(), 2.0, 1e-9) << "from the paused position";
    EXPECT_TRUE(player->stop());
    EXPECT_EQ(player->getPosition(), 0.0);

    // stop() has set the position to 0, yet the place remembered by pause() outlives both that and
    // the new load, so play() begins at beat 2 once more.
    player->loadMIDIFileAndParse(oneNote(0, 960, 480 * 8));
    EXPECT_TRUE(player->play());
    EXPECT_NEAR(player->getPosition(), 2.0, 1e-9) << "a new load keeps the paused position";
    EXPECT_TRUE(contains(lines(), "The sequencer is playing / continuing."));
}

TEST_F(MIDISequencerTest, TheEndIsNoticedFourSecondsAfterTheMeasuredLength) {
    const struct {
        // Without a unit the length stays at its initial 1 second although the file lasts 10, so
        // the end is noticed that much earlier.
        bool unit;
        double length;
    } cases[] = {{true, 10.0}, {false, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit ? "with a unit" : "without a unit");
        auto local = MIDISequencer::create();
        local->connect(offline.engine);
        if (c.unit) local->connect(std::shared_ptr<AVAudioUnit>(RecordingInstrument::node()));
        offline.start();
        local->loadMIDIFile(oneNote(0, 480, 480 * 20));  // 20 beats: 10 s
        EXPECT_EQ(local->getLength(), c.length);
        ASSERT_TRUE(local->start());
        lines();
        // With a unit this is 13.99 s, just short of 10 + 4. The position has run on to beat 27.98
        // by then, past the file's 20 beats. The next 0.51 s ends half a second beyond the limit.
        offline.render(c.length + 4.0 - 0.01);
        EXPECT_NEAR(local->getPosition(), 2.0 * (c.length + 4.0 - 0.01), 1e-6);
        EXPECT_TRUE(local->isPlaying());
        EXPECT_TRUE(lines().empty());
        offline.render(0.51);
        EXPECT_EQ(local->getPosition(), 0.0);
        EXPECT_FALSE(local->isPlaying());
        // The end goes through an ordinary stop first and is announced after it.
        EXPECT_EQ(lines(), (Lines{"The sequencer was stopped.", "The sequencer has been finished."}));
    }
}

TEST_F(MIDISequencerTest, ConnectionsTakeEffectAsTheirStepsSay) {
    auto first = RecordingInstrument::node(), second = RecordingInstrument::node();
    connectEngine(first);
    // Connecting a second engine must not move the sequencer there, or the start() below would
    // depend on an engine that is not running.
    player->connect(std::make_shared<AVAudioEngine>());  // never started
    player->loadMIDIFile(oneNote(0, 480));
    player->connect(std::shared_ptr<AVAudioUnit>(second));
    EXPECT_TRUE(player->start()) << "the sequencer stays on the running first engine";
    offline.render(0.5);
    EXPECT_EQ(keys(first), std::vector<int>{60});
    EXPECT_TRUE(keys(second).empty()) << "a unit connected after the load takes no tracks";
}

TEST_F(MIDISequencerTest, BeforeAnEngineIsConnectedEveryCallSaysSoAndAnswersFalseOrZero) {
    // This test leaves out connectEngine(). The ten calls up to setPosition(), queries as well as
    // commands, print one line each, and the count below relies on that.
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->start());
    EXPECT_FALSE(player->pause());
    EXPECT_FALSE(player->play());
    EXPECT_FALSE(player->stop());
    EXPECT_EQ(player->getPosition(), 0.0);
    EXPECT_EQ(player->getTime(), 0.0);
    EXPECT_TRUE(player->getInfo().empty());
    player->setTempo(2.0f);
    player->setPosition(1.0f);
    const Lines direct = lines();
    EXPECT_EQ(direct.size(), 10u);
    for (const auto& line : direct) EXPECT_NE(line.find("ERROR: No audio engine is connected."), std::string::npos) << line;

    // These three word their line differently and name the function called. The patch list stays
    // at its initial {0}.
    player->loadMIDIFile(oneNote());
    player->loadMIDIFileAndParse(oneNote());
    player->setTrackPorts({RecordingInstrument::node()});
    EXPECT_EQ(lines(), (Lines{"MIDISequencer::loadMIDIFile() : ERROR: sequencer is nil",
                              "MIDISequencer::loadMIDIFileAndParse() : ERROR: sequencer is nil",
                              "MIDISequencer::setTrackPorts() : ERROR: sequencer is nil"}));
    EXPECT_EQ(player->getMelodicPatches(), std::vector<std::uint8_t>{0});
}

TEST_F(MIDISequencerTest, TheParsingLoadLearnsThePrograms) {
    connectEngine();
    using Patches = std::vector<std::uint8_t>;
    // A channel's patch is the last program it was given, while the melodic list collects the
    // distinct ones behind a leading 0. Program 5 on two channels is listed once; 3 then 7 on
    // channel 2 leaves patch 7 but lists both.
    const struct {
        const char* name;
        std::vector<Event> events;
        Patches patches;  // channels 0 to 15
        Patches melodic;
    } cases[] = {
        {"5, 5, 33",
         {program(0, 0, 5), program(0, 1, 5), program(0, 9, 33)},
         {5, 5, 0, 0, 0, 0, 0, 0, 0, 33, 0, 0, 0, 0, 0, 0},
         {0, 5, 33}},
        {"only 0", {program(0, 4, 0)}, Patches(16, 0), {0}},
        {"3 then 7", {program(0, 2, 3), program(480, 2, 7)}, {0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 3, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto events = c.events;
        events.push_back(note(0, 0, 60, 100));
        events.push_back(note(480, 0, 60, 0));
        // One player loads the cases in turn, so the zeros expected by the second also show that a
        // load forgets the programs of the load before.
        player->loadMIDIFileAndParse(fixture("programs.mid", file({track(events)})));
        Patches patches;
        for (int channel = 0; channel < 16; ++channel) patches.push_back(player->getPatch(channel));
        EXPECT_EQ(patches, c.patches);
        EXPECT_EQ(player->getMelodicPatches(), c.melodic);
        // Program 33 on channel 9 went into the melodic list, and the rhythmic one stays at {0}.
        // Channel numbers outside 0 to 15 are answered with 0.
        EXPECT_EQ(player->getRhythmicPatches(), Patches{0});
        EXPECT_EQ(player->getPatch(16), 0);
        EXPECT_EQ(player->getPatch(-1), 0);
    }
    player->loadMIDIFile(folder / "programs.mid");
    EXPECT_EQ(player->getMelodicPatches(), Patches{0}) << "a direct load resets the lists";
    EXPECT_EQ(player->getPatch(2), 0);

    lines();
    // Channels count from 0, so 16 is the first without an entry; the event leaves one line and no
    // change in the list.
    player->foundProgramChangeEvent(std::make_shared<MidiProgramChangeEvent>(0.0, 16, 9));
    EXPECT_EQ(player->getMelodicPatches(), Patches{0});
    EXPECT_EQ(lines().size(), 1u) << "a channel above 15 has no entry";
}

TEST_F(MIDISequencerTest, TracksGoToTheUnitOfTheirOwnChannel) {
    auto single = RecordingInstrument::node();
    connectEngine(single);
    // Keys 10, 14 and 19 on channels 0, 4 and 9.
    const auto url = fixture("channels.mid", file({track({note(0, 9, 19, 100), note(240, 9, 19, 0)}),
                                                  track({note(0, 0, 10, 100), note(240, 0, 10, 0)}),
                                                  track({note(0, 4, 14, 100), note(240, 4, 14, 0)})}));
    // A unit's index is the channel it serves. The file's tracks come in the order 9, 0, 4, so
    // choosing by track number would show as a wrong key. Ten units are enough, as 9 is the
    // highest channel used; with nine units that track stays with the unit of the load, and with
    // four channel 4 does too.
    const struct {
        std::size_t units;
        std::vector<int> heardBy;  // unit index of channels 0, 4 and 9; -1: the unit of the load
        bool refused;
    } cases[] = {{16, {0, 4, 9}, false}, {4, {0, -1, -1}, true}, {10, {0, 4, 9}, false}, {9, {0, 4, -1}, true},
                 {0, {-1, -1, -1}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.units) + " units");
        std::vector<std::shared_ptr<AVAudioUnit>> units;
        for (std::size_t i = 0; i < c.units; ++i) units.push_back(RecordingInstrument::node());
        RecordingInstrument::log(single)->clear();
        // A new load puts the tracks back on `single` and so undoes the ports of the previous
        // case. Its lines are dropped, which leaves those of setTrackPorts() alone to be counted.
        player->loadMIDIFileAndParse(url);
        lines();
        player->setTrackPorts(units);
        const Lines printed = lines();
        // There is one error line however many tracks find no unit: one track with nine units,
        // three with an empty vector.
        EXPECT_EQ(std::count_if(printed.begin(), printed.end(),
                                [](const std::string& l) { return l.find("ERROR") != std::string::npos; }),
                  c.refused ? 1 : 0);
        ASSERT_TRUE(player->start());
        // A quarter of a second is 240 ticks, the length of the notes, which all begin at tick 0.
        offline.render(0.25);
        player->stop();
        const int key[] = {10, 14, 19};
        std::map<std::shared_ptr<AVAudioUnit>, std::vector<int>> expected;
        for (int i = 0; i < 3; ++i)
            expected[c.heardBy[i] < 0 ? single : units[std::size_t(c.heardBy[i])]].push_back(key[i]);
        // `single` joins the list after the ports are set, so that it is checked like the others.
        // For a unit that should hear nothing, expected[unit] creates an empty entry to compare
        // with.
        units.push_back(single);
        for (const auto& unit : units) {
            auto heard = keys(unit);
            // The keys sound at the same moment, so the order in which a unit gets them is left
            // open.
            std::sort(heard.begin(), heard.end());
            EXPECT_EQ(heard, expected[unit]);
        }
    }
}

TEST_F(MIDISequencerTest, ATrackIsHeardOnlyThroughItsSampler) {
    auto heard = std::make_shared<AVAudioUnitSampler>();
    auto unheard = std::make_shared<AVAudioUnitSampler>();  // not in the graph
    offline.add(heard);
    connectEngine(heard);
    player->loadMIDIFileAndParse(fixture("one.mid", file({track({note(0, 1, 60, 100), note(480, 1, 60, 0)})})));
    for (const bool throughHeard : {false, true}) {
        SCOPED_TRACE(throughHeard ? "channel 1 on the sampler in the graph" : "channel 1 on the other sampler");
        // Channel 1 takes index 1 of the vector. The second round moves the track with
        // setTrackPorts() alone, without loading again.
        player->setTrackPorts(throughHeard ? std::vector<std::shared_ptr<AVAudioUnit>>{unheard, heard}
                                           : std::vector<std::shared_ptr<AVAudioUnit>>{heard, unheard});
        ASSERT_TRUE(player->start());
        const auto sound = offline.render(0.2);
        player->stop();
        // Gives a released note time to fade before the next round is measured.
        offline.render(2.0);
        EXPECT_EQ(peak(sound) > 1e-3f, throughHeard);
    }
}

TEST_F(MIDISequencerTest, AFileThatCannotBeReadChangesNothing) {
    connectEngine(RecordingInstrument::node());
    player->loadMIDIFileAndParse(fixture("good.mid", file({track({program(0, 0, 5), note(0, 0, 60, 100),
                                                                   note(480 * 4, 0, 60, 0)})})));
    ASSERT_TRUE(player->start());
    offline.render(0.5);
    std::filesystem::create_directory(folder / "folder.mid");
    write(folder / "garbage.mid", {'n', 'o', 't', ' ', 'M', 'I', 'D', 'I'});
    // The last two names have no file behind them and are here for their characters: the line
    // feed, the direction mark U+202E and both kinds of quote must appear as escapes, so that the
    // quoted path in the message has one clear end.
    const std::pair<const char*, const char*> names[] = {{"missing.mid", "missing.mid"},
                                                         {"folder.mid", "folder.mid"},
                                                         {"garbage.mid", "garbage.mid"},
                                                         {"line\nfeed\u202E.mid", "line\\x0Afeed\\u202E.mid"},
                                                         {"a') b\".mid", "a\\x27) b\\x22.mid"}};
    for (const auto& [name, shown] : names) {
        SCOPED_TRACE(name);
        lines();
        player->loadMIDIFileAndParse(folder / name);
        EXPECT_TRUE(contains(lines(), "MIDISequencer::loadMIDIFileAndParse() : ERROR: The MIDI file could not be read: '" +
                                          (folder / shown).string() + "'"));
        EXPECT_TRUE(player->isPlaying());
        // Nothing is rendered inside the loop, so the position stays at the 1 beat that half a
        // second gave. The programs {0, 5} and the length of 2 seconds, 4 beats, are still those
        // of good.mid.
        EXPECT_NEAR(player->getPosition(), 1.0, 1e-9);
        EXPECT_EQ(player->getMelodicPatches(), (std::vector<std::uint8_t>{0, 5}));
        EXPECT_EQ(player->getLength(), 2.0);
    }
}

TEST_F(MIDISequencerTest, TheDefaultFileFromTheResourcesPlaysPianoBassAndDrums) {
    const auto url = player->defaultMIDIFile();
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->filename(), "test1.mid");

    auto sampler = std::make_shared<AVAudioUnitSampler>();
    offline.add(sampler);
    connectEngine(sampler);
    player->loadMIDIFileAndParse(*url);
    // These values describe the file in the resources and have to change along with it.
    EXPECT_EQ(player->getPatch(0), 0);
    EXPECT_EQ(player->getPatch(1), 33);
    EXPECT_EQ(player->getBeats(), 8.0);
    ASSERT_TRUE(player->start());
    EXPECT_GT(rms(offline.render(2.0)), 1e-2);
    player->stop();
}

namespace {

// The first frame near `expected` that is not silent: the synthesizer's voices
// end in exact silence, long before the next hit.
std::size_t onsetNear(const std::vector<float>& sound, std::size_t expected) {
    // The search begins 2048 frames early so that a premature hit is found too. For the first hit,
    // at frame 1850, the unsigned subtraction would wrap, hence the 0. Hits lie 413 * 50 = 20650
    // frames apart, so a window of at most 10240 frames holds no neighbour.
    const std::size_t from = expected > 2048 ? expected - 2048 : 0;
    const std::size_t to = std::min(sound.size(), expected + 8192);
    for (std::size_t i = from; i < to; ++i)
        if (std::fabs(sound[i]) > 1e-7f) return i;
    // If nothing sounds, the window's end is returned, 8192 frames late, which fails the caller's
    // limit of 64.
    return to;
}

// Short closed hi-hats on the drum channel at ticks that fall anywhere within a
// buffer. At 120 beats a minute and 480 ticks a beat a tick is 50 frames.
struct DrumHits {
    std::vector<Event> events;
    std::vector<std::size_t> frames;

    DrumHits() {
        for (std::uint32_t k = 0; k < 8; ++k) {
            // Gives ticks 37, 450 and so on up to 2928, or frames 1850 to 146400. The step of
            // 20650 frames is no multiple of 64, so the offset within a buffer changes: 58 for the
            // first hit, 36 for the second.
            const std::uint32_t tick = 37 + 413 * k;
            events.push_back(note(tick, 9, 42, 110));
            events.push_back(note(tick + 24, 9, 42, 0));
            frames.push_back(std::size_t(tick) * 50);
        }
    }
};

} // namespace

TEST_F(MIDISequencerTest, DrumHitsSoundOnTheirOwnSampleAtEveryBufferSize) {
    const DrumHits hits;
    const auto url = fixture("hits.mid", file({track(hits.events)}));
    std::vector<std::vector<std::size_t>> onsets;
    for (const AVAudioFrameCount block : {64u, 512u, 4096u}) {
        SCOPED_TRACE(block);
        OfflineEngine engine(block);
        auto sampler = std::make_shared<AVAudioUnitSampler>();
        engine.add(sampler);
        auto local = MIDISequencer::create();
        local->connect(engine.engine);
        local->connect(std::shared_ptr<AVAudioUnit>(sampler));
        ASSERT_TRUE(engine.start());
        local->loadMIDIFile(url);
        ASSERT_TRUE(local->start());
        // Renders 24000 frames, half a second, past the last hit, so its whole search window lies
        // inside the sound.
        const auto sound = engine.render(double(hits.frames.back() + 24000) / OfflineEngine::kRate);
        local->stop();
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < hits.frames.size(); ++i) {
            found.push_back(onsetNear(sound, hits.frames[i]));
            // The synthesizer starts a voice at its next 64-frame step.
            EXPECT_GE(found[i], hits.frames[i]) << "hit " << i;
            EXPECT_LE(found[i], hits.frames[i] + 64) << "hit " << i;
        }
        onsets.push_back(found);
    }
    // Beyond the tolerance of 64 above, the onsets must agree to the frame: the buffer size may
    // not shift a hit.
    EXPECT_EQ(onsets[1], onsets[0]) << "512 frames against 64";
    EXPECT_EQ(onsets[2], onsets[0]) << "4096 frames against 64";
}

TEST_F(MIDISequencerTest, PlayingThroughTheSamplerAllocatesNothingOnTheRenderThread) {
    const DrumHits hits;
    auto sampler = std::make_shared<AVAudioUnitSampler>();
    offline.add(sampler);
    connectEngine(sampler);
    player->loadMIDIFile(fixture("hits.mid", file({track(hits.events)})));
    ASSERT_TRUE(player->start());
    // That is 2400 frames, past the first hit at 1850, so a voice has been started before the
    // counting begins.
    offline.render(0.05);  // the first calls may set up what the libraries make lazily
    std::size_t allocations = 0;
    {
        test_support::AllocationCounter counter;
        // Renders straight into the existing buffer, since offline.render() returns a vector of
        // samples and would add allocations of its own.
        for (std::size_t frames = 0; frames < hits.frames.back() + 4800; frames += OfflineEngine::kBlock)
            offline.engine->renderOffline(OfflineEngine::kBlock, *offline.buffer);
        // Read while the counter is alive but compared after its scope, which keeps the assertion
        // out of the measurement.
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    player->stop();
}

// A file's path is outside text: a line feed or an escape in it must not end
// the line, start a forged one or steer the terminal, in any line either load
// prints, on either stream, the platform's own among them.
TEST_F(MIDISequencerTest, PathsThatWouldForgeALineAreEscapedInEveryLine) {
    connectEngine(RecordingInstrument::node());
    // The line feed would split the printed line and ESC [2J would clear a terminal. `shown` is
    // the same name with both control characters spelled out, in quotes as the messages print it.
    const std::string forging = "line\nfeed\x1B[2J.mid";
    const std::string shown = "'" + (folder / "line\\x0Afeed\\x1B[2J.mid").string() + "'";
    const Bytes good = file({track({note(0, 0, 60, 100), note(480, 0, 60, 0)})});
    // Losing its last three bytes is enough to make both loads fail, although the file exists and
    // begins properly.
    Bytes cutShort = good;
    cutShort.resize(good.size() - 3);
    struct Case {
        const char* name;
        Bytes bytes;  // none: the path names no file
        bool parse;
        // The beginning of the expected line; for the direct load's error that is the text up to
        // the colon.
        std::string line;
    };
    const Case cases[] = {
        {"loaded", good, false, "MIDISequencer::loadMIDIFile() : The following file was loaded into the sequencer: " + shown},
        {"parsed", good, true, "MIDISequencer::loadMIDIFileAndParse() : The external sequencer was loaded with data."},
        {"missing, parsed", {}, true, "MIDISequencer::loadMIDIFileAndParse() : ERROR: The MIDI file could not be read: " + shown},
        {"cut short, loaded", cutShort, false, "MIDISequencer::loadMIDIFile() : ERROR: The MIDI file could not be loaded: "},
        {"cut short, parsed", cutShort, true,
         "MIDISequencer::loadMIDIFileAndParse() : ERROR: The MIDI file could not be read: " + shown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before leaves its file behind, and the missing case would otherwise find it.
        std::filesystem::remove(folder / forging);
        const platform::URL path = c.bytes.empty() ? folder / forging : fixture(forging, c.bytes);
        lines();
        c.parse ? player->loadMIDIFileAndParse(path) : player->loadMIDIFile(path);
        platform::RunLoop::main().drain();
        // lines() would clear the capture before the error stream is read, so the run loop is
        // drained by hand and both streams are copied first.
        const std::string output = console->output(), errors = console->sink().errors();
        console->sink().clear();
        // The added line feeds tie the match to the start of a line, the first line included.
        EXPECT_NE(("\n" + output).find("\n" + c.line), std::string::npos) << output;
        for (const std::string& text : {output, errors}) {
            EXPECT_EQ(text.find('\x1B'), std::string::npos) << text;
            EXPECT_EQ(text.find("line\nfeed"), std::string::npos) << text;
        }
    }
}

// Loading files and sequences into the sequencer, at once and at a loop's wrap.
#include "tests/shared/midi/playback/AUMIDISequencerFixture.h"

#include "platform/midi/MusicSequenceFile.h"

#include <filesystem>
#include <functional>

using namespace sequencer_test;

namespace {

// Copies times and bytes out by value, so a list taken before a load can still be compared with
// the one after it, even if the sequencer has replaced its records.
std::vector<std::pair<std::int64_t, Bytes>> timesAndBytes(const std::vector<AUMIDIEventExPtr>& records) {
    std::vector<std::pair<std::int64_t, Bytes>> out;
    for (const auto& record : records)
        out.emplace_back(record->pEvent()->eventSampleTime, record->array());
    return out;
}

// The two files differ in channel (0 and 1), in values (1 to 2 and 11 to 13) and in length (2 and
// 3 events), so a single event or the list size tells which file is in use.
const std::vector<FileEvent> firstFile{{0, volume(0, 1)}, {480, volume(0, 2)}};
const std::vector<FileEvent> secondFile{{0, volume(1, 11)}, {240, volume(1, 12)}, {720, volume(1, 13)}};

} // namespace

// Loads four message kinds at known ticks and checks the times, the bytes and the state that a
// forced load leaves behind.
TEST_F(SequencerTest, LoadsAFileAtSampleTimesOfItsTicks) {
    // Set away from the default before the load, so the later check for 1.0 shows that loading a
    // file resets the factor.
    sequencer->setTempoFactor(2.0);
    const std::vector<std::uint32_t> ticks{0, 120, 480, 1000};
    const auto path = writeFile("ticks.mid", standardMIDIFile({{ticks[0], volume(0, 1)},
                                                               {ticks[1], {0xC3, 5}},
                                                               {ticks[2], {0xE2, 0, 64}},
                                                               {ticks[3], volume(9, 4)}}));
    sequencer->loadMIDIFile(path, true);

    std::vector<std::pair<std::int64_t, Bytes>> expected;
    const std::vector<Bytes> bytes{{0xB0, 7, 1}, {0xC3, 5}, {0xE2, 0, 64}, {0xB9, 7, 4}};
    // At 480 ticks per beat a tick lasts 24000 / 480 = 50 samples, so the ticks 0, 120, 480 and
    // 1000 become 0, 6000, 24000 and 50000. The tempo factor of 2.0 leaves these times alone.
    for (std::size_t i = 0; i < ticks.size(); ++i)
        expected.emplace_back(std::int64_t(ticks[i]) * 24000 / 480, bytes[i]);  // 48 kHz: 24000 per beat
    EXPECT_EQ(timesAndBytes(sequencer->getEventList()), expected);
    for (const auto& record : sequencer->getEventList())
        EXPECT_EQ(record->pEvent()->cable, 1);
    EXPECT_EQ(sequencer->getCurrentEventIndex(), 0);
    EXPECT_FALSE(sequencer->isPlaying());
    EXPECT_EQ(sequencer->getTempoFactor(), 1.0);
    EXPECT_FALSE(sequencer->isEmpty());
    EXPECT_EQ(delegate.loads, 1);
    // The patch comes from the file's program change {0xC3, 5}, that is channel 3 and program 5.
    // Channel 16 is outside 0 to 15 and answers 0.
    EXPECT_EQ(sequencer->getPatchForChannel(3), 5);
    EXPECT_EQ(sequencer->getPatchForChannel(16), 0);
    const auto printed = lines();
    EXPECT_NE(std::find(printed.begin(), printed.end(),
                        "AUMIDISequencer: The following MIDI file will be loaded and parsed: '" + path.string() + "'"),
              printed.end());

    // A new sample rate counts for the next load only.
    sequencer->setSamplerate(96000.0);
    // The last event sits at tick 1000. The list made at 48 kHz keeps its 50000 samples after the
    // rate changes; loading again at 96 kHz gives 100 samples per tick, hence 100000.
    EXPECT_EQ(sequencer->getEventList().back()->pEvent()->eventSampleTime, 50000);
    sequencer->loadMIDIFile(path, true);
    EXPECT_EQ(sequencer->getEventList().back()->pEvent()->eventSampleTime, 100000);
}

// With force false the file is read at once, but its events replace the old ones only when the
// loop wraps. The test checks the state before the wrap, the order of the two delegate reports at
// the wrap, and the first call after it.
TEST_F(SequencerTest, ADeferredLoadIsTakenInRightAfterTheLoopReport) {
    load(firstFile);
    const auto firstSequence = sequencer->sequence();
    sequencer->setIsLooping(true);
    sequencer->loadMIDIFile(writeFile("second.mid", standardMIDIFile(secondFile)), false);
    EXPECT_TRUE(sequencer->isLoadPending());
    // Read already, but the first file's events stay until the wrap.
    EXPECT_EQ(timesAndBytes(sequencer->getEventList()),
              (std::vector<std::pair<std::int64_t, Bytes>>{{0, volume(0, 1)}, {24000, volume(0, 2)}}));
    EXPECT_EQ(sequencer->sequence(), firstSequence);
    EXPECT_EQ(delegate.loads, 1);

    // The lambda below captures nothing, which statics allow. The pointer is assigned in a
    // statement of its own because the initialiser of a static runs only once.
    static int loadsAtLoop = -1;
    static CountingDelegate* watched = nullptr;
    watched = &delegate;
    delegate.onLoop = [] { loadsAtLoop = watched->loads; };

    // The start and the first call share the time 512. A start at 0 would make a call at time 0
    // play nothing, as the window edge test in the playback tests shows.
    sequencer->start(512);
    // Time moves on after each call, so when the loop ends it already holds the start of the call
    // that follows the wrap.
    std::int64_t time = 512;
    while (delegate.loops == 0) {
        cycle(time);
        time += 512;
    }
    EXPECT_EQ(loadsAtLoop, 1);  // the report came first
    EXPECT_EQ(delegate.loads, 2);
    EXPECT_FALSE(sequencer->isLoadPending());
    EXPECT_TRUE(sequencer->isPlaying());
    // The sequence object changes together with the event list, so both must belong to the same
    // file after the wrap.
    EXPECT_NE(sequencer->sequence(), firstSequence);
    ASSERT_EQ(sequencer->getEventList().size(), 3u);
    // The next call starts the new events from their first.
    const auto next = withoutResets(cycle(time));
    ASSERT_FALSE(next.empty());
    // Status 0xB1 and value 11 occur only in the second file's first event, so an event left over
    // from the first file would fail here.
    EXPECT_EQ(next.front().status, 0xB1);
    EXPECT_EQ(next.front().data2, 11);
}

// Looping is off, so the pass ends with a stop instead of a wrap. The waiting load is neither
// taken in nor dropped, and the list keeps the first file's two events.
TEST_F(SequencerTest, ADeferredLoadWaitsWhenPlaybackStopsAtTheEnd) {
    load(firstFile);
    sequencer->loadMIDIFile(writeFile("second.mid", standardMIDIFile(secondFile)), false);
    sequencer->start(512);
    for (std::int64_t time = 512; sequencer->isPlaying(); time += 512)
        cycle(time);
    EXPECT_EQ(delegate.stops, 1);
    EXPECT_TRUE(sequencer->isLoadPending());
    EXPECT_EQ(sequencer->getEventList().size(), 2u);
}

// Every path in the table fails, once forced and once deferred. A failure must drop the load that
// was waiting, report nothing to the delegate and leave the listed events playable.
TEST_F(SequencerTest, FailedLoadsKeepTheEventsAndDropAWaitingLoad) {
    const auto folderPath = folder / "a-folder.mid";
    std::filesystem::create_directory(folderPath);
    struct Case {
        const char* name;
        platform::URL path;
        std::string line;
    };
    const auto missing = folder / "missing.mid";
    const auto garbage = writeFile("garbage.mid", Bytes{'n', 'o', 't', ' ', 'M', 'I', 'D', 'I'});
    // The name holds a real line feed, a real escape byte and the four typed characters \x0A. The
    // backslash is itself printed as \x5C, so a typed \x0A and a real line feed stay apart in the
    // output.
    const auto forging = writeFile("line\nfeed\x1B[2J\\x0A.mid", Bytes{'n', 'o', 't'});
    // The message wraps the path in (' and '), so a bare quote in the name could end the quoted
    // part early. Both quote characters are printed as \x27 and \x22, while the bracket stays as
    // it is.
    const auto closing = writeFile("a') b\".mid", Bytes{'n', 'o', 't'});
    // A path of 4 000 bytes shows its head and its whole length.
    platform::URL longPath = folder.path();
    while (longPath.string().size() < 4000) longPath /= std::string(200, 'd');
    // The length depends on where the test folder lies, so it is measured rather than written
    // down. The expected line shows the first 256 bytes, an ellipsis and this number.
    const std::string longLength = std::to_string(longPath.string().size());
    const std::vector<Case> cases{
        {"missing", missing, "AUMIDISequencer::ERROR: The given MIDI file ('" + missing.string() + "') does not exist."},
        {"a name that would forge a line", forging,
         "AUMIDISequencer::ERROR: The given MIDI file ('" + folder.path().string() +
             "/line\\x0Afeed\\x1B[2J\\x5Cx0A.mid') could not be read."},
        {"a name that would close its quotes", closing,
         "AUMIDISequencer::ERROR: The given MIDI file ('" + folder.path().string() +
             "/a\\x27) b\\x22.mid') could not be read."},
        {"a long path", longPath,
         "AUMIDISequencer::ERROR: The given MIDI file ('" + longPath.string().substr(0, 256) + "…' (" + longLength +
             " bytes)) does not exist."},
        {"unreadable", garbage,
         "AUMIDISequencer::ERROR: The given MIDI file ('" + garbage.string() + "') could not be read."},
        {"folder", folderPath,
         "AUMIDISequencer::ERROR: The given MIDI file ('" + folderPath.string() + "') could not be read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loads afresh for each case, because the round before ended with isEmpty() true and with
        // playback running.
        load(firstFile);
        const auto before = timesAndBytes(sequencer->getEventList());
        sequencer->loadMIDIFile(writeFile("waiting.mid", standardMIDIFile(secondFile)), false);
        ASSERT_TRUE(sequencer->isLoadPending());
        // Counted after the deferred load was queued, so the comparison below covers the failed
        // loads alone.
        const int loads = delegate.loads;
        // Discards the lines of the two good loads, so the search below sees only what the failing
        // load prints.
        lines();

        // The forced round meets a waiting load and must drop it. The deferred round then meets
        // none, and shows that a failed read does not become a waiting load itself.
        for (const bool force : {true, false}) {
            sequencer->loadMIDIFile(c.path, force);
            const auto printed = lines();
            EXPECT_NE(std::find(printed.begin(), printed.end(), c.line), printed.end());
            EXPECT_FALSE(sequencer->isLoadPending());
            // After a failed load isEmpty() answers true although getEventList() still returns the
            // old events, so the two must not be used in place of each other.
            EXPECT_TRUE(sequencer->isEmpty());
            EXPECT_EQ(delegate.loads, loads);
            EXPECT_EQ(timesAndBytes(sequencer->getEventList()), before);
        }
        // The old events still play.
        sequencer->start(512);
        EXPECT_TRUE(sequencer->isPlaying());
        // One call of 512 frames reaches the event at sample 0 but not the one at 24000, so a
        // single event is left once the resets of the start are taken out.
        EXPECT_EQ(withoutResets(cycle(512)).size(), 1u);
    }
}

// In single-channel mode the render list is moved to the current channel, while the sequence that
// gets saved keeps the channels of the file.
TEST_F(SequencerTest, SingleChannelLoadsMoveEventsButSaveTheFileAsLoaded) {
    // Both settings come before the load, because here the load itself has to move the events to
    // channel 5.
    sequencer->setIsMultiChannel(false);
    sequencer->setChannel(5);
    load({{0, volume(0, 1)}, {0, {0x93, 60, 90}}, {240, {0xFF, 0x01, 0x02, 'h', 'i'}}, {480, {0x83, 60, 0}}});
    for (const auto& record : sequencer->getEventList()) {
        const auto status = record->data()[0];
        // Meta records carry the status 0xFD in the list. Its low four bits are no channel, so
        // they are left out of the check.
        if (status != 0xFD) {
            EXPECT_EQ(status & 0x0F, 5) << int(status);
        }
    }
    const auto saved = folder / "saved.mid";
    EXPECT_TRUE(sequencer->saveMIDIFile(saved));
    // A save into a folder that does not exist returns false, and the call below discards whatever
    // it printed so that the exact comparison of lines holds.
    EXPECT_FALSE(sequencer->saveMIDIFile(folder / "no folder" / "saved.mid"));
    lines();
    // The second save writes no file: it returns false, leaves nothing on disk and prints one line
    // that points to saveMIDIFile.
    EXPECT_FALSE(sequencer->saveMIDIFile2(folder / "never.mid"));
    EXPECT_FALSE(std::filesystem::exists(folder / "never.mid"));
    EXPECT_EQ(lines(), std::vector<std::string>{"AUMIDISequencer::ERROR: The second save writes no file ('" +
                                                (folder / "never.mid").string() + "'); use saveMIDIFile."});
    // Taken before loadArranger() to show that the call changes no list entry. The delegate's
    // count also stays at 1, from the load above.
    const auto listed = sequencer->getEventList();
    sequencer->loadArranger();
    EXPECT_EQ(sequencer->getEventList(), listed);
    EXPECT_EQ(delegate.loads, 1);

    // A second sequencer in its default multi-channel mode shows the channels that are really in
    // the file: 0 for the controller and 3 for both note messages, not 5.
    const auto reader = AUMIDISequencer::create();
    reader->loadMIDIFile(saved, true);
    std::vector<int> channels;
    for (const auto& record : reader->getEventList())
        if (record->data()[0] != 0xFD)
            channels.push_back(record->data()[0] & 0x0F);
    EXPECT_EQ(channels, (std::vector<int>{0, 3, 3}));
}

// loadSequence() replaces the events at once, even in the middle of playback. Unlike
// loadMIDIFile() it keeps the tempo factor, and it leaves currentFile alone because no file is
// named.
TEST_F(SequencerTest, LoadingASequenceKeepsPlayingFromItsStart) {
    load(firstFile);
    sequencer->setTempoFactor(2.0);
    sequencer->start(512);
    // Two calls move playback away from the start, so the new sequence beginning with its first
    // event is a real rewind.
    cycle(512);
    cycle(1024);
    const auto fileBefore = sequencer->currentFile;

    MusicSequence music;
    NewMusicSequence(&music);
    ASSERT_EQ(MusicSequenceFileLoadData(music, standardMIDIFile(secondFile), kMusicSequenceFile_MIDIType, 1), noErr);
    sequencer->loadSequence(music);

    EXPECT_TRUE(sequencer->isPlaying());
    EXPECT_EQ(sequencer->getCurrentEventIndex(), 0);
    EXPECT_EQ(sequencer->getTempoFactor(), 2.0);
    EXPECT_EQ(sequencer->currentFile, fileBefore);
    EXPECT_EQ(sequencer->getEventList().size(), 3u);
    EXPECT_EQ(delegate.loads, 2);
    // Continues the run of calls at 512 and 1024. The value 11 belongs to the second file's event
    // at tick 0.
    const auto next = withoutResets(cycle(1536));
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.front().data2, 11);
}

// A file's path is outside text: a line feed or an escape in it must not end
// the line, start a forged one or steer the terminal, in any line a load or a
// save prints, the platform's own among them.
TEST_F(SequencerTest, PathsThatWouldForgeALineAreEscapedInEveryLine) {
    const std::string forging = "line\nfeed\x1B[2J.mid";
    const std::string shown = "'" + folder.path().string() + "/line\\x0Afeed\\x1B[2J.mid'";
    // Each case pairs the file's content with the call to make and the line it must print. The
    // same hostile name serves them all.
    struct Case {
        const char* name;
        Bytes file;  // none: the path names no file
        std::function<void(AUMIDISequencer&, const platform::URL&)> use;
        std::string line;
    };
    // This local name hides the fixture's load() for the rest of the test, and unlike it takes a
    // path as it stands.
    const auto load = [](AUMIDISequencer& s, const platform::URL& url) { s.loadMIDIFile(url, true); };
    const auto loadLater = [](AUMIDISequencer& s, const platform::URL& url) { s.loadMIDIFile(url, false); };
    // The expected line is one that must be present, not the only one allowed. The file that lacks
    // its last three bytes may cause further lines, and the loop at the end checks those as well.
    const std::vector<Case> cases{
        {"missing", {}, load, "AUMIDISequencer::ERROR: The given MIDI file (" + shown + ") does not exist."},
        {"read", standardMIDIFile(firstFile), load,
         "AUMIDISequencer: The following MIDI file will be loaded and parsed: " + shown},
        {"read later", standardMIDIFile(firstFile), loadLater,
         "AUMIDISequencer: The following MIDI file will be loaded and parsed: " + shown},
        {"unreadable", {'n', 'o', 't', ' ', 'M', 'I', 'D', 'I'}, load,
         "AUMIDISequencer::ERROR: The given MIDI file (" + shown + ") could not be read."},
        {"cut short", [] { auto bytes = standardMIDIFile(firstFile); bytes.resize(bytes.size() - 3); return bytes; }(),
         load, "AUMIDISequencer: The following MIDI file will be loaded and parsed: " + shown},
        {"second save", {}, [](AUMIDISequencer& s, const platform::URL& url) { s.saveMIDIFile2(url); },
         "AUMIDISequencer::ERROR: The second save writes no file (" + shown + "); use saveMIDIFile."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one file name, so a file left by the previous case would turn "missing"
        // into a readable file. Removing a path that does not exist is no error.
        std::filesystem::remove(folder / forging);
        const platform::URL path = c.file.empty() ? folder / forging : writeFile(forging, c.file);
        lines();
        c.use(*sequencer, path);
        const auto printed = lines();
        EXPECT_NE(std::find(printed.begin(), printed.end(), c.line), printed.end()) << ::testing::PrintToString(printed);
        // Scans whatever was printed, not just the expected line. The second search looks for the
        // name with its raw line feed, which must appear as \x0A instead.
        for (const std::string& text : printed) {
            EXPECT_EQ(text.find('\x1B'), std::string::npos) << text;
            EXPECT_EQ(text.find("line\nfeed"), std::string::npos) << text;
        }
    }
}

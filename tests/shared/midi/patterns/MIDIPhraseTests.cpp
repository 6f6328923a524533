/*
 * Checks how a MIDIPhrase turns a MIDI file into a list of events and what it writes back. Most
 * tests build a small file with the Track helper, load it through loadPhrase, then compare the
 * event list, the next identifier, the length and the printed lines. Reading lines() also empties
 * what was captured, so a bare call to it separates the output of one step from that of the next.
 * The later tests cover the state a phrase keeps between calls: what survives a missing file, what
 * an unreadable one clears, and when savePhrase refuses.
 */
#include "shared/MIDISequences/patterns/MIDIPhrase.h"
#include "tests/shared/midi/patterns/PhraseFixture.h"
#include "tests/shared/midi/playback/MidoMessages.h"
#include "tests/support/QuotedNames.h"

using namespace phrase_test;

namespace {

class MIDIPhraseTest : public PhraseTest {};

} // namespace

// The limit applies to where an event starts, and 16.0 itself still counts as inside. The two
// events past it, at 16.25 and 16.5, must leave neither an entry nor an identifier.
TEST_F(MIDIPhraseTest, NotesSplitIntoOnAndOffAndNothingStartsAfterSixteenBeats) {
    auto phrase = MIDIPhrase::create();
    phrase->loadPhrase(write("edge.mid", Track()
                                             .note(15.5, 1.0, 60)
                                             .note(16.0, 1.0, 62)
                                             .controller(16.0, 7, 90)
                                             .note(16.25, 1.0, 64)
                                             .controller(16.5, 10, 20)));
    // The first number is the identifier, shared by the on and off of one note. Note-offs are
    // clamped to beat 16 while the duration stays as read: the note at 15.5 would end at 16.5, is
    // switched off at 16.0 and still says 1.0. The note at 16.0 therefore starts and stops at the
    // same position, with its on before its off.
    EXPECT_EQ(seen(phrase->events()), (std::vector<Seen>{
                                          {0, PhraseEvent::NOTEON, 0, 60, 15.5, 1.0},
                                          {0, PhraseEvent::NOTEOFF, 0, 60, 16.0, 1.0},
                                          {1, PhraseEvent::NOTEON, 0, 62, 16.0, 1.0},
                                          {1, PhraseEvent::NOTEOFF, 0, 62, 16.0, 1.0},
                                          {2, PhraseEvent::CONTROLLER, 0, 7, 16.0, 0.0},
                                      }));
    // This is the identifier the next event would get: 0, 1 and 2 went to the two notes and the
    // controller.
    EXPECT_EQ(phrase->currentID(), 3);
    EXPECT_EQ(phrase->currentLength(), 16);
    // The printed length is the position of the last event in the file, the dropped controller at
    // 16.5, and not the end of the last note, which would be 17.25. currentLength is the capped
    // value.
    EXPECT_EQ(lines(), (std::vector<std::string>{"MIDIPhrase: Sequence length is: 16.5"}));
}

TEST_F(MIDIPhraseTest, IdentifiersFollowArrivalNotesTakeThePhraseChannelAndEqualPositionsKeepArrivalOrder) {
    auto phrase = MIDIPhrase::create();
    phrase->setChannel(9);
    // A ends where B starts on the same key: not a duplicate.
    phrase->loadPhrase(write("ids.mid", Track()
                                            .note(0.0, 2.0, 60, 3)
                                            .note(2.0, 1.0, 60, 3)
                                            .controller(2.5, 7, 100, 3)
                                            .note(3.0, 0.5, 64, 3)));
    // The file puts everything on channel 3. Notes move to the phrase's channel 9, while the
    // controller keeps 3. At beat 3.0 the off of note 1 comes before the on of note 3, because
    // note 1 arrived first; at beat 2.0 the same rule puts the off of note 0 before the on of note
    // 1.
    EXPECT_EQ(seen(phrase->events()), (std::vector<Seen>{
                                          {0, PhraseEvent::NOTEON, 9, 60, 0.0, 2.0},
                                          {0, PhraseEvent::NOTEOFF, 9, 60, 2.0, 2.0},
                                          {1, PhraseEvent::NOTEON, 9, 60, 2.0, 1.0},
                                          {2, PhraseEvent::CONTROLLER, 3, 7, 2.5, 0.0},
                                          {1, PhraseEvent::NOTEOFF, 9, 60, 3.0, 1.0},
                                          {3, PhraseEvent::NOTEON, 9, 64, 3.0, 0.5},
                                          {3, PhraseEvent::NOTEOFF, 9, 64, 3.5, 0.5},
                                      }));
    const auto events = phrase->events();
    // For a note-on the value is its velocity, here the helper's default of 100; for the
    // controller at index 3 it is the controller value given above.
    EXPECT_EQ(events[0]->value, 100);
    EXPECT_EQ(events[3]->value, 100);
    // Reading the list gives a copy of the list, not of its events.
    EXPECT_EQ(phrase->events()[0], events[0]);
    // The length line alone: a duplicate warning for the two notes on key 60 would make it two.
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(MIDIPhraseTest, ANoteWithTheKeyAndStartOfATakenNoteIsDroppedWithAWarning) {
    auto phrase = MIDIPhrase::create();
    // The file's channel does not tell notes apart: all of them take the phrase's.
    phrase->loadPhrase(write("dup.mid", Track()
                                            .note(1.0, 1.0, 60)
                                            .note(1.0, 1.0, 60)
                                            .note(1.0, 1.0, 64)
                                            .note(2.5, 1.0, 60)
                                            .note(1.0, 0.5, 60, 1)));
    // Holds key, start and duration. Only note-ons are gathered, since a kept note also has an off
    // that would list it twice.
    std::vector<std::tuple<int, double, double>> notes;
    for (const auto& e : phrase->events())
        if (e->type == PhraseEvent::NOTEON) notes.emplace_back(e->number, e->position, e->duration);
    EXPECT_EQ(notes, (std::vector<std::tuple<int, double, double>>{{60, 1.0, 1.0}, {64, 1.0, 1.0}, {60, 2.5, 1.0}}));
    // Five notes were read and two dropped; a dropped note uses up no identifier.
    EXPECT_EQ(phrase->currentID(), 3);
    const auto texts = lines();
    // The second warning comes from the last note, whose shorter duration and other channel do not
    // save it: key and start alone decide.
    EXPECT_EQ(count(texts, "Warning: Duplicated note event (60) at position 1.0."), 2u);
}

TEST_F(MIDIPhraseTest, LengthIsRoundedUpToWholeBeatsAndCappedAtSixteen) {
    struct Case {
        // A negative value means that no event is added, which gives the case of an empty track.
        double lastEvent;
        std::int64_t length;
        std::string line;
    };
    // The length rounds up, so 3.2 becomes 4 while 4.0 stays 4, and 20.0 is capped at 16. The line
    // shows the value before rounding and capping.
    const Case cases[] = {
        {3.2, 4, "MIDIPhrase: Sequence length is: 3.2"},
        {20.0, 16, "MIDIPhrase: Sequence length is: 20.0"},
        {4.0, 4, "MIDIPhrase: Sequence length is: 4.0"},
        {-1.0, 0, "MIDIPhrase: Sequence length is: 0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto phrase = MIDIPhrase::create();
        Track track(1000);
        if (c.lastEvent >= 0) track.controller(c.lastEvent, 1, 1);
        phrase->loadPhrase(write("length.mid", track));
        EXPECT_EQ(phrase->currentLength(), c.length);
        EXPECT_EQ(lines(), std::vector<std::string>{c.line});
    }
}

TEST_F(MIDIPhraseTest, MarkersPrintTheirPositionAndAddNothing) {
    auto phrase = MIDIPhrase::create();
    phrase->loadPhrase(write("marker.mid", Track().marker(2.5, "Verse").note(0.0, 1.0, 60)));
    EXPECT_EQ(phrase->events().size(), 2u);
    // Only the note took an identifier; the marker did not advance the count.
    EXPECT_EQ(phrase->currentID(), 1);
    const auto texts = lines();
    EXPECT_EQ(count(texts, "marker: 2.5"), 1u);
}

// A missing file is noticed before anything is cleared, unlike a file that exists but cannot be
// read, which empties the phrase.
TEST_F(MIDIPhraseTest, MissingFileKeepsThePhraseAndANewLoadStartsAfresh) {
    auto phrase = MIDIPhrase::create();
    phrase->setChannel(5);
    const auto first = write("first.mid", Track().note(0.0, 1.0, 60).note(1.0, 1.0, 62));
    phrase->loadPhrase(first);
    const auto events = phrase->events();
    const auto sequence = phrase->sequence();
    lines();

    phrase->loadPhrase(folder_ / "missing.mid");
    EXPECT_EQ(lines(), std::vector<std::string>{"MIDIPhrase: Error: The pattern file does not exist."});
    // Compares the shared pointers, so the phrase must still hold the very same event objects and
    // not equal copies.
    EXPECT_EQ(phrase->events(), events);
    EXPECT_EQ(phrase->sequence(), sequence);
    EXPECT_EQ(phrase->currentURL(), first);
    // The last note starts at beat 1.0 and ends at 2.0; the length follows the start.
    EXPECT_EQ(phrase->currentLength(), 1);

    const auto second = write("second.mid", Track().note(3.0, 1.0, 67));
    phrase->loadPhrase(second);
    // Identifiers begin at 0 again and nothing of the first file remains, yet the channel set
    // before both loads still applies.
    EXPECT_EQ(seen(phrase->events()), (std::vector<Seen>{{0, PhraseEvent::NOTEON, 5, 67, 3.0, 1.0},
                                                         {0, PhraseEvent::NOTEOFF, 5, 67, 4.0, 1.0}}));
    EXPECT_NE(phrase->sequence(), sequence);
    EXPECT_EQ(phrase->currentURL(), second);
    EXPECT_EQ(phrase->currentLength(), 3);
    EXPECT_EQ(phrase->channel(), 5);
}

TEST_F(MIDIPhraseTest, AFileThePlatformCannotReadLeavesAnEmptyPhrase) {
    auto phrase = MIDIPhrase::create();
    phrase->loadPhrase(write("good.mid", Track().note(0.0, 1.0, 60)));
    lines();
    phrase->loadPhrase(writeBytes("bad.mid", {'n', 'o', 't', ' ', 'M', 'I', 'D', 'I'}));
    EXPECT_TRUE(phrase->events().empty());
    EXPECT_EQ(phrase->currentLength(), 0);
    ASSERT_TRUE(phrase->sequence());
    // The phrase still holds a sequence after the failed load, with 16 tracks and no music, so
    // callers can use it without a null check.
    EXPECT_EQ(phrase->sequence()->getNumberOfTracks(), 16);
    const auto texts = lines();
    EXPECT_EQ(count(texts, "MIDIPhrase: Sequence length is: 0.0"), 1u);
}

TEST_F(MIDIPhraseTest, SavingWritesTheLoadedMusicNotTheEditedList) {
    auto fresh = MIDIPhrase::create();
    EXPECT_FALSE(fresh->savePhrase(folder_ / "never.mid"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "never.mid"));
    EXPECT_EQ(lines(), std::vector<std::string>{"MIDIPhrase: Error: The phrase was not saved: nothing was loaded yet."});

    auto phrase = MIDIPhrase::create();
    phrase->loadPhrase(write("in.mid", Track().note(1.0, 2.0, 60).controller(0.5, 7, 99)));
    // Empties only the event list. The save below writes from the sequence, so the loaded note and
    // controller must still come back.
    phrase->setEvents({});
    const auto out = folder_ / "out.mid";
    EXPECT_TRUE(phrase->savePhrase(out));
    EXPECT_FALSE(phrase->savePhrase(folder_ / "no folder" / "out.mid"));

    auto again = MIDIPhrase::create();
    again->loadPhrase(out);
    // The controller gets identifier 0 although it was added second, because it lies earlier in
    // the file than the note.
    EXPECT_EQ(seen(again->events()), (std::vector<Seen>{{0, PhraseEvent::CONTROLLER, 0, 7, 0.5, 0.0},
                                                        {1, PhraseEvent::NOTEON, 0, 60, 1.0, 2.0},
                                                        {1, PhraseEvent::NOTEOFF, 0, 60, 3.0, 2.0}}));
}

// A load the platform refuses leaves the phrase with nothing of the file: a
// save then would replace the file with an empty one. It refuses, saying why,
// until a load succeeds or the phrase is given a sequence of its own.
TEST_F(MIDIPhraseTest, AfterAFailedLoadASaveRefusesAndKeepsTheFile) {
    const auto good = smf::file(1, 480, {Track().note(0.0, 1.0, 60).note(1.0, 2.0, 64).bytes()});
    smf::Bytes cutShort = good;
    cutShort.resize(good.size() - 5);  // the chunk claims bytes the file does not hold
    smf::Bytes wrongHeader = good;
    // Changes the last letter of the MThd identifier that opens a standard MIDI file.
    wrongHeader[3] = 'x';
    const std::pair<const char*, smf::Bytes> damaged[] = {
        {"garbage", {'n', 'o', 't', ' ', 'M', 'I', 'D', 'I'}},
        {"cut short", cutShort},
        {"a header of another kind", wrongHeader},
    };
    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        auto phrase = MIDIPhrase::create();
        // A good load comes first, so that the refusal is shown to depend on the last load and not
        // on whether one ever succeeded.
        phrase->loadPhrase(write("earlier.mid", Track().note(0.0, 1.0, 62)));
        const auto file = writeBytes("damaged.mid", bytes);
        phrase->loadPhrase(file);
        ASSERT_TRUE(phrase->events().empty());
        lines();

        EXPECT_FALSE(phrase->savePhrase(file));
        // Another target is refused too: the failed load blocks the phrase, not just the path it
        // read. Both lines name the file that failed to load, hence the count of 2 below.
        EXPECT_FALSE(phrase->savePhrase(folder_ / "elsewhere.mid"));
        const auto said = lines();
        EXPECT_EQ(count(said, "MIDIPhrase: Error: The phrase was not saved: its last load ('" + file.string() +
                                  "') failed."),
                  2u)
            << ::testing::PrintToString(said);
        EXPECT_EQ(test_support::readText(file), std::string(bytes.begin(), bytes.end()));
        EXPECT_FALSE(std::filesystem::exists(folder_ / "elsewhere.mid"));

        // A sequence of its own makes the phrase savable again.
        auto built = MIDISequence16::create();
        built->createNoteEvent(0.0, 0, 67, 90, 0, 1.0f);
        phrase->setSequence(built);
        EXPECT_TRUE(phrase->savePhrase(folder_ / "built.mid"));
        // The fields are chunk, tick and message. One beat is 480 ticks, so the note of 1.0 beat
        // ends at tick 480.
        EXPECT_EQ(mido_test::messagesOf(folder_ / "built.mid"),
                  (std::vector<std::string>{"1 0 note_on channel=0 note=67 velocity=90",
                                            "1 480 note_off channel=0 note=67 velocity=0"}));

        // So does a load that succeeds.
        phrase->loadPhrase(file);
        // The failed load just before sets the refusal again, and this one must lift it. Its note
        // at beat 2.0 is expected at tick 960.
        phrase->loadPhrase(write("later.mid", Track().note(2.0, 1.0, 65)));
        EXPECT_TRUE(phrase->savePhrase(file));
        const auto messages = mido_test::messagesOf(file);
        EXPECT_NE(std::find(messages.begin(), messages.end(), "1 960 note_on channel=0 note=65 velocity=100"),
                  messages.end())
            << ::testing::PrintToString(messages);
    }
}

// The phrase's lines name a file quoted once, escaped and bounded: a quote, a
// parenthesis or a line feed in its path cannot end the name, and a 4 000-byte
// path makes a short line.
TEST_F(MIDIPhraseTest, ItsLinesQuoteAPathOnceEscapedAndBounded) {
    for (const auto& place : test_support::hostilePaths(folder_.path(), 3980)) {
        SCOPED_TRACE(place.string().substr(0, 80));
        std::filesystem::create_directories(place);
        const auto file = place / "damaged.mid";
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the load reads them.
        std::ofstream(file, std::ios::binary) << "not MIDI";
        auto phrase = MIDIPhrase::create();
        phrase->loadPhrase(file);
        for (const auto& line : lines()) {
            // Lines that do not name the file, such as the one giving the length, are skipped; the
            // file name or a hex escape marks those that do.
            if (line.find("damaged.mid") != std::string::npos || line.find("\\x") != std::string::npos) {
                EXPECT_TRUE(test_support::quotesOnce(line, file.string()));
            }
        }
        EXPECT_FALSE(phrase->savePhrase(file));
        const auto said = lines();
        // Must stop the test on failure, since the next check reads the first line.
        ASSERT_EQ(said.size(), 1u);
        EXPECT_TRUE(test_support::quotesOnce(said[0], file.string()));
    }
}

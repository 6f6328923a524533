/*
 * Loads a MIDI file with events around beat 16 and checks which of them MIDIPhrase keeps, how it
 * numbers them and what it logs.
 */
#include "shared/MIDISequences/MIDIPhrase.h"
#include "tests/shared/midi/PhraseFixture.h"

using namespace phrase_test;

namespace {

class MIDIPhraseTest : public PhraseTest {};

} // namespace

TEST_F(MIDIPhraseTest, NotesSplitIntoOnAndOffAndNothingStartsAfterSixteenBeats) {
    auto phrase = MIDIPhrase::create();
    phrase->loadPhrase(write("edge.mid", Track()
                                             .note(15.5, 1.0, 60)
                                             .note(16.0, 1.0, 62)
                                             .controller(16.0, 7, 90)
                                             .note(16.25, 1.0, 64)
                                             .controller(16.5, 10, 20)));
    // An on and its off share one ID. The first note would end at 16.5, so its off moves to 16.0
    // while the duration stays 1.0. The starts at 16.25 and 16.5 are dropped.
    EXPECT_EQ(seen(phrase->events()), (std::vector<Seen>{
                                          {0, PhraseEvent::NOTEON, 0, 60, 15.5, 1.0},
                                          {0, PhraseEvent::NOTEOFF, 0, 60, 16.0, 1.0},
                                          {1, PhraseEvent::NOTEON, 0, 62, 16.0, 1.0},
                                          {1, PhraseEvent::NOTEOFF, 0, 62, 16.0, 1.0},
                                          {2, PhraseEvent::CONTROLLER, 0, 7, 16.0, 0.0},
                                      }));
    EXPECT_EQ(phrase->currentID(), 3);
    // The phrase length is 16 although the log says 16.5, which is the last start in the file and
    // not the end of a note.
    EXPECT_EQ(phrase->currentLength(), 16);
    EXPECT_EQ(lines(), (std::vector<std::string>{"MIDIPhrase: Sequence length is: 16.5"}));
}

/*
 * Reading is a chain of callbacks: loadPhrase clears the list, the taken notes and the identifier,
 * makes the phrase the delegate of a fresh sequence, and the found methods then append events as
 * that sequence reports them. The sort comes last, because events arrive in the reader's order and
 * not by position. Saving hands the work to the sequence, so changes made to the event list do not
 * reach the file.
 */
#include "shared/MIDISequences/patterns/MIDIPhrase.h"
#include "shared/MIDISequences/MIDIConsole.h"

#include "platform/foundation/Console.h"
#include "shared/Common/NumberText.h"
#include "shared/MIDISequences/tree/MetaEvents.h"
#include "shared/MIDISequences/tree/MidiChannelEvents.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr double kMaxBeats = static_cast<double>(MIDIPhrase::MAXBEATLENGTH);

// Whole beats, rounded up, within 0 ... MAXBEATLENGTH.
std::int64_t wholeBeats(double length) {
    // The negated test also turns a NaN into 0, which the cast below could not convert.
    if (!(length > 0.0))
        return 0;
    if (length >= kMaxBeats)
        return MIDIPhrase::MAXBEATLENGTH;
    // A length of 3.25 gives 4 and 4.0 stays 4; the cast is in range because longer values
    // returned above.
    return static_cast<std::int64_t>(std::ceil(length));
}

} // namespace

std::shared_ptr<MIDIPhrase> MIDIPhrase::create() { return std::shared_ptr<MIDIPhrase>(new MIDIPhrase()); }

MIDIPhrase::~MIDIPhrase() = default;

bool MIDIPhrase::savePhrase(const platform::URL& url) {
    if (failedLoad_) {
        say("MIDIPhrase: Error: The phrase was not saved: its last load (" +
            platform::Console::quoted(failedLoad_->string(), '\'') + ") failed.");
        return false;
    }
    const auto held = sequence();
    if (!held) {
        say("MIDIPhrase: Error: The phrase was not saved: nothing was loaded yet.");
        return false;
    }
    return held->saveToFile(url);
}

void MIDIPhrase::loadPhrase(const platform::URL& url) {
    if (!platform::FileManager::defaultManager().fileExists(url)) {
        say("MIDIPhrase: Error: The pattern file does not exist.");
        return;
    }
    setCurrentURL(url);
    events_.clear();
    takenNotes_.clear();
    setCurrentID(0);

    auto loaded = MIDISequence16::create();
    // Setting the sequence drops the mark of an earlier failed load, so it has to come before the
    // read that may set the mark again.
    setSequence(loaded);
    loaded->setDelegate(shared_from_this());
    // A file the platform refuses leaves the fresh sequence's empty tracks.
    if (!loaded->loadFromFile(url))
        failedLoad_ = url;
    loaded->musicSequenceToSequenceNode();

    const double length = loaded->getLength();
    say("MIDIPhrase: Sequence length is: " + text(length));
    setCurrentLength(wholeBeats(length));

    // Equal positions keep their arrival order, so a note of zero duration still has its note-on
    // before its note-off.
    std::stable_sort(events_.begin(), events_.end(),
                     [](const PhraseEventPtr& a, const PhraseEventPtr& b) { return a->position < b->position; });
}

// Starts are compared exactly and the channel is ignored: the same key at the same start on two
// channels counts once.
bool MIDIPhrase::isDuplicate(double position, std::uint8_t key) const {
    return takenNotes_.contains({position, key});
}

void MIDIPhrase::foundNoteEvent(std::shared_ptr<MidiNoteEvent> event) {
    if (!event)
        return;
    const double start = event->position;
    // A NaN start is refused here too, before it could upset the ordering of the set.
    if (!(start <= kMaxBeats))
        return;
    if (isDuplicate(start, event->number)) {
        say("Warning: Duplicated note event (" + std::to_string(event->number) + ") at position " + text(start) +
            ".");
        return;
    }
    takenNotes_.insert({start, event->number});

    // Both halves carry the same identifier and the uncut duration: a note at 15 lasting 3 beats
    // gets its note-off at 16, with duration 3 in both.
    const auto noteEvent = [&](std::int64_t type, double position) {
        auto note = std::make_shared<PhraseEvent>();
        note->id = currentID();
        note->type = type;
        note->channel = static_cast<std::uint8_t>(channel());
        note->number = event->number;
        note->position = position;
        note->duration = static_cast<double>(event->duration);
        note->value = event->velocity;
        note->value2 = event->releaseVelocity;
        events_.push_back(std::move(note));
    };
    noteEvent(PhraseEvent::NOTEON, start);
    noteEvent(PhraseEvent::NOTEOFF, std::min(start + static_cast<double>(event->duration), kMaxBeats));
    setCurrentID(currentID() + 1);
}

void MIDIPhrase::foundControllerEvent(std::shared_ptr<MidiControllerEvent> event) {
    if (!event || !(event->position <= kMaxBeats))
        return;
    auto change = std::make_shared<PhraseEvent>();
    change->id = currentID();
    change->type = PhraseEvent::CONTROLLER;
    // Control changes keep the channel they have in the file.
    change->channel = event->channel;
    change->number = event->number;
    change->position = event->position;
    change->value = event->value;
    change->value2 = 0;
    setCurrentID(currentID() + 1);
    events_.push_back(std::move(change));
}

void MIDIPhrase::foundMetaMarkerEvent(std::shared_ptr<MetaMarkerEvent> event) {
    if (event)
        say("marker: " + text(event->position));
}

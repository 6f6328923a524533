/*
 * Turns the note-ons of a loaded phrase into chords and writes fresh block-chord events from them.
 * A load runs buildChords, which walks events_ with the set of held keys and looks up a rule at
 * each note-on; addChord keeps one chord per position, and a master then drops repeats.
 * printChords also derives the base octave, so it has to run between detection and
 * regenerateEvents. Later a master can replace the rules of another phrase's chords, window by
 * window, after which that phrase regenerates events1_. The phrases share one ChordRules object,
 * whose answers belong to its latest lookup.
 */
#include "shared/MIDISequences/patterns/MIDIChordPhrase.h"
#include "shared/MIDISequences/MIDIConsole.h"

#include "platform/foundation/Console.h"
#include "shared/Common/NumberText.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Returned by reference so that chordRules can fill, and setChordRules replace, the same slot.
std::shared_ptr<ChordRules>& sharedRules() {
    static std::shared_ptr<ChordRules> rules;
    return rules;
}

// A key in 0 ... 127, moved by whole octaves so it keeps its pitch class.
std::uint8_t keyInRange(std::int64_t key) {
    // Example: 130 becomes 118 and -5 becomes 7. Clamping to the nearest limit would give a
    // different tone.
    while (key > 127)
        key -= 12;
    while (key < 0)
        key += 12;
    return static_cast<std::uint8_t>(key);
}

} // namespace

// The constructor is protected, which std::make_shared cannot reach, hence the plain new inside a
// member.
std::shared_ptr<MIDIChordPhrase> MIDIChordPhrase::create() {
    return std::shared_ptr<MIDIChordPhrase>(new MIDIChordPhrase());
}

std::shared_ptr<ChordRules> MIDIChordPhrase::chordRules() {
    auto& rules = sharedRules();
    if (!rules)
        rules = ChordRules::create();
    return rules;
}

// Chords already found own copies of their rules, so a new table affects only later lookups and
// transpositions.
void MIDIChordPhrase::setChordRules(std::shared_ptr<ChordRules> rules) {
    if (rules)
        sharedRules() = std::move(rules);
}

void MIDIChordPhrase::loadPhrase(const platform::URL& url) {
    const auto previous = sequence();
    MIDIPhrase::loadPhrase(url);
    // Every load that finds its file makes a new sequence; a missing file
    // leaves the phrase, chords included, as it was.
    if (sequence() == previous)
        return;
    buildChords();
}

bool MIDIChordPhrase::savePhrase(const platform::URL& url) { return MIDIPhrase::savePhrase(url); }

// --- Detection ---------------------------------------------------------------

double MIDIChordPhrase::quantized(double position) const {
    // With a precision of 4, position 1.1 becomes round(4.4) / 4 = 1.0. addChord compares
    // positions for exact equality, so this rounding is what brings notes played slightly apart
    // into one chord.
    const double steps = quantizePrecision();
    // A grid of no steps (or not a number of them) leaves positions as played.
    if (!quantizeEvents() || !(steps > 0.0) || !std::isfinite(steps))
        return position;
    return std::round(position * steps) / steps;
}

void MIDIChordPhrase::buildChords() {
    chords_.clear();
    std::vector<std::int64_t> currentChord;
    // The events must come in time order, or currentChord would not be the keys held at that
    // moment. Keys 60, 64 and 67 struck together cause three lookups, with one, two and three
    // keys; addChord settles which result stays.
    for (const auto& event : events_) {
        if (event->type == PhraseEvent::NOTEOFF) {
            // One entry goes per note-off, so a key struck twice stays held until its second
            // note-off. A note-off for a key that is not held changes nothing.
            const auto held = std::find(currentChord.begin(), currentChord.end(), event->number);
            if (held != currentChord.end())
                currentChord.erase(held);
        }
        if (event->type == PhraseEvent::NOTEON) {
            currentChord.push_back(event->number);
            findChordRule(currentChord, event);
        }
    }
    // Reduction comes before printChords because the base octave is taken from the chords that
    // remain.
    if (isMasterTrack())
        reduceChords();
    printChords();
    regenerateEvents();
}

void MIDIChordPhrase::findChordRule(const std::vector<std::int64_t>& currentChord, const PhraseEventPtr& event) {
    // getMatchingIndex and getOctavePattern below answer for the findMatches call just made, so no
    // other lookup may come between them.
    const auto rules = chordRules();
    const auto candidates = rules->findMatches(currentChord);
    if (candidates.empty()) {
        say("MIDIChordPhrase: Warning: No chord detected.");
        return;
    }
    const std::int64_t exact = rules->getMatchingIndex();
    if (exact == -1) {
        say("MIDIChordPhrase: Warning: No exact chord match (possibly precalculation).");
        return;
    }
    if (exact < 0 || exact >= static_cast<std::int64_t>(candidates.size()))
        return;
    const ChordRule& matched = *candidates[static_cast<std::size_t>(exact)];

    auto chord = std::make_shared<Chord>();
    // Only the newest note-on is recorded. A key still held from an earlier position shapes the
    // rule, but its event does not enter the chord's notes.
    chord->notes.push_back(event);
    chord->position = quantized(event->position);

    // The table's rule stays as it is; every chord owns a copy.
    auto own = std::make_shared<ChordRule>();
    own->index = matched.index;
    own->inversion = matched.inversion;
    own->shortName = matched.shortName;
    own->longName = matched.longName;
    own->rule = matched.rule;

    // A pitch class held twice adds one octave above, three times or more two.
    const auto pattern = rules->getOctavePattern();
    // Example: rule 0, 4, 7 with tone 0 held three times becomes 0, 4, 7, 12, 24. The doublings
    // lengthen the rule, which also counts in addChord's comparison.
    for (const std::int64_t tone : matched.rule) {
        if (tone < 0 || tone > 11)
            continue;
        const std::int64_t held = std::min<std::int64_t>(pattern[static_cast<std::size_t>(tone)], 3);
        if (held >= 2)
            own->rule.push_back(tone + 12);
        if (held == 3)
            own->rule.push_back(tone + 24);
    }
    chord->nrule = std::move(own);
    addChord(chord);
}

// The number of rule entries decides between two chords at one position. A longer newcomer
// displaces the stored chord; an equal or shorter one is dropped at the end together with its
// note.
void MIDIChordPhrase::addChord(const ChordPtr& chord) {
    const std::size_t count = chords_.size();
    for (std::size_t i = 0; i < count; ++i) {
        const ChordPtr& stored = chords_[i];
        if (stored->position != chord->position)
            continue;
        if (!chord->nrule) {
            say("MIDIChordPhrase: Warning: A chord without a rule.");
            break;
        }
        if (!stored->nrule) {
            say("MIDIChordPhrase: Warning: A chord without a rule in chords array.");
            break;
        }
        if (stored->nrule->rule.size() >= chord->nrule->rule.size())
            continue;
        // The fuller chord takes the place and the notes of the one it displaces.
        chord->notes.insert(chord->notes.end(), stored->notes.begin(), stored->notes.end());
        // Erasing shortens the vector, so the loop has to stop here instead of running on to the
        // old count.
        chords_.erase(chords_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
    }
    // Reached with an equal position when the loop made no room for the newcomer. Checking the
    // last chord is enough while chords arrive in ascending order.
    if (!chords_.empty() && chords_.back()->position == chord->position) {
        say("Warning: Multiple chords at position " + text(chord->position) + " were filtered out.");
        return;
    }
    chords_.push_back(chord);
}

// Only neighbours are compared, and only by index: 5, 5, 7, 5 leaves 5, 7, 5. The first of a run
// stays and later fills the time of the dropped ones, since its next boundary has moved back.
void MIDIChordPhrase::reduceChords() {
    std::int64_t remembered = -1;
    for (const auto& chord : chords_) {
        if (!chord->nrule)
            continue;
        if (chord->nrule->index == remembered)
            chord->nrule = nullptr;
        else
            remembered = chord->nrule->index;
    }
    std::erase_if(chords_, [](const ChordPtr& chord) { return !chord->nrule; });
}

// More than output: it sets baseC, on which regenerateEvents builds its keys.
void MIDIChordPhrase::printChords() {
    say(isMasterTrack() ? "MIDIChordPhrase: Following chord sequence (reduced) was detected: "
                        : "MIDIChordPhrase: Following chord sequence was detected: ");
    std::uint8_t lowest = 255;
    for (std::size_t i = 0; i < chords_.size(); ++i) {
        const Chord& chord = *chords_[i];
        // The figure in brackets counts groups of four beats from one, so position 6 shows as 2.5.
        say(std::to_string(i) + " : " + (chord.nrule ? chord.nrule->longName : std::string()) + " at " +
            text(chord.position) + " (" + text(chord.position / 4.0 + 1.0) + ")");
        for (const auto& note : chord.notes)
            lowest = std::min(lowest, note->number);
    }
    say("lowest note is: " + std::to_string(lowest));
    // Integer division rounds down to the octave start: 52 / 12 * 12 = 48.
    setBaseC(static_cast<std::uint8_t>(lowest / 12 * 12));
    say("lowest octave start is: " + std::to_string(baseC()));
}

// --- Regeneration ------------------------------------------------------------------

std::vector<double> MIDIChordPhrase::chordBoundaries() const {
    std::vector<double> boundaries;
    boundaries.reserve(chords_.size() + 1);
    for (const auto& chord : chords_)
        boundaries.push_back(chord->position);
    // The extra entry gives the last chord an end, so boundaries[i + 1] exists for each chord.
    boundaries.push_back(static_cast<double>(MAXBEATLENGTH));
    return boundaries;
}

void MIDIChordPhrase::regenerateEvents() {
    events1_.clear();
    const std::vector<double> boundaries = chordBoundaries();
    std::int64_t running = 0;
    for (std::size_t i = 0; i < chords_.size(); ++i) {
        const Chord& chord = *chords_[i];
        if (!chord.nrule)
            continue;
        const auto& entries = chord.nrule->rule;
        for (std::size_t place = 0; place < entries.size(); ++place) {
            auto event = std::make_shared<PhraseEvent>();
            // The id is used up before the length checks, so events filtered out below leave gaps
            // in the numbering.
            event->id = running++;
            event->type = PhraseEvent::NOTEON;
            event->channel = static_cast<std::uint8_t>(channel());
            // Rule entries are offsets from the base octave: entry 7 on base 48 gives key 55.
            event->number = keyInRange(entries[place] + baseC());
            event->value = 100;
            event->value2 = 0;
            event->position = chord.position;
            if (isMasterTrack()) {
                // Chords at 0 and 4 give the first a length of 4 - 0.0001 = 3.9999. The minimum is
                // tested after the cut, so a gap of exactly 0.03125 is already too short.
                const double room = boundaries[i + 1] - boundaries[i];
                if (!(room > 0.0))
                    continue;
                event->duration = room - DONOTOVERLAPP;
                if (event->duration < MINDURATION) {
                    say("Warning: A chord event is too short " + text(event->duration) + " and filtered out.");
                    continue;
                }
            } else if (!chord.notes.empty()) {
                // Surplus rule entries take the length of the chord's last note.
                const std::size_t k = std::min(place, chord.notes.size() - 1);
                event->duration = chord.notes[k]->duration;
            }
            events1_.push_back(std::move(event));
        }
    }

    say(isMasterTrack() ? std::string("Following chord events (reduced) were (re)generated: ")
                        : "Following events on channel " + std::to_string(channel()) + " were (re)generated: ");
    for (const auto& event : events1_)
        say(std::to_string(event->id) + " (" + std::to_string(event->number) + ") position: " +
            text(event->position) + ", duration: " + text(event->duration));
}

// --- Transposition ----------------------------------------------------------------

void MIDIChordPhrase::transposeTrack(MIDIChordPhrase& track) {
    if (!isMasterTrack()) {
        say("Error: Only a master track can transpose other tracks.");
        return;
    }
    const std::vector<double> boundaries = chordBoundaries();
    // Chords of the track that lie before the first master chord fall into no window and keep
    // their rules.
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i)
        transposeChords(boundaries[i], boundaries[i + 1], track, static_cast<std::int64_t>(i));
    track.regenerateEvents();
}

void MIDIChordPhrase::transposeChords(double from, double to, MIDIChordPhrase& track, std::int64_t index) {
    if (index < 0 || index >= static_cast<std::int64_t>(chords_.size())) {
        say("Error: The index exceeds the master chords count.");
        return;
    }
    // Held by value: transposing the master onto itself replaces this rule too.
    const std::shared_ptr<ChordRule> master = chords_[static_cast<std::size_t>(index)]->nrule;
    if (!master)
        return;
    const auto rules = chordRules();
    for (const auto& chord : track.chords_) {
        // The window excludes its end: with master chords at 0 and 4, a chord at 4 follows the
        // second one.
        if (!(chord->position >= from && chord->position < to) || !chord->nrule)
            continue;
        auto moved = std::make_shared<ChordRule>();
        moved->index = master->index;
        moved->inversion = master->inversion;
        moved->longName = master->longName + " (*)";
        moved->shortName = master->shortName + " (*)";
        std::vector<std::int64_t>& notes = chord->nrule->rule;
        std::sort(notes.begin(), notes.end());
        // notes refers into the chord's old rule, so nrule may be replaced only after transpose
        // has returned.
        moved->rule = rules->transpose(*master, notes);
        chord->nrule = std::move(moved);
    }
}

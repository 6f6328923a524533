/*
 * Keeps a song as a grid of sections by channels, one pattern to a cell, and turns it into tracks
 * of the music sequence and back. Writing gives a pattern a new track, opened by a channel-prefix
 * and a sequence-number marker that name its cell, then its events in time order. Reading takes
 * the tempo track first, then the chunks: markers move the current cell, and other events join the
 * pattern there. A pattern's link names its track, and `readEnds_` keeps the length of the chunks
 * that fed it, so silence after the last event is written back. A load rebuilds the grid only once
 * the new sequence is known to fit.
 */
#include "shared/MIDISequences/patterns/MIDIPatternSequence.h"
#include "shared/MIDISequences/MIDIConsole.h"

#include "platform/foundation/Console.h"
#include "platform/midi/MusicSequenceFile.h"
#include "shared/MIDISequences/sequence/NodesInTimeOrder.h"
#include "shared/MIDISequences/tree/MetaEvents.h"
#include "shared/MIDISequences/tree/MusicEventDecoder.h"
#include "shared/MIDISequences/tree/PatternNode.h"
#include "shared/MIDISequences/tree/SequenceNode.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// A failed platform call: where it happened, how bad, the status and what failed.
void sayStatus(int location, std::string_view word, OSStatus status, std::string_view what) {
    say(std::to_string(location) + " " + std::string(word) + ": " + std::to_string(status) + ". \n" +
        std::string(what));
}

constexpr std::string_view kNoSuchSection = "Fehler: Der Index ist größer als die Anzahl der verfügbaren Sektionen.";
constexpr std::string_view kNoSuchChannel = "Fehler: Der Index ist größer als die Anzahl der verfügbaren Kanäle.";
constexpr std::string_view kTooFewSections = "Fehler: Die Anzahl der Sektionen ist kleiner als der Index.";

} // namespace

// --- Sections ----------------------------------------------------------------------

void MIDIPatternSequence::Section::create() {
    // Patterns are appended, so the name goes to the first of the new ones, at the old size, and
    // not to index 0 of whatever was there before.
    const auto first = patterns.size();
    for (std::size_t channel = 0; channel < channelCount; ++channel)
        patterns.push_back(std::make_shared<PatternNode>());
    patterns[first]->addEvent(std::make_shared<MetaTrackNameEvent>(0.0, "New Pattern"));
}

// The pattern nodes stay in their slots and only lose their events. Links and read ends are not
// touched here; `MIDIPatternSequence::clearSection` deals with those before it calls this.
void MIDIPatternSequence::Section::clear() {
    for (const auto& pattern : patterns)
        pattern->clearEvents();
}

std::shared_ptr<MIDIPatternSequence> MIDIPatternSequence::create() {
    auto sequence = make<MIDIPatternSequence>(1);
    // `holdsMusicSequence` refuses a loaded file with more tracks than this, and `saveToFile`
    // refuses to write one.
    sequence->setMaxTracks(10000);
    // Chunks have to arrive as separate tracks: the markers at their start choose the cell, and a
    // chunk's length becomes the end of the patterns it fed.
    sequence->setLoadFlag(kMusicSequenceLoadSMF_PreserveTracks);
    // The base made one track; the patterns bring their own.
    for (auto count = sequence->getNumberOfTracks(); count > 0; --count)
        sequence->deleteTrack(sequence->getTrack(0));
    // The section comes first, so that `updateSequence` finds its named pattern and gives it a
    // track.
    sequence->createSection();
    sequence->updateSequence();
    return sequence;
}

// At the maximum nothing is added and the caller gets no sign beyond the printed warning, so
// compare `sections.size()` where it matters. The delegate is given the new number of sections:
// the first one is announced as 1.
void MIDIPatternSequence::createSection() {
    if (sections.size() >= maxSections) {
        say("Warnung: Die Anzahl der Sektionen hat das Maximum erreicht: " + std::to_string(maxSections) + ".");
        return;
    }
    sections.push_back(std::make_shared<Section>());
    if (const auto delegate = pattern_delegate.lock())
        delegate->onSectionCreated(static_cast<std::uint16_t>(sections.size()));
}

// The section is cleared before it is erased, because its patterns' links are what leads to their
// tracks. Later sections move down by one; their tracks still carry the old section number in the
// marker until they are written again.
void MIDIPatternSequence::deleteSection(std::uint16_t at) {
    if (at >= sections.size()) {
        say(kTooFewSections);
        return;
    }
    clearSection(at);
    sections.erase(sections.begin() + at);
    if (const auto delegate = pattern_delegate.lock())
        delegate->onSectionDeleted(at);
}

// Leaves the section and its pattern nodes in place, without tracks, read ends or events. Emptied
// patterns are then passed over by `writeSection`.
void MIDIPatternSequence::clearSection(std::uint16_t at) {
    if (at >= sections.size()) {
        say(kTooFewSections);
        return;
    }
    for (const auto& pattern : sections[at]->patterns) {
        disposeTrack(*pattern);
        forgetEnd(pattern);
    }
    sections[at]->clear();
}

// Removes from the front until none is left, so the delegate hears of index 0 once per section. It
// ends with one new section, because the reader and the slots expect a section 0.
void MIDIPatternSequence::clearAllSections() {
    while (!sections.empty())
        deleteSection(0);
    createSection();
}

// --- Patterns ------------------------------------------------------------------------

void MIDIPatternSequence::disposeTrack(PatternNode& pattern) {
    if (pattern.link)
        deleteTrack(pattern.link);
    // An empty link makes a second call do nothing, and `updateSequence` counts the tracks that
    // links name as the ones to keep.
    pattern.link = {};
}

// A checked way into an existing cell: prints a message and returns nullptr when the section or
// channel is not there, and unlike `getPattern` adds no sections. The pointer leads into the
// section's vector and holds only until that vector or the section changes.
std::shared_ptr<PatternNode>* MIDIPatternSequence::slotAt(std::uint16_t sectionIndex, std::uint8_t channelIndex) {
    if (sectionIndex >= sections.size()) {
        say(kNoSuchSection);
        return nullptr;
    }
    auto& patterns = sections[sectionIndex]->patterns;
    if (channelIndex >= Section::channelCount || channelIndex >= patterns.size()) {
        say(kNoSuchChannel);
        return nullptr;
    }
    return &patterns[channelIndex];
}

// Asking for a section past the end creates it along with the ones before it, so this is not a
// plain lookup; use `slotAt` where the grid must not grow.
std::shared_ptr<PatternNode> MIDIPatternSequence::getPattern(std::uint16_t sectionIndex, std::uint8_t channelIndex) {
    // Checked before growing, so that the loop below never runs into the limit of `createSection`.
    if (sectionIndex >= maxSections) {
        say(kNoSuchSection);
        return nullptr;
    }
    if (sectionIndex >= sections.size()) {
        say("Warnung: Der Index ist größer als die Anzahl der verfügbaren Sektionen.");
        // With 1 section and index 3 the count is 3 + 1 - 1 = 3, which leaves 4 sections and makes
        // index 3 the last.
        for (std::size_t missing = std::size_t(sectionIndex) + 1 - sections.size(); missing > 0; --missing)
            createSection();
    }
    if (channelIndex >= Section::channelCount) {
        say(kNoSuchChannel);
        return nullptr;
    }
    const auto& patterns = sections[sectionIndex]->patterns;
    return channelIndex < patterns.size() ? patterns[channelIndex] : nullptr;
}

// Puts the given node itself into the slot. No track is written here; that waits for the next
// update.
void MIDIPatternSequence::setPattern(const std::shared_ptr<PatternNode>& patternNode, std::uint16_t sectionIndex,
                                     std::uint8_t channelIndex) {
    auto* held = slotAt(sectionIndex, channelIndex);
    if (!held)
        return;
    if (!patternNode) {
        say("Warnung: Das Pattern ist undefiniert.");
        return;
    }
    auto& slot = *held;
    // Storing a pattern in its own slot would only empty it.
    if (slot == patternNode)
        return;
    // The replaced pattern may still be held elsewhere, so its track is let go of before the slot,
    // which leads to it, is overwritten.
    if (slot->link) {
        disposeTrack(*slot);
        slot->clearEvents();
        forgetEnd(slot);
    }
    slot = patternNode;
}

void MIDIPatternSequence::clearPattern(std::uint16_t sectionIndex, std::uint8_t channelIndex) {
    if (const auto* slot = slotAt(sectionIndex, channelIndex)) {
        disposeTrack(**slot);
        (*slot)->clearEvents();
        forgetEnd(*slot);
    }
}

// --- Music sequence ----------------------------------------------------------------------

void MIDIPatternSequence::updateSequence() {
    // Every track is written anew: refusals of writes before do not stand for this music.
    writingAnew();
    const TalliedWrites tally(*this);
    // Tracks no pattern names (those of a load, say) would pile up, emptied, save after save.
    std::set<std::weak_ptr<MusicTrackData>, std::owner_less<>> linked;
    // `owner_less` orders by the shared control block, not by the pointer, so a link whose track
    // has gone does not disturb the order of the set.
    for (const auto& section : sections)
        for (const auto& pattern : section->patterns)
            if (pattern->link)
                linked.insert(pattern->link.data_);
    // Collected first and deleted afterwards: deleting inside the loop would shift the indices
    // that `getTrack` is still walking through.
    std::vector<MusicTrack> unlinked;
    const auto count = getNumberOfTracks();
    for (std::int64_t index = 0; index < count; ++index)
        if (const auto track = getTrack(index); track && !linked.contains(track.data_))
            unlinked.push_back(track);
    for (const auto& track : unlinked)
        deleteTrack(track);

    clear();
    // All old tracks go before any is written, so a pattern held in two slots keeps both of its new ones.
    for (std::size_t section = 0; section < sections.size(); ++section)
        disposeWrittenTracks(static_cast<std::uint16_t>(section));
    // Tracks are made section by section and by rising channel within each: section 0 channel 0,
    // section 0 channel 1, and so on, then section 1.
    for (std::size_t section = 0; section < sections.size(); ++section)
        writeSection(static_cast<std::uint16_t>(section));
    // Patterns that markers split one channel's tick between: a player takes their tracks in the order read.
    UInt32 unkept = 0;
    if (const auto status = MusicSequenceFileOrderTracksAsRead(musicSequence(), &unkept); status != noErr)
        say("Fehler: " + std::to_string(status) + ". \nDie Spuren konnten nicht in die gelesene Reihenfolge gebracht "
            "werden.");
    // Kept for `saveToFile`, which refuses to write while this is above 0.
    unkeptOrder_ = unkept;
    // Patterns of one song, which a file of independent ones (format 2) does not hold.
    std::uint16_t format = 1;
    if (getNumberOfTracks() > 1 && MusicSequenceFileGetFormat(musicSequence(), &format) == noErr && format == 2)
        MusicSequenceFileSetFormat(musicSequence(), 1);
}

// Replaces the tracks of one section. It neither removes unlinked tracks nor restores the read
// order, so `unkeptOrder_` still tells of the last `updateSequence`.
void MIDIPatternSequence::updateSection(std::uint16_t sectionIndex) {
    if (sectionIndex >= sections.size()) {
        say("Fehler: Mit der Anzahl der Sektionen stimmt etwas nicht.");
        return;
    }
    const TalliedWrites tally(*this);
    disposeWrittenTracks(sectionIndex);
    writeSection(sectionIndex);
}

// An empty pattern with a read end still counts: a chunk that held nothing but markers and a
// length of 4.0 gets its track, and that length, again.
bool MIDIPatternSequence::holdsSong(const std::shared_ptr<PatternNode>& pattern) const {
    return !pattern->isEmpty() || readEnds_.contains(pattern);
}

// The same test as in `writeSection` decides here, so the two must change together: a track
// dropped here is one that is written again there.
void MIDIPatternSequence::disposeWrittenTracks(std::uint16_t sectionIndex) {
    const auto patterns = sections[sectionIndex]->patterns;
    for (std::size_t channel = 0; channel < std::min(patterns.size(), Section::channelCount); ++channel)
        if (holdsSong(patterns[channel]))
            disposeTrack(*patterns[channel]);
}

void MIDIPatternSequence::writeSection(std::uint16_t sectionIndex) {
    const auto patterns = sections[sectionIndex]->patterns;
    for (std::size_t channel = 0; channel < std::min(patterns.size(), Section::channelCount); ++channel)
        if (holdsSong(patterns[channel]))
            writePattern(patterns[channel], sectionIndex, static_cast<std::uint8_t>(channel));
}

// Rewrites one channel through the sections. Unlike `writeSection` it does not ask `holdsSong`, so
// empty patterns get a track with their markers as well.
void MIDIPatternSequence::updateTrack(std::uint8_t channelIndex) {
    if (channelIndex >= Section::channelCount) {
        say("Fehler: Mit dem Pattern Index (Kanal) stimmt etwas nicht.");
        return;
    }
    const TalliedWrites tally(*this);
    // Disposal is a pass of its own, since a pattern held by two sections has one link: in a
    // single loop the second visit would delete the track just written for the first.
    for (std::size_t section = 0; section < sections.size(); ++section)
        if (const auto pattern = getPattern(static_cast<std::uint16_t>(section), channelIndex))
            disposeTrack(*pattern);
    for (std::size_t section = 0; section < sections.size(); ++section)
        if (const auto pattern = getPattern(static_cast<std::uint16_t>(section), channelIndex))
            writePattern(pattern, static_cast<std::uint16_t>(section), channelIndex);
}

// Gives the pattern a new track for the given cell. An earlier track must be disposed of
// beforehand, as the link to it is overwritten here. If no track can be made, channel and offset
// are set but nothing is written.
void MIDIPatternSequence::writePattern(const std::shared_ptr<PatternNode>& pattern, std::uint16_t sectionIndex,
                                       std::uint8_t channelIndex) {
    pattern->channel = channelIndex;
    // Follows from the section's place, whatever the pattern held before: section 0 gives 0.0,
    // section 3 gives 12.0.
    pattern->offset = 4.0 * sectionIndex;
    const auto track = createTrack();
    if (!track)
        return;
    // Linked before anything is written, so the track can be found and disposed of later even if a
    // marker is refused.
    pattern->link = track;
    // The markers open the track, so that a reader has chosen this pattern
    // before any event of it, beat-0 events included. They are not kept in
    // the pattern: each write makes them anew, without the file place of a
    // marker read (which may have stood after beat-0 events of its chunk), and
    // an event made anew before all read ones of its tick is written first.
    const auto prefix = std::make_shared<MetaChannelPrefixEvent>(0.0, channelIndex);
    const auto number = std::make_shared<MetaSequenceNumberEvent>(0.0, sectionIndex);
    // When the prefix is refused, the number is not tried. The delegate hears of the markers only
    // if both are in the track; the events are written either way.
    if (openTrack(track, *prefix) && openTrack(track, *number)) {
        report(prefix, &SequenceFoundDelegate::foundMetaChannelPrefixEvent);
        report(number, &SequenceFoundDelegate::foundMetaSequenceNumberEvent);
    }
    patternNodeToMusicTrack(pattern, track);
    // Comes after the events, so that the length read from the file has the last word: a chunk
    // 16.0 long whose last event is at 12.0 is 16.0 long again.
    if (const auto end = readEnds_.find(pattern); end != readEnds_.end())
        setTrackLength(track, end->second);
}

// Writes one marker straight into the track, without the event writer. A failure is counted with
// `refuseWrite`, which makes a running `saveToFile` give up.
bool MIDIPatternSequence::openTrack(const MusicTrack& track, const MetaEvent& marker) {
    // A marker holds one or two bytes: a record of two words takes them.
    std::array<std::uint64_t, 2> words{};
    // An array of 64-bit words, rather than bytes, gives the record its alignment, and the zeros
    // fill the record's unused bytes.
    auto* bytes = reinterpret_cast<std::uint8_t*>(words.data());
    assert(marker.data.size() <= sizeof words - offsetof(MIDIMetaEvent, data));
    auto* record = reinterpret_cast<MIDIMetaEvent*>(bytes);
    record->metaEventType = marker.type;
    record->dataLength = static_cast<std::uint32_t>(marker.data.size());
    std::copy(marker.data.begin(), marker.data.end(), bytes + offsetof(MIDIMetaEvent, data));
    if (MusicTrackNewMetaEvent(track, marker.position, record) == noErr)
        return true;
    say("Fehler: Die Spur konnte nicht mit ihrem Marker beginnen.");
    refuseWrite();
    return false;
}

// Adds to what the track already holds and does not clear it: `writePattern` passes a track that
// already has its markers, and clearing would remove them.
void MIDIPatternSequence::patternNodeToMusicTrack(const std::shared_ptr<PatternNode>& patternNode,
                                                  const MusicTrack& musicTrack) {
    if (!musicSequence()) {
        say("Fehler: Die Ziel Sequenz ist undefiniert.");
        return;
    }
    if (!patternNode) {
        say("Fehler: Das Quell Pattern ist undefiniert.");
        return;
    }
    if (!musicTrack) {
        say("Fehler: Die Ziel Spur ist undefiniert.");
        return;
    }
    // In time order, as the track keeps them (events of one time in the
    // pattern's order): a pattern fed by several chunks of a file holds each
    // chunk's events after the last one's, and a track that takes an event
    // before its end moves every later one.
    const auto& events = patternNode->events;
    // The count is capped before the cast, because a larger `size_t` would wrap to a small 32-bit
    // number.
    MusicTrackReserveEvents(musicTrack, UInt32(std::min<std::size_t>(events.size(), UINT32_MAX)));
    const TalliedWrites tally(*this);
    NodesInTimeOrder order;
    order.add(events, 0);
    order.visit([&](const std::shared_ptr<EventNode>& event, std::uint32_t) { eventIntoMusicTrack(event, musicTrack); });
}

// Rebuilds the grid from the current music sequence; sections, events and read ends held before
// are lost. The old ends go before the read, which enters new ones for the chunks it meets.
void MIDIPatternSequence::musicTrackToPatterns() {
    clearAllSections();
    readEnds_.clear();
    // The read fills empty patterns: the new section's name would otherwise
    // join the one read from the file, once more at every load.
    sections.front()->clear();
    musicSequenceToSequenceNode();
}

bool MIDIPatternSequence::saveToFile(const platform::URL& url) {
    // Taken before the tracks are written, so the comparison shows just what this write adds: 3
    // before and 5 after reports 2 events.
    const auto refused = refusedWrites();
    patternsToMusicSequence();
    // Decided before the file is touched.
    if (refusedWrites() != refused) {
        say("Fehler: " + std::to_string(refusedWrites() - refused) + " Events wurden nicht gespeichert.");
        return false;
    }
    // Set by the last `updateSequence`: events of one channel that share a tick and would come
    // back in another order.
    if (unkeptOrder_ > 0) {
        say("Fehler: " + std::to_string(unkeptOrder_) +
            " Events eines Kanals verlören ihre Reihenfolge in ihrem Tick.");
        return false;
    }
    // A load would refuse the file.
    if (const auto tracks = getNumberOfTracks(); tracks > maxTracks()) {
        say("Fehler: Die Datei hielte " + std::to_string(tracks) + " Spuren; eine Pattern Sequenz liest höchstens " +
            std::to_string(maxTracks()) + ".");
        return false;
    }
    return MIDISequence::saveToFile(url);
}

// Tells whether the loaded sequence can become one song. Format 2 with a single track passes, as
// there is nothing independent to mix; with 3 tracks it is refused. If the format cannot be
// determined, the sequence is accepted.
bool MIDIPatternSequence::holdsMusicSequence() {
    const auto tracks = getNumberOfTracks();
    if (tracks > maxTracks()) {
        say("Fehler: Die Datei hält " + std::to_string(tracks) + " Spuren; eine Pattern Sequenz liest höchstens " +
            std::to_string(maxTracks()) + ".");
        return false;
    }
    std::uint16_t format = 1;
    if (MusicSequenceFileGetFormat(musicSequence(), &format) != noErr || format != 2 || tracks <= 1)
        return true;
    say("Fehler: Die Datei hält " + std::to_string(tracks) +
        " unabhängige Patterns (Format 2); eine Pattern Sequenz hält einen Song.");
    return false;
}

bool MIDIPatternSequence::loadFromFile(const platform::URL& url) {
    {
        // Held only until the file is known to fit: the patterns' tracks are let go of with it.
        const auto previous = musicSequence();
        if (!MIDISequence::loadFromFile(url))
            return false;
        if (!holdsMusicSequence()) {
            // The loaded sequence is already in place at this point, so refusing it means putting
            // the earlier one back.
            setMusicSequence(previous);
            return false;
        }
    }
    // Stands outside the block on purpose: `previous` must be released first, so that clearing the
    // sections does not work on tracks of the old sequence.
    musicTrackToPatterns();
    return true;
}

// --- Reader ----------------------------------------------------------------------------

void MIDIPatternSequence::musicSequenceToSequenceNode() {
    if (!musicSequence()) {
        say("Fehler: Die Sequenz ist undefiniert.");
        return;
    }
    // Until a marker says otherwise, events go to section 0, channel 0, so a file without markers
    // lands in that one pattern.
    currentPattern = nullptr;
    currentChannelIndex = 0;
    currentPatternIndex = 0;
    setSequenceLength(0.0);
    if (const auto tree = sequenceNode())
        tree->clear();
    say("\nDiagnose:");
    say("--------------------------------- Pattern Sequence ------------------------------------START");

    // The tempo track is read apart from the counted ones, with `kConductor` as its index, which
    // tells `iterateEvents` to leave the patterns alone. A failure here is reported and the other
    // tracks are still read.
    MusicTrack tempoTrack;
    if (const auto status = MusicSequenceGetTempoTrack(musicSequence(), &tempoTrack); status != noErr) {
        sayStatus(188, "Fehler", status, "Die Tempo Spur konnte nicht ermittelt werden.");
        checkStatus(status);
    } else {
        getTrackLength(tempoTrack);
        getTrackTimeResolution(tempoTrack);
        iterateEvents(tempoTrack, kConductor);
    }

    UInt32 count = 0;
    if (const auto status = MusicSequenceGetTrackCount(musicSequence(), &count); status != noErr) {
        sayStatus(206, "Fehler", status, "Die Anzahl der Spuren konnte nicht ermittelt werden.");
        checkStatus(status);
    }
    for (UInt32 index = 0; index < count; ++index) {
        if (index >= maxTracks()) {
            say("Warnung: Die Anzahl der Spuren in der Sequenz ist größer als das Maximum: " +
                std::to_string(maxTracks()) + ".");
            break;
        }
        MusicTrack track;
        // One index that cannot be fetched ends the loop; what was read up to then stays in the
        // patterns.
        if (const auto status = MusicSequenceGetIndTrack(musicSequence(), index, &track); status != noErr) {
            sayStatus(225, "Fehler", status, "Für den Index konnte keine Spur ermittelt werden.");
            checkStatus(status);
            break;
        }
        readTrack(track, index);
    }

    say("\nDiagnose:");
    say("--------------------------------- Pattern Sequence -------------------------------------STOP");
}

// The pattern of the current cell, with the grid grown to reach it. With 1 section and a marker
// for section 2, sections 1 and 2 are added and both are emptied. `select` keeps the two indices
// inside the grid's limits.
std::shared_ptr<PatternNode> MIDIPatternSequence::chosenPattern() {
    // Sections the file reaches are filled from it alone, without the new name.
    const auto known = sections.size();
    auto chosen = getPattern(currentPatternIndex, currentChannelIndex);
    for (auto added = known; added < sections.size(); ++added)
        sections[added]->clear();
    return chosen;
}

// Returns true when the event was purely a marker and must not be stored, since a write makes the
// markers anew. False means the caller adds it to the chosen pattern, which also happens to a
// marker out of range: it chooses nothing and is kept as an event.
bool MIDIPatternSequence::select(const EventNode& node) {
    if (const auto* number = dynamic_cast<const MetaSequenceNumberEvent*>(&node)) {
        const auto section = number->getSequenceNumber();
        if (section >= maxSections) {
            say("Warnung: Die Sektion " + std::to_string(section) +
                " ist größer als das Maximum: " + std::to_string(maxSections - 1) + ".");
            return false;
        }
        currentPatternIndex = section;
        // A number of another size still moves the section, but is kept as an event, because the
        // two-byte marker made on writing would not reproduce it.
        return number->data.size() == 2;
    }
    if (const auto* prefix = dynamic_cast<const MetaChannelPrefixEvent*>(&node)) {
        const auto channel = prefix->getPrefix();
        if (channel >= Section::channelCount) {
            say("Warnung: Der Kanal " + std::to_string(channel) + " ist größer als das Maximum: 15.");
            return false;
        }
        currentChannelIndex = channel;
        // As with the number: the channel is chosen in any case, and a prefix that is not one byte
        // long stays in the pattern.
        return prefix->data.size() == 1;
    }
    return false;
}

// Reads one track into the tree's tempo track, when `index` is `kConductor`, or into the patterns
// its markers choose. One chunk may feed several patterns, and several chunks may feed the same
// one.
void MIDIPatternSequence::iterateEvents(const MusicTrack& track, std::int64_t index) {
    if (!track) {
        say("Fehler: Die Spur ist undefiniert.");
        return;
    }
    const auto fail = [this](MusicTrackWalk::Step step, OSStatus status) {
        using Step = MusicTrackWalk::Step;
        switch (step) {
        case Step::NewIterator: sayStatus(266, "Fehler", status, "Es konnte kein Iterator erzeugt werden."); break;
        case Step::HasCurrentEvent:
            sayStatus(275, "Fehler", status, "Es konnte nicht festgestellt werden, ob sich Daten in der Spur befinden.");
            break;
        case Step::GetEventInfo:
            sayStatus(296, "Fehler", status, "Zum Event konnten keine Informationen abgerufen werden.");
            break;
        case Step::HasNextEvent:
            sayStatus(1150, "Warnung", status, "Das Folge Event konnte nicht ermittelt werden.");
            checkStatus(status);
            break;
        case Step::NextEvent:
            sayStatus(1157, "Warnung", status, "Das Folge Event konnte nicht abgerufen werden (Ende der Spur?).");
            checkStatus(status);
            break;
        }
    };
    const auto tree = sequenceNode();
    // The patterns this chunk fed, each time the markers chose another.
    std::vector<std::shared_ptr<PatternNode>> fed;
    const auto visit = [&](MusicTimeStamp time, MusicEventType type, const void* data, UInt32 size,
                           const MusicEventOrigin& origin) {
        // Called before decoding, so the time of an event that yields no node is passed on too.
        ensureSongLength(time);
        const auto event = MusicEventDecoder::decode(time, type, data, size);
        if (event.fault == DecodedEvent::Fault::NoMetaRecord)
            say("Fehler: Es wurde ein NULL Pointer als Event übergeben!");
        if (event.fault == DecodedEvent::Fault::NoRawRecord)
            say("MIDISequence::Error: Sysex event pointer is nil.");
        if (!event.node)
            return;
        // Set before the node is stored, as its place in the file orders events of one tick when
        // the pattern is written again.
        event.node->origin = origin;
        // The conductor stays the song's, in the tempo track the save writes
        // as it stands; markers only choose; everything else, a tempo
        // included, belongs to the pattern chosen and goes back into its track.
        if (index == kConductor) {
            if (tree)
                tree->getTempoTrack()->addEvent(event.node);
        } else if (!select(*event.node)) {
            currentPattern = chosenPattern();
            if (currentPattern) {
                currentPattern->addEvent(event.node);
                // Compared with the last entry alone, so a pattern left and chosen again is listed
                // twice. The maximum taken below makes that harmless.
                if (fed.empty() || fed.back() != currentPattern)
                    fed.push_back(currentPattern);
            }
        }
        // Outside the choice above, so the delegate also hears of markers that are not stored in a
        // pattern.
        if (const auto target = delegate())
            event.report(*target, event.node);
        if (event.unknownMeta)
            say("Warnung: Unbekanntes Meta Event erhalten.");
    };
    MusicTrackWalk::walk(track, fail, visit);
    if (index == kConductor)
        return;
    // The chunk's end is that of every pattern it fed and of the one it chose last, empty or not.
    const double end = getTrackLength(track);
    if (end <= 0.0)
        return;
    // Reaches a chunk with markers and no other events: its pattern gets an end, so `holdsSong`
    // lets it be written, and a section it names is created if needed.
    if (const auto chosen = chosenPattern())
        fed.push_back(chosen);
    for (const auto& pattern : fed) {
        // A new entry starts at 0.0, and the longest chunk wins in whatever order they come: ends
        // of 8.0 and 12.0 leave 12.0.
        auto& kept = readEnds_[pattern];
        kept = std::max(kept, end);
    }
}

#pragma once

#include "shared/MIDISequences/patterns/PatternSequenceDelegate.h"
#include "shared/MIDISequences/sequence/MIDISequence.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class MetaEvent;
class PatternNode;

// A song kept as sections of sixteen channel patterns. The music sequence is
// rebuilt from the sections (updateSequence, which a save runs): one track per
// pattern with events, opened at beat 0 by a channel-prefix meta event (the
// pattern's slot) and a sequence-number meta event (its section, low byte
// first), then the pattern's own events. A load reads such a file back: those
// two markers select the section and channel, and every event that follows
// them, up to the next marker, goes into that pattern, set-tempo events too.
// A marker that names a channel above 15 or a section past the last chooses
// nothing, and one of another length chooses as read; both stay events of
// their pattern, since a write cannot make them anew.
// The tempo track (a file's conductor) is the song's: the node tree's tempo
// track shows its events, and a save writes it as it stands.
//
// Loaded and saved with no edit, every event the reader keeps comes back once,
// at its tick, in its order within the tick, a note with its exact end; the
// music chunks' events stand in the tracks of their patterns. The reader keeps
// all but these, each left out with a warning on reading: note-offs that end
// nothing, set-tempo events of 0 microseconds, the data bytes of an
// end-of-track event and events after it, unknown chunks, bytes after the
// last chunk and a RIFF wrapper; a note-on of velocity 0 comes back as a
// note-off, and a note never ended gets one. A note-off that ends nothing but
// bridges a silence longer than a delta time is kept and comes back, unless
// the pattern's chunk, merged from several, has no such silence: the save then
// leaves it out with a warning, as a load of it would. Where markers
// split one channel's events of a tick between patterns, the patterns' tracks
// are ordered so that a player takes those events in the order read (a save
// that no order of the tracks keeps so fails); a pattern keeps the end of the
// chunks that fed it (the latest), and one that a chunk chose at its end is
// written for it even when it holds no event, so the song keeps its length.
//
// Patterns are shared with callers, not copied. Lines print at once on the
// calling thread; the base's own lines still go through safeprint. One
// thread at a time.
class MIDIPatternSequence : public MIDISequence {
public:
    // The sections one sequence may hold; a file naming a section past them is
    // not followed (sixteen patterns a section, 65 536 sections would be a
    // million patterns).
    static constexpr std::size_t maxSections = 4096;

    class Section {
    public:
        static constexpr std::size_t channelCount = 16;

        // Sixteen empty patterns; the channel-0 one is named "New Pattern".
        // Patterns are shared: a section that goes leaves them as they are.
        Section() { create(); }
        Section(const Section&) = delete;
        Section& operator=(const Section&) = delete;

        // Appends sixteen patterns, the first of them named; a second call
        // leaves thirty-two.
        void create();
        // Every pattern loses its events; the patterns stay.
        void clear();

        std::vector<std::shared_ptr<PatternNode>> patterns;
    };

    static std::shared_ptr<MIDIPatternSequence> create();
    using MIDISequence::create;

    // Not owned: a delegate that goes away is simply not told any more.
    std::weak_ptr<PatternSequenceDelegate> pattern_delegate;
    std::vector<std::shared_ptr<Section>> sections;
    // The reader's selection: section and channel of the pattern that receives
    // the events read, and that pattern.
    std::uint16_t currentPatternIndex = 0;
    std::uint8_t currentChannelIndex = 0;
    std::shared_ptr<PatternNode> currentPattern;

    // --- Sections -------------------------------------------------------------
    // At `maxSections` nothing is appended and the delegate is not told.
    virtual void createSection();
    virtual void deleteSection(std::uint16_t at);
    // Disposes the tracks of the section's patterns and empties them.
    virtual void clearSection(std::uint16_t at);
    // Leaves one new section.
    virtual void clearAllSections();

    // --- Patterns -------------------------------------------------------------
    // Appends sections up to `sectionIndex` first; none for a channel above 15
    // or a section index at or past `maxSections`.
    virtual std::shared_ptr<PatternNode> getPattern(std::uint16_t sectionIndex, std::uint8_t channelIndex);
    // Stores `patternNode` itself. The pattern it replaces loses its track and,
    // when it had one, its events.
    virtual void setPattern(const std::shared_ptr<PatternNode>& patternNode, std::uint16_t sectionIndex,
                            std::uint8_t channelIndex);
    // Disposes the pattern's track and empties it.
    virtual void clearPattern(std::uint16_t sectionIndex, std::uint8_t channelIndex);

    // Kept for callers of the sequence's full interface; they change nothing.
    virtual void moveSection(std::uint16_t, std::uint16_t) {}
    virtual void muteSection(std::uint16_t) {}
    virtual void soloSection(std::uint16_t) {}
    virtual void copyPattern(const std::shared_ptr<PatternNode>&, std::uint16_t, std::uint8_t) {}
    virtual void movePattern(std::uint16_t, std::uint8_t, std::uint16_t, std::uint8_t) {}
    virtual void soloPattern(std::uint16_t, std::uint8_t, std::uint16_t, std::uint8_t) {}
    virtual void mutePattern(std::uint16_t, std::uint8_t, std::uint16_t, std::uint8_t) {}
    virtual void muteTrack(std::uint8_t) {}
    virtual void soloTrack(std::uint8_t) {}
    virtual void updatePattern(std::uint16_t) {}

    // --- Music sequence -------------------------------------------------------
    // Disposes the tracks no pattern is linked to, empties the others and
    // writes every section.
    virtual void updateSequence();
    // Writes each pattern of the section that has events into a new track.
    virtual void updateSection(std::uint16_t sectionIndex);
    // Writes the channel's pattern of every section, empty ones too.
    virtual void updateTrack(std::uint8_t channelIndex);
    virtual void patternsToMusicSequence() { updateSequence(); }
    // Empties the sections and reads the music sequence into them.
    virtual void musicTrackToPatterns();
    // False, with a line saying why, for a music sequence read from a file of
    // independent patterns (format 2 of more than one track), each timed by
    // its own tempo: no song of sections holds it; and for one of more tracks
    // than the reader reads (maxTracks), which a save would leave out.
    bool holdsMusicSequence();
    // Channel events of one tick, split between patterns by markers, that the
    // last update could not keep in their order: a save then fails.
    std::uint32_t unkeptOrder() const { return unkeptOrder_; }

    // The tree is not what a pattern sequence writes: nothing happens.
    void sequenceNodeToMusicSequence() override {}
    // The pattern's events, in its order, into `musicTrack` itself.
    void patternNodeToMusicTrack(const std::shared_ptr<PatternNode>& patternNode,
                                 const MusicTrack& musicTrack) override;
    void musicSequenceToSequenceNode() override;
    // `index` is kConductor for the tempo track.
    void iterateEvents(const MusicTrack& track, std::int64_t index) override;
    // Writes nothing, leaving a file already there, when an event of the
    // sections was left out, when one channel's events of a tick would change
    // their order (the lines say how many), or when the file would hold more
    // tracks than a load reads (maxTracks).
    bool saveToFile(const platform::URL& url) override;
    // A file that does not load leaves sections and music as they were; so
    // does one of format 2 with more than one track, whose independent
    // patterns no song of sections holds (a line says so).
    bool loadFromFile(const platform::URL& url) override;
    static constexpr std::int64_t kConductor = -1;

protected:
    MIDIPatternSequence() = default;
    friend class MIDISequence;

private:
    // Holds events, or an end read from a file: what a write puts into a track.
    bool holdsSong(const std::shared_ptr<PatternNode>& pattern) const;
    // The pattern leaves the end read with it.
    void forgetEnd(const std::shared_ptr<PatternNode>& pattern) { readEnds_.erase(pattern); }
    // Disposes the linked tracks of the section's patterns that hold events.
    void disposeWrittenTracks(std::uint16_t sectionIndex);
    // Writes the section's patterns that hold events, each into a new track.
    void writeSection(std::uint16_t sectionIndex);
    // Markers, a new linked track and the pattern's events. The track linked
    // before stays: a pattern held in several slots gets a track for each.
    void writePattern(const std::shared_ptr<PatternNode>& pattern, std::uint16_t sectionIndex,
                      std::uint8_t channelIndex);
    void disposeTrack(PatternNode& pattern);
    // Writes a marker made anew into the new `track`; false, counted as refused, when it does not take it.
    bool openTrack(const MusicTrack& track, const MetaEvent& marker);
    // The pattern slot at (section, channel), or null after the error line.
    std::shared_ptr<PatternNode>* slotAt(std::uint16_t sectionIndex, std::uint8_t channelIndex);
    // Takes a marker's section or channel as the selection. True for the
    // markers a write makes anew; false for other nodes and for markers it
    // cannot make so (of another length, or past the last section or
    // channel, which select nothing), which the pattern keeps as events.
    bool select(const EventNode& node);
    // The pattern of the reader's selection; sections it adds hold nothing.
    std::shared_ptr<PatternNode> chosenPattern();

    // The end (beats) of the chunks each pattern was read from, the latest:
    // its track ends there when written, past its last event.
    std::map<std::weak_ptr<PatternNode>, double, std::owner_less<>> readEnds_;
    // Channel events of one tick that the last update could not keep in their order.
    std::uint32_t unkeptOrder_ = 0;
};

#pragma once

#include "shared/MIDISequences/patterns/MIDIPhrase.h"
#include "shared/MIDISequences/vocabulary/ChordRules.h"

#include <cstdint>
#include <memory>
#include <vector>

// A phrase that plays block chords: after a load it finds the chord held at
// each note-on (at most one per position, the one with most tones and
// doublings winning), and rebuilds its notes from those chords in its base
// octave into `events1`. A master phrase collapses repeated chords, holds each
// chord until the next one, and can move the chords of other chord phrases
// onto its own (transposeTrack).
//
// Lookups go through the class-wide chordRules, which keeps the state of its
// last lookup: detection and transposition never run at the same time.
class MIDIChordPhrase : public MIDIPhrase {
public:
    // Cut from the end of each master chord so that consecutive chords do not overlap.
    static constexpr double DONOTOVERLAPP = 0.0001;
    // The shortest master chord kept, in beats.
    static constexpr double MINDURATION = 0.03125;

    // One detected chord. Transposition replaces `nrule` of a stored chord.
    class Chord {
    public:
        virtual ~Chord() = default;

        // The chord's own copy of the matched rule, octave doublings appended.
        std::shared_ptr<ChordRule> nrule;
        double position = 0.0;
        // The note-on events that made the chord, shared with `events`.
        std::vector<PhraseEventPtr> notes;
    };
    using ChordPtr = std::shared_ptr<Chord>;

    static std::shared_ptr<MIDIChordPhrase> create();

    // Made on first use; can be replaced (a null one is refused).
    static std::shared_ptr<ChordRules> chordRules();
    static void setChordRules(std::shared_ptr<ChordRules> rules);

    // Set before loading: it decides the reduction and the chord lengths.
    virtual bool isMasterTrack() const { return isMasterTrack_; }
    virtual void setIsMasterTrack(bool value) { isMasterTrack_ = value; }
    // The regenerated notes: note-ons with their durations, no note-offs.
    virtual std::vector<PhraseEventPtr> events1() const { return events1_; }
    virtual void setEvents1(std::vector<PhraseEventPtr> value) { events1_ = std::move(value); }
    // The detected chords, ascending by position.
    virtual std::vector<ChordPtr> chords() const { return chords_; }

    // The phrase load, then chord detection and regeneration.
    void loadPhrase(const platform::URL& url) override;
    bool savePhrase(const platform::URL& url) override;

    // Rebuilds events1 from the chords.
    virtual void regenerateEvents();
    // Master only: each chord of `track` from a master chord up to the next
    // (the last up to MAXBEATLENGTH) takes that master chord's identity, its
    // notes moved up to the nearest free tones; then `track` is regenerated.
    virtual void transposeTrack(MIDIChordPhrase& track);

protected:
    MIDIChordPhrase() = default;

    virtual void buildChords();
    virtual void findChordRule(const std::vector<std::int64_t>& currentChord, const PhraseEventPtr& event);
    virtual void addChord(const ChordPtr& chord);
    virtual void reduceChords();
    virtual void transposeChords(double from, double to, MIDIChordPhrase& track, std::int64_t index);

private:
    // Positions of the chords, then MAXBEATLENGTH.
    std::vector<double> chordBoundaries() const;
    double quantized(double position) const;
    void printChords();

    bool isMasterTrack_ = false;
    std::vector<PhraseEventPtr> events1_;
    std::vector<ChordPtr> chords_;
};

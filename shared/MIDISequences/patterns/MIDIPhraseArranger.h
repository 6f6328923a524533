#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/foundation/FileManager.h"
#include "shared/MIDISequences/patterns/MIDIChordPhrase.h"
#include "shared/MIDISequences/patterns/MIDIPhrase.h"
#include "shared/MIDISequences/patterns/PhraseEvent.h"
#include "shared/MIDISequences/sequence/MIDISequence16.h"

#include <cstdint>
#include <memory>
#include <vector>

// Six phrases played as one: the chord track sets the harmony (the master),
// pad, sequence, lead and bass follow it (each mix transposes them onto the
// master's chords), the drum track is merged as loaded. A mix merges their
// events into one list by position (at one position: chord, pad, sequence,
// lead, bass, drum) that becomes a Standard MIDI File or a list of MIDI
// render events at 24000 sample frames per beat. The phrases are filled by
// their own loads. Runs on the caller's thread, one at a time.
class MIDIPhraseArranger {
public:
    // Sample frames per beat of the render list: 120 beats a minute at 48000 Hz.
    static constexpr double FRAMESPERBEAT = 24000.0;

    // Chord track on channel 0 (the master), bass 10, lead 11, sequence 12,
    // pad 13, drums 9 without quantisation.
    MIDIPhraseArranger();
    virtual ~MIDIPhraseArranger();
    MIDIPhraseArranger(const MIDIPhraseArranger&) = delete;
    MIDIPhraseArranger& operator=(const MIDIPhraseArranger&) = delete;

    // A phrase put in later keeps its own channel and flags; an empty slot is
    // left out of the mix.
    virtual std::shared_ptr<MIDIChordPhrase> chordTrack() const { return chordTrack_; }
    virtual void setChordTrack(std::shared_ptr<MIDIChordPhrase> value) { chordTrack_ = std::move(value); }
    virtual std::shared_ptr<MIDIChordPhrase> padTrack() const { return padTrack_; }
    virtual void setPadTrack(std::shared_ptr<MIDIChordPhrase> value) { padTrack_ = std::move(value); }
    virtual std::shared_ptr<MIDIChordPhrase> sequenceTrack() const { return sequenceTrack_; }
    virtual void setSequenceTrack(std::shared_ptr<MIDIChordPhrase> value) { sequenceTrack_ = std::move(value); }
    virtual std::shared_ptr<MIDIChordPhrase> leadTrack() const { return leadTrack_; }
    virtual void setLeadTrack(std::shared_ptr<MIDIChordPhrase> value) { leadTrack_ = std::move(value); }
    virtual std::shared_ptr<MIDIChordPhrase> bassTrack() const { return bassTrack_; }
    virtual void setBassTrack(std::shared_ptr<MIDIChordPhrase> value) { bassTrack_ = std::move(value); }
    virtual std::shared_ptr<MIDIPhrase> drumTrack() const { return drumTrack_; }
    virtual void setDrumTrack(std::shared_ptr<MIDIPhrase> value) { drumTrack_ = std::move(value); }
    // The sequence the last save built.
    virtual std::shared_ptr<MIDISequence16> sequence() const { return sequence_; }
    // The merged list of the last mix; its elements are the phrases' own events.
    virtual std::vector<PhraseEventPtr> events() const;

    // Loads nothing: the phrases are loaded through their own loadPhrase.
    virtual void loadTrack(std::int64_t track, const platform::URL& url);
    // Mixes and writes the merged list, one track per channel; a note's
    // length comes from its note-on. True when the file was written with every
    // event; an event the file cannot hold (a channel above 15, a type of no
    // kind the writers know, none among them) is counted and fails the save
    // with a line saying how many, leaving a file already there.
    virtual bool save(const platform::URL& url);
    // Mixes and returns the merged list as MIDI render events sorted by sample
    // time. Every note gets its note-on and its note-off (a note-on of
    // velocity 0); events on channels above 15 are left out.
    virtual std::vector<AUMIDIEvent> phraseEventsToAUMIDIEvents();

private:
    // One event of the merged list; a chord phrase's note-on ends by its
    // duration, a loaded phrase's note by its own note-off event.
    struct Mixed {
        PhraseEventPtr event;
        bool endsByDuration;
    };

    // Transposes the four followers through the master and merges all six.
    void mixChannels();

    std::shared_ptr<MIDIChordPhrase> chordTrack_;
    std::shared_ptr<MIDIChordPhrase> padTrack_;
    std::shared_ptr<MIDIChordPhrase> sequenceTrack_;
    std::shared_ptr<MIDIChordPhrase> leadTrack_;
    std::shared_ptr<MIDIChordPhrase> bassTrack_;
    std::shared_ptr<MIDIPhrase> drumTrack_;
    std::shared_ptr<MIDISequence16> sequence_;
    std::vector<Mixed> events_;
};

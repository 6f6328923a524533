#pragma once

#include "shared/MIDISequences/realtime/AUMIDIEventEx.h"
#include "shared/MIDISequences/sequence/MIDISequence.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Turns a stream of timed MIDI events into a 16-track sequence (one track per
// channel; system exclusive and meta events in track 0), saved with the
// inherited saveToFile(). A note-on waits as a pending Note until its note-off
// arrives; only the complete note is written. Everything else is written at once.
//
// Two time bases:
//   wall clock   beats = (now - startTime + startPosition) * beatsFactor
//                (noteOn, noteOff, controller; seconds of a steady clock)
//   sample time  beats = (position - trunc(startPosition)) / samplesPerBeat * tempoFactor
//                (the ...AtSamplePosition operations and addAUMIDIEvent)
// With the defaults one beat is half a second and 24000 samples (120 beats a
// minute at 48 kHz); a tempo of 240 doubles the beats of the sample time base.
//
// Recording calls while stopped print a warning and change nothing. Lines go
// through safeprint. One thread at a time.
class MIDIRecorder : public MIDISequence {
public:
    // One pending note (durations are 0 until the note is closed).
    struct Note {
        std::uint8_t number = 0;
        std::uint8_t channel = 0;
        std::uint8_t velocity = 0;
        std::uint8_t release = 0;
        double position = 0.0;
        double duration = 0.0;
        std::int64_t samplePosition = 0;
        std::int64_t sampleDuration = 0;
    };

    // Seconds on a steady clock.
    using Clock = std::function<double()>;

    static constexpr std::uint16_t trackCount = 16;
    static constexpr double defaultSamplesPerBeat = 24000.0;

    static std::shared_ptr<MIDIRecorder> create();
    using MIDISequence::create;

    // The clock of the wall-clock time base; a steady clock unless a test sets one.
    void setClock(Clock clock);

    const std::vector<Note>& getNotes() const { return notes_; }
    bool isStarted() const { return isStarted_; }
    double getStartTime() const { return startTime_; }
    double getStartPosition() const { return startPosition_; }
    double getBeatsFactor() const { return beatsFactor_; }
    double getSamplesPerBeat() const { return samplesPerBeat_; }
    double getTempoFactor() const { return tempoFactor_; }

    // --- Transport (each discards the pending notes) -------------------------
    virtual void start();
    // Stops; startTime and startPosition stay.
    virtual void pause();
    // Stops and zeroes startTime and startPosition.
    virtual void stop();
    // Clears the node tree; the music sequence and the recorder's fields stay.
    virtual void reset();

    // Both set startPosition, the offset of the two time bases; values that are
    // not finite are refused with a line.
    virtual void setBeatPosition(double position);
    virtual void setStartPosition(double sampletime);

    // --- Wall-clock recording -------------------------------------------------
    virtual double getCurrentPositionInBeats();
    virtual void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity);
    // Closes every pending note of that channel and key.
    virtual void noteOff(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity);
    virtual void controller(std::uint8_t channel, std::uint8_t number, std::uint8_t value);

    // --- Tempo ------------------------------------------------------------------
    // Kept within 0.1 to 10.
    virtual void setTempofactor(double value);
    // Kept within 12 to 1200 (read back by getTempo()); sets the tempo factor to
    // tempo / 120 and writes the kept tempo as the sequence's only tempo event.
    void setTempo(double value) override;
    using MIDISequence::setTempo;
    // Samples per beat of the sample time base; only positive finite values.
    virtual void setSamplesPerBeat(double value);

    // --- Sample-time recording ---------------------------------------------------
    virtual double samplesToBeats(std::int64_t samplePosition) const;
    virtual void noteOnAtSamplePosition(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                                        std::int64_t position);
    // Closes the earliest pending note of that channel and key.
    virtual void noteOffAtSamplePosition(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                                         std::int64_t position);
    virtual void controllerAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t value,
                                            std::int64_t position);
    // Channel pressure: `number` is the pressure, `value` is not used.
    virtual void aftertouchAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t value,
                                            std::int64_t position);
    // `number` is the first data byte, `value` the second, as received.
    virtual void pitchWheelAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t value,
                                            std::int64_t position);
    virtual void polyPressureAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t value,
                                              std::int64_t position);
    // `number` is the program, `value` is not used.
    virtual void programChangeAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t value,
                                               std::int64_t position);
    virtual void sysexAtSamplePosition(std::int64_t length, const std::vector<std::uint8_t>& data,
                                       std::int64_t position);
    // `data` is laid out as a meta render event: three leading bytes, then the payload.
    virtual void metaAtSamplePosition(std::int64_t length, const std::vector<std::uint8_t>& data,
                                      std::int64_t position, std::uint8_t type);

    // --- Render events ---------------------------------------------------------------
    // Dispatches one record by its status byte to the operations above.
    virtual void addAUMIDIEvent(const AUMIDIEventEx& event);
    virtual void addAUMIDIEvents(const std::vector<AUMIDIEventExPtr>& events);

    // to - from, held at the int64 limits instead of overflowing.
    static std::int64_t samplesBetween(std::int64_t from, std::int64_t to);

protected:
    MIDIRecorder();
    friend class MIDISequence;

private:
    // False, after the warning, when recording is off.
    bool recording() const;
    void discardPendingNotes() { notes_.clear(); }
    void writeNote(const Note& note);

    Clock clock_;
    std::vector<Note> notes_;
    bool isStarted_ = false;
    double startTime_ = 0.0;
    double startPosition_ = 0.0;
    const double beatsFactor_ = 2.0;
    double samplesPerBeat_ = defaultSamplesPerBeat;
    double tempoFactor_ = 1.0;
};

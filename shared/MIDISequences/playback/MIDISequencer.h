#pragma once

#include "platform/audio/AVAudioEngine.h"
#include "platform/audio/AVAudioSequencer.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Value.h"
#include "platform/midi/MusicSequence.h"
#include "shared/MIDISequences/sequence/MIDISequence16.h"
#include "shared/MIDISequences/tree/SequenceFoundDelegate.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Plays a Standard MIDI File on the MIDI sequencer of an audio engine and sends
// its tracks to instrument units of that engine. The engine's sequencer
// schedules and sends the events; this class loads, routes, runs the transport
// and learns the file's programs.
//
// A file loads either straight into the engine's sequencer (loadMIDIFile) or
// through the library's own reader first (loadMIDIFileAndParse), which also
// fills the patch lists; either way every track goes to the one unit of
// connect(unit:), and setTrackPorts(units:) then sends each track to the unit
// of its own MIDI channel.
//
// The end of a file is noticed only by getPosition(), once the position lies
// 4 s past the longest track. Load and routing lines go through debugprint,
// transport lines straight to the console. Everything runs on the caller's
// thread (the main thread); make it through create() or make_shared, as it is
// the delegate of the sequences it parses.
class MIDISequencer : public SequenceFoundDelegate, public std::enable_shared_from_this<MIDISequencer> {
public:
    static std::shared_ptr<MIDISequencer> create() { return std::make_shared<MIDISequencer>(); }
    MIDISequencer();
    ~MIDISequencer() override;
    MIDISequencer(const MIDISequencer&) = delete;
    MIDISequencer& operator=(const MIDISequencer&) = delete;

    // The resource "test1.mid", when the program has one; nothing here reads it.
    const std::optional<platform::URL>& defaultMIDIFile() const { return defaultMIDIFile_; }
    // The sequence of the last parsing load.
    std::shared_ptr<MIDISequence16> sequences() const { return sequences_; }
    void setSequences(std::shared_ptr<MIDISequence16> sequence) { sequences_ = std::move(sequence); }

    // The engine sequencer is made on the first engine and stays bound to it.
    virtual void connect(std::shared_ptr<AVAudioEngine> engine);
    // The unit every track goes to at the next load (none allowed).
    virtual void connect(std::shared_ptr<AVAudioUnit> unit);
    virtual void loadMIDIFile(const platform::URL& url);
    // A file that cannot be read changes nothing: the engine keeps what it had.
    virtual void loadMIDIFileAndParse(const platform::URL& url);
    // The tempo track to the first unit, every track to the unit at the index of
    // its events' MIDI channel (channel 0 for a track without channel events).
    // Routing ends, with a line, at the first track whose channel has no unit.
    virtual void setTrackPorts(const std::vector<std::shared_ptr<AVAudioUnit>>& units);

    // --- Transport (false or 0 before an engine is connected) ---------------
    virtual bool isPlaying();
    // From beat 0.
    virtual bool start();
    // Keeps the position for play().
    virtual bool pause();
    // From the position of the last pause().
    virtual bool play();
    // Rewinds to beat 0; false when nothing was playing.
    virtual bool stop();
    // Beats; stops and rewinds once the position lies 4 s past getLength().
    virtual double getPosition();
    // Seconds of the longest track, 1.0 while unknown.
    virtual double getLength();
    // Beats of the longest track, 1.0 while unknown.
    virtual double getBeats();
    virtual double getTime();
    virtual platform::Value::Dictionary getInfo();
    // 1.0 plays at the file's tempo; factors that are not finite or not above 0 are refused.
    virtual void setTempo(float factor);
    virtual void setPosition(float value);

    // --- Patches ------------------------------------------------------------
    virtual std::vector<std::uint8_t> getMelodicPatches();
    virtual std::vector<std::uint8_t> getRhythmicPatches();
    // 0 outside channels 0 to 15.
    virtual std::uint8_t getPatch(int channel);

    void foundProgramChangeEvent(std::shared_ptr<MidiProgramChangeEvent> event) override;

protected:
    virtual std::optional<std::vector<std::uint8_t>> sequenceData(const MusicSequence& sequence);
    virtual void setTrackPorts();
    virtual void checkStatus(OSStatus status);
    virtual void resetPatches();

private:
    // Prints the line of an operation called before connect(engine:).
    bool connected(const char* operation) const;

    const std::optional<platform::URL> defaultMIDIFile_;
    std::shared_ptr<MIDISequence16> sequences_;
    std::shared_ptr<AVAudioEngine> engine_;
    std::shared_ptr<AVAudioUnit> unit_;
    std::unique_ptr<AVAudioSequencer> sequencer_;
    MusicSequence musicSequence_;
    double lengthInSeconds_ = 0.0;
    double lengthInBeats_ = 0.0;
    std::optional<platform::URL> currentMIDIFile_;
    double currentPosition_ = 0.0;
    std::vector<std::uint8_t> melodicPatches_;
    std::vector<std::uint8_t> rhythmicPatches_;
    std::vector<std::uint8_t> patches_ = std::vector<std::uint8_t>(16, 0);
};

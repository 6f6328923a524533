#pragma once

#include "platform/foundation/FileManager.h"
#include "shared/MIDISequences/playback/MIDIRecorder.h"
#include "shared/MIDISequences/realtime/AUMIDIMonitor.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Records render events into the monitor's log (never cleared by size), each
// with its sample time made relative to start(time) (one stamped before the
// start is moved to it, with a line), and saves the log as a
// Standard MIDI File: a fresh MIDIRecorder replays a time-sorted copy of it at
// samplerate / 2 samples per beat and 120 beats a minute (48 kHz unless
// setSamplerate says otherwise). Notes whose note-off was not recorded are left out.
//
// record() and the transport may run on one thread while save() runs on
// another: the log is read on the monitor's queue. Not for the render thread
// (the log allocates). Lines go through debugprint.
class AUMIDIRecorder : public AUMIDIMonitor {
public:
    static std::shared_ptr<AUMIDIRecorder> create();

    // The sequence the last save() filled; save() and this belong to one thread.
    std::shared_ptr<MIDIRecorder> getRecorder() const { return recorder_; }

    // Empties the log and stops.
    void reset() override;
    // Sample rate of the recorded times; only positive finite rates.
    virtual void setSamplerate(float rate);
    // Empties the log and records from `time` on.
    virtual void start(std::int64_t time);
    // Stops recording; the log stays for saving. Stopping a take says how many
    // of its notes are still held, which a save leaves out.
    virtual void stop();
    // Changes nothing: recording goes on.
    virtual void pause();
    virtual void record(const AUMIDIEventEx& event);
    // True for a note message cut short of its key and velocity.
    virtual bool filterGhostNotes(const AUMIDIEventEx& event) const;
    // Relative sample time of the last recorded event.
    virtual std::int64_t getPosition() const;
    // Read on the monitor's queue, so any thread may ask.
    virtual std::int64_t getCount();
    virtual std::int64_t getStartTime() const;
    virtual bool isRecording() const;
    // False, with a line, for an empty log or a file that could not be written.
    virtual bool save(const platform::URL& url);

protected:
    AUMIDIRecorder();

private:
    std::shared_ptr<MIDIRecorder> recorder_;
    std::atomic<std::int64_t> startTime_{0};
    std::atomic<std::int64_t> eventPosition_{0};
    std::atomic<bool> isStarted_{false};
    std::atomic<double> samplesPerBeat_{MIDIRecorder::defaultSamplesPerBeat};
};

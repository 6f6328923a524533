#pragma once

#include "shared/MIDISequences/realtime/AUMIDIEventEx.h"

#include "platform/foundation/DispatchQueue.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Keeps a log of the MIDI it is given (inputList, oldest first), the notes that
// sound (runningNotes: the note-on of each) and one sustain-pedal state per channel.
//
// A note sounds from its note-on until its key is released while the pedal of
// its channel is up, or until the pedal comes up after the key was released. So
// held keys and pedal-sustained notes are kept apart: lifting the pedal ends only
// the notes whose keys are no longer held, and note-offs never count as notes.
//
// Changes of the lists run synchronously on the monitor's own serial queue; the
// callers wait. Readers (getSize, getEvents, getRunningNotes...) take no lock and
// belong to the thread that makes the changes (the main thread in the audio
// unit). Never call the queued operations from work running on the queue.
// The render thread never calls the monitor.
//
// Creation is two-phase so that construction ends with the most-derived reset():
// use create(); a subclass gives itself a create() that constructs it and then
// calls finishCreation().
class AUMIDIMonitor {
public:
    static constexpr std::size_t MAXEVENTS = 512;
    static constexpr std::size_t MAXRUNNINGNOTES = 128;

    static std::shared_ptr<AUMIDIMonitor> create();

    virtual ~AUMIDIMonitor() = default;
    AUMIDIMonitor(const AUMIDIMonitor&) = delete;
    AUMIDIMonitor& operator=(const AUMIDIMonitor&) = delete;

    std::vector<AUMIDIEventExPtr> inputList;
    // Whether an addition that leaves more than MAXEVENTS records empties the log.
    // The sounding notes and the pedals stay: they describe what sounds now.
    bool autoClear = true;
    std::vector<AUMIDIEventExPtr> runningNotes;

    // Empties both lists (keeping their room), forgets the held keys and releases
    // all sustain pedals.
    virtual void reset();
    // Logs a copy of the event (its own length, `next` empty, its meta type,
    // other descriptive fields at their defaults) and tracks notes and pedals
    // with the copy.
    virtual void addMonitoring(const AUMIDIEventEx& event);
    virtual std::int64_t getSize() const;
    virtual std::vector<AUMIDIEventExPtr> getEvents() const;
    // Removes and returns the oldest logged record; null when the log is empty.
    virtual AUMIDIEventExPtr popMonitoring();
    // The same as reset().
    virtual void clearMonitoring();
    // Orders the log by sample time, stable.
    virtual void sort();

    // Running-note and sustain bookkeeping for one record; does not enter the queue.
    void trackEvents(const AUMIDIEventExPtr& event);
    std::int64_t getRunningNotesCount() const;
    std::vector<AUMIDIEventExPtr> getRunningNotes() const;
    bool isChannelSustained(std::uint8_t channel) const { return isSustained[channel & 0x0F]; }

    // Status tests on the three inline data bytes; the event type is not looked at.
    // A note is 0x80 to 0x9F (note-off and note-on).
    static bool isNote(const AUMIDIEvent& event);
    static bool isNote(const AUMIDIEventEx& event);
    static bool isController(const AUMIDIEvent& event);
    static bool isController(const AUMIDIEventEx& event);
    static bool isController(const AUMIDIEvent& event, std::uint8_t controller);
    static bool isController(const AUMIDIEventEx& event, std::uint8_t controller);

protected:
    AUMIDIMonitor();

    // Ends creation with the most-derived reset(), once all fields are set.
    template <class Monitor>
    static std::shared_ptr<Monitor> finishCreation(std::shared_ptr<Monitor> monitor) {
        monitor->reset();
        return monitor;
    }

    platform::DispatchQueue queue;
    std::array<bool, 16> isSustained{};

private:
    static bool isNoteOn(const AUMIDIEvent& event);
    static bool isNoteOn(const AUMIDIEventEx& event);
    static bool isNoteOff(const AUMIDIEvent& event);
    static bool isNoteOff(const AUMIDIEventEx& event);

    void addNote(const AUMIDIEventExPtr& event);
    void removeNote(const AUMIDIEventEx& event);
    void releaseKey(const AUMIDIEventEx& event);
    void liftPedal(std::uint8_t channel);
    void clearLists();

    // How many struck notes of each channel's keys are still held down.
    std::array<std::array<std::uint8_t, 128>, 16> heldKeys{};
};

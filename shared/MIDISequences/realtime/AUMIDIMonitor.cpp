/*
 * Logs copies of MIDI events and derives from them which notes sound. An addition runs on the
 * serial queue: it copies the event, appends the copy to the log and passes it to trackEvents(),
 * which updates the pedal flags, the held-key counts and the running notes. The log and the
 * running notes share the same record objects, so emptying or popping the log leaves the sounding
 * notes alone. The held-key counts decide which notes end when a pedal comes up.
 */
#include "shared/MIDISequences/realtime/AUMIDIMonitor.h"

#include "shared/Common/MIDIConstants.h"

#include <algorithm>

namespace {

// The three inline data bytes: status, key or controller, velocity or value.
struct Message {
    std::uint8_t status;
    std::uint8_t number;
    std::uint8_t value;
};

Message message(const AUMIDIEvent& event) {
    return {event.data[0], event.data[1], event.data[2]};
}

Message message(const AUMIDIEventEx& event) {
    const UInt8* data = event.data();
    return {data[0], data[1], data[2]};
}

// One range covers both kinds, because note-off (0x80 to 0x8F) and note-on (0x90 to 0x9F) are
// adjacent and key pressure starts at 0xA0.
bool isNote(Message m) {
    return m.status >= STATUS_NOTEOFF && m.status < STATUS_PPRESSURE;
}
bool isNoteOn(Message m) {
    return (m.status & 0xF0) == STATUS_NOTEON && m.value != 0;
}
// By MIDI convention a note-on with velocity 0 is a release: {0x93, 60, 0} ends key 60 on channel
// 3.
bool isNoteOff(Message m) {
    return (m.status & 0xF0) == STATUS_NOTEOFF || ((m.status & 0xF0) == STATUS_NOTEON && m.value == 0);
}
bool isController(Message m) {
    return (m.status & 0xF0) == STATUS_CONTROLLER;
}
bool isController(Message m, std::uint8_t controller) {
    return isController(m) && m.number == controller;
}

} // namespace

std::shared_ptr<AUMIDIMonitor> AUMIDIMonitor::create() {
    return finishCreation(std::shared_ptr<AUMIDIMonitor>(new AUMIDIMonitor()));
}

AUMIDIMonitor::AUMIDIMonitor() : queue("com.brenmoral.aumidi-queue") {
    // The reservations are room, not limits: with autoClear off the log may grow past MAXEVENTS,
    // and running notes are not capped.
    inputList.reserve(MAXEVENTS);
    runningNotes.reserve(MAXRUNNINGNOTES);
}

// Enters no queue itself; the callers wrap it in queue.sync(). All four states go together, since
// the running notes only make sense with the matching pedal flags and key counts.
void AUMIDIMonitor::clearLists() {
    inputList.clear();  // clear() keeps the reserved room
    runningNotes.clear();
    isSustained.fill(false);
    for (auto& keys : heldKeys)
        keys.fill(0);
}

void AUMIDIMonitor::reset() {
    queue.sync([this] { clearLists(); });
}

void AUMIDIMonitor::clearMonitoring() {
    queue.sync([this] { clearLists(); });
}

void AUMIDIMonitor::addMonitoring(const AUMIDIEventEx& event) {
    // The event can be captured by reference because sync() returns only after the block has run.
    queue.sync([this, &event] {
        const AUMIDIEvent header = event.event();
        auto copy = std::make_shared<AUMIDIEventEx>(header.eventType, event.array(), UInt32(header.length),
                                                    header.eventSampleTime);
        // The constructor call above does not take the meta type, so it is set separately.
        copy->meta = event.meta;
        inputList.push_back(copy);
        trackEvents(copy);
        // Checked on the queue: a reset from another thread may empty the log meanwhile.
        if (autoClear && inputList.size() > MAXEVENTS) {
            // With 512 records the log stays; the 513th empties it, itself included. Notes still
            // sounding survive because runningNotes holds its own references.
            inputList.clear();
        }
    });
}

std::int64_t AUMIDIMonitor::getSize() const {
    return static_cast<std::int64_t>(inputList.size());
}

std::vector<AUMIDIEventExPtr> AUMIDIMonitor::getEvents() const {
    return inputList;
}

AUMIDIEventExPtr AUMIDIMonitor::popMonitoring() {
    return queue.sync([this]() -> AUMIDIEventExPtr {
        if (inputList.empty()) {
            return nullptr;
        }
        // Moved out before the erase, which shifts the remaining records down one place.
        AUMIDIEventExPtr first = std::move(inputList.front());
        inputList.erase(inputList.begin());
        return first;
    });
}

// After sorting, popMonitoring() yields the earliest sample time instead of the first record
// added.
void AUMIDIMonitor::sort() {
    queue.sync([this] {
        std::stable_sort(inputList.begin(), inputList.end(), [](const AUMIDIEventExPtr& a, const AUMIDIEventExPtr& b) {
            return a->pEvent()->eventSampleTime < b->pEvent()->eventSampleTime;
        });
    });
}

void AUMIDIMonitor::trackEvents(const AUMIDIEventExPtr& event) {
    const Message m = message(*event);
    // Taken before the kind of message is known; this is harmless for system messages, as none of
    // the tests below matches a status of 0xF0 or above.
    const std::uint8_t channel = m.status & 0x0F;
    if (::isController(m, CONTROLLER_SUSTAIN)) {
        if (m.value == 0) {
            // Only a change from down to up ends notes; a repeated pedal-up is ignored. Each
            // nonzero value counts as down, so 1 sustains just as 127 does.
            if (isSustained[channel]) {
                isSustained[channel] = false;
                liftPedal(channel);
            }
        } else {
            isSustained[channel] = true;
        }
        return;
    }
    if (::isNoteOn(m)) {
        addNote(event);
        std::uint8_t& held = heldKeys[channel][m.number & 0x7F];
        // Stops at 255 instead of wrapping to 0, which would make a held key look released.
        held = std::uint8_t(std::min(held + 1, 0xFF));
    } else if (::isNoteOff(m)) {
        releaseKey(*event);
    }
}

std::int64_t AUMIDIMonitor::getRunningNotesCount() const {
    return static_cast<std::int64_t>(runningNotes.size());
}

std::vector<AUMIDIEventExPtr> AUMIDIMonitor::getRunningNotes() const {
    return runningNotes;
}

void AUMIDIMonitor::addNote(const AUMIDIEventExPtr& event) {
    runningNotes.push_back(event);
}

void AUMIDIMonitor::releaseKey(const AUMIDIEventEx& event) {
    const Message m = message(event);
    std::uint8_t& held = heldKeys[m.status & 0x0F][m.number & 0x7F];
    // A release without a counted note-on changes nothing; in particular it cannot take away a
    // note that only the pedal still holds.
    if (held == 0) {
        return;
    }
    --held;
    // Under the pedal the note goes on sounding until the pedal comes up.
    if (!isSustained[m.status & 0x0F]) {
        removeNote(event);
    }
}

// Ends the channel's notes that only the pedal kept sounding. If key 60 was struck three times
// under the pedal and released twice, its count is 1: the walk from the newest note keeps the
// third strike and erases the two older ones.
void AUMIDIMonitor::liftPedal(std::uint8_t channel) {
    // Of each key's notes, the last struck ones stay, as many as are still held.
    std::array<std::uint8_t, 128> stillHeld = heldKeys[channel];
    // Going backwards makes erasing by index sound: an erase moves only later entries, which have
    // been visited already. The count is used up on a copy, so heldKeys keeps its values.
    for (std::size_t i = runningNotes.size(); i-- > 0;) {
        const Message n = message(*runningNotes[i]);
        if ((n.status & 0x0F) != channel) {
            continue;
        }
        std::uint8_t& held = stillHeld[n.number & 0x7F];
        if (held > 0) {
            --held;
        } else {
            runningNotes.erase(runningNotes.begin() + std::ptrdiff_t(i));
        }
    }
}

// Removes one note at most, the oldest with the same channel and key, so a key struck twice needs
// two releases.
void AUMIDIMonitor::removeNote(const AUMIDIEventEx& event) {
    const Message m = message(event);
    const auto found = std::find_if(runningNotes.begin(), runningNotes.end(), [m](const AUMIDIEventExPtr& note) {
        const Message n = message(*note);
        return (n.status & 0x0F) == (m.status & 0x0F) && n.number == m.number;
    });
    if (found != runningNotes.end()) {
        runningNotes.erase(found);
    }
}

// The leading :: selects the file's free functions; without it the lookup would stop at the
// class's members of the same name.
bool AUMIDIMonitor::isNote(const AUMIDIEvent& event) { return ::isNote(message(event)); }
bool AUMIDIMonitor::isNote(const AUMIDIEventEx& event) { return ::isNote(message(event)); }
bool AUMIDIMonitor::isNoteOn(const AUMIDIEvent& event) { return ::isNoteOn(message(event)); }
bool AUMIDIMonitor::isNoteOn(const AUMIDIEventEx& event) { return ::isNoteOn(message(event)); }
bool AUMIDIMonitor::isNoteOff(const AUMIDIEvent& event) { return ::isNoteOff(message(event)); }
bool AUMIDIMonitor::isNoteOff(const AUMIDIEventEx& event) { return ::isNoteOff(message(event)); }
bool AUMIDIMonitor::isController(const AUMIDIEvent& event) { return ::isController(message(event)); }
bool AUMIDIMonitor::isController(const AUMIDIEventEx& event) { return ::isController(message(event)); }
bool AUMIDIMonitor::isController(const AUMIDIEvent& event, std::uint8_t controller) {
    return ::isController(message(event), controller);
}
bool AUMIDIMonitor::isController(const AUMIDIEventEx& event, std::uint8_t controller) {
    return ::isController(message(event), controller);
}

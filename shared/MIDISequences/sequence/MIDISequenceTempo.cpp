/*
 * Sets, adds, clears and reads the tempo events on the tempo track of a Core Audio music sequence.
 * Clearing and reading share one loop, walkTempoTrack, which owns the iterator and hands each
 * tempo event to a visitor; the visitor's result decides whether the loop steps on or stays. The
 * one-argument setTempo clears the track and puts a single tempo at beat zero, while the
 * two-argument form adds to what is there. Failures are printed with their status and end the
 * operation or, inside the loop, sometimes just the current event.
 */
#include "shared/MIDISequences/sequence/MIDISequence.h"
#include "shared/MIDISequences/MIDIConsole.h"

#include "shared/Common/MIDIConstants.h"
#include "shared/Common/NumberText.h"
#include "shared/Common/PrintHelpers.h"

#include <cmath>
#include <string>

namespace {

// Tempos the tempo map can divide by; times it can place an event at.
bool usableTempo(double tempo) { return std::isfinite(tempo) && tempo > 0.0; }
// The bound is exclusive and applies to both signs, so negative times pass while infinities and
// NaN do not.
bool usableTime(double beats) { return std::isfinite(beats) && std::abs(beats) < 1e12; }

// Copies the bytes out instead of casting, so data needs no particular alignment. The caller must
// have made sure that a whole ExtendedTempoEvent is there.
double bpmOf(const void* data) {
    ExtendedTempoEvent event{};
    std::memcpy(&event, data, sizeof event);
    return event.bpm;
}

} // namespace

// Only ever lengthens the sequence; a smaller length, or NaN, for which the comparison is false,
// changes nothing.
void MIDISequence::ensureSongLength(double length) {
    if (length > sequenceLength())
        setSequenceLength(length);
}

void MIDISequence::setTempo(double tempo) {
    if (!musicSequence()) {
        safeprint("MIDISequence::Fehler: Die Sequenz ist undefiniert. Tempo kann nicht gesetzt werden.");
        return;
    }
    // Tested before anything is deleted, so a tempo of 0 or NaN leaves the existing events in
    // place.
    if (!usableTempo(tempo)) {
        safeprint("MIDISequence::Fehler: Das Tempo " + text(tempo) + " ist ungültig.");
        return;
    }
    setCurrentTempo(tempo);
    MusicTrack track;
    if (const auto status = MusicSequenceGetTempoTrack(musicSequence(), &track); status != noErr) {
        safeprint(sequenceFailure(status, "Die Tempo Spur konnte nicht ermittelt werden."));
        checkStatus(status);
        return;
    }
    removeTempoEvents(track);
    // Set a second time because removeTempoEvents puts the current tempo back to 120. Without this
    // line a call with 90 would write 90 to the track but leave 120 as the current tempo.
    setCurrentTempo(tempo);
    if (const auto status = MusicTrackNewExtendedTempoEvent(track, 0.0, tempo); status != noErr) {
        safeprint(sequenceFailure(status, "Das Tempo für die Sequenz konnte nicht festgelegt weren."));
        checkStatus(status);
        return;
    }
    safeprint("Das Tempo der Sequenz wurde auf " + text(tempo) + " gesetzt.");
}

// Visits every event; `visit` returns true when it deleted the event under the
// iterator, which then already stands on the follower.
template <class Visit>
void MIDISequence::walkTempoTrack(const MusicTrack& track, Visit&& visit) {
    MusicEventIterator iterator;
    if (const auto status = NewMusicEventIterator(track, &iterator); status != noErr) {
        safeprint(sequenceFailure(status, "Es konnte kein Iterator erzeugt werden."));
        return;
    }
    Boolean hasCurrent = 0;
    if (const auto status = MusicEventIteratorHasCurrentEvent(iterator, &hasCurrent); status != noErr) {
        safeprint(sequenceFailure(status, "Es konnte nicht festgestellt werden, ob sich Daten in der Spur befinden."));
        DisposeMusicEventIterator(iterator);
        return;
    }
    // An empty track is only worth a warning; the loop below then does not run and the iterator is
    // disposed of as usual.
    if (!hasCurrent)
        safeprint("MIDISequence::Warnung: Die Spur enthält keine Daten.");
    while (hasCurrent) {
        MusicTimeStamp time = 0.0;
        MusicEventType type = 0;
        const void* data = nullptr;
        UInt32 size = 0;
        bool deleted = false;
        // An event whose details cannot be read is not shown to the visitor. It counts as not
        // deleted, so the loop steps past it.
        if (const auto status = MusicEventIteratorGetEventInfo(iterator, &time, &type, &data, &size); status != noErr) {
            safeprint("MIDISequence::Warnung: " + std::to_string(status) +
                      ". \nZum Event konnten keine Timestamp Informationen abgerufen werden.");
        } else if (type == kMusicEventType_ExtendedTempo && size >= sizeof(ExtendedTempoEvent)) {
            deleted = visit(iterator, time, bpmOf(data));
        } else {
            safeprint("MIDISequence::Warnung: Anderes MIDI Event auf der Tempospur vom Type " + std::to_string(type) +
                      " gefunden.");
        }
        // With events A, B and C, deleting A leaves the iterator on B. Stepping on here would skip
        // B, so only the presence of a current event is asked again.
        if (deleted) {
            if (const auto status = MusicEventIteratorHasCurrentEvent(iterator, &hasCurrent); status != noErr) {
                safeprint(sequenceFailure(status, "Es konnte nicht festgestellt werden, ob sich Daten in der Spur befinden."));
                break;
            }
            continue;
        }
        // Asked before the step and used after it: on the last event it is false, the step moves
        // past the end and the loop finishes.
        Boolean hasNext = 0;
        if (const auto status = MusicEventIteratorHasNextEvent(iterator, &hasNext); status != noErr) {
            safeprint("MIDISequence::Warnung: " + std::to_string(status) +
                      ". \nDas Folge Event konnte nicht ermittelt werden.");
            checkStatus(status);
            // Leaves the loop rather than the method, so that the iterator is still disposed of
            // below.
            break;
        }
        if (const auto status = MusicEventIteratorNextEvent(iterator); status != noErr) {
            safeprint("MIDISequence::Warnung: " + std::to_string(status) +
                      ". \nDas Folge Event konnte nicht abgerufen werden (Ende der Spur?).");
            checkStatus(status);
            break;
        }
        hasCurrent = hasNext;
    }
    DisposeMusicEventIterator(iterator);
}

// Deletes only the extended tempo events; other events on the tempo track are reported by the walk
// and stay. The current tempo becomes 120, so a caller that wants another value has to set it
// afterwards.
void MIDISequence::removeTempoEvents(const MusicTrack& track) {
    if (!musicSequence()) {
        safeprint("MIDISequence::Fehler: Die Sequenz ist undefiniert.");
        return;
    }
    setCurrentTempo(120.0);
    safeprint("MIDISequence::Warnung: Alle Tempo Events werden aus der Spur gelöscht.");
    walkTempoTrack(track, [this](const MusicEventIterator& iterator, double time, double bpm) {
        safeprint("MIDISequence::Info: Lösche Extended Tempo Message: " + text(bpm) + ", Position = " + text(time));
        if (const auto status = MusicEventIteratorDeleteEvent(iterator); status != noErr) {
            safeprint("MIDISequence::Warnung: " + std::to_string(status) +
                      ". \nEin Tempo Event konnte nicht gelöscht werden.");
            checkStatus(status);
            // Reporting a failed delete as false makes the walk step on; true would bring it back
            // to the same event again and again.
            return false;
        }
        return true;
    });
}

// Builds one record per tempo event, in track order, and leaves the track unchanged. Without a
// sequence the result is empty.
std::vector<AUMIDIEventExPtr> MIDISequence::getTempoEvents(const MusicTrack& track, double samplerate) {
    std::vector<AUMIDIEventExPtr> records;
    if (!musicSequence()) {
        safeprint("MIDISequence::Fehler: Die Sequenz ist undefiniert.");
        return records;
    }
    const double framesPerBeat = samplerate / 2.0;
    walkTempoTrack(track, [&](const MusicEventIterator&, double time, double bpm) {
        safeprint("MIDISequence::Info: Extended Tempo Event: " + text(bpm) + ", Position = " + text(time));
        // One byte for the tempo, cut to a whole number: 97.6 becomes 97. Values outside the open
        // range from 0 to 255, such as 300, are stored as 120.
        const auto whole = bpm > 0.0 && bpm < 255.0 ? static_cast<std::uint8_t>(bpm) : std::uint8_t{120};
        const double micros = usableTempo(bpm) ? 60'000'000.0 / bpm : 500'000.0;
        // Microseconds per beat have to fit into three bytes, so tempos below about 3.6 are capped
        // at 16777215. A tempo of 120 gives 500000, written high byte first as 07 A1 20.
        const auto value = static_cast<std::uint32_t>(std::min(micros, 16'777'215.0));
        const std::vector<UInt8> bytes{STATUS_META,
                                       META_SETTEMPO,
                                       whole,
                                       0xFF,
                                       META_SETTEMPO,
                                       3,
                                       static_cast<UInt8>(value >> 16),
                                       static_cast<UInt8>(value >> 8),
                                       static_cast<UInt8>(value)};
        auto record = std::make_shared<AUMIDIEventEx>(AURenderEventMIDISysEx, bytes, 3, 0);
        // Numbers the records from 1000000 in track order; nodesToAUMIDIEvent replaces these ids
        // after sorting.
        record->id = 1'000'000 + static_cast<SInt64>(records.size());
        record->updateEvent([&](AUMIDIEvent& header) { header.eventSampleTime = sampleTimeOf(time, framesPerBeat); });
        // For tempo records duration holds the exact tempo, fraction included, not a length in
        // beats.
        record->duration = bpm;
        records.push_back(std::move(record));
        // Nothing was deleted, so the walk must move the iterator on itself.
        return false;
    });
    return records;
}

// Adds one event at the given beat without clearing the track and without changing the current
// tempo.
void MIDISequence::setTempo(double tempo, double at) {
    if (!musicSequence()) {
        safeprint("MIDISequence::Fehler: Die Sequenz ist undefiniert.");
        return;
    }
    if (!usableTempo(tempo) || !usableTime(at)) {
        safeprint("MIDISequence::Fehler: Das Tempo " + text(tempo) + " bei " + text(at) + " ist ungültig.");
        return;
    }
    MusicTrack track;
    if (const auto status = MusicSequenceGetTempoTrack(musicSequence(), &track); status != noErr) {
        safeprint(sequenceFailure(status, "Die Tempo Spur konnte nicht ermittelt werden."));
        checkStatus(status);
        return;
    }
    if (const auto status = MusicTrackNewExtendedTempoEvent(track, at, tempo); status != noErr) {
        safeprint(sequenceFailure(status, "Das Tempo konnte nicht zur Tempo Spur hinzugefügt werden."));
        checkStatus(status);
        return;
    }
    safeprint("MIDISequence::Info: Ein neues Tempo '" + text(tempo) + "' wurde in die Tempo Spur eingefügt.");
}

// Gives a null track on failure, which callers have to test. The local variable is uninitialised
// until the call succeeds and is therefore returned only after the status check.
MusicTrack MIDISequence::getTempoTrack() {
    MusicTrack track;
    if (const auto status = MusicSequenceGetTempoTrack(musicSequence(), &track); status != noErr) {
        safeprint(sequenceFailure(status, "Die Tempo Spur konnte nicht ermittelt werden."));
        checkStatus(status);
        return {};
    }
    return track;
}

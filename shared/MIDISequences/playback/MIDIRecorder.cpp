/*
 * Converts incoming events to beat positions and hands them to the inherited create...Event()
 * calls, so the sequence grows as events arrive. A note takes two steps: its note-on is parked in
 * notes_, and the matching note-off removes it, works out the duration and writes it through
 * writeNote(). The calls that record an event first ask recording(), so start() has to come before
 * them. Wall-clock calls take their beat from clock_, while sample-time calls and the dispatcher
 * for render events go through samplesToBeats(). The transport calls that switch recording on or
 * off also empty notes_, so a note held across them is not written.
 */
#include "shared/MIDISequences/playback/MIDIRecorder.h"

#include "shared/Common/MIDIConstants.h"
#include "shared/Common/NumberText.h"
#include "shared/Common/PrintHelpers.h"
#include "shared/MIDISequences/tree/SequenceNode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

namespace {

// These limits match the factor limits below: setTempo() divides by 120, so 12 gives 0.1 and 1200
// gives 10. Change one pair and the other has to follow, or setTempofactor() clamps a tempo that
// was accepted here.
constexpr double kMinimumTempo = 12.0;
constexpr double kMaximumTempo = 1200.0;
constexpr double kMinimumTempoFactor = 0.1;
constexpr double kMaximumTempoFactor = 10.0;
// Release velocity of a note closed by a note-on of velocity 0.
constexpr std::uint8_t kDefaultRelease = 64;

// A steady clock does not jump when the system time is set, so differences between two readings
// hold. Its epoch is arbitrary, which means a single reading has no meaning of its own.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

std::shared_ptr<MIDIRecorder> MIDIRecorder::create() { return make<MIDIRecorder>(trackCount); }

MIDIRecorder::MIDIRecorder() : clock_(steadySeconds) { setMaxTracks(trackCount); }

// An empty function falls back to the steady clock, so clock_ can be called at all times; calling
// an empty std::function would throw.
void MIDIRecorder::setClock(Clock clock) { clock_ = clock ? std::move(clock) : Clock(steadySeconds); }

// The builtin reports overflow instead of running into undefined signed arithmetic. From -1 to the
// int64 maximum the true difference is one too large, so the maximum is returned; the sign of the
// result still tells the order of the two positions.
std::int64_t MIDIRecorder::samplesBetween(std::int64_t from, std::int64_t to) {
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(to, from, &difference))
        return difference;
    return to < from ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

// Not a plain getter: while stopped, each call prints the warning, so an operation should ask once
// and return on false.
bool MIDIRecorder::recording() const {
    if (!isStarted_)
        safeprint("Warnung: Der MIDI Recorder wurde angehalten, empfängt aber Ereignisse.");
    return isStarted_;
}

// --- Transport ---------------------------------------------------------------------

void MIDIRecorder::start() {
    // startPosition_ is left alone, so an offset set before start() applies to the new take;
    // stop() is what zeroes it.
    startTime_ = clock_();
    isStarted_ = true;
    discardPendingNotes();
}

void MIDIRecorder::pause() {
    isStarted_ = false;
    discardPendingNotes();
}

void MIDIRecorder::stop() {
    isStarted_ = false;
    startTime_ = 0.0;
    startPosition_ = 0.0;
    discardPendingNotes();
}

void MIDIRecorder::reset() {
    if (const auto tree = getSequenceNode())
        tree->clear();
}

void MIDIRecorder::setBeatPosition(double position) { setStartPosition(position); }

void MIDIRecorder::setStartPosition(double sampletime) {
    // A NaN or an infinity kept here would spread into the beats computed from it in both time
    // bases.
    if (!std::isfinite(sampletime)) {
        safeprint("Warnung: Die Startposition " + text(sampletime) + " ist ungültig.");
        return;
    }
    startPosition_ = sampletime;
}

// --- Wall clock ----------------------------------------------------------------------

double MIDIRecorder::getCurrentPositionInBeats() {
    // With the clock 1.5 s past startTime_ and no start position, this gives 1.5 * 2 = 3 beats.
    // The start position counts as seconds here and is added, whereas samplesToBeats() takes it as
    // samples and subtracts it.
    const double beats = (clock_() - startTime_ + startPosition_) * beatsFactor_;
    safeprint("Info: Momentane Position ist: " + text(beats));
    return beats;
}

void MIDIRecorder::noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
    if (!recording())
        return;
    Note pending;
    pending.channel = channel;
    pending.number = note;
    pending.velocity = velocity;
    pending.position = getCurrentPositionInBeats();
    notes_.push_back(pending);
}

void MIDIRecorder::noteOff(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
    if (!recording())
        return;
    // Read once, before the search, so that all notes closed by this call end at the same beat.
    const double position = getCurrentPositionInBeats();
    std::vector<Note> closed;
    // The matches are copied out while they are erased, because writing needs them after they have
    // left notes_. Pending notes have duration 0, so channel and key decide the match.
    std::erase_if(notes_, [&](const Note& pending) {
        const bool matches = pending.channel == channel && pending.number == note && pending.duration == 0.0;
        if (matches)
            closed.push_back(pending);
        return matches;
    });
    if (closed.empty()) {
        safeprint("Warnung: Eine OFF Note konnte nicht zugeordnet werden.");
        return;
    }
    for (Note& done : closed) {
        done.release = velocity;
        done.duration = position - done.position;
        // A note-off at the same clock reading as its note-on gives 0 beats. Such a note is
        // dropped with a warning, and it is already gone from notes_.
        if (done.duration > 0.0)
            writeNote(done);
        else
            safeprint("Warnung: MIDI Note mit der Länge 0 oder negativ wurde entfernt.");
    }
}

void MIDIRecorder::controller(std::uint8_t channel, std::uint8_t number, std::uint8_t value) {
    if (!recording())
        return;
    createControllerEvent(getCurrentPositionInBeats(), channel, number, value);
}

void MIDIRecorder::writeNote(const Note& note) {
    createNoteEvent(note.position, note.channel, note.number, note.velocity, note.release,
                    static_cast<float>(note.duration));
}

// --- Tempo -----------------------------------------------------------------------------

void MIDIRecorder::setTempofactor(double value) {
    // Only NaN has to be refused, since std::clamp cannot order it and would hand it back.
    // Infinities are clamped to a limit like other values out of range.
    if (std::isnan(value)) {
        safeprint("Warnung: Der Tempofaktor " + text(value) + " ist ungültig.");
        return;
    }
    tempoFactor_ = std::clamp(value, kMinimumTempoFactor, kMaximumTempoFactor);
}

void MIDIRecorder::setTempo(double value) {
    if (std::isnan(value)) {
        safeprint("Warnung: Das Tempo " + text(value) + " ist ungültig.");
        return;
    }
    // The clamped value feeds all three calls below, so the stored tempo, the factor and the tempo
    // event agree. For 240 the factor becomes 2; for 5 the tempo is kept as 12 and the factor as
    // 0.1.
    const double tempo = std::clamp(value, kMinimumTempo, kMaximumTempo);
    setCurrentTempo(tempo);
    setTempofactor(tempo / 120.0);
    // The qualified name calls the base version directly; an unqualified call would come back to
    // this override and recurse.
    MIDISequence::setTempo(tempo);
}

void MIDIRecorder::setSamplesPerBeat(double value) {
    // samplesToBeats() divides by this value, so zero must not get in, and a negative one would
    // turn time backwards.
    if (!std::isfinite(value) || value <= 0.0) {
        safeprint("Warnung: " + text(value) + " Samples pro Schlag sind ungültig.");
        return;
    }
    samplesPerBeat_ = value;
}

// --- Sample time ---------------------------------------------------------------------------

double MIDIRecorder::samplesToBeats(std::int64_t samplePosition) const {
    // In doubles: exact for every offset below 2^53 samples, and no overflow beyond.
    const double offset = static_cast<double>(samplePosition) - std::trunc(startPosition_);
    // With the defaults, sample 48000 is 48000 / 24000 * 1 = 2 beats; at factor 2 it is 4. A
    // position before the start position gives negative beats.
    return offset / samplesPerBeat_ * tempoFactor_;
}

void MIDIRecorder::noteOnAtSamplePosition(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                                          std::int64_t position) {
    if (!recording())
        return;
    Note pending;
    pending.channel = channel;
    pending.number = note;
    pending.velocity = velocity;
    // The beat is fixed now, with the tempo factor and samples per beat in force at the note-on.
    // The raw sample position is kept as well, so that the note-off can check the length in whole
    // samples.
    pending.position = samplesToBeats(position);
    pending.samplePosition = position;
    notes_.push_back(pending);
}

void MIDIRecorder::noteOffAtSamplePosition(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                                           std::int64_t position) {
    if (!recording())
        return;
    // Notes are appended as they arrive, so the first match is the one that arrived first. With
    // the same key struck at samples 0 and 12000, a note-off at 24000 closes the first one with 1
    // beat, and the second stays pending.
    const auto found = std::find_if(notes_.begin(), notes_.end(), [&](const Note& pending) {
        return pending.channel == channel && pending.number == note && pending.duration == 0.0;
    });
    if (found == notes_.end()) {
        safeprint("Warnung: Eine OFF Note " + std::to_string(note) + " auf Kanal " + std::to_string(channel) +
                  " konnte nicht zugeordnet werden, an position " + std::to_string(position) + ".");
        return;
    }
    // Copied before the erase, which invalidates the iterator.
    Note closed = *found;
    notes_.erase(found);
    closed.sampleDuration = samplesBetween(closed.samplePosition, position);
    // Tested in samples, where the comparison is exact. The note has already been removed, so a
    // later note-off cannot match it again.
    if (closed.sampleDuration <= 0) {
        safeprint("Warnung: MIDI Note mit der Länge 0 oder negativ wurde entfernt.");
        return;
    }
    closed.release = velocity;
    // The end is converted with the factor in force now, while the start beat dates from the
    // note-on; a tempo change between the two therefore affects the duration.
    const double end = samplesToBeats(position);
    closed.duration = end - closed.position;
    if (closed.duration <= 0.0)
        safeprint("ERROR: Die Dauer der Note ist " + text(closed.duration) + ", von " + text(closed.position) +
                  " bis " + text(end) + ".");
    writeNote(closed);
}

void MIDIRecorder::controllerAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t value,
                                              std::int64_t position) {
    if (recording())
        createControllerEvent(samplesToBeats(position), channel, number, value);
}

void MIDIRecorder::aftertouchAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t,
                                              std::int64_t position) {
    if (recording())
        createAfterTouchEvent(samplesToBeats(position), channel, number);
}

void MIDIRecorder::pitchWheelAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t value,
                                              std::int64_t position) {
    if (recording())
        createPitchWheelEvent(samplesToBeats(position), channel, number, value);
}

void MIDIRecorder::polyPressureAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t value,
                                                std::int64_t position) {
    if (recording())
        createPolyphonicPressureEvent(samplesToBeats(position), channel, number, value);
}

void MIDIRecorder::programChangeAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t,
                                                 std::int64_t position) {
    if (recording())
        createProgramChangeEvent(samplesToBeats(position), channel, number);
}

void MIDIRecorder::sysexAtSamplePosition(std::int64_t length, const std::vector<std::uint8_t>& data,
                                         std::int64_t position) {
    if (!recording())
        return;
    // Not cut to a shorter length: a file holds up to 0x0FFFFFFF bytes of one
    // message, and a save refuses, saying so, what it cannot hold.
    const auto count = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(length, 0, std::numeric_limits<std::uint32_t>::max()));
    // A negative length has become 0 by now, and one beyond 32 bits the largest 32-bit value. The
    // data itself goes along unchanged.
    createSysExEvent(samplesToBeats(position), count, data);
}

void MIDIRecorder::metaAtSamplePosition(std::int64_t length, const std::vector<std::uint8_t>& data,
                                        std::int64_t position, std::uint8_t type) {
    if (recording())
        createMetaEvent(samplesToBeats(position), length, data, type);
}

// --- Render events ----------------------------------------------------------------------------

void MIDIRecorder::addAUMIDIEvent(const AUMIDIEventEx& event) {
    const AUMIDIEvent header = event.event();
    const std::uint8_t status = header.data[0];
    const std::uint8_t data1 = header.data[1];
    const std::uint8_t data2 = header.data[2];
    const std::int64_t time = header.eventSampleTime;
    const auto length = static_cast<std::int64_t>(event.length());

    // System exclusive and meta events are handled by their full status byte, before the channel
    // is masked out below: their low four bits are not a channel.
    if (status == STATUS_SYSEX) {
        sysexAtSamplePosition(length, event.array(), time);
        return;
    }
    if (status == STATUS_EOX)
        return;
    if (status == STATUS_META) {
        metaAtSamplePosition(length, event.array(), time, event.meta);
        return;
    }
    // Drops what does not begin with a status byte and what is too short to hold a first data
    // byte.
    if (status < STATUS_NOTEOFF || length < 2)
        return;

    // A channel message carries its kind in the high four bits and its channel in the low four:
    // 0x93 is a note-on for channel 3.
    const std::uint8_t channel = status & 0x0F;
    switch (status & 0xF0) {
    case STATUS_NOTEOFF: noteOffAtSamplePosition(channel, data1, data2, time); break;
    // MIDI lets a note-on of velocity 0 stand for a note-off. It carries no release velocity, so
    // the default is passed; recorded as a note-on it would leave the sounding note pending.
    case STATUS_NOTEON:
        if (data2 != 0)
            noteOnAtSamplePosition(channel, data1, data2, time);
        else
            noteOffAtSamplePosition(channel, data1, kDefaultRelease, time);
        break;
    case STATUS_CONTROLLER: controllerAtSamplePosition(channel, data1, data2, time); break;
    case STATUS_PPRESSURE: polyPressureAtSamplePosition(channel, data1, data2, time); break;
    case STATUS_CPRESSURE: aftertouchAtSamplePosition(channel, data1, data2, time); break;
    case STATUS_PROGRAM: programChangeAtSamplePosition(channel, data1, data2, time); break;
    case STATUS_PITCHBEND: pitchWheelAtSamplePosition(channel, data1, data2, time); break;
    // Reached by the remaining system messages; 0xF8, for example, prints 240. Nothing is recorded
    // for them.
    default: safeprint(std::to_string(status & 0xF0)); break;
    }
}

// Events are taken in list order and null entries are skipped. A note-on has to come before its
// note-off in the list, or the note-off finds nothing to close.
void MIDIRecorder::addAUMIDIEvents(const std::vector<AUMIDIEventExPtr>& events) {
    for (const auto& event : events)
        if (event)
            addAUMIDIEvent(*event);
}

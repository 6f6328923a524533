// The sequencer's control side: injected messages, channel commands, transport,
// positions and tempo. Everything here may run while a render call is under way.
#include "shared/MIDISequences/playback/AUMIDISequencer.h"

#include "shared/Common/MIDIConstants.h"
#include "shared/Common/NumberText.h"
#include "shared/Common/PrintHelpers.h"
#include "shared/MIDISequences/playback/AUMIDISequencerEventList.h"

#include "platform/foundation/RenderThread.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Both factors are held between these bounds on their own, so the product that process() forms
// from them lies between 0.01 and 100.
constexpr double MINSPEED = 0.1;
constexpr double MAXSPEED = 10.0;

// A NaN fails both comparisons and would come back unchanged, which is why the setters test
// isfinite first. 0.0 becomes 0.1 and 25.0 becomes 10.0; the lower bound also keeps the division
// by the tempo in playFileEvents away from zero.
double clampedSpeed(double value) { return value < MINSPEED ? MINSPEED : (value > MAXSPEED ? MAXSPEED : value); }

// Program change and channel pressure carry one data byte.
std::uint16_t messageLength(std::uint8_t status) {
    // The low four bits hold the channel and must go before the kinds are compared.
    const std::uint8_t kind = status & 0xF0;
    return kind == STATUS_PROGRAM || kind == STATUS_CPRESSURE ? 2 : 3;
}

} // namespace

// --- Injected events ---------------------------------------------------------------------

AUMIDIEvent AUMIDISequencer::generateRealtimeEvent(std::uint8_t channel, std::uint8_t status, std::uint8_t data1,
                                                   std::uint8_t data2) const {
    AUMIDIEvent event{};
    // The end of the latest render window. emitInjected stamps its own time over this when the
    // event goes out through process().
    event.eventSampleTime = currentSampleTime_.load(std::memory_order_relaxed) +
                            currentFrames_.load(std::memory_order_relaxed);
    event.eventType = AURenderEventMIDI;
    // Needs a status with a clear low nibble and a channel of at most 15: 0xB0 and 3 give 0xB3,
    // while 16 would carry into the next kind, 0xC0. The channel commands check this before they
    // call.
    event.data[0] = std::uint8_t(status + channel);
    event.data[1] = data1;
    event.data[2] = data2;
    event.length = messageLength(event.data[0]);
    event.cable = cable;
    return event;
}

// The size is not checked here; sendEvent does that before it calls.
AUMIDIEvent AUMIDISequencer::generateRealtimeEvent(const std::vector<std::uint8_t>& data) const {
    const AUMIDIEventEx record(AURenderEventMIDISysEx, data, static_cast<UInt32>(data.size()),
                               currentFrames_.load(std::memory_order_relaxed));
    return record.event();
}

// The result of the push is dropped: with a full queue the event is lost and only the queue's
// refused count shows it. Nothing waits, so the render thread may come through here too, as it
// does when endOfPass calls stop().
void AUMIDISequencer::addRealtimeEvent(const AUMIDIEvent& event) { injected_.tryPush(event); }

void AUMIDISequencer::sendEvent(std::uint8_t channel, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    addRealtimeEvent(generateRealtimeEvent(channel, status, data1, data2));
}

void AUMIDISequencer::sendEvent(const std::vector<std::uint8_t>& data) {
    // The record carries three data bytes and must never claim more.
    if (data.empty() || data.size() > 3) {
        debugprint("AUMIDISequencer::ERROR: An injected message must hold one to three bytes, not " +
                   std::to_string(data.size()) + ".");
        return;
    }
    addRealtimeEvent(generateRealtimeEvent(data));
}

// --- Channel commands ------------------------------------------------------------------------
// Channels above 15 make no status byte of their kind, so those commands send nothing.

void AUMIDISequencer::allNotesOff(std::uint8_t channel) {
    // The message goes through the queue, so it sounds with the next process() call, even when the
    // sequencer is stopped.
    if (channel <= 15)
        sendEvent(channel, STATUS_CONTROLLER, CONTROLLER_NOTES_OFF, 0);
}

void AUMIDISequencer::allSoundsOff(std::uint8_t channel) {
    if (channel <= 15)
        sendEvent(channel, STATUS_CONTROLLER, CONTROLLER_SOUNDS_OFF, 0);
}

void AUMIDISequencer::resetProgram(std::uint8_t channel) {
    if (channel <= 15)
        sendEvent(channel, STATUS_PROGRAM, 0, 0);
}

void AUMIDISequencer::resetControllers(std::uint8_t channel) {
    if (channel > 15)
        return;
    // Two messages for each channel, so the overload for all channels queues 32.
    sendEvent(channel, STATUS_CONTROLLER, CONTROLLER_RESET_CONTROLLERS, 0);
    sendEvent(channel, STATUS_CONTROLLER, CONTROLLER_SUSTAIN, 0);
}

void AUMIDISequencer::allNotesOff() {
    for (std::uint8_t channel = 0; channel < 16; ++channel)
        allNotesOff(channel);
}

void AUMIDISequencer::allSoundsOff() {
    for (std::uint8_t channel = 0; channel < 16; ++channel)
        allSoundsOff(channel);
}

void AUMIDISequencer::resetPrograms() {
    for (std::uint8_t channel = 0; channel < 16; ++channel)
        resetProgram(channel);
}

void AUMIDISequencer::resetControllers() {
    for (std::uint8_t channel = 0; channel < 16; ++channel)
        resetControllers(channel);
}

void AUMIDISequencer::setChannel(std::uint8_t channel) {
    if (channel > 15) {
        debugprint("AUMIDISequencer::ERROR: The channel is invalid.");
        return;
    }
    currentChannel = channel;
    // The render thread may be reading the records, so the moved events go into
    // copies, published as a new list in place of the old.
    const EventList& current = view();
    std::vector<AUMIDIEventExPtr> moved;
    // One slot for each record, since the loop pushes exactly one entry per record and keeps their
    // order.
    moved.reserve(current.records.size());
    for (const auto& record : current.records) {
        const std::uint8_t status = record->data()[0];
        // Only the statuses from note-off up to below sysex carry a channel. Other records are
        // shared with the old list, not copied.
        if (status < STATUS_NOTEOFF || status >= STATUS_SYSEX) {
            moved.push_back(record);
            continue;
        }
        auto copy = std::make_shared<AUMIDIEventEx>(*record);
        // The kind stays and the channel is replaced: 0x93 moved to channel 5 becomes 0x95.
        copy->updateEvent([&](AUMIDIEvent& header) { header.data[0] = std::uint8_t((status & 0xF0) + channel); });
        copy->id = record->id;
        // getDurationInBeats reads the beats of the last record, so the moved list needs them as
        // well.
        copy->beats = record->beats;
        copy->duration = record->duration;
        copy->meta = record->meta;
        moved.push_back(std::move(copy));
    }
    // With false, adopt() leaves the play index alone. That holds only because the new list has
    // the same events at the same indices as the old one.
    publishNow(std::make_unique<EventList>(current.sequence, std::move(moved), false));
}

void AUMIDISequencer::publishChannelMask() {
    // Bit n stands for channel n, set when it is audible: channels 0 and 9 give 0x0201. The mask
    // is built locally and stored once, so the render thread never sees half of it.
    std::uint16_t mask = 0;
    for (const std::uint8_t channel : channelFilter_)
        mask |= std::uint16_t(1u << channel);
    channelMask_.store(mask, std::memory_order_release);
}

void AUMIDISequencer::requestRelease(std::uint16_t channels) {
    // Requests add up until process() takes them all with an exchange: muting channels 1 and 4
    // between two render calls leaves 0x0012.
    releaseRequests_.fetch_or(channels, std::memory_order_acq_rel);
}

void AUMIDISequencer::mute(std::uint8_t channel) {
    if (channel > 15)
        return;
    if (const auto found = std::find(channelFilter_.begin(), channelFilter_.end(), channel);
        found != channelFilter_.end()) {
        // channelFilter_ lists the audible channels, so muting removes an entry. One erase is
        // enough, because unmute never adds a channel twice.
        channelFilter_.erase(found);
        publishChannelMask();
    }
    // Requested after the mask is published. In the other order a render call could release the
    // channel's notes and then start new ones under the old mask, with no request left to end
    // them.
    requestRelease(std::uint16_t(1u << channel));
    // Notes started by injected messages are not tracked in soundingNotes_, so the release request
    // does not cover them; this controller message is for those too.
    allNotesOff(channel);
}

void AUMIDISequencer::unmute(std::uint8_t channel) {
    if (channel > 15 || std::find(channelFilter_.begin(), channelFilter_.end(), channel) != channelFilter_.end())
        return;
    channelFilter_.push_back(channel);
    publishChannelMask();
}

void AUMIDISequencer::unmuteAll() {
    channelFilter_.clear();
    for (std::uint8_t channel = 0; channel < 16; ++channel)
        channelFilter_.push_back(channel);
    // Published once, after the refill, so the render thread never meets the list while it is
    // empty.
    publishChannelMask();
}

void AUMIDISequencer::muteAll() {
    channelFilter_.clear();
    publishChannelMask();
    // One bit for each of the sixteen channels.
    requestRelease(0xFFFF);
    allNotesOff();
}

void AUMIDISequencer::solo(std::uint8_t channel) {
    // Brings back the chosen channel if it was muted before; the loop then silences the others.
    // solo(9) ends with the mask 0x0200, and a channel above 15 matches none, which mutes all
    // sixteen.
    unmuteAll();
    for (std::uint8_t other = 0; other < 16; ++other)
        if (other != channel)
            mute(other);
}

void AUMIDISequencer::transpose(std::int64_t) {}

// --- Positions and tempo ---------------------------------------------------------------------

std::int64_t AUMIDISequencer::getCurrentPositionInSamples() const {
    return sequencerPositionV_.load(std::memory_order_relaxed);
}

std::int64_t AUMIDISequencer::getDurationInSamples() const {
    const auto& records = view().records;
    // The list ascends by time, so the last record marks the end; nothing after the last event
    // counts.
    return records.empty() ? 0 : records.back()->pEvent()->eventSampleTime;
}

double AUMIDISequencer::getDurationInBeats() const {
    const auto& records = view().records;
    return records.empty() ? 0.0 : records.back()->beats;
}

double AUMIDISequencer::getProgress() const {
    const double duration = static_cast<double>(getDurationInSamples());
    // An empty list, or one with all its events at time 0, has no length to divide by.
    if (!(duration > 0.0))
        return 0.0;
    return std::min(1.0, static_cast<double>(getCurrentPositionInSamples()) / duration);
}

// Linear in samples: a quarter of the way through a 64-beat sequence reads 16.0, whatever tempo
// changes lie in between.
double AUMIDISequencer::getCurrentPositionInBeats() const { return getProgress() * getDurationInBeats(); }

double AUMIDISequencer::getPositionInSeconds() const {
    return static_cast<double>(getCurrentPositionInSamples()) / samplerate;
}

double AUMIDISequencer::getDurationInSeconds() const {
    return static_cast<double>(getDurationInSamples()) / samplerate;
}

// Render time since the start, not scaled by tempo, unlike getPositionInSeconds: ten seconds into
// a first pass at tempo 2.0 this gives about 10 and the position about 20.
double AUMIDISequencer::getCurrentTimeInSeconds() const {
    return static_cast<double>(currentSampleTime() - sequencerStartTime()) / samplerate;
}

void AUMIDISequencer::setTempoFactor(double value) {
    // Infinity and NaN leave the previous factor in force.
    if (!std::isfinite(value)) {
        debugprint("AUMIDISequencer::ERROR: The tempo factor " + text(value) + " is not a number.");
        return;
    }
    tempoFactor_.store(clampedSpeed(value), std::memory_order_relaxed);
}

double AUMIDISequencer::getTempoFactor() const { return tempoFactor_.load(std::memory_order_relaxed); }

void AUMIDISequencer::setRate(double value) {
    if (!std::isfinite(value)) {
        debugprint("AUMIDISequencer::ERROR: The rate " + text(value) + " is not a number.");
        return;
    }
    // Kept apart from the tempo factor; process() multiplies the two at each call.
    tempoRate_.store(clampedSpeed(value), std::memory_order_relaxed);
}

double AUMIDISequencer::getRate() const { return tempoRate_.load(std::memory_order_relaxed); }

// --- Transport ----------------------------------------------------------------------------

void AUMIDISequencer::setPlayhead(std::int64_t index, std::int64_t positionV) {
    // Stored at once for the getters, before the render thread has taken the new place.
    currentEventIndex_.store(index, std::memory_order_relaxed);
    sequencerPositionV_.store(positionV, std::memory_order_relaxed);
    // On the render thread the play fields can be set directly. Sent through the seek fields they
    // would change only in the next beginCycle, and commitPlayhead would publish the old position
    // until then.
    if (platform::RenderThread::isCurrent()) {
        playIndex_ = index;
        playPositionV_ = positionV;
        return;
    }
    // Written under an odd count, so that a render call never takes half of it
    // (sequentially consistent throughout, which orders the fields between the counts).
    const std::uint64_t serial = seekSerial_.load();
    // From 4 the count goes to 5 while the fields are written and to 6 when they are complete. It
    // is a load and a store, not an atomic add, so two threads must not run this part at once.
    seekSerial_.store(serial + 1);
    seekIndex_.store(index);
    seekPositionV_.store(positionV);
    seekSerial_.store(serial + 2);
}

void AUMIDISequencer::printSeek(double value) {
    // Also printed on the render thread (the rewind at a wrap): no allocation.
    char number[NUMBERTEXTBUFFER];
    const std::string_view shown = text(value, number);
    char line[64];
    const int size = std::snprintf(line, sizeof line, "AUMIDISequencer::seek(%.*s)", int(shown.size()), shown.data());
    // snprintf returns the length it wanted, which may exceed the buffer, or a negative value on
    // failure; the clamp keeps the view within 0 to 63 characters.
    debugprint(std::string_view(line, std::size_t(std::clamp(size, 0, int(sizeof line) - 1))));
}

void AUMIDISequencer::rewind() {
    sequencerPosition_.store(0, std::memory_order_relaxed);
    currentSampleTime_.store(0, std::memory_order_relaxed);
    pausedSampletime_.store(0, std::memory_order_relaxed);
    suspendTime_.store(0, std::memory_order_relaxed);
    // endOfPass reads the count before it rewinds and writes it back afterwards.
    loopCount_.store(0, std::memory_order_relaxed);
    // What seekToPosition(0.0) does, without reading the event list: position 0
    // is the first event whatever the list.
    printSeek(0.0);
    // Makes the next process() call release every sounding note.
    seeking_.store(true, std::memory_order_relaxed);
    setPlayhead(0, 0);
}

void AUMIDISequencer::start(AUEventSampleTime time) {
    stop();
    // Set after stop(), whose rewind puts this time back to 0.
    currentSampleTime_.store(time, std::memory_order_relaxed);
    sequencerStartTime_.store(time, std::memory_order_relaxed);
    debugprint("AUMIDISequencer::start() at " + std::to_string(time));
    // With no events the sequencer stays stopped, as stop() left it.
    if (view().records.empty()) {
        debugprint("AUMIDISequencer::ERROR: There is no MIDI data available for playing.");
        return;
    }
    // Stored last with release order, so a render call that sees the sequencer running also sees
    // its start time.
    stopped_.store(false, std::memory_order_release);
}

void AUMIDISequencer::stop() {
    debugprint("AUMIDISequencer::stop()");
    // Stopped before the rewind, so that no render call plays from the start meanwhile.
    stopped_.store(true, std::memory_order_release);
    // These calls queue 80 messages (16 + 16 + 32 + 16), which must fit in the queue beside
    // whatever already waits there.
    allNotesOff();
    allSoundsOff();
    resetControllers();
    resetPrograms();
    rewind();
}

void AUMIDISequencer::pause() {
    debugprint("AUMIDISequencer::pause()");
    // Kept for _continue(), which measures the length of the pause from it; currentSampleTime_
    // moves on while render calls go on.
    pausedSampletime_.store(currentSampleTime_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    stopped_.store(true, std::memory_order_release);
    allNotesOff();
    seeking_.store(true, std::memory_order_relaxed);
}

void AUMIDISequencer::_continue() {
    debugprint("AUMIDISequencer::continue()");
    // Shifts the start by the length of the pause. Started at 1000, paused at 5000 and continued
    // at 9000, the start becomes 5000 and the elapsed time is still 4000. Expects an earlier
    // pause().
    sequencerStartTime_.fetch_add(currentSampleTime_.load(std::memory_order_relaxed) -
                                      pausedSampletime_.load(std::memory_order_relaxed),
                                  std::memory_order_relaxed);
    stopped_.store(false, std::memory_order_release);
}

bool AUMIDISequencer::isPlaying() const { return !stopped_.load(std::memory_order_relaxed); }

void AUMIDISequencer::seekToPosition(double value) {
    printSeek(value);
    if (!std::isfinite(value)) {
        debugprint("AUMIDISequencer::ERROR: The seek position is not a finite number.");
        return;
    }
    seeking_.store(true, std::memory_order_relaxed);
    const double fraction = std::clamp(value, 0.0, 1.0);
    // 0.25 of a sequence of 480000 samples is position 120000.
    const auto position = static_cast<std::int64_t>(fraction * static_cast<double>(getDurationInSamples()));
    // Stays in use when the search finds nothing, as with an empty list.
    std::int64_t index = getCurrentEventIndex();
    const auto& records = view().records;
    const auto found = std::find_if(records.begin(), records.end(), [position](const AUMIDIEventExPtr& record) {
        return record->pEvent()->eventSampleTime >= position;
    });
    if (found != records.end())
        index = found - records.begin();
    // The index names the first event at or after the position, not one on it. With events at 0,
    // 1000 and 2000, a seek to 0.6 gives position 1200 and index 2, so 800 samples pass before
    // that event is due.
    setPlayhead(index, position);
}

void AUMIDISequencer::seekToEvent(std::int64_t index) {
    seeking_.store(true, std::memory_order_relaxed);
    const auto& records = view().records;
    // An index outside the list moves nothing, but the flag set above still releases the sounding
    // notes.
    if (index < 0 || index >= static_cast<std::int64_t>(records.size()))
        return;
    // The position equals the event's own time, so the event is due at the very start of the next
    // window played.
    setPlayhead(index, records[static_cast<std::size_t>(index)]->pEvent()->eventSampleTime);
}

/*
 * Captures render events as a take and writes the take to a MIDI file. start() empties the
 * inherited log and fixes the time origin, record() appends a copy of an accepted event with its
 * time as an offset from that origin, and stop() only ends the intake, so save() can still read
 * the log. save() sorts its own copy by time and feeds it to a new MIDIRecorder. The log is read
 * through the monitor's queue, while the transport state lives in atomics.
 */
#include "shared/MIDISequences/playback/AUMIDIRecorder.h"

#include "shared/Common/MIDIConstants.h"
#include "shared/Common/NumberText.h"
#include "shared/Common/PrintHelpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>

namespace {

// Each byte as two hexadecimal digits, blanks between them: "90 3C 64".
std::string hexPairs(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", byte);
        if (!text.empty()) text += ' ';
        text += pair;
    }
    return text;
}

// The record's true length (its header holds at most MAXRECORDBYTES), and its
// data: a short message as the header's three bytes, a longer one by its first bytes.
std::string describe(const AUMIDIEventEx& record) {
    const AUMIDIEvent header = record.event();
    const std::span<const std::uint8_t> bytes(record.data(), record.length());
    // A two-byte program change still prints three pairs; the printed length of 2 tells that the
    // third is not part of the message.
    const std::string data = bytes.size() <= sizeof header.data ? hexPairs(header.data) : shownPayload(bytes, hexPairs);
    return "AUMIDIEvent(eventSampleTime: " + std::to_string(header.eventSampleTime) +
           ", eventType: " + std::to_string(header.eventType) + ", length: " + std::to_string(bytes.size()) +
           ", cable: " + std::to_string(header.cable) + ", data: " + data + ")";
}

// Notes a save leaves out, paired as it pairs them: in time order (stable),
// each note-off closing the earliest open note of its channel and key.
std::size_t heldNotes(std::vector<AUMIDIEventExPtr> events) {
    // Only this function's copy of the pointers is sorted, so the log keeps its arrival order.
    std::stable_sort(events.begin(), events.end(), [](const AUMIDIEventExPtr& a, const AUMIDIEventExPtr& b) {
        return a->pEvent()->eventSampleTime < b->pEvent()->eventSampleTime;
    });
    std::array<std::uint32_t, 16 * 256> open{};
    std::size_t held = 0;
    for (const auto& event : events) {
        if (event->length() < 3)
            continue;
        const UInt8* data = event->data();
        const std::uint8_t kind = data[0] & 0xF0;
        // The slot takes the whole second byte, so even a key above 127 stays inside the table.
        // Channel 2, key 60 counts in slot 2 * 256 + 60 = 572.
        std::uint32_t& key = open[std::size_t(data[0] & 0x0F) * 256 + data[1]];
        // A note-on with velocity 0 ends a note, so 90 3C 64 and then 90 3C 00 takes the count to
        // 1 and back to 0. An end without an open note is ignored, which keeps the unsigned
        // counters from wrapping below zero.
        if (kind == STATUS_NOTEON && data[2] != 0) {
            ++key;
            ++held;
        } else if ((kind == STATUS_NOTEOFF || kind == STATUS_NOTEON) && key > 0) {
            --key;
            --held;
        }
    }
    return held;
}

} // namespace

std::shared_ptr<AUMIDIRecorder> AUMIDIRecorder::create() {
    auto recorder = finishCreation(std::shared_ptr<AUMIDIRecorder>(new AUMIDIRecorder()));
    recorder->recorder_->setTempo(120.0);
    return recorder;
}

AUMIDIRecorder::AUMIDIRecorder() : recorder_(MIDIRecorder::create()) { autoClear = false; }

void AUMIDIRecorder::reset() {
    AUMIDIMonitor::reset();
    startTime_ = 0;
    eventPosition_ = 0;
    isStarted_ = false;
}

void AUMIDIRecorder::setSamplerate(float rate) {
    if (!std::isfinite(rate) || rate <= 0.0f) {
        debugprint("AUMIDIRecorder::setSamplerate() : ERROR: The sample rate " + text(rate) + " is invalid.");
        return;
    }
    // The saved sequence runs at 120 beats a minute: half a second a beat.
    samplesPerBeat_ = static_cast<double>(rate) / 2.0;
}

void AUMIDIRecorder::start(std::int64_t time) {
    clearMonitoring();
    startTime_ = time;
    eventPosition_ = 0;
    // Set last, so a record() that finds recording on also finds the new start time.
    isStarted_ = true;
}

void AUMIDIRecorder::stop() {
    const bool wasRecording = isStarted_.exchange(false);
    startTime_ = 0;
    eventPosition_ = 0;
    if (!wasRecording)
        return;
    if (const std::size_t held = heldNotes(queue.sync([this] { return inputList; })); held > 0)
        debugprint("AUMIDIRecorder::stop() : WARNING: Notes still held at the stop are left out of the take: " +
                   std::to_string(held) + ".");
}

void AUMIDIRecorder::pause() {}

bool AUMIDIRecorder::filterGhostNotes(const AUMIDIEventEx& event) const {
    const std::uint8_t kind = event.data()[0] & 0xF0;
    return (kind == STATUS_NOTEON || kind == STATUS_NOTEOFF) && event.length() < 3;
}

void AUMIDIRecorder::record(const AUMIDIEventEx& event) {
    if (!isStarted_ || filterGhostNotes(event))
        return;
    const AUMIDIEvent header = event.event();
    AUMIDIEventEx copy(header.eventType, event.array(), UInt32(header.length), header.eventSampleTime);
    copy.meta = event.meta;
    // With a start at 1000, an event at 1480 gets offset 480; one at 960 gets -40, is reported as
    // 40 samples early and stored at 0.
    std::int64_t offset = MIDIRecorder::samplesBetween(startTime_, header.eventSampleTime);
    // A take holds nothing before its start, which a save could not write.
    if (offset < 0) {
        debugprint("AUMIDIRecorder::record() : WARNING: An event " + std::to_string(offset == INT64_MIN ? INT64_MAX : -offset) +
                   " samples before the start was moved to it.");
        offset = 0;
    }
    eventPosition_ = offset;
    copy.updateEvent([offset](AUMIDIEvent& rebased) { rebased.eventSampleTime = offset; });
    debugprint("AUMIDIRecorder::record() : Recorded MIDI event: " + describe(copy));
    addMonitoring(copy);
}

std::int64_t AUMIDIRecorder::getPosition() const { return eventPosition_; }

std::int64_t AUMIDIRecorder::getCount() {
    return queue.sync([this] { return static_cast<std::int64_t>(inputList.size()); });
}

std::int64_t AUMIDIRecorder::getStartTime() const { return startTime_; }

bool AUMIDIRecorder::isRecording() const { return isStarted_; }

bool AUMIDIRecorder::save(const platform::URL& url) {
    auto events = queue.sync([this] { return inputList; });
    if (events.empty()) {
        debugprint("AUMIDIRecorder::save() : ERROR: The recorder list is empty.");
        return false;
    }
    // Equal times keep their arrival order, so a note-off followed by a new note-on of the same
    // key at one sample is not swapped and cannot close the new note.
    std::stable_sort(events.begin(), events.end(), [](const AUMIDIEventExPtr& a, const AUMIDIEventExPtr& b) {
        return a->pEvent()->eventSampleTime < b->pEvent()->eventSampleTime;
    });
    // A new recorder for each save keeps a second save from adding to the first one's events. An
    // empty log returns before this, and getRecorder() then still gives the previous sequence.
    recorder_ = MIDIRecorder::create();
    recorder_->setSamplesPerBeat(samplesPerBeat_);
    recorder_->setTempo(120.0);
    recorder_->start();
    recorder_->addAUMIDIEvents(events);
    recorder_->stop();
    return recorder_->saveToFile(url);
}

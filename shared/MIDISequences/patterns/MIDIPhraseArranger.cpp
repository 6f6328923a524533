/*
 * Both outputs, the file and the render list, begin with a fresh mix, so they follow the phrases
 * as they stand at the call. The mix keeps beside each event whether its note ends by duration.
 * The render list needs that mark to decide where a note-off comes from, while the file writer
 * takes whole notes from their note-ons and passes over the note-offs.
 */
#include "shared/MIDISequences/patterns/MIDIPhraseArranger.h"

#include "shared/Common/NumberText.h"
#include "shared/MIDISequences/MIDIConsole.h"
#include "shared/MIDISequences/sequence/MIDISequence.h"
#include "shared/MIDISequences/vocabulary/MIDIStatus.h"

#include <algorithm>
#include <string>

namespace {

// A two-byte message gets 0 as its third byte, whatever the caller passed. Records are not linked
// through next; their order is that of the list holding them.
AUMIDIEvent renderEvent(AUEventSampleTime time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                        std::uint16_t length) {
    AUMIDIEvent record{};
    record.next = nullptr;
    record.eventSampleTime = time;
    record.eventType = AURenderEventMIDI;
    record.reserved = 0;
    record.length = length;
    record.cable = 0;
    record.data[0] = status;
    record.data[1] = data1;
    record.data[2] = length > 2 ? data2 : 0;
    return record;
}

} // namespace

MIDIPhraseArranger::MIDIPhraseArranger()
    : chordTrack_(MIDIChordPhrase::create()), padTrack_(MIDIChordPhrase::create()),
      sequenceTrack_(MIDIChordPhrase::create()), leadTrack_(MIDIChordPhrase::create()),
      bassTrack_(MIDIChordPhrase::create()), drumTrack_(MIDIPhrase::create()) {
    chordTrack_->setChannel(0);
    chordTrack_->setIsMasterTrack(true);
    bassTrack_->setChannel(10);
    leadTrack_->setChannel(11);
    sequenceTrack_->setChannel(12);
    padTrack_->setChannel(13);
    // Channels count from 0 here, so 9 is the channel 10 that General MIDI gives to percussion.
    drumTrack_->setChannel(9);
    drumTrack_->setQuantizeEvents(false);
}

MIDIPhraseArranger::~MIDIPhraseArranger() = default;

std::vector<PhraseEventPtr> MIDIPhraseArranger::events() const {
    std::vector<PhraseEventPtr> list;
    list.reserve(events_.size());
    for (const Mixed& mixed : events_)
        list.push_back(mixed.event);
    return list;
}

void MIDIPhraseArranger::loadTrack(std::int64_t, const platform::URL&) {}

void MIDIPhraseArranger::mixChannels() {
    events_.clear();
    const auto append = [this](const std::vector<PhraseEventPtr>& list, bool endsByDuration) {
        // Null entries are dropped here, because the sort and both writers dereference every event
        // without a test.
        for (const auto& event : list)
            if (event)
                events_.push_back({event, endsByDuration});
    };
    if (chordTrack_)
        append(chordTrack_->events1(), true);
    for (const auto& follower : {padTrack_, sequenceTrack_, leadTrack_, bassTrack_}) {
        if (!follower)
            continue;
        // The transposition has to come before the follower's events1() is read below. With no
        // chord track the follower is merged with the notes it already has.
        if (chordTrack_)
            chordTrack_->transposeTrack(*follower);
        append(follower->events1(), true);
    }
    // A loaded phrase lists its own note-offs, so ending its notes by duration as well would
    // release each of them twice in the render list.
    if (drumTrack_)
        append(drumTrack_->events(), false);
    std::stable_sort(events_.begin(), events_.end(),
                     [](const Mixed& a, const Mixed& b) { return a.event->position < b.event->position; });
}

bool MIDIPhraseArranger::save(const platform::URL& url) {
    mixChannels();
    // A new sequence for each save keeps the events of an earlier one out of the file.
    sequence_ = MIDISequence16::create();
    for (const Mixed& mixed : events_) {
        const PhraseEvent& e = *mixed.event;
        switch (e.type) {
        case PhraseEvent::NOTEON:
            sequence_->createNoteEvent(e.position, e.channel, e.number, e.value, e.value2,
                                       static_cast<float>(e.duration));
            break;
        case PhraseEvent::CONTROLLER: sequence_->createControllerEvent(e.position, e.channel, e.number, e.value); break;
        case PhraseEvent::PROGRAM: sequence_->createProgramChangeEvent(e.position, e.channel, e.number); break;
        case PhraseEvent::PITCHBEND: sequence_->createPitchWheelEvent(e.position, e.channel, e.number, e.value); break;
        case PhraseEvent::CPRESSURE: sequence_->createAfterTouchEvent(e.position, e.channel, e.number); break;
        case PhraseEvent::NOTEOFF: break; // its note was written with its note-on
        // The loop goes on after such an event, so each one gets its own line before the save is
        // refused.
        default:
            say("MIDIPhraseArranger: Error: An event of type " + std::to_string(e.type) + " at " + text(e.position) +
                " has no form in a MIDI file.");
            sequence_->countLeftOut();
            break;
        }
    }
    return sequence_->saveToFile(url);
}

std::vector<AUMIDIEvent> MIDIPhraseArranger::phraseEventsToAUMIDIEvents() {
    mixChannels();
    std::vector<AUMIDIEvent> records;
    // A note-on yields at most two records and other events at most one, so the list never has to
    // grow.
    records.reserve(events_.size() * 2);
    for (const Mixed& mixed : events_) {
        const PhraseEvent& e = *mixed.event;
        // The channel is added to the status byte, so 16 would carry into the message kind:
        // note-on 0x90 would become 0xA0, a key pressure.
        if (e.channel > 15)
            continue;
        const AUEventSampleTime time = sampleTimeOf(e.position, FRAMESPERBEAT);
        const auto status = [&e](const MIDIStatus& kind) { return std::uint8_t(kind.rawValue + e.channel); };
        switch (e.type) {
        case PhraseEvent::NOTEON:
            records.push_back(renderEvent(time, status(MIDIStatus::NoteOn), e.number, e.value, 3));
            // At 24000 frames a beat, a chord note at 1.5 lasting 0.25 starts at frame 36000 and
            // ends at 42000.
            if (mixed.endsByDuration)
                records.push_back(renderEvent(sampleTimeOf(e.position + e.duration, FRAMESPERBEAT),
                                              status(MIDIStatus::NoteOn), e.number, 0, 3));
            break;
        case PhraseEvent::NOTEOFF:
            records.push_back(renderEvent(time, status(MIDIStatus::NoteOn), e.number, 0, 3));
            break;
        case PhraseEvent::CONTROLLER:
            records.push_back(renderEvent(time, status(MIDIStatus::ControlChange), e.number, e.value, 3));
            break;
        case PhraseEvent::PROGRAM:
            records.push_back(renderEvent(time, status(MIDIStatus::ProgramChange), e.number, e.value, 2));
            break;
        case PhraseEvent::PITCHBEND:
            records.push_back(renderEvent(time, status(MIDIStatus::PitchBend), e.number, e.value, 3));
            break;
        case PhraseEvent::CPRESSURE:
            records.push_back(renderEvent(time, status(MIDIStatus::ChannelPressure), e.number, e.value, 2));
            break;
        default: break;
        }
    }
    // Note-offs made from durations were appended right beside their note-ons, ahead of events
    // that sound earlier, so the list needs a second sort. Being stable, it keeps the release of a
    // chord note from 0 to 1 before a note-on of the same key at 1, since the earlier note was
    // appended first.
    std::stable_sort(records.begin(), records.end(), [](const AUMIDIEvent& a, const AUMIDIEvent& b) {
        return a.eventSampleTime < b.eventSampleTime;
    });
    return records;
}

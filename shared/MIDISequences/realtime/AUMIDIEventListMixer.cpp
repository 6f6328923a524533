/*
 * Merges two event lists by walking each once: collectList() filters the events, copies the
 * remaining ones into pool nodes, and changes velocity and time on the copies, so the inputs are
 * only read. System messages branch off to keepSpecial(), which refills records made at
 * construction. Once both lists are collected, the nodes are linked into one result, held in
 * lastResult until the next mix or an explicit release.
 */
#include "shared/MIDISequences/realtime/AUMIDIEventListMixer.h"

#include "shared/Common/MIDIConstants.h"
#include "shared/Common/PrintHelpers.h"

#include <algorithm>

namespace {

// On a muted channel, list 1 still lets through what silences or resets it.
bool passesMutedChannel(UInt8 command, UInt8 controller, bool firstList) {
    // The caller passes the second byte of any message, so without the command test a note whose
    // key equals one of these controller numbers would pass too.
    return firstList && command == STATUS_CONTROLLER &&
           (controller == CONTROLLER_NOTES_OFF || controller == CONTROLLER_SOUNDS_OFF ||
            controller == CONTROLLER_RESET_CONTROLLERS);
}

} // namespace

std::shared_ptr<AUMIDIEventListMixer> AUMIDIEventListMixer::create(std::size_t capacity) {
    return finishCreation(std::shared_ptr<AUMIDIEventListMixer>(new AUMIDIEventListMixer(capacity)));
}

AUMIDIEventListMixer::AUMIDIEventListMixer(std::size_t capacity)
    : RenderEventListProcessor(capacity), specialLimit(capacity) {
    notes.reserve(128);
    specialEvents.reserve(capacity);
    specialRecords.reserve(capacity);
    // Every record gets room for MAXBYTES, so an event that passes the length test in
    // keepSpecial() also fits its record.
    static constexpr std::array<UInt8, AUMIDIEventEx::MAXBYTES> room{};
    for (std::size_t i = 0; i < capacity; ++i) {
        specialRecords.push_back(
            std::make_shared<AUMIDIEventEx>(AURenderEventMIDI, room.data(), AUMIDIEventEx::MAXBYTES, 0));
    }
}

AUMIDIEventListMixer::~AUMIDIEventListMixer() {
    AUMIDIEventListMixer::deallocateRealtimeEventListHead();
}

void AUMIDIEventListMixer::reset() {
    RenderEventListProcessor::reset();
    for (std::size_t i = 0; i < velocities.size(); ++i) {
        velocities[i] = UInt8(i);
    }
    velocities[0] = 1;
    notes.clear();
    for (int key = 0; key < 128; ++key) {
        notes.push_back(UInt8(key));
    }
}

void AUMIDIEventListMixer::makeNoteFilter(std::int64_t channels, std::int64_t index) {
    if (channels == 0 || index < 0) {
        debugprint("AUMIDIEventListMixer::makeNoteFilter() : ERROR: channels " + std::to_string(channels) +
                   " and index " + std::to_string(index) + " make no note list; it stays as it was.");
        return;
    }
    // A negative count of channels acts as its magnitude.
    const std::uint64_t step = channels < 0 ? 0 - std::uint64_t(channels) : std::uint64_t(channels);
    notes.clear();
    // With channels 4 and index 1 the keys are 1, 5, 9 and so on up to 125. An index above 127
    // leaves the list empty, and a split mix then passes no notes.
    for (std::int64_t key = index; key <= 127; ++key) {
        if (std::uint64_t(key - index) % step == 0) {
            notes.push_back(UInt8(key));
        }
    }
}

void AUMIDIEventListMixer::keepSpecial(const AUMIDIEvent& event) {
    if (specialEvents.size() >= specialLimit || event.length > AUMIDIEventEx::MAXBYTES) {
        ++dropped;
        return;
    }
    for (std::size_t tried = 0; tried < specialRecords.size(); ++tried) {
        // Held by reference, because a copied pointer would raise use_count() to 2 and no record
        // would ever look free.
        const AUMIDIEventExPtr& record = specialRecords[nextSpecial];
        nextSpecial = (nextSpecial + 1) % specialRecords.size();
        if (record.use_count() == 1 && record->InitializeWith(event)) {
            AUMIDIEvent* header = record->pEvent();
            // The copied pointer leads into the input list, which the record can outlast.
            header->next = nullptr;
            header->reserved = 0;
            header->cable = 0;
            specialEvents.push_back(record);
            return;
        }
    }
    ++dropped;
}

void AUMIDIEventListMixer::collectList(const AURenderEvent* event, AUEventSampleTime offset, bool firstList,
                                       bool noteSplit) {
    for (; event != nullptr; event = event->head.next) {
        // Other event types hold their own fields where a status byte would be.
        if (!isMIDI(*event)) {
            continue;
        }
        const AUMIDIEvent& midi = event->MIDI;
        const UInt8 status = midi.data[0];
        if (status < STATUS_NOTEOFF) {
            continue;
        }
        // System messages have no channel in their low four bits, so they must leave before the
        // channel filter.
        if (status >= STATUS_SYSEX) {
            keepSpecial(midi);
            continue;
        }
        const UInt8 channel = status & 0x0F;
        const UInt8 command = status & 0xF0;
        if (filters(channel) && !passesMutedChannel(command, midi.data[1], firstList)) {
            continue;
        }
        const bool isNote = command == STATUS_NOTEON || command == STATUS_NOTEOFF;
        // Note-offs go through the same key test as note-ons, so a split doesn't pass one without
        // the other. Other messages ignore the key list.
        if (noteSplit && isNote && std::find(notes.begin(), notes.end(), midi.data[1]) == notes.end()) {
            continue;
        }
        AURenderEvent* node = copyNode(midi);
        if (node == nullptr) {
            continue;
        }
        AUMIDIEvent& copy = node->MIDI;
        const UInt8 velocity = copy.data[2];
        // A note-on with velocity 0 is a note-off in MIDI and stays 0; mapping it could start a
        // note instead of ending it. The upper bound keeps the index inside the 128 entries.
        if (command == STATUS_NOTEON && velocity >= 1 && velocity <= 127) {
            copy.data[2] = velocities[velocity];
            if (firstList && copy.data[2] == 0) {
                debugprint("AUMIDIEvents::mixEvents() : WARNING: An ON velocity was mapped to zero!");
            }
        }
        copy.eventSampleTime = shifted(copy.eventSampleTime, offset);
        copy.reserved = 0;
        copy.cable = 0;
        collectNode(node);
    }
}

AURenderEvent* AUMIDIEventListMixer::mixEvents(const AURenderEvent* ev1, const AURenderEvent* ev2,
                                               AUEventSampleTime offset1, AUEventSampleTime offset2, bool noteSplit) {
    // Gives the nodes of the previous result back before new ones are taken, so that result must
    // not be passed in as ev1 or ev2.
    deallocateRealtimeEventListHead();
    startCollecting();
    collectList(ev1, offset1, true, noteSplit);
    collectList(ev2, offset2, false, noteSplit);
    reportDrops("AUMIDIEventListMixer::mixEvents()");
    lastResult = linkCollected(true);
    return lastResult;
}

void AUMIDIEventListMixer::deallocateRealtimeEventListHead() {
    pool.releaseList(lastResult);
    // Cleared so that the next mix or the destructor doesn't release the same nodes twice.
    lastResult = nullptr;
}

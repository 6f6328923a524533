#pragma once

#include "shared/MIDISequences/realtime/AUMIDIEventEx.h"
#include "shared/MIDISequences/sequence/MIDISequence16.h"

#include <atomic>
#include <memory>
#include <vector>

// One loaded set of a sequencer's events, ascending by sample time, never changed
// once the render thread may see it: a load or a channel move builds a new one.
// `headers` repeats each record's header for the render walk (no pointer to
// chase per event), its length cut to the three bytes a header carries.
struct AUMIDISequencerEventList {
    AUMIDISequencerEventList(std::shared_ptr<MIDISequence16> sequence, std::vector<AUMIDIEventExPtr> records,
                             bool rewindsPlayback)
        : sequence(std::move(sequence)), records(std::move(records)), rewindsPlayback(rewindsPlayback) {
        headers.reserve(this->records.size());
        for (const auto& record : this->records) {
            AUMIDIEvent header = record->event();
            header.next = nullptr;
            if (header.length > sizeof header.data)
                header.length = sizeof header.data;
            headers.push_back(header);
        }
    }

    const std::shared_ptr<MIDISequence16> sequence;
    const std::vector<AUMIDIEventExPtr> records;
    std::vector<AUMIDIEvent> headers;
    // Whether taking it into play starts from its first event (a load) or keeps
    // the position (the same events on another channel).
    const bool rewindsPlayback;
    // Messages still on their way to the main thread that point into `records`.
    std::atomic<int> pins{0};
};

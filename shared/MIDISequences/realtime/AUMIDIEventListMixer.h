#pragma once

#include "shared/MIDISequences/realtime/AUMIDIEventEx.h"
#include "shared/MIDISequences/realtime/RenderEventListProcessor.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Merges two render-event lists of one render cycle into one list ordered by
// sample time (stable, list 1 first at equal times), each list shifted by its own
// offset. On the way it applies the channel filter (a muted channel of list 1
// still passes All Notes Off, All Sound Off and Reset All Controllers), keeps only
// the keys of `notes` when asked, maps note-on velocities through `velocities` and
// moves system messages out of the stream into `specialEvents`.
//
// The list it returns is its own: valid until its next mixEvents() or
// deallocateRealtimeEventListHead(). Mixing and releasing allocate, lock and print
// nothing on the calling thread. Events beyond the capacity, and system messages
// beyond the capacity of `specialEvents`, are dropped and reported in one line per mix.
class AUMIDIEventListMixer : public RenderEventListProcessor {
public:
    static std::shared_ptr<AUMIDIEventListMixer> create(std::size_t capacity = RenderEventNodePool::DEFAULTCAPACITY);

    ~AUMIDIEventListMixer() override;

    // Indexed by the velocity of an incoming note-on: the velocity it leaves with.
    std::array<UInt8, 128> velocities{};
    // The keys that pass when a mix is asked to split notes; only membership counts.
    std::vector<UInt8> notes;
    // System messages of both inputs, at their own sample times, over all mixes, at
    // most as many as the capacity. The records are the mixer's own, taken from room
    // made at construction; emptying the list gives them back. A list put in its
    // place should have room for the capacity, or a mix grows it.
    std::vector<AUMIDIEventExPtr> specialEvents;

    // All channels enabled, velocities mapped to themselves (0 to 1), all keys in
    // `notes`. `specialEvents` and the kept list stay.
    void reset() override;
    // `notes` becomes the keys index, index + |channels|, ... up to 127. A channels
    // of 0 or a negative index leaves it unchanged, with one printed line.
    virtual void makeNoteFilter(std::int64_t channels, std::int64_t index);
    // `ev1` and `ev2` are the first events of the two lists, null for an empty list.
    // Returns the head of the merged list, null when nothing was collected.
    virtual AURenderEvent* mixEvents(const AURenderEvent* ev1, const AURenderEvent* ev2, AUEventSampleTime offset1,
                                     AUEventSampleTime offset2, bool noteSplit = false);
    virtual void deallocateRealtimeEventListHead();

protected:
    explicit AUMIDIEventListMixer(std::size_t capacity);

private:
    void collectList(const AURenderEvent* event, AUEventSampleTime offset, bool firstList, bool noteSplit);
    void keepSpecial(const AUMIDIEvent& event);

    // The records specialEvents is filled from; one is free while only this list holds it.
    std::vector<AUMIDIEventExPtr> specialRecords;
    std::size_t nextSpecial = 0;
    // How many system messages specialEvents takes, whatever list the owner puts there.
    std::size_t specialLimit = 0;
    AURenderEvent* lastResult = nullptr;
};

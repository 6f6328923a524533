#pragma once

#include "platform/midi/MusicSequence.h"

#include <cstdint>
#include <memory>

class EventNode;
class SequenceFoundDelegate;

// One event of a music track turned into the node of its kind. Where the node
// goes is the reader's choice; `home` says where the plain sequence reader
// puts it.
struct DecodedEvent {
    enum class Home {
        ChannelTrack,  // channel-voice kinds: the track node of their channel
        WalkedTrack,   // names, channel prefix, end of track: the walked track's node
        FirstTrack,    // everything else: track node 0
        TempoTrack,
    };
    enum class Fault {
        None,
        NoMetaRecord,  // a meta event without its record
        NoRawRecord,   // a raw-data event without its record
    };

    std::shared_ptr<EventNode> node;  // null: the event makes no node
    Home home = Home::FirstTrack;
    Fault fault = Fault::None;
    bool unknownMeta = false;
    // Calls the delegate requirement of the node's class.
    void (*report)(SequenceFoundDelegate&, const std::shared_ptr<EventNode>&) = nullptr;
};

// Reads the records an event iterator lends into nodes. The records are only
// copied from, never trusted beyond the size the iterator gives.
class MusicEventDecoder {
public:
    static DecodedEvent decode(MusicTimeStamp time, MusicEventType type, const void* data, UInt32 size);
};

// Walks a track's events with one iterator, which it always disposes of.
// `fail(step, status)` reports a failed platform call; `visit(time, type,
// data, size, origin)` gets each event and where it stood in its file, for the
// node made of it to carry. A failed event fetch skips that event; a
// failed move ends the walk, since the iterator would stand still.
class MusicTrackWalk {
public:
    enum class Step { NewIterator, HasCurrentEvent, GetEventInfo, HasNextEvent, NextEvent };

    template <class Fail, class Visit>
    static void walk(const MusicTrack& track, Fail&& fail, Visit&& visit) {
        MusicEventIterator iterator;
        if (const auto status = NewMusicEventIterator(track, &iterator); status != noErr) {
            fail(Step::NewIterator, status);
            return;
        }
        Boolean hasEvent = 0;
        if (const auto status = MusicEventIteratorHasCurrentEvent(iterator, &hasEvent); status != noErr) {
            fail(Step::HasCurrentEvent, status);
            hasEvent = 0;
        }
        while (hasEvent) {
            MusicTimeStamp time = 0.0;
            MusicEventType type = 0;
            const void* data = nullptr;
            UInt32 size = 0;
            if (const auto status = MusicEventIteratorGetEventInfo(iterator, &time, &type, &data, &size);
                status != noErr)
                fail(Step::GetEventInfo, status);
            else {
                MusicEventOrigin origin;
                MusicEventIteratorGetEventOrigin(iterator, &origin);
                visit(time, type, data, size, origin);
            }
            if (const auto status = MusicEventIteratorHasNextEvent(iterator, &hasEvent); status != noErr) {
                fail(Step::HasNextEvent, status);
                break;
            }
            if (const auto status = MusicEventIteratorNextEvent(iterator); status != noErr) {
                fail(Step::NextEvent, status);
                break;
            }
        }
        DisposeMusicEventIterator(iterator);
    }
};

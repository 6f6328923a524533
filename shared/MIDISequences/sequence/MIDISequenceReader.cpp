/*
 * Reads a music sequence into the node tree. The entry method empties the tree and the per-channel
 * state, walks the tempo track under index -1, then the music tracks by their own index. A walk
 * decodes its records one by one, hangs the resulting node under the track the decoder names, and
 * then reports it to the delegate. A failure to get the tempo track does not stop the rest, while
 * a failure to fetch a music track ends the loop.
 */
#include "shared/MIDISequences/sequence/MIDISequence.h"

#include "shared/Common/PrintHelpers.h"
#include "shared/MIDISequences/tree/MetaEvents.h"
#include "shared/MIDISequences/tree/MidiChannelEvents.h"
#include "shared/MIDISequences/tree/MusicEventDecoder.h"
#include "shared/MIDISequences/tree/SequenceNode.h"
#include "shared/MIDISequences/tree/SystemExclusiveEvent.h"

#include <string>

namespace {

std::string failed(std::string_view word, OSStatus status, std::string_view what) {
    return "MIDISequence::" + std::string(word) + ": " + std::to_string(status) + ". \n" + std::string(what);
}

} // namespace

// --- Walk over the sequence ------------------------------------------------------

void MIDISequence::musicSequenceToSequenceNode() {
    if (!musicSequence()) {
        safeprint("MIDISequence::Fehler: Die Sequenz ist undefiniert.");
        return;
    }
    const auto tree = sequenceNode();
    if (!tree) {
        safeprint("MIDISequence::Fehler: Die Quell Sequenz ist undefiniert.");
        return;
    }
    // State of an earlier read goes first, since the walks only add: assignments are appended, and
    // patches are set only for channels with a program change. A channel without one thus ends at
    // 0.
    channelAssignments_.clear();
    patches_.assign(16, 0);
    tree->clear();
    // Back to zero before the walks call ensureSongLength(), so the length of an earlier read does
    // not carry over.
    setSequenceLength(0.0);

    MusicTrack tempoTrack;
    if (const auto status = MusicSequenceGetTempoTrack(musicSequence(), &tempoTrack); status != noErr) {
        safeprint(failed("Fehler", status, "Die Tempo Spur konnte nicht ermittelt werden."));
        checkStatus(status);
    } else {
        getTrackLength(tempoTrack);
        getTrackLoopInfo(tempoTrack);
        getTrackTimeResolution(tempoTrack);
        // -1 lies outside 0 to 15, so the tempo track gets no entry in `channelAssignments_`.
        iterateEvents(tempoTrack, -1);
    }

    // Starts at 0, so a failed count call leaves the loop below nothing to do.
    UInt32 count = 0;
    if (const auto status = MusicSequenceGetTrackCount(musicSequence(), &count); status != noErr) {
        safeprint(failed("Fehler", status, "Die Anzahl der Spuren konnte nicht ermittelt werden."));
        checkStatus(status);
    }
    for (UInt32 i = 0; i < count; ++i) {
        // A warning only: tracks past the maximum are still read, and each repeats the line.
        if (i >= maxTracks())
            safeprint("MIDISequence::Warnung: Die Anzahl der Spuren (" + std::to_string(count) +
                      ") in der Sequenz ist größer als das Maximum: " + std::to_string(maxTracks()) + ".");
        MusicTrack track;
        if (const auto status = MusicSequenceGetIndTrack(musicSequence(), i, &track); status != noErr) {
            safeprint(failed("Fehler", status, "Für den Index konnte keine Spur ermittelt werden."));
            checkStatus(status);
            break;
        }
        readTrack(track, i);
    }
}

bool MIDISequence::isEmpty(const MusicTrack& track) {
    if (!track) {
        safeprint("MIDISequence::Fehler: Die Spur ist undefiniert.");
        return true;
    }
    MusicEventIterator iterator;
    if (const auto status = NewMusicEventIterator(track, &iterator); status != noErr) {
        safeprint(failed("Fehler", status, "Es konnte kein Iterator erzeugt werden."));
        // A track that cannot be examined counts as not empty, whereas an undefined one counts as
        // empty.
        return false;
    }
    // Preset to 0, so if the query fails without setting it, the track counts as empty.
    Boolean hasCurrent = 0;
    if (const auto status = MusicEventIteratorHasCurrentEvent(iterator, &hasCurrent); status != noErr)
        safeprint(failed("Fehler", status, "Es konnte nicht festgestellt werden, ob sich Daten in der Spur befinden."));
    DisposeMusicEventIterator(iterator);
    return !hasCurrent;
}

// --- Walk over one track ----------------------------------------------------------------

void MIDISequence::readTrack(const MusicTrack& track, std::int64_t index) {
    getTrackLength(track);
    getTrackLoopInfo(track);
    getTrackOffsetTime(track);
    getTrackMuteStaus(track);
    getTrackSoloStatus(track);
    getTrackAutomatedParameters(track);
    iterateEvents(track, index);
}

void MIDISequence::iterateEvents(const MusicTrack& track, std::int64_t index) {
    // Made for the tempo track and for indexes from 16 up as well, because the visitor writes the
    // channel into it; only indexes 0 to 15 put it in the list. The list shares the object, so a
    // channel found during the walk shows up there.
    auto assignment = std::make_shared<ChannelAssignment>();
    if (index >= 0 && index < 16) {
        assignment->index = index;
        channelAssignments_.push_back(assignment);
    }
    if (!track) {
        safeprint("Fehler: Die Spur ist undefiniert.");
        return;
    }
    const auto tree = sequenceNode();
    if (!tree) {
        safeprint("MIDISequence::Fehler: Die Quell Sequenz ist undefiniert.");
        return;
    }
    const auto fail = [this](MusicTrackWalk::Step step, OSStatus status) {
        using Step = MusicTrackWalk::Step;
        switch (step) {
        case Step::NewIterator: safeprint(failed("Fehler", status, "Es konnte kein Iterator erzeugt werden.")); break;
        case Step::HasCurrentEvent:
            safeprint(failed("Fehler", status,
                             "Es konnte nicht festgestellt werden, ob sich Daten in der Spur befinden."));
            break;
        case Step::GetEventInfo:
            safeprint(failed("Fehler", status, "Zum Event konnten keine Informationen abgerufen werden."));
            break;
        case Step::HasNextEvent:
            safeprint(failed("Warnung", status, "Das Folge Event konnte nicht ermittelt werden."));
            checkStatus(status);
            break;
        case Step::NextEvent:
            safeprint(failed("Warnung", status, "Das Folge Event konnte nicht abgerufen werden (Ende der Spur?)."));
            checkStatus(status);
            break;
        }
    };
    const auto visit = [&](MusicTimeStamp time, MusicEventType type, const void* data, UInt32 size,
                           const MusicEventOrigin& origin) {
        // Done before decoding, so records that yield no node still count towards the song length.
        ensureSongLength(time);
        const auto event = MusicEventDecoder::decode(time, type, data, size);
        if (event.fault == DecodedEvent::Fault::NoMetaRecord)
            safeprint("MIDISequence::Fehler: Es wurde ein NULL Pointer als Event übergeben!");
        if (event.fault == DecodedEvent::Fault::NoRawRecord)
            safeprint("MIDISequence::Error: Sysex event pointer is nil.");
        if (!event.node)
            return;
        // Set before the node is handed on; the writing path passes `origin` back along with the
        // event.
        event.node->origin = origin;
        std::shared_ptr<TrackNode> home;
        switch (event.home) {
        case DecodedEvent::Home::ChannelTrack:
            // The last channel event wins: a track with channel 2 and then channel 5 ends up
            // assigned to 5.
            assignment->channel = event.node->channel;
            // The mask keeps the index inside the 16 patches; a later program change on a channel
            // replaces the earlier value.
            if (const auto program = std::dynamic_pointer_cast<MidiProgramChangeEvent>(event.node))
                patches_[program->channel & 0x0F] = program->value;
            home = tree->getTrack(event.node->channel);
            break;
        // The tempo track has no track node of its own number: its names go to track 0.
        case DecodedEvent::Home::WalkedTrack: home = tree->getTrack(index >= 0 ? std::uint16_t(index) : 0); break;
        case DecodedEvent::Home::FirstTrack: home = tree->getTrack(0); break;
        case DecodedEvent::Home::TempoTrack: home = tree->getTempoTrack(); break;
        }
        if (home)
            home->addEvent(event.node);
        // Comes after addEvent(), so a delegate that looks at the tree finds the node already
        // placed.
        if (const auto target = delegate())
            event.report(*target, event.node);
        if (event.unknownMeta)
            safeprint("MIDISequence::Warnung: Unbekanntes Meta Event erhalten.");
    };
    MusicTrackWalk::walk(track, fail, visit);
}

// --- Payload copies from the fixed-capacity records -------------------------------------

namespace {

template <class Record>
void appendPayload(const Record& record, std::uint32_t count, UserEvent& node) {
    // The copy length comes from heldBytes(), not from the stated count directly. Bytes are
    // appended, so whatever `data` already holds stays in front.
    const auto held = midi_records::heldBytes(count);
    node.data.insert(node.data.end(), record.data.bytes.begin(), record.data.bytes.begin() + held);
}

} // namespace

// Does nothing when either pointer is null; otherwise the record's own length field goes in as the
// count.
void MIDISequence::fillMetaData(const MIDIMetaEventEx* source, MetaEvent* dest) {
    if (source && dest)
        appendPayload(*source, source->dataLength, *dest);
}

void MIDISequence::fillSysExData(const MIDIRawDataEx* source, SystemExclusiveEvent* dest) {
    if (source && dest)
        appendPayload(*source, source->length, *dest);
}

void MIDISequence::fillUserData(const MusicEventUserDataEx* source, UserEvent* dest) {
    if (source && dest)
        appendPayload(*source, source->length, *dest);
}

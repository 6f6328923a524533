/*
 * Builds the node tree and looks after its list of tracks. Both create() functions first make the
 * sequence, then the tempo track, then the music tracks, and newTrack() links each one back to the
 * sequence. Methods that change the list bring `numberOfTracks` back into line afterwards, because
 * addTrack() and getTrack() rely on it.
 */
#include "shared/MIDISequences/tree/SequenceNode.h"
#include "shared/MIDISequences/MIDIConsole.h"

#include "platform/foundation/Console.h"
#include "shared/MIDISequences/tree/NodeDescription.h"

#include <algorithm>

namespace {

void printLimit() {
    say("Fehler: Die Anzahl der Spuren ist auf " + std::to_string(SequenceNode::maxTracks) + " begrenzt");
}

} // namespace

SequenceNode::SequenceNode(Token) { counter.store(1); }

std::shared_ptr<SequenceNode> SequenceNode::create() {
    // The tracks are made here and not in the constructor, because weak_from_this() in newTrack()
    // stays empty until a shared_ptr owns the sequence.
    auto sequence = std::make_shared<SequenceNode>(Token{});
    sequence->tempoTrack = sequence->newTrack(255);
    sequence->tempoTrack->isTempoTrack = true;
    sequence->addTrack();
    return sequence;
}

std::shared_ptr<SequenceNode> SequenceNode::create(std::uint16_t trackCount) {
    auto sequence = create();
    if (trackCount > maxTracks) {
        printLimit();
        return sequence;
    }
    // Starts at 1 because create() has already added the track on channel 0: a count of 4 adds
    // channels 1, 2 and 3. Track 300 gets channel 44, and track 255 shares channel 255 with the
    // tempo track, so `isTempoTrack` is what tells them apart.
    for (std::uint16_t i = 1; i < trackCount; ++i)
        sequence->tracks.push_back(sequence->newTrack(static_cast<std::uint8_t>(i)));
    sequence->numberOfTracks = sequence->getTrackCount();
    return sequence;
}

std::shared_ptr<TrackNode> SequenceNode::newTrack(std::uint8_t channel) {
    auto track = std::make_shared<TrackNode>();
    track->channel = channel;
    // A weak reference, as the sequence already owns its tracks and a strong one back would keep
    // both alive forever.
    track->sequence = weak_from_this();
    return track;
}

std::uint16_t SequenceNode::addTrack() {
    if (numberOfTracks >= maxTracks) {
        printLimit();
        return 0;
    }
    tracks.push_back(newTrack(0));
    numberOfTracks = getTrackCount();
    return tracks.back()->id;
}

void SequenceNode::removeTrack(std::uint16_t id) {
    // Ids are not made unique here: of several tracks with the same id the first one goes. An
    // unknown id changes nothing.
    const auto found = std::find_if(tracks.begin(), tracks.end(), [id](const auto& track) { return track->id == id; });
    if (found == tracks.end())
        return;
    tracks.erase(found);
    numberOfTracks = getTrackCount();
}

std::shared_ptr<TrackNode> SequenceNode::getrack(std::uint16_t id) const {
    const auto found = std::find_if(tracks.begin(), tracks.end(), [id](const auto& track) { return track->id == id; });
    return found != tracks.end() ? *found : nullptr;
}

std::shared_ptr<TrackNode> SequenceNode::getTrack(std::uint16_t index) const {
    // Both fields are public and may differ, so the smaller one bounds the access. With 3 tracks,
    // index 7 warns and gives tracks[2].
    const std::size_t count = std::min<std::size_t>(numberOfTracks, tracks.size());
    if (count == 0)
        return nullptr;
    if (index >= count) {
        say("Warnung: Der Spur Index wurde auf das Maximum (" + std::to_string(numberOfTracks) + ") gesetzt. ");
        index = static_cast<std::uint16_t>(count - 1);
    }
    return tracks[index];
}

void SequenceNode::clear() {
    if (tempoTrack)
        tempoTrack->clearEvents();
    for (const auto& track : tracks)
        track->clear();
}

void SequenceNode::diagnostics() const {
    say("\n\n+++++++++++++++++++++++++++++++++++++ Sequence +++++++++++++++++++++++++++++++++++++START\n\n");
    say(description(*this));
    say("\n\tTrack 0 / Tempo Track:");
    if (tempoTrack)
        tempoTrack->dumpout();
    say("\nDie Anzahl der (Music) Tracks ist " + std::to_string(tracks.size()) + ".");
    say("Tracks:");
    for (const auto& track : tracks) {
        say("\n\tTrack " + description(*track) + ":");
        track->dumpout();
    }
    say("\n\n+++++++++++++++++++++++++++++++++++++ Sequence ++++++++++++++++++++++++++++++++++++++STOP\n\n");
}

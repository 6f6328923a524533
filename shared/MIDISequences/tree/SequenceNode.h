#pragma once

#include "shared/MIDISequences/tree/TrackNode.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The root of the node tree: a tempo track (channel 255) and up to `maxTracks`
// music tracks, track i on channel i. Messages and dumps print at once on the
// calling thread.
//
// `counter` numbers every event added anywhere: each new sequence sets it back
// to 1 (also for trees that already exist), each added event takes its value and
// adds 1, each added pattern adds 1. It is atomic because sequencers, recorders
// and pattern sequences build their trees on threads of their own.
class SequenceNode : public std::enable_shared_from_this<SequenceNode> {
    struct Token {};

public:
    static constexpr std::uint16_t maxTracks = 1000;
    static inline std::atomic<std::int64_t> counter{1};

    // One music track on channel 0.
    static std::shared_ptr<SequenceNode> create();
    // `trackCount` tracks on channels 0 to count - 1 (channel i modulo 256); a
    // count of 0 gives one track, one above `maxTracks` gives one track and the
    // limit message.
    static std::shared_ptr<SequenceNode> create(std::uint16_t trackCount);

    explicit SequenceNode(Token);
    SequenceNode(const SequenceNode&) = delete;
    SequenceNode& operator=(const SequenceNode&) = delete;

    std::uint16_t numberOfTracks = 0;  // kept equal to tracks.size()
    std::shared_ptr<TrackNode> tempoTrack;
    std::vector<std::shared_ptr<TrackNode>> tracks;
    std::string text = "Song Beschreibung";
    std::string copyright = "Copyright (c) Brenmoral. Alle Rechte vorbehalten.";

    // Appends a track on channel 0 and returns its id (always 0); at the limit
    // it prints the limit message and returns 0.
    std::uint16_t addTrack();
    void removeTrack(std::uint16_t id);
    std::shared_ptr<TrackNode> getrack(std::uint16_t id) const;
    // An index past the last track is lowered to it, with a warning; null when
    // the tree holds no track.
    std::shared_ptr<TrackNode> getTrack(std::uint16_t index) const;
    std::shared_ptr<TrackNode> getTempoTrack() const { return tempoTrack; }
    std::uint16_t getTrackCount() const { return static_cast<std::uint16_t>(tracks.size()); }
    std::vector<std::shared_ptr<TrackNode>> children() const { return tracks; }
    std::shared_ptr<TrackNode> child(std::uint16_t index) const { return getTrack(index); }
    // Empties the tempo track's events and every track; tracks and counter stay.
    void clear();

    void diagnostics() const;

private:
    std::shared_ptr<TrackNode> newTrack(std::uint8_t channel);
};

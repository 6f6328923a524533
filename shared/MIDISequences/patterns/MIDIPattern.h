#pragma once

#include "shared/MIDISequences/sequence/MIDISequence.h"

#include <cstdint>
#include <memory>

// A sequence of exactly one platform track, `musicTrack`, treated as one
// pattern: every track request of the base answers with it, so whatever a
// writer or conversion writes lands there, whatever its channel. Besides the
// conversions from the node tree it edits time ranges of its track and trades
// ranges with the track of another pattern.
//
// Lines print at once on the calling thread; the base's own lines still go
// through safeprint. One thread at a time.
class MIDIPattern : public MIDISequence {
public:
    static constexpr std::uint16_t trackCount = 1;

    static std::shared_ptr<MIDIPattern> create();
    using MIDISequence::create;

    MusicTrack musicTrack() const { return musicTrack_; }
    void setMusicTrack(const MusicTrack& track) { musicTrack_ = track; }

    // A fresh music sequence with one track; the argument is not used and no
    // node tree is made.
    void create(std::uint16_t numberOfTracks) override;
    // The index is not used.
    MusicTrack getTrack(std::int64_t trackIndex) override;
    // The track's length property in beats (0.0 when it cannot be read).
    double getLength() const override;

    // Only the first track node of the tree is written; without a tree the
    // track stays as it stands.
    void sequenceNodeToMusicSequence() override;
    // One clear, then the node's own events and every child pattern's; the
    // settings written are the last child pattern's.
    void trackNodeToMusicTrack(const std::shared_ptr<TrackNode>& trackNode, const MusicTrack& musicTrack) override;
    void trackNodeToMusicSequence(const std::shared_ptr<TrackNode>& trackNode) override;
    // Clears the track, writes the events and the pattern's length, loop,
    // mute, solo and (when not negative) offset.
    void patternNodeToMusicTrack(const std::shared_ptr<PatternNode>& patternNode,
                                 const MusicTrack& musicTrack) override;
    void patternNodeToMusicSequence(const std::shared_ptr<PatternNode>& patternNode) override;
    bool saveToFile(const platform::URL& url) override;
    // The tree holds the pattern's own track alone: a save writes it back
    // there, and the file's other tracks and its conductor stay as they were.
    void iterateEvents(const MusicTrack& track, std::int64_t index) override;
    // On success `musicTrack` becomes the loaded sequence's first track (made
    // when the file has none) and the tree (a one-track tree when none was set)
    // is read from it.
    bool loadFromFile(const platform::URL& url) override;
    void setChannel(std::uint8_t) {}

    // --- Range editing ----------------------------------------------------
    // Clamps begin and end to 0 ... length and orders them; false for an empty
    // range or a position that is not a number.
    bool check(double& begin, double& end) const;
    // Clamps the destination to 0 ... length; false when it is not a number.
    bool check(double& destination) const;

    void clearRange(double begin, double end);
    void cut(double begin, double end);
    void move(double begin, double end, double destination);
    // The other track from 0 to its length, into this track at 0.
    void mergeFrom(const std::shared_ptr<MIDIPattern>& other);
    // This track from 0 to its length, into the other track at 0.
    void mergeTo(const std::shared_ptr<MIDIPattern>& other);
    void mergeFrom(const std::shared_ptr<MIDIPattern>& other, double begin, double end, double destination);
    void mergeTo(const std::shared_ptr<MIDIPattern>& other, double begin, double end, double destination);
    void copyFrom(const std::shared_ptr<MIDIPattern>& other, double begin, double end, double destination);
    void copyTo(const std::shared_ptr<MIDIPattern>& other, double begin, double end, double destination);

protected:
    MIDIPattern() = default;
    friend class MIDISequence;

private:
    enum class Exchange { Merge, Copy };
    // The shared steps of the exchanges: other present, range checked on
    // `source`, destination on `target`, then the platform call.
    void exchange(Exchange kind, MIDIPattern* other, bool fromOther, double begin, double end,
                  double destination);
    // After a range edit of the track: reads the tree (when there is one) from
    // it again, so that a save, which writes the tree, keeps the edit.
    void followTrack();
    void writeSettings(const PatternNode& pattern);
    // Clears the track, then writes the tempo node's set-tempo events (when
    // given), the node's own events and every child pattern's.
    void writeTrackNode(const std::shared_ptr<TrackNode>& trackNode, const std::shared_ptr<TrackNode>& tempoNode);
    bool canWrite() const;

    MusicTrack musicTrack_;
};

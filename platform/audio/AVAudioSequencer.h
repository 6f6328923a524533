#pragma once

// The MIDI-file player of an audio engine: a music sequence loaded from a
// Standard MIDI File, played on the engine's render clock. At the start of every
// render cycle the player hands each track's messages that fall into the cycle
// to the track's destination unit through the unit's scheduling block, each at
// its own sample time, so that it sounds on its sample at any buffer size.
//
// The transport (start, stop, position, rate) is set on the main thread and taken
// up by the next render cycle; the position read back follows the frames
// rendered since. A started sequencer keeps playing past the end of its tracks,
// its position running on, until it is stopped. Stopping, moving and a new
// routing release the notes still sounding at the next render cycle, and on
// each channel whose sustain pedal is down let the pedal up and end all notes.
// Messages are timed through the tempo map of every set-tempo event of the
// sequence; at one instant a note's end goes before a new start. Positions are
// kept in beats: a tempo edit is played from the next schedule (a preparation,
// a start, a new destination) on, and the position stays on its beat through it.
//
// Everything here but the render cycle is for the main thread.

#include "platform/audio/AVAudioNode.h"
#include "platform/audio/NSError.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Value.h"
#include "platform/midi/MusicSequence.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class AVAudioEngine;

using AVMusicTimeStamp = double;  // beats
using AVMusicSequenceLoadOptions = NSUInteger;
inline constexpr AVMusicSequenceLoadOptions AVMusicSequenceLoadSMF_PreserveTracks = 0;
// Every MIDI channel the file uses on a track of its own, in channel order.
inline constexpr AVMusicSequenceLoadOptions AVMusicSequenceLoadSMF_ChannelsToTracks = 1;

// One track of a sequencer. Its messages go to the destination unit; a track
// without one is silent.
class AVMusicTrack {
public:
    AVMusicTrack(MusicSequence sequence, MusicTrack track) : sequence_(std::move(sequence)), track_(std::move(track)) {}

    std::shared_ptr<AVAudioUnit> destinationAudioUnit() const { return destination_; }
    // Takes effect at the next render cycle, also while playing.
    void setDestinationAudioUnit(std::shared_ptr<AVAudioUnit> unit);
    AVMusicTimeStamp lengthInBeats() const;
    // Through the sequence's tempo map.
    double lengthInSeconds() const;
    // The music track underneath, for reading its events.
    const MusicTrack& musicTrack() const { return track_; }

private:
    friend class AVAudioSequencer;

    MusicSequence sequence_;
    MusicTrack track_;
    std::shared_ptr<AVAudioUnit> destination_;
    // Set by the sequencer: its player learns of a new destination.
    std::function<void()> destinationChanged_;
};

class AVAudioSequencer {
public:
    // The sequencer plays for the units of this engine; it holds the engine weakly.
    explicit AVAudioSequencer(const std::shared_ptr<AVAudioEngine>& engine);
    // Releases the notes still sounding.
    ~AVAudioSequencer();
    AVAudioSequencer(const AVAudioSequencer&) = delete;
    AVAudioSequencer& operator=(const AVAudioSequencer&) = delete;

    // Replace the sequencer's tracks by the file's, stopped at beat 0. A file that
    // cannot be read, or breaks the format, is refused with the error filled in
    // and the tracks loaded before stay.
    bool loadFromURL(const platform::URL& url, AVMusicSequenceLoadOptions options, NSError* outError = nullptr);
    bool loadFromData(const std::vector<std::uint8_t>& data, AVMusicSequenceLoadOptions options,
                      NSError* outError = nullptr);

    std::shared_ptr<AVMusicTrack> tempoTrack() const { return tempoTrack_; }
    const std::vector<std::shared_ptr<AVMusicTrack>>& tracks() const { return tracks_; }

    // Takes up the tracks' events as they stand now.
    void prepareToPlay();
    // Fails without a loaded file, or while the engine is gone or not running.
    bool start(NSError* outError = nullptr);
    // Silences the notes still sounding; the position stays.
    void stop();
    bool isPlaying() const { return playing_; }

    AVMusicTimeStamp currentPositionInBeats() const;
    // Negative positions start at 0; positions that are not finite are ignored.
    void setCurrentPositionInBeats(AVMusicTimeStamp beats);
    // Through the tempo map, at the file's own tempo.
    double currentPositionInSeconds() const;
    // 1 plays at the file's tempo; rates that are not finite or not above 0 are ignored.
    float rate() const { return rate_; }
    void setRate(float rate);

    // What the file says of itself, as text: "title" (its first track name),
    // "copyright", "tempo" (beats per minute), "time signature" ("4/4") and
    // "approximate duration in seconds"; keys the file has no value for are absent.
    const platform::Value::Dictionary& userInfo() const { return userInfo_; }

private:
    class Player;
    struct Schedule;
    struct TransportState;

    bool adopt(MusicSequence sequence, OSStatus status, AVMusicSequenceLoadOptions options, NSError* outError);
    void describe();
    // Hands the player what it is to play: the tracks' messages, the transport.
    std::shared_ptr<const Schedule> makeSchedule() const;
    void publish(bool transportMoves);
    // The beat a playing sequencer stands on now.
    double playedBeats() const;

    std::weak_ptr<AVAudioEngine> engine_;
    std::shared_ptr<Player> player_;
    MusicSequence sequence_;
    std::shared_ptr<AVMusicTrack> tempoTrack_;
    std::vector<std::shared_ptr<AVMusicTrack>> tracks_;
    std::shared_ptr<const Schedule> schedule_;
    bool playing_ = false;
    // Changes at every start, stop and move, so the player knows to start over.
    std::uint64_t transport_ = 0;
    // Where a stopped sequencer stands, or where a playing one last started or moved to. In
    // beats: a tempo edit the schedule has not taken up yet leaves the position on its beat.
    double beats_ = 0.0;
    float rate_ = 1.0f;
    platform::Value::Dictionary userInfo_;
};

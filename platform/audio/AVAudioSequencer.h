#pragma once

// The MIDI-file player of an audio engine: a music sequence loaded from a
// Standard MIDI File, played by a music player on the main run loop's clock.
// Each track sends its messages to its destination unit through the unit's
// scheduling block, so they sound from the unit's next render call. With the
// manual clock, a test advances the run loop in step with the engine's manual
// rendering.
//
// Unlike the bare music player, a started sequencer keeps playing past the end
// of its tracks, its position running on, until it is stopped.
//
// Everything here is for the main thread (the thread of the main run loop).

#include "platform/audio/AVAudioNode.h"
#include "platform/audio/NSError.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Value.h"
#include "platform/midi/MusicPlayer.h"
#include "platform/midi/MusicSequence.h"

#include <cstdint>
#include <memory>
#include <span>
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
    void setDestinationAudioUnit(std::shared_ptr<AVAudioUnit> unit);
    AVMusicTimeStamp lengthInBeats() const;
    // Through the sequence's tempo map.
    double lengthInSeconds() const;
    // The music track underneath, for reading its events.
    const MusicTrack& musicTrack() const { return track_; }

    // Main thread: hands one message to the destination.
    void send(std::span<const std::uint8_t> bytes) const;

private:
    MusicSequence sequence_;
    MusicTrack track_;
    std::shared_ptr<AVAudioUnit> destination_;
    AUScheduleMIDIEventBlock schedule_;
};

class AVAudioSequencer {
public:
    // The sequencer plays for the units of this engine; it holds the engine weakly.
    explicit AVAudioSequencer(const std::shared_ptr<AVAudioEngine>& engine);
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

    void prepareToPlay();
    // Fails without a loaded file, or while the engine is gone or not running.
    bool start(NSError* outError = nullptr);
    // Silences the notes still sounding; the position stays.
    void stop();
    bool isPlaying() const;

    AVMusicTimeStamp currentPositionInBeats() const;
    // Negative positions start at 0; positions that are not finite are ignored.
    void setCurrentPositionInBeats(AVMusicTimeStamp beats);
    double currentPositionInSeconds() const;
    // 1 plays at the file's tempo; rates that are not finite or not above 0 are ignored.
    float rate() const { return rate_; }
    void setRate(float rate);

    // What the file says of itself, as text: "title" (its first track name),
    // "copyright", "tempo" (beats per minute), "time signature" ("4/4") and
    // "approximate duration in seconds"; keys the file has no value for are absent.
    const platform::Value::Dictionary& userInfo() const { return userInfo_; }

private:
    bool adopt(MusicSequence sequence, OSStatus status, AVMusicSequenceLoadOptions options, NSError* outError);
    void describe();

    std::weak_ptr<AVAudioEngine> engine_;
    MusicSequence sequence_;
    MusicPlayer player_;
    std::shared_ptr<AVMusicTrack> tempoTrack_;
    std::vector<std::shared_ptr<AVMusicTrack>> tracks_;
    float rate_ = 1.0f;
    platform::Value::Dictionary userInfo_;
};

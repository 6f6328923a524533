#pragma once

#include "platform/audio/AVAudioEngine.h"
#include "platform/audio/AVAudioNode.h"
#include "platform/midi/MusicPlayer.h"
#include "shared/MIDISequences/sequence/MIDISequence.h"

#include <any>
#include <cstdint>
#include <memory>
#include <vector>

// The sequence with one track per MIDI channel. Its own lines go straight to
// the console; status explanations still travel through the main queue.
class MIDISequence16 : public MIDISequence {
public:
    static constexpr std::uint8_t trackCount = 16;

    // The bytes of a variable-length record (user data, meta event, raw data,
    // extended note), whole, as the track stores it.
    using RecordBytes = std::vector<std::uint8_t>;

    // One event of a track. `event` holds a copy of its record: the record type
    // for fixed-size kinds, RecordBytes for the variable-length ones.
    struct TimedMIDIEvent {
        TimedMIDIEvent() = default;
        TimedMIDIEvent(std::uint32_t eventType, double eventTimeStamp, std::any event = {})
            : eventType(eventType), eventTimeStamp(eventTimeStamp), event(std::move(event)) {}

        std::uint32_t eventType = 0;
        double eventTimeStamp = 0.0;
        std::any event;
    };

    static std::shared_ptr<MIDISequence16> create();
    using MIDISequence::create;
    // Stops the players play() started.
    ~MIDISequence16() override;

    // True when tracks 0 to 15 exist.
    virtual bool checkTracks();
    std::vector<TimedMIDIEvent> getTrackEvents(std::int64_t trackIndex);
    std::vector<TimedMIDIEvent> getTrackEvents(const MusicTrack& track);
    // Starts a new player on the music sequence, sending every track to the
    // destination; it plays until this sequence goes. Without a destination set,
    // the first play() makes one: the General MIDI sampler of an audio engine of
    // this sequence's own, on the default output.
    void play();
    // The instrument play() sends to from its next call.
    void setDestination(std::shared_ptr<AVAudioUnit> unit) { destination_ = std::move(unit); }
    std::shared_ptr<AVAudioUnit> destination() const { return destination_; }
    // The players play() started, in order.
    const std::vector<MusicPlayer>& players() const { return players_; }

protected:
    MIDISequence16() = default;
    friend class MIDISequence;

private:
    // The default destination: a sampler on an engine of its own.
    std::shared_ptr<AVAudioUnit> makeDestination();

    std::shared_ptr<AVAudioEngine> engine_;
    std::shared_ptr<AVAudioUnit> destination_;
    std::vector<MusicPlayer> players_;
};

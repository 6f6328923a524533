#pragma once

// Plays a music sequence on the main run loop's clock: each event's MIDI bytes
// go to the destination at the event's time through the tempo map. Muted tracks
// are silent; once any track is solo, only solo tracks play. Stopping, and
// reaching the end, send note-offs for the notes still sounding.

#include "platform/midi/MusicSequence.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

using MusicPlayerDestination = std::function<void(const MusicTrack& track, std::span<const std::uint8_t> bytes)>;

struct MusicPlayerData;

class MusicPlayer {
public:
    MusicPlayer() = default;
    explicit operator bool() const { return data_ != nullptr; }

    std::shared_ptr<MusicPlayerData> data_;
};

OSStatus NewMusicPlayer(MusicPlayer* outPlayer);
OSStatus DisposeMusicPlayer(MusicPlayer& player);

OSStatus MusicPlayerSetSequence(const MusicPlayer& player, const MusicSequence& sequence);
OSStatus MusicPlayerGetSequence(const MusicPlayer& player, MusicSequence* outSequence);
OSStatus MusicPlayerSetDestination(const MusicPlayer& player, MusicPlayerDestination destination);
OSStatus MusicPlayerPreroll(const MusicPlayer& player);
OSStatus MusicPlayerStart(const MusicPlayer& player);
OSStatus MusicPlayerStop(const MusicPlayer& player);
OSStatus MusicPlayerIsPlaying(const MusicPlayer& player, Boolean* outIsPlaying);
OSStatus MusicPlayerGetTime(const MusicPlayer& player, MusicTimeStamp* outTime);
OSStatus MusicPlayerSetTime(const MusicPlayer& player, MusicTimeStamp time);
// 1 plays at the tempo map's speed; must be above 0.
OSStatus MusicPlayerSetPlayRateScalar(const MusicPlayer& player, double scale);
// True (the default): the player stops once the last track has ended. False:
// its time runs on past the end until it is stopped.
OSStatus MusicPlayerSetStopsAtEnd(const MusicPlayer& player, bool stops);

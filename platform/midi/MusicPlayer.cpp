/*
 * Plays a sequence by flattening its tracks into one list of timed MIDI messages and handing each
 * to a destination callback when it falls due. Starting builds the list, anchors a beat to the run
 * loop's clock and serves what is due; serving then sets a one-shot timer for the next message,
 * which serves again until the list and the sequence's length are used up. Position is derived
 * from the anchor, the rate and the tempo map, so whatever changes one of them while playing must
 * anchor again. Notes sent are remembered until ended, so that a stop or jump can end them.
 */
#include "platform/midi/MusicPlayer.h"

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/midi/MIDIMessageLength.h"
#include "platform/midi/MusicSequenceData.h"
#include "platform/midi/NoteEnds.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Beats may come back from the tempo map a hair short of where an event was put.
constexpr double kBeatTolerance = 1e-9;

// One message, with its own copy of the bytes, so an edit to the sequence during play is heard
// only after the next start. The track is shared to name the sender and to read its mute and solo
// state at the moment of sending.
struct ScheduledMessage {
    double beats;
    std::size_t order;
    std::shared_ptr<MusicTrackData> track;
    std::vector<std::uint8_t> bytes;
    bool noteOff;
};

// A note-on that was sent and whose note-off is still owed.
struct SoundingNote {
    std::shared_ptr<MusicTrackData> track;
    std::uint8_t channel;
    std::uint8_t key;
};

} // namespace

// The state behind a player handle. While stopped, anchorBeats alone is the position; while
// playing, it is only the start of the count and currentBeats() gives the position. next is an
// index into schedule, so the two must change together.
struct MusicPlayerData : std::enable_shared_from_this<MusicPlayerData> {
    MusicSequence sequence;
    MusicPlayerDestination destination;
    double rate = 1.0;
    bool playing = false;
    bool stopsAtEnd = true;
    // Where the player stood when it last started, moved or changed rate.
    double anchorBeats = 0.0;
    double anchorSeconds = 0.0;
    double anchorClock = 0.0;
    double endBeats = 0.0;
    std::vector<ScheduledMessage> schedule;
    std::size_t next = 0;
    std::vector<SoundingNote> sounding;
    std::shared_ptr<platform::Timer> timer;
    // The sequence's tempo map as the schedule was built: the schedule is timed through it.
    TempoMap tempo;

    ~MusicPlayerData() {
        if (timer) timer->invalidate();
    }

    // Seconds run at the rate from the anchor and are then mapped to beats: anchored at 2 s, 1.5 s
    // of clock later at rate 2 the player stands at 5 s, which is beat 10 at a steady 120 bpm.
    double currentBeats() const {
        if (!playing) return anchorBeats;
        const double seconds = anchorSeconds + (platform::RunLoop::main().now() - anchorClock) * rate;
        return tempo.beatsForSeconds(seconds);
    }

    // Leaves the messages sorted by beat, and endBeats at the length of the longest track; the
    // tempo track does not count towards that length. Without a sequence the schedule is empty and
    // the end is 0.
    void buildSchedule() {
        schedule.clear();
        endBeats = 0.0;
        if (!sequence) return;
        tempo = sequence.data_->tempoMap();
        std::size_t order = 0;
        const auto add = [&](const std::shared_ptr<MusicTrackData>& track) {
            const MusicTrackData& read = *track; // the schedule only reads the track
            const std::vector<double> ends = noteEnds(read);
            std::size_t e = 0;
            read.stored.forEach([&](const MusicEvent& event) {
                // Counted for every event, not just notes, to stay in step with the entries of
                // ends.
                const std::size_t at = e++;
                const std::uint8_t* data = static_cast<const std::uint8_t*>(event.data());
                switch (event.type()) {
                case kMusicEventType_MIDINoteMessage: {
                    const auto* note = static_cast<const MIDINoteMessage*>(event.data());
                    // Masked so that the channel cannot spill into the status nibble nor the key
                    // into a status byte: channel 9 gives 0x99 for the note-on and 0x89 for the
                    // note-off.
                    const std::uint8_t channel = note->channel & 0x0F, key = note->note & 0x7F;
                    schedule.push_back({event.time(), order++, track,
                                        {std::uint8_t(0x90 | channel), key, std::uint8_t(note->velocity & 0x7F)}, false});
                    schedule.push_back({ends[at], order++, track,
                                        {std::uint8_t(0x80 | channel), key, std::uint8_t(note->releaseVelocity & 0x7F)},
                                        true});
                    break;
                }
                case kMusicEventType_MIDIChannelMessage: {
                    const auto* message = static_cast<const MIDIChannelMessage*>(event.data());
                    std::vector<std::uint8_t> bytes{message->status, message->data1, message->data2};
                    // Cut to what the status calls for: a program change (0xC0) keeps two of the
                    // three bytes.
                    bytes.resize(1 + midiMessageDataLength(message->status));
                    schedule.push_back({event.time(), order++, track, std::move(bytes), false});
                    break;
                }
                case kMusicEventType_MIDIRawData: {
                    const auto* raw = static_cast<const MIDIRawData*>(event.data());
                    const std::uint8_t* bytes = data + offsetof(MIDIRawData, data);
                    schedule.push_back({event.time(), order++, track, {bytes, bytes + raw->length}, false});
                    break;
                }
                // Other events send nothing; tempo acts through the tempo map.
                default: break;
                }
            });
        };
        // A file's conductor stays with the tempo track: its messages sound too.
        add(sequence.data_->tempoTrack);
        for (const auto& track : sequence.data_->tracks) {
            endBeats = std::max(endBeats, track->length());
            add(track);
        }
        // std::sort does not keep equal elements in order, so order settles ties. A note's off is
        // numbered right after its on: when a key is struck again at the beat where its earlier
        // note ends, the off goes out before the new on, if the earlier note is stored first.
        std::sort(schedule.begin(), schedule.end(), [](const ScheduledMessage& a, const ScheduledMessage& b) {
            return a.beats != b.beats ? a.beats < b.beats : a.order < b.order;
        });
    }

    // Finds the first message at or just before the beat. Notes begun earlier are not started, and
    // their note-offs find nothing sounding and are dropped.
    void seek(double beats) {
        next = std::size_t(std::lower_bound(schedule.begin(), schedule.end(), beats - kBeatTolerance,
                                            [](const ScheduledMessage& m, double b) { return m.beats < b; }) -
                           schedule.begin());
    }

    // Ties a beat to the present clock reading. The tempo map must already be the schedule's, as
    // both directions of the timing go through it.
    void anchor(double beats) {
        anchorBeats = beats;
        anchorSeconds = tempo.secondsForBeats(beats);
        anchorClock = platform::RunLoop::main().now();
    }

    // Mute wins over solo, and one soloed track silences those that are not. Asked at each
    // sending, so a change during play takes effect from the next message.
    bool audible(const MusicTrackData& track) const {
        if (track.muted) return false;
        const auto& tracks = sequence.data_->tracks;
        const bool anySolo = std::any_of(tracks.begin(), tracks.end(), [](const auto& t) { return t->solo; });
        return !anySolo || track.solo;
    }

    void send(const std::shared_ptr<MusicTrackData>& track, std::span<const std::uint8_t> bytes) {
        if (destination) destination(makeMusicTrackHandle(track), bytes);
    }

    // Note-offs skip the mute and owner checks: a track muted in the middle of a note still gets
    // its note-off, while a note that was never sent gets none.
    void dispatch(const ScheduledMessage& message) {
        if (message.noteOff) {
            const std::uint8_t channel = message.bytes[0] & 0x0F, key = message.bytes[1];
            auto found = std::find_if(sounding.begin(), sounding.end(), [&](const SoundingNote& n) {
                return n.track == message.track && n.channel == channel && n.key == key;
            });
            if (found == sounding.end()) return;
            // Removes one entry only, so a key sounding twice still has one to end. It goes before
            // the send, so that a destination stopping the player from its callback does not get a
            // second note-off.
            sounding.erase(found);
            send(message.track, message.bytes);
            return;
        }
        if (message.track->owner.expired() || !audible(*message.track)) return;
        // Tells by the status byte, so note-ons from channel messages and raw data are remembered
        // too.
        if ((message.bytes[0] & 0xF0) == 0x90)
            sounding.push_back({message.track, std::uint8_t(message.bytes[0] & 0x0F), message.bytes[1]});
        send(message.track, message.bytes);
    }

    // Ends the remaining notes, muted tracks included. The list is swapped out first because
    // send() calls the destination, which may reach the player again.
    void silence() {
        std::vector<SoundingNote> notes;
        notes.swap(sounding);
        for (const SoundingNote& note : notes) {
            const std::uint8_t off[3] = {std::uint8_t(0x80 | note.channel), note.key, 0};
            send(note.track, off);
        }
    }

    void halt() {
        if (timer) timer->invalidate();
        timer.reset();
        // Read while playing is still true; afterwards currentBeats() would return the old anchor
        // and the progress would be lost.
        anchorBeats = currentBeats();
        playing = false;
        silence();
    }

    // Sends what is due and sets the timer for what comes next, or ends the play.
    void serve() {
        // Only lets go of the timer that fired; whoever calls in with one still pending
        // invalidates it first.
        timer.reset();
        if (!playing) return;
        // Taken once for the whole round: what falls due while messages are being sent waits for
        // the next timer.
        const double now = currentBeats();
        while (playing && next < schedule.size() && schedule[next].beats <= now + kBeatTolerance) dispatch(schedule[next++]);
        // A destination may have stopped the player during the loop.
        if (!playing) return;
        // With no message left, the timer waits for the end of the longest track, so trailing
        // silence is played out.
        const double target = next < schedule.size() ? schedule[next].beats : endBeats;
        if (next >= schedule.size() && now + kBeatTolerance >= endBeats) {
            if (!stopsAtEnd) return; // the clock runs on until the player is stopped
            halt();
            // The clock may be within the tolerance but short of the end; the player is left at
            // the end itself.
            anchorBeats = std::max(anchorBeats, endBeats);
            return;
        }
        // A target at 6 s with the anchor at 2 s and rate 2 is due 2 s after anchorClock. If that
        // has already passed, the delay below becomes 0.
        const double dueClock = anchorClock + (tempo.secondsForBeats(target) - anchorSeconds) / rate;
        // Weak, so that a pending timer does not keep the player alive; the lock in the callback
        // holds it while serving.
        std::weak_ptr<MusicPlayerData> self = shared_from_this();
        timer = platform::Timer::scheduledTimer(std::max(0.0, dueClock - platform::RunLoop::main().now()), false,
                                                [self](platform::Timer&) {
                                                    if (auto player = self.lock()) player->serve();
                                                });
    }

    // Used for starting and for jumping while playing. The old notes are ended first, and both the
    // anchor and next must be set before serve() reads them.
    void restart(double beats) {
        if (timer) timer->invalidate();
        timer.reset();
        silence();
        anchor(beats);
        seek(beats);
        serve();
    }
};

namespace {

OSStatus checkPlayer(const MusicPlayer& player) { return player ? noErr : paramErr; }

} // namespace

OSStatus NewMusicPlayer(MusicPlayer* outPlayer) {
    // Returns before anything is changed, as in the other calls that take an injected fault.
    if (OSStatus injected = takeInjectedMusicFault(__func__); injected != noErr) return injected;
    if (outPlayer == nullptr) return paramErr;
    outPlayer->data_ = std::make_shared<MusicPlayerData>();
    return noErr;
}

OSStatus DisposeMusicPlayer(MusicPlayer& player) {
    if (OSStatus status = checkPlayer(player); status != noErr) return status;
    // Halting sends the note-offs still owed and drops the timer before the handle lets go.
    if (player.data_->playing) player.data_->halt();
    player.data_.reset();
    return noErr;
}

OSStatus MusicPlayerSetSequence(const MusicPlayer& player, const MusicSequence& sequence) {
    if (OSStatus injected = takeInjectedMusicFault(__func__); injected != noErr) return injected;
    if (OSStatus status = checkPlayer(player); status != noErr) return status;
    MusicPlayerData& data = *player.data_;
    // Ends the old sequence's notes first; the new one then begins at beat 0, stopped.
    if (data.playing) data.halt();
    data.sequence = sequence;
    data.schedule.clear();
    data.anchorBeats = 0.0;
    return noErr;
}

OSStatus MusicPlayerGetSequence(const MusicPlayer& player, MusicSequence* outSequence) {
    if (OSStatus status = checkPlayer(player); status != noErr) return status;
    if (outSequence == nullptr) return paramErr;
    if (!player.data_->sequence) return kAudioToolboxErr_NoSequence;
    *outSequence = player.data_->sequence;
    return noErr;
}

OSStatus MusicPlayerSetDestination(const MusicPlayer& player, MusicPlayerDestination destination) {
    if (OSStatus status = checkPlayer(player); status != noErr) return status;
    player.data_->destination = std::move(destination);
    return noErr;
}

OSStatus MusicPlayerPreroll(const MusicPlayer& player) {
    if (OSStatus injected = takeInjectedMusicFault(__func__); injected != noErr) return injected;
    if (OSStatus status = checkPlayer(player); status != noErr) return status;
    if (!player.data_->sequence) return kAudioToolboxErr_NoSequence;
    // A running player keeps its schedule, since next would point at a different message in a new
    // one.
    if (!player.data_->playing) player.data_->buildSchedule();
    return noErr;
}

OSStatus MusicPlayerStart(const MusicPlayer& player) {
    if (OSStatus injected = takeInjectedMusicFault(__func__); injected != noErr) return injected;
    if (OSStatus status = checkPlayer(player); status != noErr) return status;
    MusicPlayerData& data = *player.data_;
    if (!data.sequence) return kAudioToolboxErr_NoSequence;
    if (data.playing) return noErr;
    data.buildSchedule(); // the sequence may have changed since the preroll
    // Set before restart(), as serve() returns at once for a player that is not playing.
    data.playing = true;
    data.restart(data.anchorBeats);
    return noErr;
}

OSStatus MusicPlayerStop(const MusicPlayer& player) {
    if (OSStatus status = checkPlayer(player); status != noErr) return status;
    // The position is kept, so the next start goes on from there.
    if (player.data_->playing) player.data_->halt();
    return noErr;
}

OSStatus MusicPlayerIsPlaying(const MusicPlayer& player, Boolean* outIsPlaying) {
    if (OSStatus status = checkPlayer(player); status != noErr) return status;
    if (outIsPlaying == nullptr) return paramErr;
    *outIsPlaying = player.data_->playing;
    return noErr;
}

OSStatus MusicPlayerGetTime(const MusicPlayer& player, MusicTimeStamp* outTime) {
    if (OSStatus status = checkPlayer(player); status != noErr) return status;
    if (outTime == nullptr) return paramErr;
    if (!player.data_->sequence) return kAudioToolboxErr_NoSequence;
    *outTime = player.data_->currentBeats();
    return noErr;
}

OSStatus MusicPlayerSetTime(const MusicPlayer& player, MusicTimeStamp time) {
    if (OSStatus status = checkPlayer(player); status != noErr) return status;
    if (!std::isfinite(time) || time < 0.0) return paramErr;
    MusicPlayerData& data = *player.data_;
    if (!data.sequence) return kAudioToolboxErr_NoSequence;
    // A stopped player only notes the beat; its seconds and clock are worked out at the next
    // start.
    if (data.playing) data.restart(time);
    else data.anchorBeats = time;
    return noErr;
}

OSStatus MusicPlayerSetPlayRateScalar(const MusicPlayer& player, double scale) {
    if (OSStatus status = checkPlayer(player); status != noErr) return status;
    // The rate divides the time to the next message, so 0 is refused.
    if (!std::isfinite(scale) || scale <= 0.0) return paramErr;
    MusicPlayerData& data = *player.data_;
    if (data.playing) {
        // Read before the rate changes: 4 s played at rate 1 would otherwise count as 8 s once the
        // rate is 2. Unlike a jump, this leaves sounding notes and next alone.
        const double beats = data.currentBeats();
        data.rate = scale;
        data.anchor(beats);
        if (data.timer) data.timer->invalidate();
        data.serve();
    } else {
        data.rate = scale;
    }
    return noErr;
}

OSStatus MusicPlayerSetStopsAtEnd(const MusicPlayer& player, bool stops) {
    if (OSStatus status = checkPlayer(player); status != noErr) return status;
    player.data_->stopsAtEnd = stops;
    return noErr;
}

/*
 * Turns a loaded music sequence into a flat, time-ordered list of MIDI messages and sends each one
 * on its own frame from the audio render callback. The main thread builds an immutable schedule
 * from the tracks and publishes it with the transport as one state. The render thread picks up the
 * newest state at the start of a cycle, re-anchors its clock if needed and walks the list. It
 * reports its beat and the last state it took up through atomics, which serve the position queries
 * and tell the main thread which old states it may free. Render-side tables of sounding notes and
 * held pedals let a stop, a move or a reroute end whatever was started.
 */
#include "platform/audio/AVAudioSequencer.h"

#include "platform/audio/AVAudioEngine.h"
#include "platform/midi/MIDIMessageLength.h"
#include "platform/midi/MusicSequenceFile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <string>

namespace {

constexpr OSStatus kIOErr = -36;
constexpr std::uint8_t kSustain = 64;       // controller: the sustain pedal
constexpr std::uint8_t kAllNotesOff = 123;  // channel mode message

NSError loadError(OSStatus status) {
    switch (status) {
    case fnfErr: return NSError::status(status, "The MIDI file could not be found.");
    case kIOErr: return NSError::status(status, "The MIDI file could not be read.");
    case kMIDIFileErr_Malformed: return NSError::status(status, "The data is not a valid Standard MIDI File.");
    default: return NSError::status(status, "The MIDI file could not be loaded (status " + std::to_string(status) + ").");
    }
}

// A track that cannot be read counts as empty too, so adopt() disposes of it along with the unused
// channels.
bool isEmpty(const MusicTrack& track) {
    MusicEventIterator iterator;
    Boolean has = 0;
    const bool ok = NewMusicEventIterator(track, &iterator) == noErr &&
                    MusicEventIteratorHasCurrentEvent(iterator, &has) == noErr;
    if (iterator)
        DisposeMusicEventIterator(iterator);
    return !ok || !has;
}

// Calls visit(time, type, data, size) for each event of the track in time order.
template <class Visit>
void forEachEvent(const MusicTrack& track, Visit&& visit) {
    MusicEventIterator iterator;
    if (NewMusicEventIterator(track, &iterator) != noErr)
        return;
    Boolean has = 0;
    while (MusicEventIteratorHasCurrentEvent(iterator, &has) == noErr && has) {
        MusicTimeStamp time = 0;
        MusicEventType type = 0;
        const void* data = nullptr;
        UInt32 size = 0;
        // An event whose details cannot be read is skipped, and the walk goes on with the next
        // one.
        if (MusicEventIteratorGetEventInfo(iterator, &time, &type, &data, &size) == noErr)
            visit(time, type, data, size);
        // Without this exit a failing advance would leave the iterator on the same event and the
        // loop would never end.
        if (MusicEventIteratorNextEvent(iterator) != noErr)
            break;
    }
    DisposeMusicEventIterator(iterator);
}

std::string numberText(double value) {
    char text[64];
    // %g keeps six significant digits and drops trailing zeros: 120.0 gives "120", 183.4567 gives
    // "183.457".
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

// --- What the player plays ----------------------------------------------------------

// One message of a track at its time in the sequence's own seconds (rate 1).
struct SequencerMessage {
    double seconds;
    std::uint32_t destination;  // index into the schedule's destinations
    // An offset rather than a pointer, because the byte store may reallocate while the schedule is
    // still growing.
    std::uint32_t offset;       // of its bytes in the schedule's byte store
    std::uint16_t length;
    bool noteOff;               // the end of a note: sent only while the note sounds
};

// Built on the main thread, read by the render thread; never changed once handed over.
struct AVAudioSequencer::Schedule {
    // Kept beside the messages so that the render thread converts between beats and seconds with
    // the same map that timed them.
    TempoMap tempo;                          // of the sequence as it was when the schedule was made
    std::vector<SequencerMessage> messages;  // in time order; at one instant a note's end before a new start
    std::vector<std::uint8_t> bytes;
    std::vector<AUScheduleMIDIEventBlock> destinations;  // one per track; empty for a silent one
};

// The transport as the main thread last set it. Never changed once handed over.
struct AVAudioSequencer::TransportState {
    // Goes up with each publish, also when the transport stays the same; it tells which states may
    // be freed.
    std::uint64_t serial = 0;
    std::uint64_t transport = 0;  // changes at every start, stop and move
    bool playing = false;
    double seconds = 0.0;         // where a start or a move begins
    double rate = 1.0;
    // Shared by successive states as long as the tracks are not rescheduled; the player compares
    // this pointer to notice a new routing.
    std::shared_ptr<const Schedule> schedule;
};

// The render side of the sequencer. The main thread hands it transport states
// through one atomic pointer and frees each state once the render thread has
// moved on to a later one; the render thread reports what it took up and where
// it stands through atomics.
class AVAudioSequencer::Player final : public AVAudioEngineRenderObserver {
public:
    // Fixed sizes, so that the render thread never allocates to keep track of a note or a pedal.
    static constexpr std::size_t kSoundingCapacity = 512;
    static constexpr std::size_t kPedalCapacity = 256;

    // --- Main thread --------------------------------------------------------------
    void publish(TransportState state) {
        // The first serial is 1, so an acknowledged 0 means that no state has been taken up yet.
        state.serial = ++serial_;
        states_.push_back(std::make_unique<TransportState>(std::move(state)));
        // The release pairs with the acquire in willRender(): a render thread that sees the
        // pointer also sees the finished state behind it.
        latest_.store(states_.back().get(), std::memory_order_release);
        const std::uint64_t taken = acknowledged_.load(std::memory_order_acquire);
        // The acknowledged state itself must stay, since the render thread still reads it through
        // current_. With states 3, 4 and 5 queued and 4 acknowledged, 3 is freed while 4 and 5
        // stay.
        while (states_.size() > 1 && states_.front()->serial < taken)
            states_.pop_front();
    }
    // The rendered beat once the render thread has taken up `transport`, else `fallback`. In
    // beats, which a new schedule's tempo map leaves as they are.
    double renderedBeats(std::uint64_t transport, double fallback) const {
        // The acquire pairs with the release at the end of willRender(), which stores the beat
        // first. A matching transport therefore means the beat read next belongs to it and not to
        // the place before a move.
        if (renderedTransport_.load(std::memory_order_acquire) != transport)
            return fallback;
        return renderedBeats_.load(std::memory_order_relaxed);
    }
    // Once no render cycle runs the player any more: releases what still sounds at once.
    void silenceNow() noexcept { silence(AUEventSampleTimeImmediate); }

    // --- Render thread ------------------------------------------------------------
    void willRender(AUEventSampleTime now, AVAudioFrameCount frames, double sampleRate) noexcept override {
        const TransportState* next = latest_.load(std::memory_order_acquire);
        // Several states published between two cycles collapse into the newest; the player skips
        // the others, so takeUp() compares against what it last played and not against the serial
        // before.
        if (next && next != current_)
            takeUp(*next, now, sampleRate);
        if (!current_)
            return;
        if (running_ && schedule()) {
            const auto& messages = schedule()->messages;
            // Frames per second of the sequence, not of the output: at 48000 Hz and rate 2 it is
            // 24000, so a message one second after the anchor falls on frame 24000.
            const double framesPerSecond = sampleRate / rate_;
            const std::int64_t end = rendered_ + std::int64_t(frames);
            for (; next_ < messages.size(); ++next_) {
                const SequencerMessage& message = messages[next_];
                // A rate change can leave an unsent message just before the new anchor. One 0.4
                // frames short of the cycle's end rounds into the next cycle; re-anchored there at
                // rate 0.25 it computes as -1.6, rounds to -2, and the clamp sends it at frame 0.
                const std::int64_t frame = std::max<std::int64_t>(
                    std::llround((message.seconds - anchorSeconds_) * framesPerSecond), rendered_);
                // The end is exclusive and next_ stays on this message: with frames 0 to 511 in
                // the cycle, one on frame 512 is left for the next cycle.
                if (frame >= end)
                    break;
                // Frames count from the anchor, the unit's clock from elsewhere: with 1024 frames
                // rendered, a message on frame 1100 goes out at now + 76.
                dispatch(message, now + (frame - rendered_));
            }
            // Advances even when no messages are left, which is why the position runs on past the
            // end of the tracks.
            rendered_ = end;
            renderedBeats_.store(schedule()->tempo.beatsForSeconds(position(sampleRate)), std::memory_order_relaxed);
        }
        // Must follow the store of the beat, or renderedBeats() could pair the new transport with
        // an old beat.
        renderedTransport_.store(current_->transport, std::memory_order_release);
        // Comes last: from here on the main thread may free the states before this one, so nothing
        // may refer to them any more.
        acknowledged_.store(current_->serial, std::memory_order_release);
    }

private:
    struct Sounding {
        std::uint32_t destination;
        // Holds just the channel, the low four bits of the status byte; silence() puts the
        // note-off bits back on.
        std::uint8_t status;
        std::uint8_t key;
    };
    // A channel of a destination whose sustain pedal (controller 64) is down.
    struct Pedal {
        std::uint32_t destination;
        std::uint8_t channel;
        friend bool operator==(const Pedal&, const Pedal&) = default;
    };

    const Schedule* schedule() const noexcept { return current_ ? current_->schedule.get() : nullptr; }
    // Holds for one rate since the anchor: anchored at 3 s, 48000 frames at 48000 Hz and rate 2
    // give 5 s.
    double position(double sampleRate) const noexcept {
        return anchorSeconds_ + double(rendered_) * rate_ / sampleRate;
    }

    // Moves the player from its current state to the next. The order matters: silence() and
    // carried() work on the old schedule and the old rate, so both run before rate_ and current_
    // change, while firstAtOrAfter() needs the new schedule and runs after.
    void takeUp(const TransportState& next, AUEventSampleTime now, double sampleRate) noexcept {
        const bool moves = !current_ || current_->transport != next.transport;
        const bool reroutes = !current_ || current_->schedule != next.schedule;
        if (current_ && (moves || reroutes))
            silence(now);  // with the destinations of the state before
        const double from = moves ? next.seconds : carried(next, sampleRate);
        // Without a move the player keeps running or resting as it was, whatever else the state
        // changes.
        if (moves)
            running_ = next.playing;
        // The position formula assumes a single rate since the anchor, so a new rate starts a new
        // anchor at the place reached so far. A state that changes none of the three leaves the
        // frame count alone.
        if (moves || reroutes || next.rate != rate_) {
            anchorSeconds_ = from;
            rendered_ = 0;
            rate_ = next.rate;
        }
        current_ = &next;
        // After a mere rate change next_ stays where it is, so no message is repeated or lost.
        // After a move or reroute, a note that began before this place is not struck again, and
        // its later end finds no match in dispatch().
        if (moves || reroutes)
            next_ = firstAtOrAfter(from);
    }

    // Where the player stands in the seconds of the next state's schedule: on the
    // same beat, whatever tempo edits that schedule took up.
    double carried(const TransportState& next, double sampleRate) const noexcept {
        const double seconds = position(sampleRate);
        if (!schedule() || !next.schedule || next.schedule.get() == schedule())
            return seconds;
        // For example, 4 s into a schedule at 120 beats per minute is beat 8; if the next schedule
        // runs at 60, the player goes on at 8 s.
        return next.schedule->tempo.secondsForBeats(schedule()->tempo.beatsForSeconds(seconds));
    }

    std::size_t firstAtOrAfter(double seconds) const noexcept {
        if (!schedule())
            return 0;
        const auto& messages = schedule()->messages;
        // The strict comparison includes a message exactly at the position, so a start at 0 plays
        // what stands at 0. The search relies on the messages being in time order.
        return std::size_t(std::lower_bound(messages.begin(), messages.end(), seconds,
                                            [](const SequencerMessage& m, double s) { return m.seconds < s; }) -
                           messages.begin());
    }

    // Sends one message and keeps the tables that silence() later works from. A note-on with
    // velocity 0 is not entered, since MIDI reads it as a note-off; a sustain value of 64 or more
    // counts as pedal down, 63 or less as up.
    void dispatch(const SequencerMessage& message, AUEventSampleTime time) noexcept {
        const Schedule& plan = *schedule();
        const AUScheduleMIDIEventBlock& destination = plan.destinations[message.destination];
        // Leaves before the tables are touched, so a silent track takes up no room in them.
        if (!destination)
            return;
        const std::uint8_t* bytes = plan.bytes.data() + message.offset;
        const std::uint8_t status = bytes[0];
        if (message.noteOff) {
            const auto end = sounding_.begin() + std::ptrdiff_t(soundingCount_);
            const auto found = std::find_if(sounding_.begin(), end, [&](const Sounding& s) {
                return s.destination == message.destination && s.status == (status & 0x0F) && s.key == bytes[1];
            });
            // No match means the start was never sent, or silence() has already ended the note. On
            // a match the last entry fills the gap, as the table needs no order. A key struck
            // twice has two entries, and each end removes one.
            if (found == end)
                return;
            *found = sounding_[--soundingCount_];
        } else if ((status & 0xF0) == 0x90 && message.length == 3 && bytes[2] != 0) {
            // A note whose end could not be kept would hang: with the table full it is not sent.
            if (soundingCount_ == sounding_.size())
                return;
            sounding_[soundingCount_++] = {message.destination, std::uint8_t(status & 0x0F), bytes[1]};
        } else if ((status & 0xF0) == 0xB0 && message.length == 3 && bytes[1] == kSustain) {
            // Likewise a pedal that could not be let up.
            if (!notePedal({message.destination, std::uint8_t(status & 0x0F)}, bytes[2] >= 64))
                return;
        }
        destination(time, 0, message.length, bytes);
    }

    // False when the pedal goes down and the table is full.
    bool notePedal(Pedal pedal, bool down) noexcept {
        const auto end = pedals_.begin() + std::ptrdiff_t(pedalCount_);
        const auto found = std::find(pedals_.begin(), end, pedal);
        if (!down) {
            // Letting up a pedal that is not in the table still returns true, so the message goes
            // out all the same.
            if (found != end)
                *found = pedals_[--pedalCount_];
            return true;
        }
        // A repeated pedal-down adds no second entry; one lift is enough to clear it.
        if (found != end)
            return true;
        if (pedalCount_ == pedals_.size())
            return false;
        pedals_[pedalCount_++] = pedal;
        return true;
    }

    // Ends what the tables list and empties them. Entries index the destinations of the current
    // schedule, so this must run while the schedule that started the notes is still in current_.
    void silence(AUEventSampleTime time) noexcept {
        if (!schedule())
            return;
        for (std::size_t i = 0; i < soundingCount_; ++i) {
            const Sounding& note = sounding_[i];
            const std::uint8_t off[3] = {std::uint8_t(0x80 | note.status), note.key, 0};
            if (const auto& destination = schedule()->destinations[note.destination])
                destination(time, 0, 3, off);
        }
        soundingCount_ = 0;
        // What the pedal still holds sounds on in the unit: let it up and end it all.
        for (std::size_t i = 0; i < pedalCount_; ++i) {
            const Pedal& pedal = pedals_[i];
            const std::uint8_t up[3] = {std::uint8_t(0xB0 | pedal.channel), kSustain, 0};
            const std::uint8_t allNotesOff[3] = {std::uint8_t(0xB0 | pedal.channel), kAllNotesOff, 0};
            if (const auto& destination = schedule()->destinations[pedal.destination]) {
                // The pedal goes up first, because a unit may keep notes sounding through an
                // all-notes-off while its pedal is down.
                destination(time, 0, 3, up);
                destination(time, 0, 3, allNotesOff);
            }
        }
        pedalCount_ = 0;
    }

    // Main thread.
    std::deque<std::unique_ptr<TransportState>> states_;
    std::uint64_t serial_ = 0;

    // Between the two.
    std::atomic<const TransportState*> latest_{nullptr};
    std::atomic<std::uint64_t> acknowledged_{0};
    std::atomic<std::uint64_t> renderedTransport_{0};
    std::atomic<double> renderedBeats_{0.0};

    // Render thread.
    const TransportState* current_ = nullptr;
    // Changes only when the transport number does.
    bool running_ = false;
    double anchorSeconds_ = 0.0;  // the sequence's seconds at the anchor
    std::int64_t rendered_ = 0;   // frames rendered since the anchor
    double rate_ = 1.0;
    // The first message not yet sent since the last move or reroute.
    std::size_t next_ = 0;
    std::array<Sounding, kSoundingCapacity> sounding_{};
    std::size_t soundingCount_ = 0;
    std::array<Pedal, kPedalCapacity> pedals_{};
    std::size_t pedalCount_ = 0;
};

// --- Tracks ---------------------------------------------------------------------------

void AVMusicTrack::setDestinationAudioUnit(std::shared_ptr<AVAudioUnit> unit) {
    // Must be set before the callback runs, because the rebuilt schedule reads the destination
    // from the track.
    destination_ = std::move(unit);
    if (destinationChanged_)
        destinationChanged_();
}

AVMusicTimeStamp AVMusicTrack::lengthInBeats() const {
    MusicTimeStamp length = 0.0;
    return MusicTrackGetLength(track_, &length) == noErr ? length : 0.0;
}

double AVMusicTrack::lengthInSeconds() const {
    double seconds = 0.0;
    return MusicSequenceGetSecondsForBeats(sequence_, lengthInBeats(), &seconds) == noErr ? seconds : 0.0;
}

// --- The sequencer ----------------------------------------------------------------------

AVAudioSequencer::AVAudioSequencer(const std::shared_ptr<AVAudioEngine>& engine)
    : engine_(engine), player_(std::make_shared<Player>()) {
    // Published before the player is registered, so its first render cycle already finds a state,
    // though one without a schedule.
    publish(false);
    if (engine)
        engine->addRenderObserver(player_);
}

AVAudioSequencer::~AVAudioSequencer() {
    // The callbacks capture the sequencer, and callers may hold tracks longer than it lives;
    // clearing them keeps a later destination change from reaching a destroyed object.
    for (const auto& track : tracks_)
        track->destinationChanged_ = nullptr;
    if (tempoTrack_)
        tempoTrack_->destinationChanged_ = nullptr;
    // The player leaves the engine before silenceNow(), which reads and clears tables that
    // otherwise belong to the render thread.
    if (const auto engine = engine_.lock())
        engine->removeRenderObserver(player_.get());
    player_->silenceNow();
}

bool AVAudioSequencer::loadFromURL(const platform::URL& url, AVMusicSequenceLoadOptions options, NSError* outError) {
    // The file goes into a fresh sequence, so a failed load cannot disturb the one in use.
    MusicSequence sequence;
    OSStatus status = NewMusicSequence(&sequence);
    if (status == noErr)
        status = MusicSequenceFileLoad(sequence, url, kMusicSequenceFile_MIDIType, MusicSequenceLoadFlags(options));
    return adopt(std::move(sequence), status, options, outError);
}

bool AVAudioSequencer::loadFromData(const std::vector<std::uint8_t>& data, AVMusicSequenceLoadOptions options,
                                    NSError* outError) {
    MusicSequence sequence;
    OSStatus status = NewMusicSequence(&sequence);
    if (status == noErr)
        status = MusicSequenceFileLoadData(sequence, data, kMusicSequenceFile_MIDIType, MusicSequenceLoadFlags(options));
    return adopt(std::move(sequence), status, options, outError);
}

bool AVAudioSequencer::adopt(MusicSequence sequence, OSStatus status, AVMusicSequenceLoadOptions options,
                             NSError* outError) {
    // Returns before any member changes, which is what keeps the old tracks and playback after a
    // failed load.
    if (status != noErr) {
        if (outError)
            *outError = loadError(status);
        return false;
    }
    // Channels the file does not use leave no track behind.
    if (options == AVMusicSequenceLoadSMF_ChannelsToTracks) {
        UInt32 count = 0;
        MusicSequenceGetTrackCount(sequence, &count);
        // Runs backwards because disposing of a track shifts those after it: with track 2 of four
        // gone, the old track 3 becomes 2 and has already been checked. A count of 0 skips the
        // loop.
        for (UInt32 index = count; index-- > 0;) {
            MusicTrack track;
            if (MusicSequenceGetIndTrack(sequence, index, &track) == noErr && isEmpty(track))
                MusicSequenceDisposeTrack(sequence, track);
        }
    }
    sequence_ = std::move(sequence);

    // Tracks of the file before, if someone still holds them, no longer steer the player.
    for (const auto& track : tracks_)
        track->destinationChanged_ = nullptr;
    if (tempoTrack_)
        tempoTrack_->destinationChanged_ = nullptr;
    MusicTrack tempo;
    MusicSequenceGetTempoTrack(sequence_, &tempo);
    tempoTrack_ = std::make_shared<AVMusicTrack>(sequence_, tempo);
    tracks_.clear();
    UInt32 count = 0;
    MusicSequenceGetTrackCount(sequence_, &count);
    for (UInt32 index = 0; index < count; ++index) {
        MusicTrack track;
        if (MusicSequenceGetIndTrack(sequence_, index, &track) == noErr)
            tracks_.push_back(std::make_shared<AVMusicTrack>(sequence_, track));
    }
    // Rebuilds all tracks' messages, not just the routing, so event edits made since the last
    // schedule are taken up as well. Publishing without a move keeps a playing sequencer on its
    // beat.
    const auto reschedule = [this] {
        schedule_ = makeSchedule();
        publish(false);
    };
    for (const auto& track : tracks_)
        track->destinationChanged_ = reschedule;
    tempoTrack_->destinationChanged_ = reschedule;
    // Needs the new sequence, tempo track and track list in place, as it reads all three.
    describe();
    playing_ = false;
    beats_ = 0.0;
    // The new tracks have no destination yet, so this schedule is silent until units are set.
    // Publishing it as a move stops the player, which first ends the old file's notes through the
    // old destinations.
    schedule_ = makeSchedule();
    publish(true);
    return true;
}

void AVAudioSequencer::describe() {
    userInfo_.clear();
    double end = 0.0;
    auto read = [&](const MusicTrack& track) {
        forEachEvent(track, [&](MusicTimeStamp, MusicEventType type, const void* data, UInt32 size) {
            // The first value found wins here and for the texts below; the tempo track is read
            // before the others.
            if (type == kMusicEventType_ExtendedTempo && size >= sizeof(ExtendedTempoEvent)) {
                if (!userInfo_.contains("tempo"))
                    userInfo_["tempo"] = numberText(static_cast<const ExtendedTempoEvent*>(data)->bpm);
                return;
            }
            if (type != kMusicEventType_Meta || size < offsetof(MIDIMetaEvent, data))
                return;
            const auto* meta = static_cast<const MIDIMetaEvent*>(data);
            // The stated length is capped by the bytes the event really holds: 20 stated with 12
            // present reads 12.
            const std::size_t length = std::min<std::size_t>(meta->dataLength, size - offsetof(MIDIMetaEvent, data));
            const auto* bytes = reinterpret_cast<const char*>(meta->data);
            const char* key = meta->metaEventType == 0x02 ? "copyright" : meta->metaEventType == 0x03 ? "title" : nullptr;
            if (key && !userInfo_.contains(key))
                userInfo_[key] = std::string(bytes, length);
            // The second byte is a power of two: 6 and 3 give "6/8". The bound of 8 keeps the
            // shift small, with 128 as the largest lower number.
            if (meta->metaEventType == 0x58 && length >= 2 && meta->data[1] < 8 && !userInfo_.contains("time signature"))
                userInfo_["time signature"] = std::to_string(meta->data[0]) + "/" + std::to_string(1 << meta->data[1]);
        });
    };
    read(tempoTrack_->musicTrack());
    TempoMap tempo;
    MusicSequenceGetTempoMap(sequence_, &tempo);
    for (const auto& track : tracks_) {
        read(track->musicTrack());
        // The longest track decides; without tracks the duration stays 0.
        end = std::max(end, tempo.secondsForBeats(track->lengthInBeats()));
    }
    userInfo_["approximate duration in seconds"] = numberText(end);
}

std::shared_ptr<const AVAudioSequencer::Schedule> AVAudioSequencer::makeSchedule() const {
    auto schedule = std::make_shared<Schedule>();
    if (!sequence_)
        return schedule;
    MusicSequenceGetTempoMap(sequence_, &schedule->tempo);
    // Ends first at one instant, so that a key struck again where it ended sounds on.
    enum Rank : std::uint8_t { kEnd, kOther };
    struct Timed {
        double beats;
        Rank rank;
        SequencerMessage message;
    };
    std::vector<Timed> timed;
    // Copies the bytes into the store and notes the beat. The seconds stay 0 until all messages
    // are sorted.
    auto add = [&](double beats, Rank rank, std::uint32_t destination, const std::uint8_t* bytes, std::size_t length,
                   bool noteOff) {
        // A message must fit the 16-bit length field, and dispatch() reads its first byte, so
        // empty ones are left out too.
        if (length == 0 || length > 0xFFFF)
            return;
        SequencerMessage message{0.0, destination, std::uint32_t(schedule->bytes.size()), std::uint16_t(length),
                                 noteOff};
        schedule->bytes.insert(schedule->bytes.end(), bytes, bytes + length);
        timed.push_back({beats, rank, message});
    };
    // A file's conductor stays with the tempo track: its messages sound through its destination.
    std::vector<const AVMusicTrack*> sounding;
    if (tempoTrack_)
        sounding.push_back(tempoTrack_.get());
    for (const auto& track : tracks_)
        sounding.push_back(track.get());
    for (std::uint32_t index = 0; index < sounding.size(); ++index) {
        const auto& unit = sounding[index]->destination_;
        // Pushed for silent tracks as well, so that a message's destination index equals its
        // track's place in this list. Index 0 is the tempo track.
        schedule->destinations.push_back(unit && unit->auAudioUnit() ? unit->auAudioUnit()->scheduleMIDIEventBlock()
                                                                     : AUScheduleMIDIEventBlock{});
        MusicTrackReadEvents(sounding[index]->musicTrack(), [&](const MusicEventReading& event) {
            const auto [time, type, data, size, end] = event;
            switch (type) {
            case kMusicEventType_MIDINoteMessage: {
                if (size < sizeof(MIDINoteMessage))
                    break;
                const auto* note = static_cast<const MIDINoteMessage*>(data);
                // The masks keep channels within 0 to 15 and data bytes below 0x80, where they
                // cannot be read as a status byte.
                const std::uint8_t channel = note->channel & 0x0F, key = note->note & 0x7F;
                const std::uint8_t on[3] = {std::uint8_t(0x90 | channel), key, std::uint8_t(note->velocity & 0x7F)};
                const std::uint8_t off[3] = {std::uint8_t(0x80 | channel), key,
                                             std::uint8_t(note->releaseVelocity & 0x7F)};
                add(time, kOther, index, on, 3, false);
                // A note of no length ends after its own start.
                add(end, end > time ? kEnd : kOther, index, off, 3, true);
                break;
            }
            case kMusicEventType_MIDIChannelMessage: {
                if (size < sizeof(MIDIChannelMessage))
                    break;
                const auto* message = static_cast<const MIDIChannelMessage*>(data);
                const std::uint8_t bytes[3] = {message->status, message->data1, message->data2};
                // Anything below 0x80 is not a status byte and is dropped. The length counts the
                // status byte itself: a program change, with one data byte, goes out as two.
                if (message->status >= 0x80)
                    add(time, kOther, index, bytes, 1 + midiMessageDataLength(message->status), false);
                break;
            }
            case kMusicEventType_MIDIRawData: {
                if (size < offsetof(MIDIRawData, data))
                    break;
                const auto* raw = static_cast<const MIDIRawData*>(data);
                const std::size_t length = std::min<std::size_t>(raw->length, size - offsetof(MIDIRawData, data));
                add(time, kOther, index, static_cast<const std::uint8_t*>(data) + offsetof(MIDIRawData, data),
                    length, false);
                break;
            }
            // Tempo and meta events are not sent to a unit; tempo acts through the map.
            default: break;
            }
        });
    }
    // Key 60 held from beat 0 to 1 and again from 1 to 2 gives its first end before its second
    // start at beat 1. Stability keeps the rest in the order added, so a note of no length still
    // starts before it ends.
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
        return a.beats != b.beats ? a.beats < b.beats : a.rank < b.rank;
    });
    schedule->messages.reserve(timed.size());
    for (Timed& t : timed) {
        t.message.seconds = schedule->tempo.secondsForBeats(t.beats);
        schedule->messages.push_back(t.message);
    }
    return schedule;
}

void AVAudioSequencer::publish(bool transportMoves) {
    TransportState state;
    state.playing = playing_;
    // The player uses this place only when the transport moves; otherwise it carries on from its
    // own position.
    state.seconds = schedule_ ? schedule_->tempo.secondsForBeats(beats_) : 0.0;
    state.rate = rate_;
    state.schedule = schedule_;
    state.transport = transport_ + (transportMoves ? 1 : 0);
    transport_ = state.transport;
    player_->publish(std::move(state));
}

// Until the render thread has taken up the latest start or move, the beat it began from is the
// answer.
double AVAudioSequencer::playedBeats() const { return player_->renderedBeats(transport_, beats_); }

void AVAudioSequencer::prepareToPlay() {
    if (!sequence_)
        return;
    // Also works while playing: the new schedule ends the sounding notes and goes on from the same
    // beat with the edited events.
    schedule_ = makeSchedule();
    publish(false);
}

bool AVAudioSequencer::start(NSError* outError) {
    auto engine = engine_.lock();
    OSStatus status = noErr;
    if (!sequence_)
        status = kAudioToolboxErr_NoSequence;
    else if (!engine || !engine->isRunning())
        status = kAudioToolboxErr_CannotDoInCurrentContext;
    if (status == noErr) {
        // A second start while playing succeeds without moving the transport, so the music does
        // not jump back.
        if (!playing_) {
            playing_ = true;
            schedule_ = makeSchedule();  // the tracks may have changed since the preparation
            publish(true);
        }
        return true;
    }
    if (outError)
        *outError = NSError::status(status, status == kAudioToolboxErr_NoSequence ? "No MIDI file is loaded."
                                            : "The audio engine is not running.");
    return false;
}

void AVAudioSequencer::stop() {
    if (!playing_)
        return;
    // Must be read while playing_ is still set and before the transport number changes; afterwards
    // it would give the beat of the last start or move.
    beats_ = currentPositionInBeats();
    playing_ = false;
    publish(true);
}

AVMusicTimeStamp AVAudioSequencer::currentPositionInBeats() const {
    if (!sequence_ || !schedule_)
        return 0.0;
    return playing_ ? playedBeats() : beats_;
}

void AVAudioSequencer::setCurrentPositionInBeats(AVMusicTimeStamp beats) {
    if (!std::isfinite(beats) || !sequence_ || !schedule_)
        return;
    beats_ = std::max(0.0, beats);
    // A move is published while stopped too; the player then takes up the place but stays at rest.
    publish(true);
}

double AVAudioSequencer::currentPositionInSeconds() const {
    if (!sequence_ || !schedule_)
        return 0.0;
    // While playing, the schedule's own map counts, as it is the one heard; a tempo edit not yet
    // taken up has no effect here.
    if (playing_)
        return schedule_->tempo.secondsForBeats(playedBeats());
    // Stopped, through the tempo the next start plays at.
    double seconds = 0.0;
    return MusicSequenceGetSecondsForBeats(sequence_, beats_, &seconds) == noErr ? seconds : 0.0;
}

void AVAudioSequencer::setRate(float rate) {
    // The render thread divides by the rate, so 0 must never reach it.
    if (!std::isfinite(rate) || rate <= 0.0f)
        return;
    rate_ = rate;
    // Not a move, so sounding notes are kept and the player just re-anchors at the place it has
    // reached.
    publish(false);
}

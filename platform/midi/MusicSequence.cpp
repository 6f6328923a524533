/*
 * Creates, edits and reads sequences of timed events behind small handles, most functions
 * returning an OSStatus. A call on a track goes from argument checks through resolveMusicTrack to
 * the shared track data, then works on its time-ordered event store. A sequence owns its tracks,
 * while track handles, iterators and a track's link back to its sequence are weak, so a disposed
 * sequence or track shows up as an error status. The sequence also caches the tempo changes
 * gathered from its tracks: an edit that adds, removes or shifts set-tempo events has to report it
 * to the sequence, which patches the cache or marks it for a rebuild. Many of the public functions
 * begin with a fault point through which a test can make them fail.
 */
#include "platform/midi/MusicSequence.h"

#include "platform/foundation/Console.h"
#include "platform/midi/MIDIMessageLength.h"
#include "platform/midi/MusicSequenceData.h"
#include "platform/midi/MIDIMetaForm.h"
#include "platform/midi/MusicSequenceTesting.h"
#include "platform/midi/NoteEnds.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

namespace {

// Raised by the MusicEventIteratorData constructor and lowered by its destructor, so copies of one
// iterator handle count once.
std::atomic<std::size_t> liveIterators{0};
// A running total that nothing here resets: measure a piece of work by the difference between two
// readings. Relaxed order is enough because no other data is published through it.
std::atomic<std::size_t> eventsTouched{0};

// One entry fails one call of the named function. Two entries for the same name fail two calls, in
// the order they were added.
struct InjectedFault {
    std::string function;
    OSStatus status;
};

// Says whether `faults` holds entries, so that a call with none pending skips the mutex. It is
// written under faultMutex together with the list and has to change whenever the list does.
std::atomic<bool> faultsArmed{false};
std::mutex faultMutex;
std::vector<InjectedFault> faults;

// Rejects NaN, both infinities and negative values; zero is a valid time.
bool isTime(double time) { return std::isfinite(time) && time >= 0.0; }
// Range ends may be +infinity.
bool isRange(double begin, double end) { return isTime(begin) && !std::isnan(end) && end >= begin; }

OSStatus resolveSequence(const MusicSequence& sequence) { return sequence ? noErr : paramErr; }

// The first two arguments are not counted among mControls, so an argCount of 5 gives 3 controls.
// The test for more than 2 keeps a smaller count from wrapping around in the unsigned subtraction.
// The result is at least the whole struct, since the struct itself declares room for controls.
std::size_t extendedNoteSize(const ExtendedNoteOnEvent& event) {
    const std::size_t controls = event.extendedParams.argCount > 2 ? event.extendedParams.argCount - 2 : 0;
    return std::max(sizeof(ExtendedNoteOnEvent),
                    offsetof(ExtendedNoteOnEvent, extendedParams.mControls) + controls * sizeof(NoteParamsControlValue));
}

// After the events of its time; a set-tempo event takes its place in its sequence's tempo map.
void insertEvent(MusicTrackData& track, MusicEvent event) {
    // What the tempo map needs is read here because the event is moved into the store below and
    // can't be asked afterwards.
    const bool tempo = isTempoChange(event);
    const double time = event.time(), bpm = tempo ? bpmOf(event) : 0.0;
    track.stored.insert(std::move(event));
    // The sequence is told after the event is stored. A track whose sequence is gone has no map to
    // keep, and the failed lock skips it.
    if (tempo)
        if (const auto sequence = track.owner.lock()) sequence->tempoAdded(track, time, bpm);
}

// An exclusive end for ranges that run to the end of the track, since events are added at finite
// times.
constexpr double kTrackEnd = std::numeric_limits<double>::infinity();

// Adds to `beats` those of the set-tempo events of `track` in [begin, end), or of `events`.
void addTempoBeatsIn(const MusicTrackData& track, double begin, double end, std::vector<double>& beats) {
    // Counted locally and added once, so the shared atomic isn't hit for each event.
    std::size_t visited = 0;
    track.stored.forEachIn(begin, end, [&](const MusicEvent& event) {
        ++visited;
        if (isTempoChange(event)) beats.push_back(event.time());
    });
    countEventsTouched(visited);
}
void addTempoBeatsOf(const std::vector<MusicEvent>& events, std::vector<double>& beats) {
    for (const MusicEvent& event : events)
        if (isTempoChange(event)) beats.push_back(event.time());
}

// Set-tempo events of the track came, went or moved at `beats`: its sequence's map follows.
void followTempoEdits(const MusicTrackData& track, std::vector<double> beats) {
    // Call this after the store has changed: the sequence looks up what the track now holds at
    // each beat. An edit that touched no set-tempo event ends here, and the cached map stays
    // valid.
    if (beats.empty()) return;
    if (const auto sequence = track.owner.lock()) sequence->tempoEditedAt(track, std::move(beats));
}

// The common end of the functions that add an event. They check the form of their own payload;
// time, size and track handle are checked here, before anything is changed.
OSStatus addEvent(const MusicTrack& track, MusicTimeStamp time, MusicEventType type, const void* data, std::size_t size,
                  const MusicEventOrigin* origin = nullptr) {
    // Null data is accepted with size 0, for an event without payload. The size arrives as size_t
    // so that a header plus a 32-bit length can be seen to exceed UInt32 before the cast below
    // would cut it short.
    if (!isTime(time) || (data == nullptr && size > 0) || size > std::numeric_limits<UInt32>::max()) return paramErr;
    std::shared_ptr<MusicTrackData> target;
    if (OSStatus status = resolveMusicTrack(track, target); status != noErr) return status;
    MusicEvent event(time, type, data, UInt32(size));
    if (origin) event.setOrigin(*origin);
    insertEvent(*target, std::move(event));
    return noErr;
}

// Copies of the events of [begin, end), in track order, moved to start at `at`.
// A copy is an event made anew where it lands, at any time: it lets go of its
// places in the file, as a moved event does, so it is saved where its track
// shows it. Its source's place belongs to its source (another chunk's, or one
// the source itself still holds).
std::vector<MusicEvent> copiesIn(const MusicTrackData& track, double begin, double end, double at) {
    // The copies stand apart from the track, so the caller may alter it, even when it is also the
    // destination, while working through them. With begin 4 and at 10, an event at 5.5 lands at
    // 11.5.
    std::vector<MusicEvent> found;
    track.stored.forEachIn(begin, end, [&](const MusicEvent& event) {
        found.push_back(event);
        found.back().moveTo(at + (event.time() - begin));
    });
    return found;
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Room for a space, two hex digits and the closing zero.
    char buffer[4];
    // At most 32 bytes are shown; a longer payload ends in " ..." instead.
    for (std::size_t i = 0; i < bytes.size() && i < 32; ++i) {
        std::snprintf(buffer, sizeof buffer, " %02X", bytes[i]);
        text += buffer;
    }
    if (bytes.size() > 32) text += " ...";
    return text;
}

void showTrack(const MusicTrackData& track, const std::string& title) {
    // snprintf cuts a longer text to fit. The hex bytes are appended as a string outside this
    // buffer, as 32 of them take 96 characters.
    char line[160];
    std::snprintf(line, sizeof line, "%s: %zu events, length %.6g beats%s%s", title.c_str(), track.stored.size(),
                  track.length(), track.muted ? ", muted" : "", track.solo ? ", solo" : "");
    platform::Console::writeLine(line);
    track.stored.forEach([&](const MusicEvent& event) {
        std::snprintf(line, sizeof line, "  %12.6f  type %2u  %4u bytes:", event.time(), unsigned(event.type()),
                      unsigned(event.size()));
        platform::Console::writeLine(std::string(line) + hexBytes(event.bytes()));
    });
}

} // namespace

// Takes over the tempo track and tracks of `other`, which must have a tempo track, since it is
// dereferenced below. `self` must be the shared pointer that owns this object, because the tracks
// remember it weakly as their owner.
void MusicSequenceData::adoptTracks(const std::shared_ptr<MusicSequenceData>& self, MusicSequenceData&& other) {
    // The old tracks are released first: someone may still hold one of them, and without an owner
    // its handle resolves to "track not found" rather than to a track of this sequence.
    for (auto& track : tracks) track->owner.reset();
    if (tempoTrack) tempoTrack->owner.reset();
    tempoTrack = std::move(other.tempoTrack);
    tracks = std::move(other.tracks);
    fileLayout = other.fileLayout;
    // The cached changes came from the tracks just replaced.
    tempoChanged();
    tempoTrack->owner = self;
    for (auto& track : tracks) track->owner = self;
}

// The tempo track ranks 0 and tracks[i] ranks i + 1, so tracks[2] has rank 3. The ranks match
// those used by buildTempoChanges; if the two differed, a patched map would disagree with a
// rebuilt one. A track that isn't in this sequence has no rank.
std::optional<std::size_t> MusicSequenceData::rankOf(const MusicTrackData& track) const {
    if (&track == tempoTrack.get()) return 0;
    const auto found = std::find_if(tracks.begin(), tracks.end(), [&](const auto& t) { return t.get() == &track; });
    if (found == tracks.end()) return std::nullopt;
    return std::size_t(found - tracks.begin()) + 1;
}

// Patches one change into the cache instead of rebuilding it. This holds because insertEvent has
// put the event after the others of its time, so its tempo is the one in force for this track at
// that beat.
void MusicSequenceData::tempoAdded(const MusicTrackData& track, double beats, double bpm) {
    if (tempo_.stale.load(std::memory_order_relaxed)) return; // the next build takes it from the track
    const auto rank = rankOf(track);
    // Without a rank the change can't be placed, so the whole map is left to a rebuild.
    if (!rank) return tempoChanged();
    tempo_.changes.set({beats, bpm}, *rank); // the last at its beat in its track
}

// Expects the track in its state after the edit, and the beats in any order and with repeats. What
// happened at each beat doesn't matter: the entry is made to match what the track holds there now.
void MusicSequenceData::tempoEditedAt(const MusicTrackData& track, std::vector<double> beats) {
    // A stale map is built from the tracks when next read, and that build sees this edit too.
    if (tempo_.stale.load(std::memory_order_relaxed)) return;
    const auto rank = rankOf(track);
    if (!rank) return tempoChanged();
    // Each beat costs its holder looked up and its change replaced; a shift of
    // many (a cut or an opening near the front) costs less as a build from the tracks.
    std::size_t events = tempoTrack ? tempoTrack->stored.size() : 0;
    // The events of the tempo track and the other tracks together are what a rebuild would visit,
    // which is the cost to compare with.
    for (const auto& t : tracks) events += t->stored.size();
    // For example, 30 reported beats in a sequence of 12 events lead to a rebuild, while 2 beats
    // among 5000 events are patched one by one.
    if (beats.size() > events) return buildTempoChanges(); // each beat comes at most twice
    std::sort(beats.begin(), beats.end());
    // unique drops just neighbouring repeats, so it depends on the sort before it.
    beats.erase(std::unique(beats.begin(), beats.end()), beats.end());
    countEventsTouched(2 * beats.size());
    for (const double at : beats) {
        // Removing an event doesn't mean its beat loses its tempo. If a track has 120 and then 90
        // at beat 8 and the 90 is deleted, the 120 is found as the last one there and takes effect
        // again. The entry is removed when no set-tempo event is left at the beat, and then just
        // the one of this track's rank.
        if (const MusicEvent* holder = track.stored.lastAt(at, isTempoChange)) tempo_.changes.set({at, bpmOf(*holder)}, *rank);
        else tempo_.changes.remove(at, *rank);
    }
}

double MusicSequenceData::secondsForBeats(double beats) const { return tempoChanges().secondsForBeats(beats); }

double MusicSequenceData::beatsForSeconds(double seconds) const { return tempoChanges().beatsForSeconds(seconds); }

TempoMap MusicSequenceData::tempoMap() const { return tempoChanges().map(); }

// Builds the changes on the first read after they went stale. The result refers to the cache
// itself, so a later edit of the sequence changes what it shows.
const TempoChanges& MusicSequenceData::tempoChanges() const {
    // The acquire pairs with the release store at the end of buildTempoChanges: a reader that
    // finds the flag cleared also sees the finished changes and needs no lock.
    if (tempo_.stale.load(std::memory_order_acquire)) {
        const std::lock_guard lock(tempo_.building);
        // The flag is tested again because several readers may have waited for the lock. Relaxed
        // is enough here, as the mutex already orders this read after the other reader's build.
        if (tempo_.stale.load(std::memory_order_relaxed)) buildTempoChanges(); // else another reader built them meanwhile
    }
    return tempo_.changes;
}

// Const because it fills a cache and leaves the tracks alone, which lets a plain query such as
// secondsForBeats start it.
void MusicSequenceData::buildTempoChanges() const {
    // Starting from nothing drops entries of tracks that have left or changed rank.
    tempo_.changes.clear();
    const auto collect = [&](const MusicTrackData& track, std::size_t rank) {
        countEventsTouched(track.stored.size());
        track.stored.forEach([&](const MusicEvent& event) {
            if (isTempoChange(event)) tempo_.changes.set({event.time(), bpmOf(event)}, rank);
        });
    };
    // By rank, each track's in time order: of those at one beat the last holds.
    if (tempoTrack) collect(*tempoTrack, 0);
    for (std::size_t i = 0; i < tracks.size(); ++i) collect(*tracks[i], i + 1);
    // This has to stay the last step: once the flag is cleared, readers use the changes without
    // taking the lock.
    tempo_.stale.store(false, std::memory_order_release);
}

MusicEventIteratorData::MusicEventIteratorData() { ++liveIterators; }
MusicEventIteratorData::~MusicEventIteratorData() { --liveIterators; }

// --- Handles and faults -----------------------------------------------------------

OSStatus resolveMusicTrack(const MusicTrack& track, std::shared_ptr<MusicTrackData>& out) {
    // An empty weak pointer and one whose track has died both lock to null. Comparing ownership
    // with a default one tells them apart: equal means the handle was never set, which is
    // paramErr, while a handle whose track is gone gets "track not found".
    const std::weak_ptr<MusicTrackData> none;
    if (!track.data_.owner_before(none) && !none.owner_before(track.data_)) return paramErr;
    out = track.data_.lock();
    // The data may outlive its place in a sequence while someone holds it, so a live track without
    // an owner also counts as not found.
    if (!out || out->owner.expired()) return kAudioToolboxErr_TrackNotFound;
    return noErr;
}

// The handle holds the track weakly and doesn't keep it alive. A null pointer gives a handle that
// resolves like one never set.
MusicTrack makeMusicTrackHandle(const std::shared_ptr<MusicTrackData>& data) {
    MusicTrack track;
    track.data_ = data;
    return track;
}

// Returns and uses up the oldest fault set for this function, or gives noErr if there is none.
// Faults for other functions stay in place.
OSStatus takeInjectedMusicFault(const char* function) {
    // The cheap way out when nothing is armed. With relaxed order, a fault set at the same moment
    // on another thread may be missed by this call.
    if (!faultsArmed.load(std::memory_order_relaxed)) return noErr;
    std::lock_guard lock(faultMutex);
    auto found = std::find_if(faults.begin(), faults.end(), [&](const InjectedFault& f) { return f.function == function; });
    if (found == faults.end()) return noErr;
    const OSStatus status = found->status;
    faults.erase(found);
    faultsArmed = !faults.empty();
    return status;
}

// The name must equal the function's __func__ exactly, such as "MusicTrackCut". A name that no
// fault point uses stays in the list until MusicSequenceClearFaults.
void MusicSequenceInjectFault(std::string_view function, OSStatus status) {
    std::lock_guard lock(faultMutex);
    faults.push_back({std::string(function), status});
    faultsArmed = true;
}

void MusicSequenceClearFaults() {
    std::lock_guard lock(faultMutex);
    faults.clear();
    faultsArmed = false;
}

std::size_t MusicEventIteratorLiveCount() { return liveIterators.load(); }

std::size_t MusicTrackEventsTouched() { return eventsTouched.load(std::memory_order_relaxed); }

void countEventsTouched(std::size_t count) { eventsTouched.fetch_add(count, std::memory_order_relaxed); }

// A macro, so that __func__ names the function it stands in. Placed first in a function, it
// returns the fault before arguments are checked or anything is changed.
#define MUSIC_FAULT_POINT()                                                    \
    if (OSStatus injected = takeInjectedMusicFault(__func__); injected != noErr) \
    return injected

// --- Sequences and tracks -----------------------------------------------------------

OSStatus NewMusicSequence(MusicSequence* outSequence) {
    MUSIC_FAULT_POINT();
    if (outSequence == nullptr) return paramErr;
    auto data = std::make_shared<MusicSequenceData>();
    // The tempo track exists from the start and is kept apart from `tracks`, so a new sequence has
    // a track count of 0. Other code here dereferences it without a test.
    data->tempoTrack = std::make_shared<MusicTrackData>();
    // The link back is weak; a strong one would form a cycle with the sequence's hold on the
    // track, and neither would be freed.
    data->tempoTrack->owner = data;
    outSequence->data_ = std::move(data);
    return noErr;
}

OSStatus DisposeMusicSequence(MusicSequence& sequence) {
    MUSIC_FAULT_POINT();
    if (!sequence) return paramErr;
    // Gives up this handle's share. Another strong handle, such as one from MusicTrackGetSequence,
    // keeps the sequence and its tracks alive.
    sequence.data_.reset();
    return noErr;
}

OSStatus MusicSequenceNewTrack(const MusicSequence& sequence, MusicTrack* outTrack) {
    MUSIC_FAULT_POINT();
    if (OSStatus status = resolveSequence(sequence); status != noErr) return status;
    if (outTrack == nullptr) return paramErr;
    auto track = std::make_shared<MusicTrackData>();
    track->owner = sequence.data_;
    // The new track goes last and is empty, so no other track's rank moves and the tempo map needs
    // no update.
    sequence.data_->tracks.push_back(track);
    *outTrack = makeMusicTrackHandle(track);
    return noErr;
}

OSStatus MusicSequenceDisposeTrack(const MusicSequence& sequence, const MusicTrack& track) {
    MUSIC_FAULT_POINT();
    if (OSStatus status = resolveSequence(sequence); status != noErr) return status;
    std::shared_ptr<MusicTrackData> data;
    if (OSStatus status = resolveMusicTrack(track, data); status != noErr) return status;
    auto& tracks = sequence.data_->tracks;
    auto found = std::find(tracks.begin(), tracks.end(), data);
    if (found == tracks.end()) return kAudioToolboxErr_TrackNotFound; // the tempo track or another sequence's
    // Others may still hold the track data, so its events are dropped here rather than with the
    // last holder. Without an owner its handles then stop resolving.
    data->stored.clear();
    data->owner.reset();
    tracks.erase(found);
    sequence.data_->tempoChanged(); // the tracks after it rank one lower
    return noErr;
}

OSStatus MusicSequenceGetTrackCount(const MusicSequence& sequence, UInt32* outCount) {
    MUSIC_FAULT_POINT();
    if (OSStatus status = resolveSequence(sequence); status != noErr) return status;
    if (outCount == nullptr) return paramErr;
    *outCount = UInt32(sequence.data_->tracks.size());
    return noErr;
}

OSStatus MusicSequenceGetIndTrack(const MusicSequence& sequence, UInt32 index, MusicTrack* outTrack) {
    MUSIC_FAULT_POINT();
    if (OSStatus status = resolveSequence(sequence); status != noErr) return status;
    if (outTrack == nullptr) return paramErr;
    if (index >= sequence.data_->tracks.size()) return kAudioToolboxErr_TrackIndexError;
    *outTrack = makeMusicTrackHandle(sequence.data_->tracks[index]);
    return noErr;
}

OSStatus MusicSequenceGetTrackIndex(const MusicSequence& sequence, const MusicTrack& track, UInt32* outIndex) {
    MUSIC_FAULT_POINT();
    if (OSStatus status = resolveSequence(sequence); status != noErr) return status;
    if (outIndex == nullptr) return paramErr;
    std::shared_ptr<MusicTrackData> data;
    if (OSStatus status = resolveMusicTrack(track, data); status != noErr) return status;
    const auto& tracks = sequence.data_->tracks;
    auto found = std::find(tracks.begin(), tracks.end(), data);
    // The tempo track belongs to the sequence but has no index, so it ends here, as does a track
    // of another sequence.
    if (found == tracks.end()) return kAudioToolboxErr_TrackNotFound;
    *outIndex = UInt32(found - tracks.begin());
    return noErr;
}

OSStatus MusicSequenceGetTempoTrack(const MusicSequence& sequence, MusicTrack* outTrack) {
    MUSIC_FAULT_POINT();
    if (OSStatus status = resolveSequence(sequence); status != noErr) return status;
    if (outTrack == nullptr) return paramErr;
    *outTrack = makeMusicTrackHandle(sequence.data_->tempoTrack);
    return noErr;
}

OSStatus MusicTrackGetSequence(const MusicTrack& track, MusicSequence* outSequence) {
    MUSIC_FAULT_POINT();
    if (outSequence == nullptr) return paramErr;
    std::shared_ptr<MusicTrackData> data;
    if (OSStatus status = resolveMusicTrack(track, data); status != noErr) return status;
    // resolveMusicTrack saw a living owner but didn't hold it. The lock takes a strong share,
    // which the caller's handle then keeps.
    auto owner = data->owner.lock();
    if (!owner) return kAudioToolboxErr_TrackNotFound;
    outSequence->data_ = std::move(owner);
    return noErr;
}

OSStatus MusicSequenceGetSecondsForBeats(const MusicSequence& sequence, MusicTimeStamp beats, double* outSeconds) {
    MUSIC_FAULT_POINT();
    if (OSStatus status = resolveSequence(sequence); status != noErr) return status;
    if (outSeconds == nullptr || !isTime(beats)) return paramErr;
    *outSeconds = sequence.data_->secondsForBeats(beats);
    return noErr;
}

OSStatus MusicSequenceGetBeatsForSeconds(const MusicSequence& sequence, double seconds, MusicTimeStamp* outBeats) {
    MUSIC_FAULT_POINT();
    if (OSStatus status = resolveSequence(sequence); status != noErr) return status;
    if (outBeats == nullptr || !isTime(seconds)) return paramErr;
    *outBeats = sequence.data_->beatsForSeconds(seconds);
    return noErr;
}

OSStatus MusicSequenceGetTempoMap(const MusicSequence& sequence, TempoMap* outMap) {
    MUSIC_FAULT_POINT();
    if (OSStatus status = resolveSequence(sequence); status != noErr) return status;
    if (outMap == nullptr) return paramErr;
    *outMap = sequence.data_->tempoMap();
    return noErr;
}

// The numbers shown are the indexes that MusicSequenceGetIndTrack takes; the tempo track is listed
// first, without a number.
void CAShow(const MusicSequence& sequence) {
    if (!sequence) {
        platform::Console::writeLine("MusicSequence: none");
        return;
    }
    const MusicSequenceData& data = *sequence.data_;
    platform::Console::writeLine("MusicSequence: " + std::to_string(data.tracks.size()) + " tracks");
    showTrack(*data.tempoTrack, "Tempo track");
    for (std::size_t i = 0; i < data.tracks.size(); ++i) showTrack(*data.tracks[i], "Track " + std::to_string(i));
}

// --- Events ---------------------------------------------------------------------

namespace {

// A note that reads back as it was: its data bytes below 0x80, and a velocity
// above 0 (a file's note-on of velocity 0 is a note-off).
bool isWritableNote(const MIDINoteMessage& note) {
    // The channel has to fit the low four bits of a status byte. A release velocity of 0 is
    // accepted, unlike a velocity of 0.
    return note.channel < 16 && note.velocity > 0 && note.velocity < 0x80 && note.note < 0x80 && note.releaseVelocity < 0x80;
}

// Notes go as note events, system exclusive as raw data: a channel event of
// those statuses would be written as half a note or a bare status. But a
// note-off that a file kept (it ended nothing, and bridged a silence) goes back
// with the place it was read at.
bool hasChannelEventForm(const MIDIChannelMessage& message, const MusicEventOrigin* origin) {
    // The low four bits, the channel, are masked off. Status 0x93 with data2 64 is a note-on and
    // fails the last test, being below 0xA0; with data2 0 it counts as a note-off and passes if
    // its origin has a place in the file. A control change, 0xB0, passes without an origin.
    const std::uint8_t kind = message.status & 0xF0;
    if (kind == 0x80 || (kind == 0x90 && message.data2 == 0)) return origin != nullptr && origin->file.hasPlace();
    return message.status >= 0xA0 && message.status != 0xF0 && message.status != 0xF7;
}

// System exclusive (F0 first) holds data bytes below 0x80 up to its closing F7;
// any other raw data goes as an escape packet, which holds any byte.
bool hasRawDataForm(const MIDIRawData& raw) {
    // The bytes are reached from the start of the struct because they run on for `length` bytes,
    // past the array's declared size.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&raw) + offsetof(MIDIRawData, data);
    if (raw.length == 0 || bytes[0] != 0xF0) return true;
    const std::uint32_t last = raw.length - 1;
    // F0 7E F7 passes, and so does F0 7E, as the closing F7 isn't required. F0 F7 7E fails,
    // because its F7 isn't the last byte.
    for (std::uint32_t i = 1; i < raw.length; ++i)
        if (bytes[i] >= 0x80 && !(i == last && bytes[i] == 0xF7)) return false;
    return true;
}

// A set-tempo holds 1 to 0xFFFFFF microseconds per beat.
bool hasTempoForm(double bpm) {
    // 120 bpm gives 500000 microseconds and passes. 3 bpm gives 20000000, above 16777215, and is
    // refused; the slowest tempo accepted is about 3.58 bpm. The value is rounded before the test,
    // so the limits apply to the whole number.
    const double microseconds = std::round(60e6 / bpm);
    return microseconds >= 1.0 && microseconds <= double(0xFFFFFF);
}

// Checks just the data bytes the status carries: a program change has one, so whatever is in data2
// doesn't matter.
bool hasDataBytesBelow0x80(const MIDIChannelMessage& message) {
    const std::size_t length = midiMessageDataLength(message.status);
    return (length < 1 || message.data1 < 0x80) && (length < 2 || message.data2 < 0x80);
}

} // namespace

OSStatus MusicTrackNewMIDINoteEvent(const MusicTrack& track, MusicTimeStamp time, const MIDINoteMessage* message,
                                    const MusicEventOrigin* origin) {
    MUSIC_FAULT_POINT();
    // The duration may be 0 but not infinite. The start time is left to addEvent.
    if (message == nullptr || !isTime(message->duration) || !isWritableNote(*message)) return paramErr;
    return addEvent(track, time, kMusicEventType_MIDINoteMessage, message, sizeof *message, origin);
}

OSStatus MusicTrackNewMIDIChannelEvent(const MusicTrack& track, MusicTimeStamp time, const MIDIChannelMessage* message,
                                       const MusicEventOrigin* origin) {
    MUSIC_FAULT_POINT();
    // The origin takes part in the check, since a note-off is accepted here just when it comes
    // with a place in a file.
    if (message == nullptr || !hasChannelEventForm(*message, origin) || !hasDataBytesBelow0x80(*message)) return paramErr;
    return addEvent(track, time, kMusicEventType_MIDIChannelMessage, message, sizeof *message, origin);
}

OSStatus MusicTrackNewMIDIRawDataEvent(const MusicTrack& track, MusicTimeStamp time, const MIDIRawData* rawData,
                                       const MusicEventOrigin* origin) {
    // The size stored follows from the length the caller wrote in the struct, so that many bytes
    // must really be there behind the header. The same holds for meta and user events.
    MUSIC_FAULT_POINT();
    if (rawData == nullptr || !hasRawDataForm(*rawData)) return paramErr;
    return addEvent(track, time, kMusicEventType_MIDIRawData, rawData,
                    offsetof(MIDIRawData, data) + std::size_t(rawData->length), origin);
}

OSStatus MusicTrackNewExtendedNoteEvent(const MusicTrack& track, MusicTimeStamp time, const ExtendedNoteOnEvent* event) {
    MUSIC_FAULT_POINT();
    // Of the note itself just the duration is checked; pitch and velocity are stored as given.
    if (event == nullptr || !isTime(event->duration)) return paramErr;
    return addEvent(track, time, kMusicEventType_ExtendedNote, event, extendedNoteSize(*event));
}

OSStatus MusicTrackNewParameterEvent(const MusicTrack& track, MusicTimeStamp time, const ParameterEvent* event) {
    MUSIC_FAULT_POINT();
    if (event == nullptr) return paramErr;
    return addEvent(track, time, kMusicEventType_Parameter, event, sizeof *event);
}

OSStatus MusicTrackNewExtendedTempoEvent(const MusicTrack& track, MusicTimeStamp time, double bpm,
                                         const MusicEventOrigin* origin) {
    MUSIC_FAULT_POINT();
    // NaN, zero and negative tempos are refused before hasTempoForm divides by the value.
    if (!std::isfinite(bpm) || bpm <= 0.0 || !hasTempoForm(bpm)) return paramErr;
    const ExtendedTempoEvent event{bpm};
    return addEvent(track, time, kMusicEventType_ExtendedTempo, &event, sizeof event, origin);
}

OSStatus MusicTrackNewMetaEvent(const MusicTrack& track, MusicTimeStamp time, const MIDIMetaEvent* event,
                                const MusicEventOrigin* origin) {
    MUSIC_FAULT_POINT();
    if (event == nullptr) return paramErr;
    const auto* payload = reinterpret_cast<const std::uint8_t*>(event) + offsetof(MIDIMetaEvent, data);
    // metaFormFault describes what is wrong with the payload for this type; an empty text means it
    // fits.
    if (!metaFormFault(event->metaEventType, {payload, event->dataLength}).empty()) return paramErr;
    return addEvent(track, time, kMusicEventType_Meta, event, offsetof(MIDIMetaEvent, data) + std::size_t(event->dataLength),
                    origin);
}

OSStatus MusicTrackNewUserEvent(const MusicTrack& track, MusicTimeStamp time, const MusicEventUserData* event) {
    MUSIC_FAULT_POINT();
    if (event == nullptr) return paramErr;
    return addEvent(track, time, kMusicEventType_User, event, offsetof(MusicEventUserData, data) + std::size_t(event->length));
}

OSStatus MusicTrackNewAUPresetEvent(const MusicTrack& track, MusicTimeStamp time, const AUPresetEvent* event) {
    MUSIC_FAULT_POINT();
    if (event == nullptr) return paramErr;
    return addEvent(track, time, kMusicEventType_AUPreset, event, sizeof *event);
}

OSStatus MusicTrackReserveEvents(const MusicTrack& track, UInt32 count) {
    MUSIC_FAULT_POINT();
    std::shared_ptr<MusicTrackData> target;
    if (OSStatus status = resolveMusicTrack(track, target); status != noErr) return status;
    target->stored.reserve(count);
    return noErr;
}

// Adds an event of a type given at run time. None of the form checks of the typed functions above
// run here, so the caller must pass a payload that fits the type. It has no fault point of its
// own.
OSStatus MusicTrackNewEventOfType(const MusicTrack& track, MusicTimeStamp time, MusicEventType type, const void* data,
                                  UInt32 size) {
    return addEvent(track, time, type, data, size);
}

// --- Properties -------------------------------------------------------------------

namespace {

// A result of 0 stands for an unknown property; reading and setting both turn it into paramErr,
// which is why their switches need no default case.
UInt32 propertySize(UInt32 propertyID) {
    switch (propertyID) {
    case kSequenceTrackProperty_LoopInfo: return sizeof(MusicTrackLoopInfo);
    case kSequenceTrackProperty_OffsetTime:
    case kSequenceTrackProperty_TrackLength: return sizeof(MusicTimeStamp);
    case kSequenceTrackProperty_MuteStatus:
    case kSequenceTrackProperty_SoloStatus:
    case kSequenceTrackProperty_AutomatedParameters: return sizeof(Boolean);
    case kSequenceTrackProperty_TimeResolution: return sizeof(SInt16);
    default: return 0;
    }
}

template <typename T>
T readValue(const void* data) {
    // Copied bytewise because the caller's pointer needn't be aligned for T.
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

} // namespace

// The caller must provide room for the property's full size: ioLength is written with that size on
// success and isn't read beforehand.
OSStatus MusicTrackGetProperty(const MusicTrack& track, UInt32 propertyID, void* outData, UInt32* ioLength) {
    MUSIC_FAULT_POINT();
    std::shared_ptr<MusicTrackData> data;
    if (OSStatus status = resolveMusicTrack(track, data); status != noErr) return status;
    const UInt32 size = propertySize(propertyID);
    if (size == 0 || outData == nullptr || ioLength == nullptr) return paramErr;
    switch (propertyID) {
    case kSequenceTrackProperty_LoopInfo: {
        // Field by field over zeros: the struct's padding holds nothing of ours.
        auto* const out = static_cast<std::byte*>(outData);
        std::memset(out, 0, size);
        std::memcpy(out + offsetof(MusicTrackLoopInfo, loopDuration), &data->loopInfo.loopDuration,
                    sizeof data->loopInfo.loopDuration);
        std::memcpy(out + offsetof(MusicTrackLoopInfo, numberOfLoops), &data->loopInfo.numberOfLoops,
                    sizeof data->loopInfo.numberOfLoops);
        break;
    }
    case kSequenceTrackProperty_OffsetTime: std::memcpy(outData, &data->offsetTime, size); break;
    case kSequenceTrackProperty_MuteStatus: *static_cast<Boolean*>(outData) = data->muted; break;
    case kSequenceTrackProperty_SoloStatus: *static_cast<Boolean*>(outData) = data->solo; break;
    case kSequenceTrackProperty_AutomatedParameters: *static_cast<Boolean*>(outData) = data->automatedParameters; break;
    case kSequenceTrackProperty_TrackLength: {
        // The length is computed by the track when asked, so it has no field to copy from
        // directly.
        const double length = data->length();
        std::memcpy(outData, &length, size);
        break;
    }
    case kSequenceTrackProperty_TimeResolution: std::memcpy(outData, &data->timeResolution, size); break;
    }
    *ioLength = size;
    return noErr;
}

// The length must match the property's size exactly, and a value is tested before it is stored, so
// a refused call leaves the track as it was. No property here changes a set-tempo event, so the
// tempo map isn't told.
OSStatus MusicTrackSetProperty(const MusicTrack& track, UInt32 propertyID, const void* data, UInt32 length) {
    MUSIC_FAULT_POINT();
    std::shared_ptr<MusicTrackData> target;
    if (OSStatus status = resolveMusicTrack(track, target); status != noErr) return status;
    const UInt32 size = propertySize(propertyID);
    if (size == 0 || data == nullptr || length != size) return paramErr;
    switch (propertyID) {
    case kSequenceTrackProperty_LoopInfo: {
        const auto info = readValue<MusicTrackLoopInfo>(data);
        // Zero loops and a loop duration of 0 are accepted; negative values are not.
        if (!isTime(info.loopDuration) || info.numberOfLoops < 0) return paramErr;
        target->loopInfo = info;
        break;
    }
    case kSequenceTrackProperty_OffsetTime: {
        const auto offset = readValue<double>(data);
        // An offset may be negative, unlike the times checked with isTime.
        if (!std::isfinite(offset)) return paramErr;
        target->offsetTime = offset;
        break;
    }
    // Any nonzero byte counts as true, so a flag set as 5 reads back as 1.
    case kSequenceTrackProperty_MuteStatus: target->muted = readValue<Boolean>(data) != 0; break;
    case kSequenceTrackProperty_SoloStatus: target->solo = readValue<Boolean>(data) != 0; break;
    case kSequenceTrackProperty_AutomatedParameters: target->automatedParameters = readValue<Boolean>(data) != 0; break;
    case kSequenceTrackProperty_TrackLength: {
        const auto value = readValue<double>(data);
        if (!isTime(value)) return paramErr;
        // Kept in a field of its own; reading the property goes through length() instead.
        target->setLength = value;
        break;
    }
    case kSequenceTrackProperty_TimeResolution: {
        const auto value = readValue<SInt16>(data);
        if (value <= 0) return paramErr;
        target->timeResolution = value;
        break;
    }
    }
    return noErr;
}

namespace {

// Reads into a local first, so `out` stays untouched when the call fails. The typed getters have
// no fault point themselves: a fault for them must name MusicTrackGetProperty, and one for the
// setters MusicTrackSetProperty.
template <typename T>
OSStatus getTyped(const MusicTrack& track, UInt32 propertyID, T* out) {
    if (out == nullptr) return paramErr;
    T value{};
    UInt32 size = 0;
    if (OSStatus status = MusicTrackGetProperty(track, propertyID, &value, &size); status != noErr) return status;
    *out = value;
    return noErr;
}

// Goes through a Boolean because the property is one in size and type, which a C++ bool needn't
// be.
OSStatus getFlag(const MusicTrack& track, UInt32 propertyID, bool* out) {
    if (out == nullptr) return paramErr;
    Boolean value = 0;
    if (OSStatus status = getTyped(track, propertyID, &value); status != noErr) return status;
    *out = value != 0;
    return noErr;
}

OSStatus setFlag(const MusicTrack& track, UInt32 propertyID, bool flag) {
    const Boolean value = flag ? 1 : 0;
    return MusicTrackSetProperty(track, propertyID, &value, sizeof value);
}

} // namespace

OSStatus MusicTrackGetLength(const MusicTrack& track, MusicTimeStamp* out) {
    return getTyped(track, kSequenceTrackProperty_TrackLength, out);
}
OSStatus MusicTrackSetLength(const MusicTrack& track, MusicTimeStamp length) {
    return MusicTrackSetProperty(track, kSequenceTrackProperty_TrackLength, &length, sizeof length);
}
OSStatus MusicTrackGetLoopInfo(const MusicTrack& track, MusicTrackLoopInfo* out) {
    return getTyped(track, kSequenceTrackProperty_LoopInfo, out);
}
OSStatus MusicTrackSetLoopInfo(const MusicTrack& track, const MusicTrackLoopInfo& info) {
    return MusicTrackSetProperty(track, kSequenceTrackProperty_LoopInfo, &info, sizeof info);
}
OSStatus MusicTrackGetOffsetTime(const MusicTrack& track, MusicTimeStamp* out) {
    return getTyped(track, kSequenceTrackProperty_OffsetTime, out);
}
OSStatus MusicTrackSetOffsetTime(const MusicTrack& track, MusicTimeStamp offset) {
    return MusicTrackSetProperty(track, kSequenceTrackProperty_OffsetTime, &offset, sizeof offset);
}
OSStatus MusicTrackGetMuted(const MusicTrack& track, bool* out) { return getFlag(track, kSequenceTrackProperty_MuteStatus, out); }
OSStatus MusicTrackSetMuted(const MusicTrack& track, bool muted) { return setFlag(track, kSequenceTrackProperty_MuteStatus, muted); }
OSStatus MusicTrackGetSolo(const MusicTrack& track, bool* out) { return getFlag(track, kSequenceTrackProperty_SoloStatus, out); }
OSStatus MusicTrackSetSolo(const MusicTrack& track, bool solo) { return setFlag(track, kSequenceTrackProperty_SoloStatus, solo); }

// --- Editing ---------------------------------------------------------------------

OSStatus MusicTrackClear(const MusicTrack& track, MusicTimeStamp begin, MusicTimeStamp end) {
    // Empties the range and leaves the gap: later events keep their times. The end is exclusive
    // and may be infinite, and with begin equal to end nothing is removed.
    MUSIC_FAULT_POINT();
    if (!isRange(begin, end)) return paramErr;
    std::shared_ptr<MusicTrackData> data;
    if (OSStatus status = resolveMusicTrack(track, data); status != noErr) return status;
    std::vector<double> beats;
    // take hands over the removed events, which still carry the times they had, and those are the
    // beats to look at again.
    addTempoBeatsOf(data->stored.take(begin, end), beats);
    followTempoEdits(*data, std::move(beats));
    return noErr;
}

// Removes the range and closes the gap, so later events move earlier by end - begin. Cutting [4,
// 8) from a track with tempo changes at 5 and 10 reports 10, 5 and 6: beats 5 and 10 lose their
// entries, and 6 gets the change that stood at 10.
OSStatus MusicTrackCut(const MusicTrack& track, MusicTimeStamp begin, MusicTimeStamp end) {
    MUSIC_FAULT_POINT();
    if (!isRange(begin, end)) return paramErr;
    std::shared_ptr<MusicTrackData> data;
    if (OSStatus status = resolveMusicTrack(track, data); status != noErr) return status;
    // The beats the changes cut leave, those the later ones leave, and those they come to.
    std::vector<double> beats;
    // Has to run before the cut, while the later events still have their old times. With an
    // infinite end the range is empty.
    addTempoBeatsIn(*data, end, kTrackEnd, beats);
    addTempoBeatsOf(data->stored.cut(begin, end), beats);
    // Run after the cut, this finds the shifted events at their new times, from begin on.
    addTempoBeatsIn(*data, begin, kTrackEnd, beats);
    followTempoEdits(*data, std::move(beats));
    return noErr;
}

OSStatus MusicTrackMoveEvents(const MusicTrack& track, MusicTimeStamp begin, MusicTimeStamp end, MusicTimeStamp newStart) {
    MUSIC_FAULT_POINT();
    if (!isRange(begin, end) || !isTime(newStart)) return paramErr;
    std::shared_ptr<MusicTrackData> data;
    if (OSStatus status = resolveMusicTrack(track, data); status != noErr) return status;
    std::vector<double> beats;
    // The events are taken out before any goes back in, so one that lands inside [begin, end)
    // again isn't moved twice.
    for (MusicEvent& event : data->stored.take(begin, end)) {
        // The old beat is noted before moveTo replaces it. The new one needs no note, as
        // insertEvent reports it.
        if (isTempoChange(event)) beats.push_back(event.time());
        // Distances within the range are kept: moving [4, 8) to 20 puts an event from 6 at 22.
        event.moveTo(newStart + (event.time() - begin));
        insertEvent(*data, std::move(event));
    }
    followTempoEdits(*data, std::move(beats)); // after the adds: one may have come to a beat the moved left
    return noErr;
}

OSStatus MusicTrackMerge(const MusicTrack& source, MusicTimeStamp begin, MusicTimeStamp end, const MusicTrack& destination,
                         MusicTimeStamp at) {
    MUSIC_FAULT_POINT();
    if (!isRange(begin, end) || !isTime(at)) return paramErr;
    std::shared_ptr<MusicTrackData> from, to;
    if (OSStatus status = resolveMusicTrack(source, from); status != noErr) return status;
    if (OSStatus status = resolveMusicTrack(destination, to); status != noErr) return status;
    // The copies are complete before the first insert, so source and destination may be the same
    // track. Events already in the destination stay where they are, and a copy comes after those
    // of its time.
    for (MusicEvent& event : copiesIn(*from, begin, end, at)) insertEvent(*to, std::move(event));
    return noErr;
}

OSStatus MusicTrackCopyInsert(const MusicTrack& source, MusicTimeStamp begin, MusicTimeStamp end,
                              const MusicTrack& destination, MusicTimeStamp at) {
    MUSIC_FAULT_POINT();
    // The end must be finite here, though not in MusicTrackMerge, because end - begin is the width
    // of the gap to open.
    if (!isRange(begin, end) || !std::isfinite(end) || !isTime(at)) return paramErr;
    std::shared_ptr<MusicTrackData> from, to;
    if (OSStatus status = resolveMusicTrack(source, from); status != noErr) return status;
    if (OSStatus status = resolveMusicTrack(destination, to); status != noErr) return status;
    std::vector<MusicEvent> copies = copiesIn(*from, begin, end, at); // before the destination opens: it may be the source
    // The beats the changes at and after `at` leave, and those they come to.
    std::vector<double> beats;
    addTempoBeatsIn(*to, at, kTrackEnd, beats);
    // Events at and after `at` move later to make room. Copying [0, 4) of a track to its own beat
    // 2 moves its event at 3 to 7, and the copy of its event at 1 lands at 3.
    to->stored.open(at, end - begin);
    addTempoBeatsIn(*to, at, kTrackEnd, beats);
    followTempoEdits(*to, std::move(beats));
    // The copied tempo changes weren't in the list of beats; insertEvent enters each one itself.
    for (MusicEvent& event : copies) insertEvent(*to, std::move(event));
    return noErr;
}

// --- Iterators ---------------------------------------------------------------------

namespace {

// The iterator's track and its position, held inside the track's current events.
OSStatus resolveIterator(const MusicEventIterator& iterator, std::shared_ptr<MusicTrackData>& track) {
    if (!iterator) return paramErr;
    // The iterator holds its track weakly. If the track has died, the lock gives null and the
    // handle made from it would resolve to paramErr, so any failure is reported as "track not
    // found" instead.
    if (OSStatus status = resolveMusicTrack(makeMusicTrackHandle(iterator.data_->track.lock()), track); status != noErr)
        return kAudioToolboxErr_TrackNotFound;
    // Edits may have shortened the track since the last call. A position of 9 in a track now
    // holding 5 events becomes 5, the end position, and stays there even if events are added
    // later.
    iterator.data_->position = std::min(iterator.data_->position, track->stored.size());
    return noErr;
}

} // namespace

OSStatus NewMusicEventIterator(const MusicTrack& track, MusicEventIterator* outIterator) {
    MUSIC_FAULT_POINT();
    if (outIterator == nullptr) return paramErr;
    std::shared_ptr<MusicTrackData> data;
    if (OSStatus status = resolveMusicTrack(track, data); status != noErr) return status;
    auto iterator = std::make_shared<MusicEventIteratorData>();
    iterator->track = data;
    outIterator->data_ = std::move(iterator);
    return noErr;
}

OSStatus DisposeMusicEventIterator(MusicEventIterator& iterator) {
    MUSIC_FAULT_POINT();
    if (!iterator) return paramErr;
    iterator.data_.reset();
    return noErr;
}

OSStatus MusicEventIteratorHasCurrentEvent(const MusicEventIterator& iterator, Boolean* outHasCurrent) {
    MUSIC_FAULT_POINT();
    if (outHasCurrent == nullptr) return paramErr;
    std::shared_ptr<MusicTrackData> track;
    if (OSStatus status = resolveIterator(iterator, track); status != noErr) return status;
    *outHasCurrent = iterator.data_->position < track->stored.size();
    return noErr;
}

// Asks about the event after the current one: with 3 events and position 2 there is a current
// event but no next.
OSStatus MusicEventIteratorHasNextEvent(const MusicEventIterator& iterator, Boolean* outHasNext) {
    MUSIC_FAULT_POINT();
    if (outHasNext == nullptr) return paramErr;
    std::shared_ptr<MusicTrackData> track;
    if (OSStatus status = resolveIterator(iterator, track); status != noErr) return status;
    *outHasNext = iterator.data_->position + 1 < track->stored.size();
    return noErr;
}

OSStatus MusicEventIteratorNextEvent(const MusicEventIterator& iterator) {
    MUSIC_FAULT_POINT();
    std::shared_ptr<MusicTrackData> track;
    if (OSStatus status = resolveIterator(iterator, track); status != noErr) return status;
    // Stepping off the last event succeeds and leaves the iterator at the end, where it has no
    // current event; a further step from there gives EndOfTrack. A loop should therefore test
    // MusicEventIteratorHasCurrentEvent.
    if (iterator.data_->position >= track->stored.size()) return kAudioToolboxErr_EndOfTrack;
    ++iterator.data_->position;
    return noErr;
}

OSStatus MusicEventIteratorGetEventInfo(const MusicEventIterator& iterator, MusicTimeStamp* outTime,
                                        MusicEventType* outType, const void** outData, UInt32* outSize) {
    MUSIC_FAULT_POINT();
    std::shared_ptr<MusicTrackData> track;
    if (OSStatus status = resolveIterator(iterator, track); status != noErr) return status;
    if (iterator.data_->position >= track->stored.size()) return kAudioToolboxErr_EndOfTrack;
    const MusicEvent& event = track->stored.at(iterator.data_->position);
    // Each output is optional. The data pointer is passed on without copying the bytes, so use it
    // before the track is edited.
    if (outTime) *outTime = event.time();
    if (outType) *outType = event.type();
    if (outData) *outData = event.data();
    if (outSize) *outSize = event.size();
    return noErr;
}

OSStatus MusicEventIteratorGetEventOrigin(const MusicEventIterator& iterator, MusicEventOrigin* outOrigin) {
    MUSIC_FAULT_POINT();
    std::shared_ptr<MusicTrackData> track;
    if (OSStatus status = resolveIterator(iterator, track); status != noErr) return status;
    if (iterator.data_->position >= track->stored.size()) return kAudioToolboxErr_EndOfTrack;
    if (outOrigin) *outOrigin = track->stored.at(iterator.data_->position).origin();
    return noErr;
}

OSStatus MusicTrackReadEvents(const MusicTrack& track, const std::function<void(const MusicEventReading&)>& visit) {
    MUSIC_FAULT_POINT();
    if (!visit) return paramErr;
    std::shared_ptr<MusicTrackData> resolved;
    if (OSStatus status = resolveMusicTrack(track, resolved); status != noErr) return status;
    const std::shared_ptr<const MusicTrackData> data = std::move(resolved); // a read: the track stays as it is
    // Holds one end per event in track order, which is what lets the running index below pair them
    // up. The visitor must not add or remove events, as the ends were worked out before the walk
    // began.
    const std::vector<double> ends = noteEnds(*data);
    std::size_t i = 0;
    data->stored.forEach([&](const MusicEvent& event) {
        visit({event.time(), event.type(), event.data(), event.size(), ends[i++]});
    });
    return noErr;
}

OSStatus MusicEventIteratorDeleteEvent(const MusicEventIterator& iterator) {
    MUSIC_FAULT_POINT();
    std::shared_ptr<MusicTrackData> track;
    if (OSStatus status = resolveIterator(iterator, track); status != noErr) return status;
    const std::size_t position = iterator.data_->position;
    if (position >= track->stored.size()) return kAudioToolboxErr_EndOfTrack;
    // A reference into the store, so the beat is copied out before the erase ends its use.
    const MusicEvent& event = track->stored.at(position);
    std::vector<double> beats;
    if (isTempoChange(event)) beats.push_back(event.time());
    // The position stays the same and now stands for the event that followed, or for the end if
    // the last one was deleted. A loop that deletes must not step on afterwards, or it skips an
    // event.
    track->stored.erase(position);
    followTempoEdits(*track, std::move(beats));
    return noErr;
}

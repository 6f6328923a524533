/*
 * Wraps a platform music sequence: it creates, loads, clears and saves it, and reads and sets the
 * properties of its tracks. Failures are printed and answered with a fallback value or an early
 * return, not thrown. Creating and loading first fill a local handle and replace the member only
 * after the platform call succeeded. Both also move the baseline of refused writes, which
 * saveToFile() compares with the running count to decide whether the music is complete enough to
 * be written.
 */
#include "shared/MIDISequences/sequence/MIDISequence.h"
#include "shared/MIDISequences/MIDIConsole.h"

#include "platform/audio/NSError.h"
#include "platform/midi/MusicSequenceFile.h"
#include "shared/Common/NumberText.h"
#include "shared/Common/PrintHelpers.h"
#include "shared/MIDISequences/tree/SequenceNode.h"

#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr std::string_view kNoSequence = "MIDISequence::Fehler: Die Sequenz ist undefiniert.";

} // namespace

// Converts beats to whole samples, cutting the fraction off towards zero. With 24000 frames per
// beat, 988 / 480 beats should give 49400; a product of 49399.9999999999 is snapped to that, while
// 49399.6 becomes 49399.
AUEventSampleTime sampleTimeOf(double beats, double framesPerBeat) {
    double samples = beats * framesPerBeat;
    // Beats read from ticks are rarely exact in binary (988 / 480); a product a
    // hair below a whole sample is that sample, not the one before it.
    if (const double nearest = std::nearbyint(samples); std::abs(samples - nearest) < 1e-6)
        samples = nearest;
    // NaN must be handled before the cast, since it passes both range tests below and converting
    // it to an integer is undefined.
    if (std::isnan(samples))
        return 0;
    constexpr double limit = 9.2233720368547748e18; // 2^63, the first double past the range
    if (samples >= limit)
        return std::numeric_limits<AUEventSampleTime>::max();
    // Strictly less, unlike the upper test: -2^63 itself is a valid sample time, whereas 2^63 is
    // not.
    if (samples < -limit)
        return std::numeric_limits<AUEventSampleTime>::min();
    return static_cast<AUEventSampleTime>(samples);
}

std::shared_ptr<MIDISequence> MIDISequence::create() { return make<MIDISequence>(1); }

// The music sequence is a counted handle: letting go of it here leaves copies
// handed out (to a player, say) intact, and the tracks are not cleared.
MIDISequence::~MIDISequence() = default;

// Returns a strong reference, so the delegate stays alive while the caller uses it; null when none
// is set or it has gone.
std::shared_ptr<SequenceFoundDelegate> MIDISequence::delegate() const {
    std::lock_guard lock(delegate_->mutex);
    return delegate_->delegate.lock();
}

// The slot holds the delegate weakly, so its owner must keep it alive.
void MIDISequence::setDelegate(const std::shared_ptr<SequenceFoundDelegate>& delegate) {
    std::lock_guard lock(delegate_->mutex);
    delegate_->delegate = delegate;
}

// Delivers a report on the main queue. The check here only avoids queuing work without a receiver;
// the delegate that counts is the one found when the block runs, which may be another one or none
// by then.
void MIDISequence::postReport(std::function<void(SequenceFoundDelegate&)> call) {
    if (!delegate())
        return;
    // The block captures the slot and not `this`, so it does not reach back into the sequence when
    // it runs.
    platform::DispatchQueue::main().async([slot = delegate_, call = std::move(call)] {
        std::shared_ptr<SequenceFoundDelegate> target;
        {
            // The lock covers only the lookup. Calling the delegate outside it lets the delegate
            // call setDelegate() without blocking on the same mutex.
            std::lock_guard lock(slot->mutex);
            target = slot->delegate.lock();
        }
        if (target)
            call(*target);
    });
}

// --- Sequence and tracks ------------------------------------------------------

void MIDISequence::create(std::uint16_t numberOfTracks) {
    MusicSequence fresh;
    if (const auto status = NewMusicSequence(&fresh); status != noErr) {
        safeprint(sequenceFailure(status, "Es konnte keine Sequenz erzeugt werden."));
        return;
    }
    // From here on the new sequence is current, even if making a track fails below; a failure of
    // the call above leaves the previous one in place.
    musicSequence_ = fresh;
    // Refusals up to now concerned the old music. With a count of 5 the baseline becomes 5, and
    // two later refusals make 7 - 5 = 2 events missing at the next save.
    refusedBeforeConversion_ = writesRefused_;
    for (std::uint16_t i = 0; i < numberOfTracks; ++i) {
        MusicTrack track;
        if (const auto status = MusicSequenceNewTrack(fresh, &track); status != noErr) {
            safeprint("MIDISequence::Fehler: Die Spuren für die Aufnahme konnten nicht erzeugt werden. : " +
                      std::to_string(status));
            checkStatus(status);
            return;
        }
    }
    // Reached only when every track was made, so the node tree and the music sequence start with
    // the same number of tracks.
    setSequenceNode(SequenceNode::create(numberOfTracks));
}

MusicTrack MIDISequence::createTrack() {
    MusicTrack track;
    if (const auto status = MusicSequenceNewTrack(musicSequence(), &track); status != noErr) {
        safeprint("MIDISequence::Fehler: Die Spur konnte nicht erzeugt werden. : " + std::to_string(status));
        checkStatus(status);
        // An empty handle marks the failure; callers can test it as clear() does with `!track`.
        return {};
    }
    return track;
}

void MIDISequence::deleteTrack(const MusicTrack& track) {
    if (const auto status = MusicSequenceDisposeTrack(musicSequence(), track); status != noErr) {
        safeprint("MIDISequence::Fehler: Die Spur konnte nicht gelöscht werden. : " + std::to_string(status));
        checkStatus(status);
    }
}

void MIDISequence::clear() {
    // The count is -1 without a sequence, so the loop then does not run. Tracks are emptied, not
    // removed, which keeps the indexes valid throughout the loop.
    const auto count = getNumberOfTracks();
    for (std::int64_t i = 0; i < count; ++i)
        clear(getTrack(i));
    setSequenceLength(0.0);
    // What was refused before would have gone now too: nothing is missing any more.
    writingAnew();
}

// The whole track goes, also events past a length property set shorter.
void MIDISequence::clear(const MusicTrack& track) {
    if (!track) {
        safeprint("MIDISequence::Fehler: Die Spur ist undefiniert.");
        return;
    }
    // Read before the test for emptiness, because a track without events can still have a length.
    // Only that case is worth the warning; an empty track of length 0 is left silently.
    const double length = getTrackLength(track);
    if (isEmpty(track)) {
        if (length > 0.0)
            safeprint("MIDISequence::Warnung: Die Spur ist leer.");
        return;
    }
    // A failure is only a warning, so clearing the whole sequence goes on with the next track.
    if (MusicTrackClear(track, 0.0, std::numeric_limits<double>::infinity()) != noErr)
        safeprint("MIDISequence::Warnung: Die Spur konnte nicht geleert werden oder hatte keine Events.");
}

// The result is 0 on failure as well, which is also the index of the first track; only the printed
// line tells the two apart.
std::uint32_t MIDISequence::getTrackIndex(const MusicTrack& track) {
    UInt32 index = 0;
    if (MusicSequenceGetTrackIndex(musicSequence(), track, &index) != noErr)
        safeprint("MIDISequence::Fehler: Der Spur Index konnte nicht ermittelt werden.");
    return index;
}

// A null handle is accepted with a warning; getNumberOfTracks(), getTrack(), diagnostics() and
// saveToFile() check for it later.
void MIDISequence::setMusicSequence(const MusicSequence& sequence) {
    musicSequence_ = sequence;
    if (!musicSequence())
        safeprint("MIDISequence::Warnung: Die Sequenz wurde auf NULL gesetzt.");
}

// Gives -1 when there is no sequence, but the count as it stands, initially 0, when the platform
// call fails.
std::int64_t MIDISequence::getNumberOfTracks() {
    if (!musicSequence()) {
        safeprint(kNoSequence);
        return -1;
    }
    UInt32 count = 0;
    if (const auto status = MusicSequenceGetTrackCount(musicSequence(), &count); status != noErr) {
        safeprint(sequenceFailure(status, "Die Anzahl der Spuren konnte nicht ermittelt werden."));
        checkStatus(status);
    }
    return count;
}

MusicTrack MIDISequence::getTrack(std::int64_t trackIndex) {
    if (!musicSequence()) {
        safeprint(kNoSequence);
        return {};
    }
    MusicTrack track;
    // The range is tested before the cast, which would otherwise wrap: 4294967296 would become 0
    // and fetch the first track. An index outside the range gets the same status as one the
    // platform does not know, so both take the error path below.
    const auto status = trackIndex < 0 || trackIndex > std::numeric_limits<UInt32>::max()
                            ? kAudioToolboxErr_TrackIndexError
                            : MusicSequenceGetIndTrack(musicSequence(), static_cast<UInt32>(trackIndex), &track);
    if (status != noErr) {
        safeprint(sequenceFailure(status, "Für den Index konnte keine Spur gefunden werden."));
        checkStatus(status);
        return {};
    }
    return track;
}

// --- Track properties -----------------------------------------------------------

namespace {

// Reads one property as a T, which must be the type the platform writes for that id, since the
// call receives only an untyped address.
template <class T>
T property(const MusicTrack& track, UInt32 id, T start, std::string_view what) {
    T value = start;
    UInt32 size = 0;
    if (const auto status = MusicTrackGetProperty(track, id, &value, &size); status != noErr) {
        safeprint(sequenceFailure(status, what));
        // Returns the fallback and not `value`, so nothing the failed call may have written gets
        // out.
        return start;
    }
    return value;
}

// The size passed is that of T, so callers name the type explicitly: a C++ bool goes in as Boolean
// and not in its own representation.
template <class T>
void setProperty(const MusicTrack& track, UInt32 id, T value, std::string_view what) {
    if (const auto status = MusicTrackSetProperty(track, id, &value, sizeof value); status != noErr)
        safeprint(sequenceFailure(status, what));
}

} // namespace

double MIDISequence::getTrackLength(const MusicTrack& track) {
    return property<double>(track, kSequenceTrackProperty_TrackLength, 0.0,
                            "Die Länge der Spur konnte nicht ermittelt werden.");
}

MusicTrackLoopInfo MIDISequence::getTrackLoopInfo(const MusicTrack& track) {
    return property<MusicTrackLoopInfo>(track, kSequenceTrackProperty_LoopInfo, {0.0, 0},
                                        "Loop Info für die Spur konnte nicht ermittelt werden.");
}

// The fallback is -1.0, where the other getters fall back to zero, because 0 is the ordinary
// offset of an unshifted track.
double MIDISequence::getTrackOffsetTime(const MusicTrack& track) {
    return property<double>(track, kSequenceTrackProperty_OffsetTime, -1.0,
                            "Der Zeitverstaz der Spur konnte nicht ermittelt werden.");
}

bool MIDISequence::getTrackMuteStaus(const MusicTrack& track) {
    return property<Boolean>(track, kSequenceTrackProperty_MuteStatus, 0,
                             "Die Stumm Schaltung der Spur konnte nicht ermittelt werden.") != 0;
}

bool MIDISequence::getTrackSoloStatus(const MusicTrack& track) {
    return property<Boolean>(track, kSequenceTrackProperty_SoloStatus, 0,
                             "Die Solo Schaltung der Spur konnte nicht ermittelt werden.") != 0;
}

bool MIDISequence::getTrackAutomatedParameters(const MusicTrack& track) {
    return property<Boolean>(track, kSequenceTrackProperty_AutomatedParameters, 0,
                             "Die Automations Info der Spur konnte nicht ermittelt werden.") != 0;
}

std::int16_t MIDISequence::getTrackTimeResolution(const MusicTrack& track) {
    return property<std::int16_t>(track, kSequenceTrackProperty_TimeResolution, 0,
                                  "Die Zeitauflösung der Spur konnte nicht ermittelt werden.");
}

// Negative lengths are raised to 0; there is no upper limit.
void MIDISequence::setTrackLength(const MusicTrack& track, double value) {
    setProperty<double>(track, kSequenceTrackProperty_TrackLength, value < 0.0 ? 0.0 : value,
                        "Die Länge der Spur konnte nicht gesetzt werden.");
}

// The loop information holds a duration and a count, not a start, so only the difference of the
// two positions matters: 4 to 12 gives 8 beats. A reversed range, 12 to 4, gives 4 beats instead
// of -8, and equal positions give 0.
void MIDISequence::setLoopInfo(const MusicTrack& track, double from, double to, std::int32_t times) {
    const double duration = to - from;
    MusicTrackLoopInfo info{duration < 0.0 ? 4.0 : duration, times};
    if (const auto status = MusicTrackSetProperty(track, kSequenceTrackProperty_LoopInfo, &info, sizeof info);
        status != noErr)
        safeprint("MIDISequence::Fehler: Die Loop Information konnte nicht zur Spur hinzugefügt werden: " +
                  std::to_string(status));
}

void MIDISequence::setOfssetTime(const MusicTrack& track, double offset) {
    setProperty<double>(track, kSequenceTrackProperty_OffsetTime, offset,
                        "Der Zeitverstaz der Spur konnte nicht gestzt werden.");
}

void MIDISequence::setMuteStatus(const MusicTrack& track, bool value) {
    setProperty<Boolean>(track, kSequenceTrackProperty_MuteStatus, value ? 1 : 0,
                         "Die Stumm Schaltung der Spur konnte nicht gestzt werden.");
}

void MIDISequence::setSoloStatus(const MusicTrack& track, bool value) {
    setProperty<Boolean>(track, kSequenceTrackProperty_SoloStatus, value ? 1 : 0,
                         "Die Solo Schaltung der Spur konnte nicht gesetzt werden.");
}

void MIDISequence::setAutomatedParameters(std::initializer_list<MusicTrack>) {}
void MIDISequence::setTimeResolution(std::initializer_list<MusicTrack>) {}

// --- Channel assignments and patches --------------------------------------------

std::uint8_t MIDISequence::getChannelAssignment(std::uint8_t channel) const {
    return channel < channelAssignments_.size() ? channelAssignments_[channel]->channel : 0;
}

std::uint8_t MIDISequence::getPatchForChannel(std::uint8_t channel) const {
    return channel < 16 ? patches_[channel] : 0;
}

// --- Status and files ---------------------------------------------------------

void MIDISequence::diagnostics() {
    if (!musicSequence()) {
        safeprint(kNoSequence);
        return;
    }
    CAShow(musicSequence());
}

// Only prints: the number, the system's description and a German explanation, with a general text
// for codes not listed. It neither throws nor changes state, so callers must return on their own
// after a failure.
void MIDISequence::checkStatus(OSStatus status) {
    safeprint("Fehler: " + std::to_string(status));
    safeprint(NSError::status(status).localizedDescription());
    const char* explanation = "Etwas ist fehlgeschlagen.";
    switch (status) {
    case kAudioToolboxErr_InvalidSequenceType: explanation = "Ungültiger Sequenztyp."; break;
    case kAudioToolboxErr_TrackIndexError: explanation = "Falscher Spur Index."; break;
    case kAudioToolboxErr_TrackNotFound: explanation = "Spur wurde nicht gefunden."; break;
    case kAudioToolboxErr_EndOfTrack: explanation = "Ende der Spur."; break;
    case kAudioToolboxErr_StartOfTrack: explanation = "Anfang der Spur."; break;
    case kAudioToolboxErr_IllegalTrackDestination: explanation = "Ungültiges Spurenziel."; break;
    case kAudioToolboxErr_NoSequence: explanation = "Keine Sequenz."; break;
    case kAudioToolboxErr_InvalidEventType: explanation = "Ungültiger Event Typ."; break;
    case kAudioToolboxErr_InvalidPlayerState: explanation = "Ungültiger Player Status."; break;
    case kAudioToolboxErr_CannotDoInCurrentContext: explanation = "Aktion im momentanen Kontext nicht möglich."; break;
    default: break;
    }
    safeprint(explanation);
}

// Writes the sequence as a MIDI file and returns true only when the platform reports success.
// Events refused since the last create() or load make it return false before any writing.
bool MIDISequence::saveToFile(const platform::URL& url) {
    if (!musicSequence()) {
        safeprint("MIDISequence::Fehler: MusicSequence konnte nicht initialisiert werden.");
        return false;
    }
    // Decided before the file is touched: the old file stays when events are missing.
    if (const std::size_t leftOut = writesRefused_ - refusedBeforeConversion_; leftOut > 0) {
        safeprint("MIDISequence::Fehler: " + std::to_string(leftOut) + " Events wurden nicht gespeichert.");
        return false;
    }
    // The erase flag lets the call replace an existing file; the final 0 asks for the default time
    // resolution.
    const auto status = MusicSequenceFileCreate(musicSequence(), url, kMusicSequenceFile_MIDIType,
                                                kMusicSequenceFileFlags_EraseFile, 0);
    if (status == noErr)
        return true;
    // The writer found no file form for the music (a silence longer than one
    // delta time holds, say, which the tree can open where a file had an event
    // of another track bridge it; its own line says where). Counted, so that a
    // caller comparing the count around a save sees it, but not held against a
    // later save: the music may have changed by then. (An empty path is the
    // platform's other paramErr.)
    if (!url.empty() && (status == paramErr || status == kMIDIFileErr_Malformed)) {
        safeprint("MIDISequence::Fehler: Die Sequenz hat keine Dateiform, nichts wurde gespeichert.");
        // Here the count and the baseline are equal, or the method would have returned above.
        // Raising the baseline along with the refusal keeps their difference at 0, so the next
        // save is tried again.
        refuseWrite();
        ++refusedBeforeConversion_;
    }
    safeprint("MIDISequence::Fehler: Die MIDI Datei konnte nicht gespeichert werden. : " + std::to_string(status));
    checkStatus(status);
    return false;
}

// Loads into a fresh sequence, so a file that cannot be read leaves the current music and its
// count of missing events as they were.
bool MIDISequence::loadFromFile(const platform::URL& url) {
    MusicSequence loaded;
    if (const auto status = NewMusicSequence(&loaded); status != noErr) {
        safeprint(sequenceFailure(status, "Es konnte keine Sequenz erzeugt werden."));
        return false;
    }
    if (const auto status = MusicSequenceFileLoad(loaded, url, kMusicSequenceFile_MIDIType, loadFlag());
        status != noErr) {
        safeprint(sequenceFailure(status, "Die MIDI Datei konnte nicht geladen werden."));
        checkStatus(status);
        return false;
    }
    musicSequence_ = loaded;
    // The loaded music replaces what earlier refusals belonged to, so the next save counts only
    // those that come after this point.
    refusedBeforeConversion_ = writesRefused_;
    return true;
}

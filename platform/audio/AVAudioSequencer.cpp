#include "platform/audio/AVAudioSequencer.h"

#include "platform/audio/AVAudioEngine.h"
#include "platform/midi/MusicSequenceFile.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr OSStatus kIOErr = -36;

NSError loadError(OSStatus status) {
    switch (status) {
    case fnfErr: return NSError::status(status, "The MIDI file could not be found.");
    case kIOErr: return NSError::status(status, "The MIDI file could not be read.");
    case kMIDIFileErr_Malformed: return NSError::status(status, "The data is not a valid Standard MIDI File.");
    default: return NSError::status(status, "The MIDI file could not be loaded (status " + std::to_string(status) + ").");
    }
}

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
        if (MusicEventIteratorGetEventInfo(iterator, &time, &type, &data, &size) == noErr)
            visit(time, type, data, size);
        if (MusicEventIteratorNextEvent(iterator) != noErr)
            break;
    }
    DisposeMusicEventIterator(iterator);
}

std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

// --- Tracks ---------------------------------------------------------------------------

void AVMusicTrack::setDestinationAudioUnit(std::shared_ptr<AVAudioUnit> unit) {
    destination_ = std::move(unit);
    schedule_ = destination_ && destination_->auAudioUnit() ? destination_->auAudioUnit()->scheduleMIDIEventBlock()
                                                            : AUScheduleMIDIEventBlock{};
}

AVMusicTimeStamp AVMusicTrack::lengthInBeats() const {
    MusicTimeStamp length = 0.0;
    return MusicTrackGetLength(track_, &length) == noErr ? length : 0.0;
}

double AVMusicTrack::lengthInSeconds() const {
    double seconds = 0.0;
    return MusicSequenceGetSecondsForBeats(sequence_, lengthInBeats(), &seconds) == noErr ? seconds : 0.0;
}

void AVMusicTrack::send(std::span<const std::uint8_t> bytes) const {
    if (schedule_ && !bytes.empty())
        schedule_(AUEventSampleTimeImmediate, 0, NSInteger(bytes.size()), bytes.data());
}

// --- The sequencer ----------------------------------------------------------------------

AVAudioSequencer::AVAudioSequencer(const std::shared_ptr<AVAudioEngine>& engine) : engine_(engine) {
    NewMusicPlayer(&player_);
    MusicPlayerSetStopsAtEnd(player_, false);
    // The player lives and dies with this object, so it may call back into it.
    MusicPlayerSetDestination(player_, [this](const MusicTrack& track, std::span<const std::uint8_t> bytes) {
        for (const auto& candidate : tracks_)
            if (candidate->musicTrack() == track) {
                candidate->send(bytes);
                return;
            }
    });
}

AVAudioSequencer::~AVAudioSequencer() { DisposeMusicPlayer(player_); }

bool AVAudioSequencer::loadFromURL(const platform::URL& url, AVMusicSequenceLoadOptions options, NSError* outError) {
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
    if (status != noErr) {
        if (outError)
            *outError = loadError(status);
        return false;
    }
    // Channels the file does not use leave no track behind.
    if (options == AVMusicSequenceLoadSMF_ChannelsToTracks) {
        UInt32 count = 0;
        MusicSequenceGetTrackCount(sequence, &count);
        for (UInt32 index = count; index-- > 0;) {
            MusicTrack track;
            if (MusicSequenceGetIndTrack(sequence, index, &track) == noErr && isEmpty(track))
                MusicSequenceDisposeTrack(sequence, track);
        }
    }
    MusicPlayerStop(player_);
    sequence_ = std::move(sequence);
    MusicPlayerSetSequence(player_, sequence_);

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
    describe();
    return true;
}

void AVAudioSequencer::describe() {
    userInfo_.clear();
    double end = 0.0;
    auto read = [&](const MusicTrack& track) {
        forEachEvent(track, [&](MusicTimeStamp, MusicEventType type, const void* data, UInt32 size) {
            if (type == kMusicEventType_ExtendedTempo && size >= sizeof(ExtendedTempoEvent)) {
                if (!userInfo_.contains("tempo"))
                    userInfo_["tempo"] = number(static_cast<const ExtendedTempoEvent*>(data)->bpm);
                return;
            }
            if (type != kMusicEventType_Meta || size < offsetof(MIDIMetaEvent, data))
                return;
            const auto* meta = static_cast<const MIDIMetaEvent*>(data);
            const std::size_t length = std::min<std::size_t>(meta->dataLength, size - offsetof(MIDIMetaEvent, data));
            const auto* bytes = reinterpret_cast<const char*>(meta->data);
            const char* key = meta->metaEventType == 0x02 ? "copyright" : meta->metaEventType == 0x03 ? "title" : nullptr;
            if (key && !userInfo_.contains(key))
                userInfo_[key] = std::string(bytes, length);
            if (meta->metaEventType == 0x58 && length >= 2 && meta->data[1] < 8 && !userInfo_.contains("time signature"))
                userInfo_["time signature"] = std::to_string(meta->data[0]) + "/" + std::to_string(1 << meta->data[1]);
        });
    };
    read(tempoTrack_->musicTrack());
    for (const auto& track : tracks_) {
        read(track->musicTrack());
        end = std::max(end, track->lengthInSeconds());
    }
    userInfo_["approximate duration in seconds"] = number(end);
}

void AVAudioSequencer::prepareToPlay() {
    if (sequence_)
        MusicPlayerPreroll(player_);
}

bool AVAudioSequencer::start(NSError* outError) {
    auto engine = engine_.lock();
    OSStatus status = noErr;
    if (!sequence_)
        status = kAudioToolboxErr_NoSequence;
    else if (!engine || !engine->isRunning())
        status = kAudioToolboxErr_CannotDoInCurrentContext;
    else
        status = MusicPlayerStart(player_);
    if (status == noErr)
        return true;
    if (outError)
        *outError = NSError::status(status, status == kAudioToolboxErr_NoSequence ? "No MIDI file is loaded."
                                            : status == kAudioToolboxErr_CannotDoInCurrentContext
                                                ? "The audio engine is not running."
                                                : "The sequencer could not start.");
    return false;
}

void AVAudioSequencer::stop() { MusicPlayerStop(player_); }

bool AVAudioSequencer::isPlaying() const {
    Boolean playing = 0;
    return MusicPlayerIsPlaying(player_, &playing) == noErr && playing;
}

AVMusicTimeStamp AVAudioSequencer::currentPositionInBeats() const {
    MusicTimeStamp beats = 0.0;
    return MusicPlayerGetTime(player_, &beats) == noErr ? beats : 0.0;
}

void AVAudioSequencer::setCurrentPositionInBeats(AVMusicTimeStamp beats) {
    if (std::isfinite(beats))
        MusicPlayerSetTime(player_, std::max(0.0, beats));
}

double AVAudioSequencer::currentPositionInSeconds() const {
    double seconds = 0.0;
    return MusicSequenceGetSecondsForBeats(sequence_, currentPositionInBeats(), &seconds) == noErr ? seconds : 0.0;
}

void AVAudioSequencer::setRate(float rate) {
    if (!std::isfinite(rate) || rate <= 0.0f)
        return;
    rate_ = rate;
    MusicPlayerSetPlayRateScalar(player_, rate);
}

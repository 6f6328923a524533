/*
 * Plays a music sequence through an audio unit and copies a track's records out into plain values.
 * Playing builds one player per call, wires it to the kept or freshly made destination, and stores
 * it in `players_` only once it has started, so the destructor has just those to stop and dispose.
 * Reading goes the other way: a walk over the track hands its records to a copy step chosen by
 * event type. Failures go to the console, not to the caller.
 */
#include "shared/MIDISequences/sequence/MIDISequence16.h"
#include "shared/MIDISequences/MIDIConsole.h"

#include "shared/MIDISequences/tree/MusicEventDecoder.h"

#include "platform/audio/AVAudioUnitMIDIInstrument.h"

#include "platform/foundation/Console.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

namespace {

// Joins the four parts into one console line: numbered(108, " Fehler: ", -50, ". ...") gives "108
// Fehler: -50. ...".
std::string numbered(int number, std::string_view word, OSStatus status, std::string_view text) {
    return std::to_string(number) + std::string(word) + std::to_string(status) + std::string(text);
}

} // namespace

std::shared_ptr<MIDISequence16> MIDISequence16::create() {
    auto sequence = make<MIDISequence16>(trackCount);
    sequence->setMaxTracks(trackCount);
    return sequence;
}

MIDISequence16::~MIDISequence16() {
    for (auto& player : players_) {
        // Stopped before it is disposed. `players_` holds only players whose start succeeded, as
        // play() disposes the failed ones itself.
        MusicPlayerStop(player);
        DisposeMusicPlayer(player);
    }
}

std::shared_ptr<AVAudioUnit> MIDISequence16::makeDestination() {
    engine_ = std::make_shared<AVAudioEngine>();
    auto sampler = std::make_shared<AVAudioUnitSampler>();
    engine_->attach(sampler);
    engine_->connect(sampler, engine_->mainMixerNode(), nullptr);
    NSError error;
    if (!engine_->start(&error))
        say("Fehler: Die Audio Engine konnte nicht gestartet werden. " + error.localizedDescription());
    // Kept together with `engine_`, so the next play() finds a destination and builds no second
    // engine.
    destination_ = sampler;
    return destination_;
}

bool MIDISequence16::checkTracks() {
    if (!musicSequence()) {
        say("Fehler: Die Sequenz ist undefiniert.");
        return false;
    }
    // Stops at the first index that yields no track; a sequence with more than 16 tracks passes as
    // well.
    for (UInt32 i = 0; i < trackCount; ++i) {
        MusicTrack track;
        if (const auto status = MusicSequenceGetIndTrack(musicSequence(), i, &track); status != noErr) {
            say("Warnung: Die Sequenz ist nicht kompatibel. Es müssen 16 Spuren für 16 MIDI Kanäle vorhanden sein. : " +
                std::to_string(status));
            checkStatus(status);
            return false;
        }
    }
    return true;
}

std::vector<MIDISequence16::TimedMIDIEvent> MIDISequence16::getTrackEvents(std::int64_t trackIndex) {
    return getTrackEvents(getTrack(trackIndex));
}

namespace {

template <class Record>
std::any fixed(const void* data, UInt32 size) {
    // Zeroed first, because the copy takes the smaller of the two sizes: a 6-byte record read into
    // an 8-byte type leaves the last two bytes zero, and a longer one is cut at the type's size.
    Record record{};
    std::memcpy(&record, data, std::min<std::size_t>(size, sizeof record));
    return record;
}

std::any whole(const void* data, UInt32 size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return MIDISequence16::RecordBytes(bytes, bytes + size);
}

} // namespace

std::vector<MIDISequence16::TimedMIDIEvent> MIDISequence16::getTrackEvents(const MusicTrack& track) {
    using Step = MusicTrackWalk::Step;
    std::vector<TimedMIDIEvent> events;
    const auto fail = [this](Step step, OSStatus status) {
        switch (step) {
        case Step::NewIterator:
            say(numbered(108, " Fehler: ", status, ". \nEs konnte kein Iterator erzeugt werden."));
            break;
        case Step::HasCurrentEvent:
            say(numbered(116, " Fehler: ", status, ". \nEs konnte kein Event gefunden werden."));
            break;
        // The one step that returns early: its status is printed but not passed to checkStatus().
        case Step::GetEventInfo:
            say(numbered(132, " Fehler: ", status, ". \nEs konnten keine Event Information abgerufen werden."));
            return;
        case Step::HasNextEvent:
            say(numbered(235, " Warnung: ", status, ". \nEs konnte keine Folge Event ermittelt weren.."));
            break;
        case Step::NextEvent:
            say(numbered(242, " Warnung: ", status,
                         ". \nDas Folge Event konnte nicht abgerufen werden (Ende der Spur?)."));
            break;
        }
        checkStatus(status);
    };
    MusicTrackWalk::walk(track, fail, [&](MusicTimeStamp time, MusicEventType type, const void* data, UInt32 size,
                                          const MusicEventOrigin&) {
        std::any record;
        switch (type) {
        case kMusicEventType_ExtendedTempo: record = fixed<ExtendedTempoEvent>(data, size); break;
        case kMusicEventType_MIDINoteMessage: record = fixed<MIDINoteMessage>(data, size); break;
        case kMusicEventType_MIDIChannelMessage: record = fixed<MIDIChannelMessage>(data, size); break;
        case kMusicEventType_Parameter: record = fixed<ParameterEvent>(data, size); break;
        case kMusicEventType_ExtendedNote:
        case kMusicEventType_User:
        case kMusicEventType_Meta:
        case kMusicEventType_MIDIRawData: record = whole(data, size); break;
        // `record` stays empty for such a type, so the check below keeps the event out of the
        // result.
        default: say("Something or other " + std::to_string(type)); break;
        }
        if (record.has_value())
            events.emplace_back(type, time, std::move(record));
    });
    return events;
}

void MIDISequence16::play() {
    if (!musicSequence()) {
        say("Fehler: Die Sequenz ist undefiniert.");
        return;
    }
    MusicPlayer player;
    if (const auto status = NewMusicPlayer(&player); status != noErr) {
        say(numbered(269, " Fehler: ", status, ". \nDer Player konnte nicht erzeugt werden."));
        checkStatus(status);
        return;
    }
    // Reports and gives the player back; the steps after NewMusicPlayer() that end play() early go
    // through it, or the player would leak.
    const auto fail = [&](int number, OSStatus status, std::string_view text) {
        say(numbered(number, " Fehler: ", status, text));
        checkStatus(status);
        DisposeMusicPlayer(player);
    };
    const auto unit = destination_ ? destination_ : makeDestination();
    // Without a unit or its schedule block no destination is set here, and the player still goes
    // on to be started.
    if (auto schedule = unit && unit->auAudioUnit() ? unit->auAudioUnit()->scheduleMIDIEventBlock()
                                                    : AUScheduleMIDIEventBlock{}) {
        // The block is captured by value, since the player uses it after play() has returned. The
        // track argument is ignored, so all tracks share the one instrument.
        MusicPlayerSetDestination(player, [schedule](const MusicTrack&, std::span<const std::uint8_t> bytes) {
            schedule(AUEventSampleTimeImmediate, 0, NSInteger(bytes.size()), bytes.data());
        });
    }
    if (const auto status = MusicPlayerSetSequence(player, musicSequence()); status != noErr)
        return fail(277, status, ". \nDie Sequenz konnte nicht dem Player zugeordnet werden.");
    if (const auto status = MusicPlayerPreroll(player); status != noErr)
        return fail(285, status, ". \nDie Sequenz konnte nicht vorbereitet werden.");
    if (const auto status = MusicPlayerStart(player); status != noErr)
        return fail(293, status, ". \nDie Sequenz konnte nicht gestartet werden.");
    // Only from here on is the destructor responsible for the player.
    players_.push_back(player);
}

/*
 * Plays MIDI files through an engine sequencer and routes its tracks to one audio unit, or to one
 * unit per MIDI channel. Connecting an engine creates the sequencer that the loads and the
 * transport need; without it they report an error and give up. A load stops playback, clears the
 * patch lists and lengths, fills the sequencer, and then, if a unit is connected, routes the
 * tracks and prepares playback. The parsing load also builds a sequence tree, whose program
 * changes come back to the player and fill the patch lists. Routing measures the track lengths
 * too, and getPosition() uses them to notice the end of a file.
 */
#include "shared/MIDISequences/playback/MIDISequencer.h"
#include "shared/MIDISequences/MIDIConsole.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "platform/midi/MusicSequenceFile.h"
#include "shared/Common/NumberText.h"
#include "shared/Common/PrintHelpers.h"
#include "shared/MIDISequences/tree/MidiChannelEvents.h"
#include "shared/Presets/ConsoleValueText.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The end of a file is noticed this long after its longest track.
constexpr double kEndGrace = 4.0;

// The MIDI channel of a track's own channel-voice events: the last one's
// channel, 0 for a track without any.
std::uint8_t channelOf(const MusicTrack& track) {
    // Walks all events and lets each channel-voice event overwrite the result, so a track with
    // events on channel 2 and then 5 yields 5. Other event types leave it as it is. If no iterator
    // can be made, the answer is 0 too.
    std::uint8_t channel = 0;
    MusicEventIterator iterator;
    if (NewMusicEventIterator(track, &iterator) != noErr)
        return channel;
    Boolean has = 0;
    while (MusicEventIteratorHasCurrentEvent(iterator, &has) == noErr && has) {
        MusicEventType type = 0;
        const void* data = nullptr;
        if (MusicEventIteratorGetEventInfo(iterator, nullptr, &type, &data, nullptr) == noErr && data) {
            if (type == kMusicEventType_MIDINoteMessage)
                channel = static_cast<const MIDINoteMessage*>(data)->channel & 0x0F;
            else if (type == kMusicEventType_MIDIChannelMessage) {
                const std::uint8_t status = static_cast<const MIDIChannelMessage*>(data)->status;
                // Statuses from 0xF0 up are system messages whose low bits are not a channel, so
                // they are kept out: 0xC9 gives channel 9, 0xF8 changes nothing.
                if (status >= 0x80 && status < 0xF0)
                    channel = status & 0x0F;
            }
        }
        // Leaves the loop rather than the function, so that the iterator is still disposed of
        // below.
        if (MusicEventIteratorNextEvent(iterator) != noErr)
            break;
    }
    DisposeMusicEventIterator(iterator);
    return channel;
}

// Names the AudioToolbox sequencing codes listed here; other codes, noErr among them, give
// "unknown error".
const char* statusName(OSStatus status) {
    switch (status) {
    case kAudioToolboxErr_InvalidSequenceType: return "kAudioToolboxErr_InvalidSequenceType";
    case kAudioToolboxErr_TrackIndexError: return "kAudioToolboxErr_TrackIndexError";
    case kAudioToolboxErr_TrackNotFound: return "kAudioToolboxErr_TrackNotFound";
    case kAudioToolboxErr_EndOfTrack: return "kAudioToolboxErr_EndOfTrack";
    case kAudioToolboxErr_StartOfTrack: return "kAudioToolboxErr_StartOfTrack";
    case kAudioToolboxErr_IllegalTrackDestination: return "kAudioToolboxErr_IllegalTrackDestination";
    case kAudioToolboxErr_NoSequence: return "kAudioToolboxErr_NoSequence";
    case kAudioToolboxErr_InvalidEventType: return "kAudioToolboxErr_InvalidEventType";
    case kAudioToolboxErr_InvalidPlayerState: return "kAudioToolboxErr_InvalidPlayerState";
    case kAudioToolboxErr_CannotDoInCurrentContext: return "kAudioToolboxErr_CannotDoInCurrentContext";
    default: return "unknown error";
    }
}

} // namespace

// Only looks up where the bundled file lies; nothing is loaded here.
MIDISequencer::MIDISequencer() : defaultMIDIFile_(platform::Bundle::mainBundle().URLForResource("test1", "mid")) {}

// The engine sequencer goes with the player (its sounding notes are released);
// the engine, the units and the parsed sequence are only let go.
MIDISequencer::~MIDISequencer() = default;

// Guard for the operations that use sequencer_: it reports the missing engine under the caller's
// name, and the caller returns before touching the null pointer.
bool MIDISequencer::connected(const char* operation) const {
    if (sequencer_)
        return true;
    say(std::string("MIDISequencer::") + operation + " : ERROR: No audio engine is connected.");
    return false;
}

void MIDISequencer::connect(std::shared_ptr<AVAudioEngine> engine) {
    engine_ = std::move(engine);
    if (!engine_ || sequencer_)
        return;
    sequencer_ = std::make_unique<AVAudioSequencer>(engine_);
}

// Only stores the unit. Tracks already loaded are not routed to it until setTrackPorts() or
// another load runs.
void MIDISequencer::connect(std::shared_ptr<AVAudioUnit> unit) { unit_ = std::move(unit); }

void MIDISequencer::loadMIDIFile(const platform::URL& url) {
    resetPatches();
    // Tested directly instead of leaving it to stop(), which would print its own line about the
    // missing engine ahead of the one below.
    if (sequencer_)
        stop();
    // setTrackPorts() only ever raises the lengths, so they have to be zeroed here; otherwise a
    // long earlier file would hide the length of a shorter new one.
    lengthInSeconds_ = 0.0;
    lengthInBeats_ = 0.0;
    if (!sequencer_) {
        debugprint("MIDISequencer::loadMIDIFile() : ERROR: sequencer is nil");
        return;
    }
    NSError error;
    // The option puts each MIDI channel on a track of its own, which is what lets a track be
    // routed by a single channel later.
    if (!sequencer_->loadFromURL(url, AVMusicSequenceLoadSMF_ChannelsToTracks, &error)) {
        debugprint("MIDISequencer::loadMIDIFile() : ERROR: The MIDI file could not be loaded: " +
                   error.localizedDescription());
        return;
    }
    debugprint("MIDISequencer::loadMIDIFile() : The following file was loaded into the sequencer: " + platform::Console::quoted(url.string(), '\''));
    currentMIDIFile_ = url;
    // Without a unit the file stays loaded, but its lengths are not measured, so getLength() and
    // getBeats() answer 1 until setTrackPorts() has run.
    if (!unit_)
        return;
    setTrackPorts();
    sequencer_->prepareToPlay();
}

void MIDISequencer::loadMIDIFileAndParse(const platform::URL& url) {
    if (!sequencer_) {
        resetPatches();
        lengthInSeconds_ = 0.0;
        lengthInBeats_ = 0.0;
        debugprint("MIDISequencer::loadMIDIFileAndParse() : ERROR: sequencer is nil");
        return;
    }
    // Read first: a file that fails leaves the player, its patches and the engine as they were.
    auto parsed = MIDISequence16::create();
    if (!parsed->loadFromFile(url)) {
        debugprint("MIDISequencer::loadMIDIFileAndParse() : ERROR: The MIDI file could not be read: " + platform::Console::quoted(url.string(), '\''));
        return;
    }
    // Has to come before the conversion below: the program changes it reports go into these lists,
    // and a later reset would wipe them.
    resetPatches();
    stop();
    lengthInSeconds_ = 0.0;
    lengthInBeats_ = 0.0;
    sequences_ = parsed;
    // The reader reports each program change to the player during the read.
    sequences_->setDelegate(weak_from_this().lock());
    sequences_->musicSequenceToSequenceNode();
    musicSequence_ = sequences_->getMusicSequence();
    // The engine sequencer takes MIDI file data rather than a MusicSequence, so the parsed
    // sequence is written to memory as a standard MIDI file and loaded from there.
    const auto data = sequenceData(musicSequence_);
    if (!data) {
        debugprint("MIDISequencer::loadMIDIFileAndParse() : ERROR: Could not receive data from music sequence.");
        return;
    }
    NSError error;
    if (!sequencer_->loadFromData(*data, AVMusicSequenceLoadSMF_ChannelsToTracks, &error)) {
        debugprint("MIDISequencer::loadMIDIFileAndParse() : ERROR: The external sequencer could not load Data. Status: " +
                   error.localizedDescription());
        return;
    }
    debugprint("MIDISequencer::loadMIDIFileAndParse() : The external sequencer was loaded with data.");
    // Set only once the engine has accepted the data, so a failure above keeps the previous URL.
    currentMIDIFile_ = url;
    if (!unit_)
        return;
    setTrackPorts();
    sequencer_->prepareToPlay();
}

std::optional<std::vector<std::uint8_t>> MIDISequencer::sequenceData(const MusicSequence& sequence) {
    std::vector<std::uint8_t> data;
    // Writes with a resolution of 480 ticks per quarter note. A failure gives nullopt, which the
    // caller can tell from a successful result.
    const OSStatus status = MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType,
                                                        kMusicSequenceFileFlags_EraseFile, 480, &data);
    if (status != noErr) {
        debugprint("MIDISequencer::sequenceData() : Error: Could not convert music sequence to data. Status: " +
                   std::to_string(status));
        return std::nullopt;
    }
    return data;
}

void MIDISequencer::setTrackPorts() {
    if (!unit_) {
        debugprint("MIDISequencer::setTrackPorts() : ERROR: The synthesizer is nil.");
        return;
    }
    if (!sequencer_)
        return;
    sequencer_->tempoTrack()->setDestinationAudioUnit(unit_);
    for (const auto& track : sequencer_->tracks()) {
        // A running maximum over the tracks: lengths of 3, 7.5 and 5 seconds leave 7.5. The debug
        // line therefore shows the maximum so far, not the length of this track.
        lengthInSeconds_ = std::max(lengthInSeconds_, track->lengthInSeconds());
        lengthInBeats_ = std::max(lengthInBeats_, track->lengthInBeats());
        debugprint("lengthInSeconds: " + text(lengthInSeconds_) + ", lengthInBeats: " + text(lengthInBeats_));
        track->setDestinationAudioUnit(unit_);
    }
}

void MIDISequencer::setTrackPorts(const std::vector<std::shared_ptr<AVAudioUnit>>& units) {
    if (!sequencer_) {
        debugprint("MIDISequencer::setTrackPorts() : ERROR: sequencer is nil");
        return;
    }
    if (units.empty()) {
        debugprint("MIDISequencer::setTrackPorts() : ERROR: The unit list is empty.");
        return;
    }
    // The tempo track belongs to no channel, so it goes to the first unit; the list must not be
    // empty, which was checked above.
    sequencer_->tempoTrack()->setDestinationAudioUnit(units.front());
    for (const auto& track : sequencer_->tracks()) {
        lengthInSeconds_ = std::max(lengthInSeconds_, track->lengthInSeconds());
        lengthInBeats_ = std::max(lengthInBeats_, track->lengthInBeats());
        debugprint("lengthInSeconds: " + text(lengthInSeconds_) + ", lengthInBeats: " + text(lengthInBeats_));
        // The channel is the index into the list: a track on channel 9 plays through units[9], and
        // one without channel events through units[0]. Channels run from 0 to 15, so sixteen units
        // cover every track.
        const std::uint8_t channel = channelOf(track->musicTrack());
        if (channel >= units.size()) {
            debugprint("MIDISequencer::setTrackPorts() : ERROR: The unit count is smaller than the channel number.");
            return;
        }
        track->setDestinationAudioUnit(units[channel]);
    }
}

// --- Transport ----------------------------------------------------------------------

bool MIDISequencer::isPlaying() { return connected("isPlaying()") && sequencer_->isPlaying(); }

bool MIDISequencer::start() {
    if (!connected("start()"))
        return false;
    // Playback is halted before the position is moved. This start goes back to beat 0, while
    // play() goes to the paused beat.
    if (sequencer_->isPlaying())
        stop();
    sequencer_->setCurrentPositionInBeats(0.0);
    NSError error;
    if (!sequencer_->start(&error)) {
        say("Error: The sequencer could not be started: " + error.localizedDescription());
        return false;
    }
    say("The sequencer is playing.");
    return true;
}

bool MIDISequencer::pause() {
    if (!connected("pause()"))
        return false;
    if (sequencer_->isPlaying())
        sequencer_->stop();
    // Read after the stop, so that it is the beat where playback came to rest; play() continues
    // from it. This also runs when nothing was playing.
    currentPosition_ = sequencer_->currentPositionInBeats();
    say("The sequencer was paused.");
    return true;
}

bool MIDISequencer::play() {
    if (!connected("play()"))
        return false;
    if (sequencer_->isPlaying())
        stop();
    // stop() has just rewound a running sequencer to 0, so the stored beat must be set after it.
    // After a pause at beat 12.5, playback resumes at 12.5.
    sequencer_->setCurrentPositionInBeats(currentPosition_);
    NSError error;
    if (!sequencer_->start(&error)) {
        // A failed start does not leave the sequencer parked at the resume position; it goes back
        // to the beginning.
        sequencer_->setCurrentPositionInBeats(0.0);
        say("Error: The sequencer could not be started. Status: " + error.localizedDescription());
        return false;
    }
    say("The sequencer is playing / continuing.");
    return true;
}

// False also means that nothing was playing, in which case nothing is moved or printed once an
// engine is connected. Unlike pause(), this rewinds and stores no beat.
bool MIDISequencer::stop() {
    if (!connected("stop()") || !sequencer_->isPlaying())
        return false;
    sequencer_->stop();
    sequencer_->setCurrentPositionInBeats(0.0);
    say("The sequencer was stopped.");
    return true;
}

double MIDISequencer::getPosition() {
    if (!connected("getPosition()"))
        return 0.0;
    // Asking for the position is also what ends a finished file, so a caller has to poll it. For a
    // file of 10 seconds the limit is 14: at 14.5 seconds playback stops, the position is rewound
    // and the result is 0. The limit is compared in seconds, but the result is in beats.
    const double end = getLength() + kEndGrace;
    if (sequencer_->currentPositionInSeconds() > end) {
        if (sequencer_->isPlaying())
            stop();
        // stop() rewinds only when it was playing; this covers a sequencer that already stood
        // still beyond the end.
        sequencer_->setCurrentPositionInBeats(0.0);
        say("The sequencer has been finished.");
    }
    return sequencer_->currentPositionInBeats();
}

// Never 0, so a caller may divide by it; 1 stands in while no length has been measured.
double MIDISequencer::getLength() { return lengthInSeconds_ > 0.0 ? lengthInSeconds_ : 1.0; }

double MIDISequencer::getBeats() { return lengthInBeats_ > 0.0 ? lengthInBeats_ : 1.0; }

double MIDISequencer::getTime() { return connected("getTime()") ? sequencer_->currentPositionInSeconds() : 0.0; }

platform::Value::Dictionary MIDISequencer::getInfo() {
    return connected("getInfo()") ? sequencer_->userInfo() : platform::Value::Dictionary{};
}

void MIDISequencer::setTempo(float factor) {
    if (!connected("setTempo()"))
        return;
    if (!std::isfinite(factor) || factor <= 0.0f) {
        say("MIDISequencer::setTempo() : ERROR: The tempo factor must be a finite number above 0: " + text(factor));
        return;
    }
    // The value is a playback rate, not beats per minute: 1 plays as written and 2 twice as fast.
    sequencer_->setRate(factor);
}

void MIDISequencer::setPosition(float value) {
    if (!connected("setPosition()"))
        return;
    // NaN and infinities are refused before they reach the sequencer. The value counts beats, not
    // seconds.
    if (!std::isfinite(value)) {
        say("MIDISequencer::setPosition() : ERROR: The position must be a finite number: " + text(value));
        return;
    }
    sequencer_->setCurrentPositionInBeats(double(value));
}

// Prints three lines: the number, the system's description and the constant's name. It reports
// noErr as an error too, so call it only for a failure.
void MIDISequencer::checkStatus(OSStatus status) {
    say("Error: " + std::to_string(status));
    say(NSError::status(status).localizedDescription());
    say(statusName(status));
}

// --- Patches ------------------------------------------------------------------------

std::vector<std::uint8_t> MIDISequencer::getMelodicPatches() { return melodicPatches_; }

std::vector<std::uint8_t> MIDISequencer::getRhythmicPatches() { return rhythmicPatches_; }

std::uint8_t MIDISequencer::getPatch(int channel) {
    // A channel outside the table, negative ones included, answers 0, which is also what a channel
    // without a program change has.
    return channel >= 0 && channel < int(patches_.size()) ? patches_[std::size_t(channel)] : 0;
}

void MIDISequencer::resetPatches() {
    // Both lists begin with program 0, the patch of a channel that selects none, and the table
    // holds one entry for each of the 16 channels.
    melodicPatches_.assign(1, 0);
    rhythmicPatches_.assign(1, 0);
    patches_.assign(16, 0);
}

void MIDISequencer::foundProgramChangeEvent(std::shared_ptr<MidiProgramChangeEvent> event) {
    if (!event)
        return;
    // The table has entries 0 to 15, so a higher channel would write past its end.
    if (event->channel > 15) {
        debugprint("MIDISequencer::foundProgramChangeEvent() : ERROR: The channel " + std::to_string(event->channel) +
                   " has no patch entry.");
        return;
    }
    // The last program change of a channel wins in the table, while the list collects each program
    // once in the order found: 5, 5 and 24 after a reset give 0, 5, 24.
    patches_[event->channel] = event->value;
    if (std::find(melodicPatches_.begin(), melodicPatches_.end(), event->value) == melodicPatches_.end())
        melodicPatches_.push_back(event->value);
}

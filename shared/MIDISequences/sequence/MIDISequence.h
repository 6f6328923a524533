#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/midi/MusicSequence.h"
#include "shared/MIDISequences/realtime/AUMIDIEventEx.h"
#include "shared/MIDISequences/tree/SequenceFoundDelegate.h"
#include "shared/MIDISequences/vocabulary/MIDIRawDataExtension.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class NodesInTimeOrder;
class SequenceNode;
class TrackNode;
struct WriterRow;
struct MIDISequenceReading;
class PatternNode;

// The MIDI channel a track carries, as the reader last saw it.
class ChannelAssignment {
public:
    std::int64_t index = 0;
    std::uint8_t channel = 0;
};

// One piece of MIDI music kept twice: as a platform music sequence and as a
// node tree. Writers put each event into both and report it to the delegate on
// the main queue; the conversions bring the tree into the music sequence and
// into render events; the reader brings the music sequence back into the tree,
// reporting each node to the delegate at once, on the reading thread, after the
// node is in the tree, so an owner has every report when the read returns.
//
// The tree keeps one track per channel, system-exclusive and meta events in
// the first: a file written from it, merged by a player, sounds a system-
// exclusive message ahead of the events of its tick in the later channels'
// tracks, wherever it stood among them in the file read.
//
// Music sequences are counted handles: one this object replaces is let go,
// one handed out stays usable. Failures print their lines through safeprint
// (so they appear once the main queue runs) and the operation returns its
// neutral result. One sequence is used by one thread at a time; the delegate
// may be set from any thread.
class MIDISequence {
public:
    // Runs the most-derived create(numberOfTracks:) once the object is whole.
    static std::shared_ptr<MIDISequence> create();
    virtual ~MIDISequence();
    MIDISequence(const MIDISequence&) = delete;
    MIDISequence& operator=(const MIDISequence&) = delete;

    // --- Members -----------------------------------------------------------
    std::int16_t midiResolution() const { return 480; }
    virtual std::uint16_t maxTracks() const { return maxTracks_; }
    virtual void setMaxTracks(std::uint16_t value) { maxTracks_ = value; }
    virtual MusicSequenceLoadFlags loadFlag() const { return loadFlag_; }
    virtual void setLoadFlag(MusicSequenceLoadFlags value) { loadFlag_ = value; }
    // Held weakly: a delegate that goes away simply receives nothing more.
    std::shared_ptr<SequenceFoundDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<SequenceFoundDelegate>& delegate);
    virtual MusicSequence musicSequence() const { return musicSequence_; }
    virtual std::shared_ptr<SequenceNode> sequenceNode() const { return sequenceNode_; }
    virtual void setSequenceNode(std::shared_ptr<SequenceNode> node) { sequenceNode_ = std::move(node); }
    virtual double sequenceLength() const { return sequenceLength_; }
    virtual void setSequenceLength(double value) { sequenceLength_ = value; }
    virtual double currentTempo() const { return currentTempo_; }
    virtual void setCurrentTempo(double value) { currentTempo_ = value; }
    // Events that writes and conversions into the music sequence left out
    // since the sequence was made (each with its own console line), and one
    // for each save the file writer refused (the music had no file form).
    std::size_t refusedWrites() const { return writesRefused_; }
    // Counts an event that its caller had no writer for, after the caller's
    // line saying why: a save then fails rather than leave it out.
    void countLeftOut() { refuseWrite(); }

    // --- Sequence and tracks -------------------------------------------------
    virtual void create(std::uint16_t numberOfTracks);
    virtual MusicTrack createTrack();
    virtual void deleteTrack(const MusicTrack& track);
    // Events go, tracks stay; the tempo track and the tree are not touched.
    // Events refused before no longer keep a save from writing.
    virtual void clear();
    virtual void clear(const MusicTrack& track);
    virtual std::uint32_t getTrackIndex(const MusicTrack& track);

    // --- Track properties (failed getters give their start values) ------------
    virtual double getTrackLength(const MusicTrack& track);
    virtual MusicTrackLoopInfo getTrackLoopInfo(const MusicTrack& track);
    virtual double getTrackOffsetTime(const MusicTrack& track);
    virtual bool getTrackMuteStaus(const MusicTrack& track);
    virtual bool getTrackSoloStatus(const MusicTrack& track);
    virtual bool getTrackAutomatedParameters(const MusicTrack& track);
    virtual std::int16_t getTrackTimeResolution(const MusicTrack& track);
    virtual void setTrackLength(const MusicTrack& track, double value = 4.0);
    virtual void setLoopInfo(const MusicTrack& track, double from, double to, std::int32_t times = 0);
    virtual void setOfssetTime(const MusicTrack& track, double offset);
    virtual void setMuteStatus(const MusicTrack& track, bool value);
    virtual void setSoloStatus(const MusicTrack& track, bool value);
    virtual void setAutomatedParameters(std::initializer_list<MusicTrack> tracks = {});
    virtual void setTimeResolution(std::initializer_list<MusicTrack> tracks = {});

    virtual void setMusicSequence(const MusicSequence& sequence);
    virtual MusicSequence getMusicSequence() const { return musicSequence(); }
    virtual std::shared_ptr<SequenceNode> getSequenceNode() const { return sequenceNode(); }
    virtual double getLength() const { return sequenceLength(); }
    // -1 without a music sequence; the tempo track is not counted.
    virtual std::int64_t getNumberOfTracks();
    // None for an index that names no track, negative ones included.
    virtual MusicTrack getTrack(std::int64_t trackIndex);

    // --- Channel and system writers ----------------------------------------
    // A builder adds its node to the track node of the node's channel, then
    // hands it to its message writer, which writes it into the music track of
    // that channel (system exclusive: track 0). Channel kinds refuse channels
    // above 15, which make no status byte. Every write refused, a builder's
    // for a channel the node tree has no track for too, counts in
    // refusedWrites(), so that a save fails rather than leave it out.
    virtual void createNoteEvent(double position, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                                 std::uint8_t releaseVelocity, float duration);
    virtual void createNoteMessage(const std::shared_ptr<MidiNoteEvent>& event);
    virtual void createPolyphonicPressureEvent(double position, std::uint8_t channel, std::uint8_t number,
                                               std::uint8_t value);
    virtual void createPolyphonicPressureMessage(const std::shared_ptr<MidiPolyPressureEvent>& event);
    virtual void createControllerEvent(double position, std::uint8_t channel, std::uint8_t number,
                                       std::uint8_t value);
    virtual void createControllerMessage(const std::shared_ptr<MidiControllerEvent>& event);
    virtual void createProgramChangeEvent(double position, std::uint8_t channel, std::uint8_t value);
    virtual void createProgramChangeMessage(const std::shared_ptr<MidiProgramChangeEvent>& event);
    virtual void createAfterTouchEvent(double position, std::uint8_t channel, std::uint8_t value);
    virtual void createAfterTouchMessage(const std::shared_ptr<MidiChannelPressureEvent>& event);
    virtual void createPitchWheelEvent(double position, std::uint8_t channel, std::uint8_t msb, std::uint8_t lsb);
    virtual void createPitchWheelMessage(const std::shared_ptr<MidiPitchBendEvent>& event);
    // Writes min(length, data count) bytes.
    virtual void createSysExEvent(double position, std::uint32_t length, const std::vector<std::uint8_t>& data);
    virtual void createSysExMessage(const std::shared_ptr<SystemExclusiveEvent>& event);

    virtual void createSystemTimeCodeEvent(double position, std::uint8_t value);
    virtual void createSystemTimeCodeMessage(const std::shared_ptr<SystemTimeCodeEvent>& event);
    virtual void createSystemSongPositionPointerEvent(double position, std::uint8_t msb, std::uint8_t lsb);
    virtual void createSystemSongPositionPointerMessage(const std::shared_ptr<SystemSongPositionPointerEvent>& event);
    virtual void createSystemSongSelectEvent(double position, std::uint8_t value);
    virtual void createSystemSongSelectMessage(const std::shared_ptr<SystemSongSelectEvent>& event);
    virtual void createSystemTuneRequestEvent(double position);
    virtual void createSystemTuneRequestMessage(const std::shared_ptr<SystemTuneRequestEvent>& event);
    virtual void createSystemTimingClockEvent(double position);
    virtual void createSystemTimingClockMessage(const std::shared_ptr<SystemClockEvent>& event);
    virtual void createSystemStartEvent(double position);
    virtual void createSystemStartMessage(const std::shared_ptr<SystemStartEvent>& event);
    virtual void createSystemContinueEvent(double position);
    virtual void createSystemContinueMessage(const std::shared_ptr<SystemContinueEvent>& event);
    virtual void createSystemStopEvent(double position);
    virtual void createSystemStopMessage(const std::shared_ptr<SystemStopEvent>& event);
    virtual void createSystemActiveSensingEvent(double position);
    virtual void createSystemActiveSensingMessage(const std::shared_ptr<SystemActiveSensingEvent>& event);
    virtual void createSystemResetEvent(double position);
    virtual void createSystemResetMessage(const std::shared_ptr<SystemResetEvent>& event);

    // --- Meta writers (they leave sequenceLength alone) ---------------------
    // `length` counts `data` with its three leading bytes; the node keeps only
    // the payload after them. A length of 3 is a meta of no payload (an empty
    // text, an end of track); a shorter record, a payload promised but not in
    // `data`, and one the platform refuses for its type are counted in
    // refusedWrites(), each after its line.
    virtual void createMetaEvent(double position, std::int64_t length, const std::vector<std::uint8_t>& data,
                                 std::uint8_t type);
    virtual void createMetaSequenceNumberEvent(double position, std::uint16_t value);
    virtual void createMetaSequenceNumberMessage(const std::shared_ptr<MetaSequenceNumberEvent>& event);
    virtual void createMetaTextEvent(double position, std::string_view text);
    virtual void createMetaTextMessage(const std::shared_ptr<MetaTextEvent>& event);
    virtual void createMetaCopyrightEvent(double position, std::string_view text);
    virtual void createMetaCopyrightMessage(const std::shared_ptr<MetaCopyrightEvent>& event);
    virtual void createMetaTrackNameEvent(double position, std::string_view text);
    virtual void createMetaTrackNameMessage(const std::shared_ptr<MetaTrackNameEvent>& event);
    virtual void createMetaInstrumentNameEvent(double position, std::string_view text);
    virtual void createMetaInstrumentNameMessage(const std::shared_ptr<MetaInstrumentNameEvent>& event);
    virtual void createMetaLyricsEvent(double position, std::string_view text);
    virtual void createMetaLyricsMessage(const std::shared_ptr<MetaLyricsEvent>& event);
    virtual void createMetaMarkerEvent(double position, std::string_view text);
    virtual void createMetaMarkerMessage(const std::shared_ptr<MetaMarkerEvent>& event);
    virtual void createMetaCuePointEvent(double position, std::string_view text);
    virtual void createMetaCuePointMessage(const std::shared_ptr<MetaCuePointEvent>& event);
    virtual void createMetaProgramNameEvent(double position, std::string_view text);
    virtual void createMetaProgramNameMessage(const std::shared_ptr<MetaProgramNameEvent>& event);
    virtual void createMetaDeviceNameEvent(double position, std::string_view text);
    virtual void createMetaDeviceNameMessage(const std::shared_ptr<MetaDeviceNameEvent>& event);
    virtual void createMetaChannelPrefixEvent(double position, std::uint8_t prefix);
    virtual void createMetaChannelPrefixMessage(const std::shared_ptr<MetaChannelPrefixEvent>& event);
    virtual void createMetaMidiPortEvent(double position, std::uint8_t port);
    virtual void createMetaMidiPortMessage(const std::shared_ptr<MetaMidiPortEvent>& event);
    virtual void createMetaEndOfTrackEvent(double position);
    virtual void createMetaEndOfTrackMessage(const std::shared_ptr<MetaEndOfTrackEvent>& event);
    virtual void createMetaSetTempoEvent(double position, std::uint8_t value1, std::uint8_t value2,
                                         std::uint8_t value3);
    virtual void createMetaSetTempoMessage(const std::shared_ptr<MetaSetTempoEvent>& event);
    virtual void createMetaSMTPOffsetEvent(double position, std::uint8_t hours, std::uint8_t minutes,
                                           std::uint8_t seconds, std::uint8_t frames, std::uint8_t fract);
    virtual void createMetaSMTPOffsetMessage(const std::shared_ptr<MetaSMTPOffsetEvent>& event);
    virtual void createMetaTimeSignatureEvent(double position, std::uint8_t numerator, std::uint8_t denumerator,
                                              std::uint8_t _8th, std::uint8_t _32nd);
    virtual void createMetaTimeSignatureMessage(const std::shared_ptr<MetaTimeSignatureEvent>& event);
    virtual void createMetaKeySignatureEvent(double position, std::uint8_t sf, std::uint8_t mi);
    virtual void createMetaKeySignatureMessage(const std::shared_ptr<MetaKeySignatureEvent>& event);
    virtual void createMetaSequencerSpecificEvent(double position, std::uint32_t length,
                                                  const std::vector<std::uint8_t>& data);
    virtual void createMetaSequencerSpecificMessage(const std::shared_ptr<MetaSequencerSpecificEvent>& event);
    // Only raise the length.
    virtual void createUserEvent(double position);
    virtual void createExtraEvent(double position);

    // --- Tempo ------------------------------------------------------------
    virtual void ensureSongLength(double length);
    // One tempo event at beat 0. Tempos must be finite and above 0.
    virtual void setTempo(double tempo);
    virtual double getTempo() const { return currentTempo(); }
    virtual void removeTempoEvents(const MusicTrack& track);
    // Tempo records timed at 120 beats per minute; currentTempo stays.
    virtual std::vector<AUMIDIEventExPtr> getTempoEvents(const MusicTrack& track, double samplerate);
    virtual void setTempo(double tempo, double at);
    virtual MusicTrack getTempoTrack();

    // --- Node tree to music sequence ---------------------------------------
    virtual void sequenceNodeToMusicSequence();
    virtual void trackNodeToMusicTrack(const std::shared_ptr<TrackNode>& trackNode, const MusicTrack& musicTrack);
    virtual void eventsToMusicTrack(const std::shared_ptr<EventNode>& event, const MusicTrack& track,
                                    double offset = 0.0);
    // As eventsToMusicTrack, but every kind lands in `track` itself rather
    // than in the track its channel names, tempo events too; a node of a kind
    // the reader had none for is refused.
    virtual void eventIntoMusicTrack(const std::shared_ptr<EventNode>& event, const MusicTrack& track);
    virtual void trackNodeToMusicSequence(const std::shared_ptr<TrackNode>& trackNode);
    virtual void patternNodeToMusicTrack(const std::shared_ptr<PatternNode>& patternNode,
                                         const MusicTrack& musicTrack);
    virtual void patternNodeToMusicSequence(const std::shared_ptr<PatternNode>& patternNode);

    // --- Channel assignments and patches (set by the reader) ----------------
    virtual std::uint8_t getChannelAssignment(std::uint8_t channel) const;
    virtual std::uint8_t getPatchForChannel(std::uint8_t channel) const;

    // --- Reader -------------------------------------------------------------
    virtual void musicSequenceToSequenceNode();
    virtual bool isEmpty(const MusicTrack& track);
    virtual void iterateEvents(const MusicTrack& track, std::int64_t index);
    // The track's properties, as a read reports them, then its events.
    void readTrack(const MusicTrack& track, std::int64_t index);
    virtual void fillMetaData(const MIDIMetaEventEx* source, MetaEvent* dest);
    virtual void fillSysExData(const MIDIRawDataEx* source, SystemExclusiveEvent* dest);
    virtual void fillUserData(const MusicEventUserDataEx* source, UserEvent* dest);

    // --- Status and files ---------------------------------------------------
    virtual void diagnostics();
    virtual void checkStatus(OSStatus status);
    virtual bool saveToFile(const platform::URL& url);
    // Swaps in the file's music only when it loaded; the tree stays until read.
    virtual bool loadFromFile(const platform::URL& url);

    // --- Render events (at a fixed 120 beats per minute) ---------------------
    std::vector<AUMIDIEventExPtr> nodesToAUMIDIEvent(double samplerate, std::uint8_t cable);
    std::vector<AUMIDIEvent> nodesToAUMIDIEvent(double samplerate);
    void nodesToPhraseEvents() {}

    void diagnose(std::string_view) {}

protected:
    MIDISequence() = default;

    // Builds T and runs its create(numberOfTracks:) with `tracks`.
    template <class T>
    static std::shared_ptr<T> make(std::uint16_t tracks) {
        std::shared_ptr<T> sequence(new T());
        sequence->create(tracks);
        return sequence;
    }

    // Reports `node` to the delegate set when the main queue gets to it.
    template <class Node>
    void report(const std::shared_ptr<Node>& node, void (SequenceFoundDelegate::*found)(std::shared_ptr<Node>));

    // Hands `call` to the main queue, which makes it with the delegate set then.
    void postReport(std::function<void(SequenceFoundDelegate&)> call);

    std::vector<std::shared_ptr<ChannelAssignment>>& channelAssignments() { return channelAssignments_; }
    // Counts an event that a write or a conversion left out.
    void refuseWrite() { ++writesRefused_; }
    // The music sequence is written anew from here: what was refused before
    // is no longer missing from it, and a save counts only what follows.
    void writingAnew() { refusedBeforeConversion_ = writesRefused_; }

    // While one lives, the events the conversions write are tallied rather
    // than each said in a line of its own: when the outermost one goes, each
    // kind written is said once, notes with their count.
    class TalliedWrites {
    public:
        explicit TalliedWrites(MIDISequence& sequence) : sequence_(sequence) { ++sequence_.tallyDepth_; }
        ~TalliedWrites();
        TalliedWrites(const TalliedWrites&) = delete;
        TalliedWrites& operator=(const TalliedWrites&) = delete;

    private:
        MIDISequence& sequence_;
    };
    // The node's events and then its patterns', as list `list` of the order.
    static void addTrackNode(NodesInTimeOrder& order, const TrackNode& trackNode, std::uint32_t list);
    // A tempo node into `track` itself, where a file keeps it; anything else,
    // or a tempo the track does not take, is refused with a line.
    void tempoIntoMusicTrack(const std::shared_ptr<EventNode>& event, const MusicTrack& track);
    std::vector<std::uint8_t>& patches() { return patches_; }

private:
    struct DelegateSlot {
        mutable std::mutex mutex;
        std::weak_ptr<SequenceFoundDelegate> delegate;
    };
    // The writer steps every kind shares: track, record, platform call, report.
    template <class Node>
    void writeMessage(const std::shared_ptr<Node>& node, const WriterRow& row,
                      void (SequenceFoundDelegate::*found)(std::shared_ptr<Node>));
    template <class Node>
    void writeMeta(const std::shared_ptr<Node>& node, const char* failure,
                   void (SequenceFoundDelegate::*found)(std::shared_ptr<Node>));
    template <class Node, class Setup>
    void build(std::shared_ptr<Node> node, double position, Setup&& setup,
               void (MIDISequence::*writer)(const std::shared_ptr<Node>&));
    // The tree's track node of the node's channel; prints and gives null without one.
    std::shared_ptr<TrackNode> treeTrackFor(const EventNode& node);
    // Adds the node to the tree's track node of its channel; false without one.
    bool addToTree(const std::shared_ptr<EventNode>& node);
    bool refusesChannel(const EventNode& node);
    // Walks a track's events; `visit` gets time, type and record and may delete
    // the event (then it returns true).
    template <class Visit>
    void walkTempoTrack(const MusicTrack& track, Visit&& visit);

    // The track eventIntoMusicTrack was given, while it writes.
    const MusicTrack* writeTarget_ = nullptr;
    // The writers' destination: the target when one is set.
    MusicTrack destination(std::int64_t trackIndex);

    // Events the platform took from the writers, and events a write or a
    // conversion had to leave out.
    std::size_t writesTaken_ = 0;
    std::size_t writesRefused_ = 0;
    // writesRefused_ when the music sequence was made or loaded, or the tree
    // was last written into it: a save after that would leave out what has
    // been refused since, and so writes nothing. A save the writer refused
    // moves it along with the count.
    std::size_t refusedBeforeConversion_ = 0;
    // Events written per kind of the conversions' table while a TalliedWrites lives.
    std::vector<std::size_t> tally_;
    int tallyDepth_ = 0;
    // Says the line of an event of the table's row `row` written, or tallies it.
    void sayWritten(std::size_t row);
    std::uint16_t maxTracks_ = 16;
    MusicSequenceLoadFlags loadFlag_ = 1;
    std::shared_ptr<DelegateSlot> delegate_ = std::make_shared<DelegateSlot>();
    MusicSequence musicSequence_;
    std::shared_ptr<SequenceNode> sequenceNode_;
    double sequenceLength_ = 0.0;
    double currentTempo_ = 120.0;
    std::vector<std::shared_ptr<ChannelAssignment>> channelAssignments_;
    std::vector<std::uint8_t> patches_ = std::vector<std::uint8_t>(16, 0);
};

template <class Node>
void MIDISequence::report(const std::shared_ptr<Node>& node,
                          void (SequenceFoundDelegate::*found)(std::shared_ptr<Node>)) {
    // No call is made up (and stored) for no one to take.
    if (!delegate())
        return;
    postReport([node, found](SequenceFoundDelegate& target) { (target.*found)(node); });
}

// Sample time of a position at a fixed 120 beats per minute, truncated toward
// zero (a product within a millionth of a sample of a whole one counts as it);
// positions that are not finite give 0, huge ones the nearest limit.
AUEventSampleTime sampleTimeOf(double beats, double framesPerBeat);

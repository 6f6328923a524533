#pragma once

#include "shared/MIDISequences/patterns/MIDIPhraseArranger.h"
#include "shared/MIDISequences/playback/AUMIDISequencerEventQueue.h"
#include "shared/MIDISequences/playback/AUMIDISequencerSoundingNotes.h"
#include "shared/MIDISequences/realtime/AUMIDIMonitor.h"
#include "shared/MIDISequences/realtime/RenderEventNodePool.h"
#include "shared/MIDISequences/sequence/MIDISequence16.h"

#include "platform/audio/AudioTypes.h"
#include "platform/foundation/FileManager.h"
#include "platform/midi/MusicSequence.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AUMIDISequencerEventList;
struct SpecialEventNote;

// Reports of a sequencer, made synchronously on the thread that does the work:
// the render thread for stop, loop and a load taken in at a loop's wrap, the
// caller's thread for a forced file load and a sequence load.
class AUMIDISequencerDelegate {
public:
    virtual ~AUMIDISequencerDelegate() = default;
    virtual void sequencerDidStop() = 0;
    virtual void sequencerDidLoop(std::int64_t loopCount) = 0;
    virtual void sequencerDidLoad() = 0;
};

// A file path and its events.
class SequencerFile {
public:
    std::string filePath;
    std::vector<AUMIDIEventExPtr> fileEvents;
};

// Plays the render events of a MIDI file inside an audio unit's render cycles:
// process() answers, per cycle, the note releases owed, the injected messages
// and the file events that fall into the cycle, scaled by the tempo, looping or
// stopping at the end.
//
// Threads. process() and processInternal() run on the render thread and never
// allocate, lock, wait or print directly: their output nodes come from a pool
// made here, their lines travel through the render-safe console path, meta
// records reach specialEvents through the render message queue. The control
// operations (loads, transport, channel commands, injections, reset) run on one
// control thread at a time and may overlap a render call: flags, tempo and
// positions are atomics, a repositioning is handed to the next render call,
// filters are published as bit masks, injections go through a bounded
// lock-free queue, and every load or channel move publishes a new event list
// that the render thread takes in whole; lists it has let go are freed here,
// on the control thread, never on the render thread.
//
// The render path keeps its own table of sounding notes (the monitor part is
// never entered from it), and releases from it when playback stops, pauses or
// moves, and per channel when a channel is muted.
class AUMIDISequencer : public AUMIDIMonitor {
public:
    static std::shared_ptr<AUMIDISequencer> create();
    ~AUMIDISequencer() override;

    // The render pool's size: every node a single process() call can hand out.
    static constexpr std::size_t RENDERNODES = 4 * MAXEVENTS;
    static constexpr std::size_t INJECTEDEVENTS = AUMIDISequencerEventQueue::CAPACITY;

    // --- State -----------------------------------------------------------------
    // Not owned: the holder keeps the delegate alive while it is set.
    AUMIDISequencerDelegate* delegate() const { return delegate_.load(std::memory_order_acquire); }
    void setDelegate(AUMIDISequencerDelegate* delegate) { delegate_.store(delegate, std::memory_order_release); }
    virtual bool isMultiChannel() const { return isMultiChannel_.load(std::memory_order_relaxed); }
    virtual void setIsMultiChannel(bool value) { isMultiChannel_.store(value, std::memory_order_relaxed); }
    virtual bool isLooping() const { return isLooping_.load(std::memory_order_relaxed); }
    virtual void setIsLooping(bool value) { isLooping_.store(value, std::memory_order_relaxed); }
    // The sequence of the events that play (or will, after a load waiting for the wrap: the old one).
    std::shared_ptr<MIDISequence16> sequence() const;
    bool isStopped() const { return stopped_.load(std::memory_order_relaxed); }
    bool isSeeking() const { return seeking_.load(std::memory_order_relaxed); }
    std::int64_t loopCount() const { return loopCount_.load(std::memory_order_relaxed); }
    bool isLoadPending() const { return pendingAtWrap_.load(std::memory_order_acquire) != nullptr; }

    // Channels played, in the order the channel commands left them.
    const std::vector<std::uint8_t>& channelFilter() const { return channelFilter_; }
    // Status kinds (0x80 to 0xE0) not played.
    const std::vector<std::uint8_t>& statusFilter() const { return statusFilter_; }
    void setStatusFilter(std::vector<std::uint8_t> kinds);

    // Meta records met during playback, stamped with their render time; the latest
    // MAXEVENTS are kept. Filled on the thread that drains the render message queue
    // (the main thread), and belongs to it.
    std::vector<AUMIDIEventExPtr> specialEvents;
    // Used only by loadArranger(); control thread.
    const std::shared_ptr<MIDIPhraseArranger> arranger = std::make_shared<MIDIPhraseArranger>();
    double samplerate = 48000.0;
    std::optional<platform::URL> currentFile;
    std::uint8_t currentChannel = 0;

    // Messages refused because the injection queue was full, and render nodes
    // that were missing (pool exhausted) when a render call built its list.
    std::uint64_t refusedInjections() const { return injected_.refusedCount(); }
    std::uint64_t droppedRenderEvents() const { return droppedRenderEvents_.load(std::memory_order_relaxed); }

    // Host-side times, for diagnostics.
    AUEventSampleTime sequencerStartTime() const { return sequencerStartTime_.load(std::memory_order_relaxed); }
    AUEventSampleTime currentSampleTime() const { return currentSampleTime_.load(std::memory_order_relaxed); }
    AUEventSampleTime sequencerPosition() const { return sequencerPosition_.load(std::memory_order_relaxed); }

    // --- State operations ---------------------------------------------------------
    void reset() override;
    virtual void setSamplerate(double value);
    virtual std::vector<AUMIDIEventExPtr> getEventList() const;
    virtual AUMIDIEventExPtr getCurrentEvent() const;
    virtual std::int64_t getCurrentEventIndex() const;
    virtual bool isEmpty() const;

    // --- Loading and saving -------------------------------------------------------
    // Stops, then reads and converts the file on the calling thread; a forced load
    // plays from the next render call on, another waits for the wrap of a looping
    // pass. A missing, unreadable or folder path prints a line and keeps the events.
    virtual void loadMIDIFile(const platform::URL& url, bool force);
    // Takes the events of a music sequence, which stays the caller's, at once.
    virtual void loadSequence(const MusicSequence& musicSequence);
    virtual std::vector<AUMIDIEventExPtr> getTempoEvents();
    virtual std::uint8_t getPatchForChannel(std::uint8_t channel);
    // Hands the arranger's tracks 0 and 1 an empty path; the arranger loads nothing from it.
    virtual void loadArranger();
    // True when the file was written with every event; otherwise false after
    // a line saying why, and a file already there stays.
    virtual bool saveMIDIFile(const platform::URL& url);
    // Writes nothing: false, after a line saying so.
    virtual bool saveMIDIFile2(const platform::URL& url);
    virtual void dumpout();

    // --- Render cycle (render thread) -------------------------------------------------
    // The cycle's list: note releases, injected messages, file events; valid
    // until the next call, owned by the sequencer.
    virtual AURenderEvent* process(AUEventSampleTime time, std::int32_t frameCount);
    // The due file events at absolute times, without tempo, clamping or injected
    // messages; at most MAXEVENTS per call, the rest the next call. Valid until the next call.
    virtual const std::vector<AUMIDIEvent>& processInternal(AUEventSampleTime time, std::int32_t frameCount);
    virtual void deallocateRealtimeEventListHead();
    AURenderEvent* lastResult() const { return lastResult_; }

    // --- Injected events ----------------------------------------------------------
    virtual void sendEvent(std::uint8_t channel, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    // One to three bytes, sent as a system-exclusive record on cable 0.
    virtual void sendEvent(const std::vector<std::uint8_t>& data);

    // --- Channel commands -----------------------------------------------------------
    virtual void allNotesOff(std::uint8_t channel);
    virtual void allNotesOff();
    virtual void allSoundsOff(std::uint8_t channel);
    virtual void allSoundsOff();
    virtual void resetProgram(std::uint8_t channel);
    virtual void resetPrograms();
    virtual void resetControllers(std::uint8_t channel);
    virtual void resetControllers();
    virtual void setChannel(std::uint8_t channel);
    virtual void solo(std::uint8_t channel);
    virtual void mute(std::uint8_t channel);
    virtual void unmute(std::uint8_t channel);
    virtual void unmuteAll();
    virtual void muteAll();
    virtual void transpose(std::int64_t semitones);

    // --- Positions and tempo ----------------------------------------------------------
    virtual std::int64_t getCurrentPositionInSamples() const;
    virtual std::int64_t getDurationInSamples() const;
    virtual double getCurrentPositionInBeats() const;
    virtual double getDurationInBeats() const;
    virtual double getPositionInSeconds() const;
    virtual double getDurationInSeconds() const;
    virtual double getCurrentTimeInSeconds() const;
    virtual double getProgress() const;
    virtual void setTempoFactor(double value);
    virtual double getTempoFactor() const;
    virtual void setRate(double value);
    virtual double getRate() const;

    // --- Transport --------------------------------------------------------------------
    virtual void start(AUEventSampleTime time);
    virtual void stop();
    virtual void pause();
    virtual void _continue();
    virtual bool isPlaying() const;
    virtual void seekToPosition(double value);
    virtual void seekToEvent(std::int64_t index);

protected:
    AUMIDISequencer();

private:
    using EventList = AUMIDISequencerEventList;

    // --- Event lists (control thread) ---
    // The list the control operations read: the one published last, else the one playing.
    const EventList& view() const;
    std::unique_ptr<EventList> readFile(const platform::URL& url);
    std::vector<AUMIDIEventExPtr> convert(MIDISequence16& sequence);
    // Hands a list to the render thread for its next call, or for the next wrap.
    void publishNow(std::unique_ptr<EventList> list);
    void publishAtWrap(std::unique_ptr<EventList> list);
    void dropPendingLoad();
    // Frees the lists the render thread has let go and nothing points into any more.
    void collectRetired();
    void completeLoad(std::unique_ptr<EventList> list);
    void publishChannelMask();
    void requestRelease(std::uint16_t channels);

    // --- Playhead ---
    // From the render thread straight into its playhead; from elsewhere as a
    // request that the next render call takes in.
    void setPlayhead(std::int64_t index, std::int64_t positionV);
    void rewind();
    void printSeek(double value);

    // --- Render side ---
    void beginCycle() noexcept;
    bool hasRetireRoom() const noexcept;
    void adopt(EventList* list) noexcept;
    void append(const AUMIDIEvent& event) noexcept;
    void releaseNotes(std::uint16_t channels, AUEventSampleTime time) noexcept;
    void emitInjected(AUEventSampleTime time) noexcept;
    void playFileEvents(AUEventSampleTime time, std::int32_t frameCount, double tempo) noexcept;
    void divertMeta(std::size_t index, AUEventSampleTime renderTime) noexcept;
    void warnOutOfWindow(bool future, AUEventSampleTime time, AUEventSampleTime edge, AUEventSampleTime renderTime,
                         double tempo) noexcept;
    // The end of a pass; true when it wrapped.
    bool endOfPass(AUEventSampleTime lastTime, bool takesPendingLoad);
    void commitPlayhead() noexcept;
    static void receiveSpecialEvent(void* context, const SpecialEventNote& note);

    // --- Injected events ---
    AUMIDIEvent generateRealtimeEvent(std::uint8_t channel, std::uint8_t status, std::uint8_t data1,
                                      std::uint8_t data2) const;
    AUMIDIEvent generateRealtimeEvent(const std::vector<std::uint8_t>& data) const;
    void addRealtimeEvent(const AUMIDIEvent& event);

    std::atomic<AUMIDISequencerDelegate*> delegate_{nullptr};
    std::atomic<bool> isMultiChannel_{true};
    std::atomic<bool> isLooping_{false};
    std::atomic<bool> stopped_{true};
    std::atomic<bool> seeking_{false};
    std::atomic<std::int64_t> loopCount_{0};
    std::atomic<double> tempoFactor_{1.0};
    std::atomic<double> tempoRate_{1.0};
    std::atomic<AUEventSampleTime> sequencerStartTime_{0};
    std::atomic<AUEventSampleTime> sequencerPosition_{0};
    std::atomic<AUEventSampleTime> currentSampleTime_{0};
    std::atomic<std::int32_t> currentFrames_{512};
    std::atomic<AUEventSampleTime> pausedSampletime_{0};
    std::atomic<AUEventSampleTime> suspendTime_{0};
    const std::uint8_t cable = 1;

    std::vector<std::uint8_t> channelFilter_;
    std::vector<std::uint8_t> statusFilter_;
    std::atomic<std::uint16_t> channelMask_{0xFFFF};
    std::atomic<std::uint16_t> statusMask_{0};
    // Channels whose sounding notes the next render call releases.
    std::atomic<std::uint16_t> releaseRequests_{0};

    // Playhead as the control side reads it: written by every render call and by
    // every repositioning.
    std::atomic<std::int64_t> currentEventIndex_{0};
    std::atomic<std::int64_t> sequencerPositionV_{0};
    // A repositioning for the render thread, under a sequence count (odd while written).
    std::atomic<std::uint64_t> seekSerial_{0};
    std::atomic<std::int64_t> seekIndex_{0};
    std::atomic<std::int64_t> seekPositionV_{0};

    // Event lists: the one the render thread plays, one waiting for its next call,
    // one waiting for the wrap, and those it has let go (freed by the control side).
    std::atomic<EventList*> playing_{nullptr};
    std::atomic<EventList*> pendingNow_{nullptr};
    std::atomic<EventList*> pendingAtWrap_{nullptr};
    std::array<std::atomic<EventList*>, 8> retired_{};
    std::vector<EventList*> lingering_;

    AUMIDISequencerEventQueue injected_;
    std::atomic<std::uint64_t> droppedRenderEvents_{0};

    // --- Render thread only ---
    EventList* renderList_ = nullptr;
    std::int64_t playIndex_ = 0;
    std::int64_t playPositionV_ = 0;
    std::uint64_t appliedSeekSerial_ = 0;
    AUMIDISequencerSoundingNotes soundingNotes_;
    RenderEventNodePool pool_{RENDERNODES};
    AURenderEvent* lastResult_ = nullptr;
    AURenderEvent* lastNode_ = nullptr;
    std::size_t droppedThisCycle_ = 0;
    std::vector<AUMIDIEvent> internalResult_;
};

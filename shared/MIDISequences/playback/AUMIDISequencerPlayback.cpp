// The sequencer's render side: what process() and processInternal() do on the
// render thread. Nothing here allocates, locks, waits or prints directly.
#include "shared/MIDISequences/playback/AUMIDISequencer.h"

#include "shared/Common/MIDIConstants.h"
#include "shared/Common/NumberText.h"
#include "shared/Common/PrintHelpers.h"
#include "shared/MIDISequences/playback/AUMIDISequencerEventList.h"

#include "platform/foundation/RenderMessageQueue.h"
#include "platform/foundation/RenderThread.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <limits>

// A meta record met by process(), on its way to specialEvents on the main thread.
struct SpecialEventNote {
    // A plain pointer that owns nothing; divertMeta counts it in the list's pins before the note
    // is posted.
    AUMIDISequencerEventList* list;
    std::size_t index;
    AUEventSampleTime time;
};

namespace {

// Frames times tempo, truncated toward zero; held inside the 64-bit range.
std::int64_t truncated(double value) {
    // Just below 2^63, about 9.22e18, so the cast stays defined.
    constexpr double limit = 9.2e18;
    // Written as a negation so that NaN lands here too; it alone differs from itself and gives 0.
    if (!(value > -limit))
        return value != value ? 0 : -static_cast<std::int64_t>(limit);
    if (value > limit)
        return static_cast<std::int64_t>(limit);
    // 441.9 becomes 441 and -0.9 becomes 0.
    return static_cast<std::int64_t>(value);
}

void printLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printLine(const char* format, ...) {
    // On the stack, because the render thread must not allocate; text beyond 191 characters is
    // cut.
    char line[192];
    va_list arguments;
    va_start(arguments, format);
    const int size = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    debugprint(std::string_view(line, std::size_t(std::clamp(size, 0, int(sizeof line) - 1))));
}

} // namespace

// --- Cycle set-up ----------------------------------------------------------------------

bool AUMIDISequencer::hasRetireRoom() const noexcept {
    // An empty slot is a null pointer. This has to hold before adopt() is called, which would
    // otherwise find no place for the old list and lose the pointer to it.
    return std::any_of(retired_.begin(), retired_.end(),
                       [](const std::atomic<EventList*>& slot) { return slot.load(std::memory_order_acquire) == nullptr; });
}

void AUMIDISequencer::adopt(EventList* list) noexcept {
    EventList* previous = renderList_;
    renderList_ = list;
    // Published before the old list goes into a slot, so a thread that finds it there with acquire
    // order also sees that playing_ has moved on.
    playing_.store(list, std::memory_order_release);
    // Only this thread fills the slots, so the room checked before is still there.
    for (auto& slot : retired_) {
        if (slot.load(std::memory_order_acquire) == nullptr) {
            slot.store(previous, std::memory_order_release);
            break;
        }
    }
    // A channel move skips this and plays on from the same index.
    if (list->rewindsPlayback) {
        playIndex_ = 0;
        playPositionV_ = 0;
    }
}

void AUMIDISequencer::beginCycle() noexcept {
    // Without room to hand the old list back, the new one waits a call.
    if (pendingNow_.load(std::memory_order_relaxed) != nullptr && hasRetireRoom())
        if (EventList* list = pendingNow_.exchange(nullptr, std::memory_order_acq_rel))
            adopt(list);

    // Comes after the adoption, so a waiting seek wins over the reset to 0 in adopt(). An odd
    // count means that setPlayhead is still writing.
    const std::uint64_t serial = seekSerial_.load();
    if (serial != appliedSeekSerial_ && (serial & 1) == 0) {
        const std::int64_t index = seekIndex_.load();
        const std::int64_t position = seekPositionV_.load();
        // Taken only when no repositioning was written meanwhile; otherwise the next call takes it.
        if (seekSerial_.load() == serial) {
            playIndex_ = index;
            playPositionV_ = position;
            appliedSeekSerial_ = serial;
        }
    }
    // The index may have been chosen for a longer list. The upper bound is the size itself, which
    // means that no event is left to play.
    playIndex_ = std::clamp<std::int64_t>(playIndex_, 0, std::int64_t(renderList_->headers.size()));
}

void AUMIDISequencer::commitPlayhead() noexcept {
    currentEventIndex_.store(playIndex_, std::memory_order_relaxed);
    sequencerPositionV_.store(playPositionV_, std::memory_order_relaxed);
}

// --- Output list ---------------------------------------------------------------------------

void AUMIDISequencer::deallocateRealtimeEventListHead() {
    // The list returned by the last process() call goes back to the pool here, so its receiver
    // must be done with it before the next call.
    pool_.releaseList(lastResult_);
    lastResult_ = nullptr;
    lastNode_ = nullptr;
}

void AUMIDISequencer::append(const AUMIDIEvent& event) noexcept {
    AURenderEvent* node = pool_.acquireCopy(event);
    // The pool has run out: the event is dropped and process() reports the count at the end of the
    // call.
    if (node == nullptr) {
        ++droppedThisCycle_;
        return;
    }
    // lastResult_ is the head and lastNode_ the tail, so events keep the order in which they were
    // appended without a walk through the list.
    if (lastNode_ != nullptr)
        lastNode_->MIDI.next = node;
    else
        lastResult_ = node;
    lastNode_ = node;
}

void AUMIDISequencer::releaseNotes(std::uint16_t channels, AUEventSampleTime time) noexcept {
    if (channels == 0 || soundingNotes_.empty())
        return;
    soundingNotes_.release(channels, [&](std::uint8_t channel, std::uint8_t key) {
        AUMIDIEvent release{};
        release.eventSampleTime = time;
        release.eventType = AURenderEventMIDI;
        release.length = 3;
        release.cable = cable;
        // A note-on whose velocity stays 0 from the initialisation, which MIDI treats as a
        // note-off.
        release.data[0] = std::uint8_t(STATUS_NOTEON | channel);
        release.data[1] = key;
        append(release);
    });
}

void AUMIDISequencer::emitInjected(AUEventSampleTime time) noexcept {
    // Bounded, so that a producer that never stops cannot hold the render call.
    AUMIDIEvent event{};
    // The count is tested before the pop, so at the limit no event is taken out and lost; the rest
    // wait for the next call.
    for (std::size_t count = 0; count < INJECTEDEVENTS && injected_.tryPop(event); ++count) {
        event.next = nullptr;
        // Replaces the stamp made at injection, which may lie in a window already rendered.
        event.eventSampleTime = time;
        append(event);
    }
}

// --- Meta records and warnings ---------------------------------------------------------------

void AUMIDISequencer::divertMeta(std::size_t index, AUEventSampleTime renderTime) noexcept {
    // Counted before the post, because the main thread may handle the note before tryPost returns.
    renderList_->pins.fetch_add(1, std::memory_order_relaxed);
    const SpecialEventNote note{renderList_, index, renderTime};
    // With no room in the message queue nobody will drop the pin later, so it is dropped here; the
    // meta record is then not delivered.
    if (!platform::RenderMessageQueue::shared().tryPost(&AUMIDISequencer::receiveSpecialEvent, this, note))
        renderList_->pins.fetch_sub(1, std::memory_order_release);
}

void AUMIDISequencer::receiveSpecialEvent(void* context, const SpecialEventNote& note) {
    auto* sequencer = static_cast<AUMIDISequencer*>(context);
    const AUMIDIEventEx& source = *note.list->records[note.index];
    auto copy = std::make_shared<AUMIDIEventEx>(source);
    note.list->pins.fetch_sub(1, std::memory_order_release);
    // Only the copy gets the render time. The source belongs to the list, whose times are
    // positions in the sequence and are needed again on the next pass.
    copy->updateEvent([&](AUMIDIEvent& header) { header.eventSampleTime = note.time; });
    copy->id = source.id;
    copy->beats = source.beats;
    copy->duration = source.duration;
    copy->meta = source.meta;
    auto& kept = sequencer->specialEvents;
    kept.push_back(std::move(copy));
    // Drops the oldest entries, so the newest MAXEVENTS remain.
    if (kept.size() > MAXEVENTS)
        kept.erase(kept.begin(), kept.end() - std::ptrdiff_t(MAXEVENTS));
}

void AUMIDISequencer::warnOutOfWindow(bool future, AUEventSampleTime time, AUEventSampleTime windowEnd,
                                      AUEventSampleTime renderTime, double tempo) noexcept {
    printLine("sequencer position: %" PRId64, sequencerPosition_.load(std::memory_order_relaxed));
    if (future) {
        debugprint("AUMIDISequencer::WARNING: A MIDI events is out of the timeframe (in the future) and will be "
                   "scheduled earlier.");
    } else {
        debugprint("AUMIDISequencer::WARNING: A MIDI events is out of the timeframe (in the past) and will be "
                   "scheduled now.");
    }
    printLine("expected frame time: %" PRId64, time);
    if (future)
        printLine("allowed frame max: %" PRId64, windowEnd);
    else
        printLine("allowed frame min: %" PRId64, time);
    printLine(future ? "current: %" PRId64 " (+%" PRId64 ")" : "current: %" PRId64 " (%" PRId64 ")", renderTime,
              renderTime - windowEnd);
    char speed[NUMBERTEXTBUFFER];
    char bpm[NUMBERTEXTBUFFER];
    const std::string_view speedText = text(tempo, speed);
    // Takes 120 as the pace at factor 1.0, so 1.5 prints 180; the tempo of the sequence itself is
    // not looked at.
    const std::string_view bpmText = text(tempo * 120.0, bpm);
    printLine("tempo factor: %.*s (%.*s) bpm", int(speedText.size()), speedText.data(), int(bpmText.size()),
              bpmText.data());
}

// --- End of a pass ---------------------------------------------------------------------------

bool AUMIDISequencer::endOfPass(AUEventSampleTime lastTime, bool takesPendingLoad) {
    // Both callers are on the render thread, so the delegate's methods run there as well and must
    // not block.
    AUMIDISequencerDelegate* target = delegate();
    if (!isLooping()) {
        // Before the delegate is told, so it already finds isPlaying() false.
        stop();
        if (target != nullptr)
            target->sequencerDidStop();
        return false;
    }
    // Read now, because rewind() sets the count to 0.
    const std::int64_t count = loopCount_.load(std::memory_order_relaxed) + 1;
    rewind();
    loopCount_.store(count, std::memory_order_relaxed);
    // The next pass starts where this one ended: a start of 1000 and a last event at 96000 give
    // 97000. processInternal adds this start to each event's time.
    sequencerStartTime_.fetch_add(lastTime, std::memory_order_relaxed);
    if (target != nullptr)
        target->sequencerDidLoop(count);
    // A load that waited for the wrap was read and converted when it was asked
    // for; here it only changes hands.
    if (takesPendingLoad && pendingAtWrap_.load(std::memory_order_relaxed) != nullptr && hasRetireRoom()) {
        // May still be null if another thread took the list back after the test above.
        if (EventList* list = pendingAtWrap_.exchange(nullptr, std::memory_order_acq_rel)) {
            adopt(list);
            if (target != nullptr)
                target->sequencerDidLoad();
        }
    }
    return true;
}

// --- The two entry points ------------------------------------------------------------------------

void AUMIDISequencer::playFileEvents(AUEventSampleTime time, std::int32_t frameCount, double tempo) noexcept {
    const auto& events = renderList_->headers;
    const auto count = static_cast<std::int64_t>(events.size());
    sequencerPosition_.store(std::max<AUEventSampleTime>(0, time - sequencerStartTime_.load(std::memory_order_relaxed)),
                             std::memory_order_relaxed);
    const std::int64_t positionV = playPositionV_;
    // The end of the window in sequence time: 512 frames at tempo 2.0 cover 1024 samples of the
    // sequence.
    const std::int64_t target = positionV + truncated(double(frameCount) * tempo);
    const AUEventSampleTime windowEnd = time + frameCount;
    const double stretch = 1.0 / tempo;
    const std::uint16_t channels = channelMask_.load(std::memory_order_acquire);
    const std::uint16_t kinds = statusMask_.load(std::memory_order_relaxed);

    for (std::int64_t i = playIndex_; i < count; ++i) {
        // Set at the top, so that after the break it names the first event not yet due, where the
        // next call goes on.
        playIndex_ = i;
        const AUMIDIEvent& source = events[std::size_t(i)];
        const AUEventSampleTime eventTime = source.eventSampleTime;
        // An event exactly at the target still plays in this call, at the end of the window; the
        // index then moves past it, so the next call does not repeat it.
        if (eventTime > target)
            break;
        // Back from sequence time to render time: at tempo 2.0 an event 300 samples past the
        // position falls 150 frames into the window.
        const AUEventSampleTime renderTime = time + truncated(double(eventTime - positionV) * stretch);
        const std::uint8_t status = source.data[0];
        bool plays = status >= STATUS_NOTEOFF && status != STATUS_SYSEX;
        if (status == STATUS_META) {
            divertMeta(std::size_t(i), renderTime);
            plays = false;
        } else if (plays && (((channels >> (status & 0x0F)) & 1) == 0 || ((kinds >> (status >> 4)) & 1) != 0)) {
            // The two masks work in opposite senses: a set channel bit lets the event through, a
            // set kind bit blocks it. Status 0x93 is tested against channel bit 3 and kind bit 9.
            plays = false;
        }
        if (plays) {
            AUMIDIEvent out = source;
            out.eventSampleTime = renderTime;
            if (renderTime > windowEnd) {
                warnOutOfWindow(true, time, windowEnd, renderTime, tempo);
                // An event that is too early for its window is kept and moved back to the window's
                // end, notes included.
                out.eventSampleTime = windowEnd;
            } else if (renderTime < time) {
                warnOutOfWindow(false, time, windowEnd, renderTime, tempo);
                out.eventSampleTime = AUEventSampleTimeImmediate;
                // A note that is late is better lost than sounded out of time.
                plays = !AUMIDIMonitor::isNote(out);
            }
            if (plays) {
                // Remembered so that releaseNotes can end it after a mute, a seek or a stop.
                soundingNotes_.track(out);
                append(out);
            }
        }
        // Skipped events end the pass too, or a silent last event would hold it forever.
        if (i == count - 1) {
            // The pass ends at the rewound position; the next pass starts next call.
            endOfPass(eventTime, true);
            // endOfPass may have adopted another list, so `events` must not be used any more, and
            // running on to the last line would overwrite the rewound position with the old
            // target.
            return;
        }
    }
    playPositionV_ = target;
}

AURenderEvent* AUMIDISequencer::process(AUEventSampleTime time, std::int32_t frameCount) {
    // Opened first and held for the whole call: the rewind in endOfPass goes through setPlayhead,
    // which asks whether this is the render thread.
    const platform::RenderThreadScope renderThread;
    deallocateRealtimeEventListHead();
    beginCycle();
    const double tempo = tempoFactor_.load(std::memory_order_relaxed) * tempoRate_.load(std::memory_order_relaxed);
    // Published for generateRealtimeEvent, which stamps injected events from these two values.
    currentFrames_.store(frameCount, std::memory_order_relaxed);
    currentSampleTime_.store(time, std::memory_order_relaxed);
    droppedThisCycle_ = 0;

    // Takes the requests and clears them in one step, so one that arrives later is kept for the
    // next call.
    const std::uint16_t mutedChannels = releaseRequests_.exchange(0, std::memory_order_acq_rel);
    const bool moved = seeking_.exchange(false, std::memory_order_acq_rel);
    const bool stopped = stopped_.load(std::memory_order_acquire);
    // Before any new event joins the list, so a note that starts again at the same time is not cut
    // off by its own release.
    releaseNotes(stopped || moved ? std::uint16_t(0xFFFF) : mutedChannels, time);
    // Runs while stopped too, or the messages queued by stop() and pause() would never go out.
    emitInjected(time + frameCount);
    if (!stopped && suspendTime_.load(std::memory_order_relaxed) < time)
        playFileEvents(time, frameCount, tempo);
    // Also when nothing played, so the getters show a seek or a new list taken in beginCycle.
    commitPlayhead();

    if (droppedThisCycle_ != 0) {
        // Adds this call's losses to the running total; droppedThisCycle_ starts from 0 in each
        // call.
        droppedRenderEvents_.fetch_add(droppedThisCycle_, std::memory_order_relaxed);
        printLine("AUMIDISequencer::WARNING: %zu MIDI events were dropped (no free render node).", droppedThisCycle_);
    }
    return lastResult_;
}

const std::vector<AUMIDIEvent>& AUMIDISequencer::processInternal(AUEventSampleTime time, std::int32_t frameCount) {
    const platform::RenderThreadScope renderThread;
    beginCycle();
    currentFrames_.store(frameCount, std::memory_order_relaxed);
    currentSampleTime_.store(time, std::memory_order_relaxed);
    // Clearing keeps the capacity, so the pushes below need no allocation.
    internalResult_.clear();
    const auto& events = renderList_->headers;
    if (events.empty() || stopped_.load(std::memory_order_acquire))
        return internalResult_;

    const AUEventSampleTime startTime = sequencerStartTime_.load(std::memory_order_relaxed);
    // The window follows from the clock and the start time, not from playPositionV_, so the tempo
    // has no part here.
    const AUEventSampleTime position = std::max<AUEventSampleTime>(0, time - startTime);
    sequencerPosition_.store(position, std::memory_order_relaxed);
    const AUEventSampleTime windowEnd = position + frameCount;
    const std::uint16_t channels = channelMask_.load(std::memory_order_acquire);
    const auto count = static_cast<std::int64_t>(events.size());

    for (std::int64_t i = playIndex_; i < count; ++i) {
        playIndex_ = i;
        const AUMIDIEvent& source = events[std::size_t(i)];
        // A full result also ends the walk; the event at this index is the first one tried in the
        // next call.
        if (source.eventSampleTime > windowEnd || internalResult_.size() == MAXEVENTS)
            break;
        AUMIDIEvent out = source;
        // With a start of 1000 an event at 250 comes out at 1250.
        out.eventSampleTime = startTime + source.eventSampleTime;
        const bool plays = ((channels >> (source.data[0] & 0x0F)) & 1) != 0;
        if (plays) {
            internalResult_.push_back(out);  // within the room reserved at construction
            soundingNotes_.track(out);
        }
        if (i == count - 1) {
            // With false, a load waiting for the wrap stays pending, and `events` still refers to
            // the list in play.
            endOfPass(source.eventSampleTime, false);
            break;
        }
    }
    commitPlayhead();
    // The reference is to a member that the next call clears, so the caller must use or copy the
    // events before then.
    return internalResult_;
}

/*
 * Loads and saves a sequencer's music and passes event lists from the control thread to the render
 * thread. A load parses a file or takes a music sequence, converts it into timed records and wraps
 * both in one list. That list goes into an atomic slot, pendingNow_ for the next render call or
 * pendingAtWrap_ for the end of a looping pass. Lists the render thread has let go come back
 * through retired_ and are deleted here once nothing pins them. Control operations read through
 * view(), so they see a published list even before it plays.
 */
#include "shared/MIDISequences/playback/AUMIDISequencer.h"

#include "shared/Common/MIDIConstants.h"
#include "shared/Common/PrintHelpers.h"
#include "shared/MIDISequences/playback/AUMIDISequencerEventList.h"
#include "shared/Presets/ConsoleValueText.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RenderMessageQueue.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

std::shared_ptr<AUMIDISequencer> AUMIDISequencer::create() {
    return finishCreation(std::shared_ptr<AUMIDISequencer>(new AUMIDISequencer()));
}

AUMIDISequencer::AUMIDISequencer() {
    channelFilter_.reserve(16);
    internalResult_.reserve(MAXEVENTS);
    renderList_ = new EventList(MIDISequence16::create(), {}, true);
    playing_.store(renderList_, std::memory_order_release);
}

AUMIDISequencer::~AUMIDISequencer() {
    // No render call runs any more; messages still on their way to the main
    // thread point at this sequencer and into its lists, so they go first.
    platform::RenderMessageQueue::shared().forget(this);
    deallocateRealtimeEventListHead();
    delete pendingNow_.exchange(nullptr);
    delete pendingAtWrap_.exchange(nullptr);
    for (auto& slot : retired_)
        delete slot.exchange(nullptr);
    for (EventList* list : lingering_)
        delete list;
    // playing_ refers to this same list and is not deleted as well, which would free it twice.
    delete renderList_;
}

// --- State ---------------------------------------------------------------------------

void AUMIDISequencer::reset() {
    AUMIDIMonitor::reset();
    setIsMultiChannel(true);
    setIsLooping(false);
    currentFile.reset();
    currentChannel = 0;
    loopCount_.store(0, std::memory_order_relaxed);
    tempoFactor_.store(1.0, std::memory_order_relaxed);
    stopped_.store(true, std::memory_order_relaxed);
    injected_.clear();
    // view() does not look at the list waiting for the wrap, so it is dropped separately;
    // otherwise it could still come in after the reset.
    dropPendingLoad();
    // The new list keeps the sequence and drops only the records, so sequence() and saveMIDIFile()
    // still have one to work with. Without records there is nothing to replace.
    if (!view().records.empty())
        publishNow(std::make_unique<EventList>(view().sequence, std::vector<AUMIDIEventExPtr>{}, true));
    sequencerPosition_.store(0, std::memory_order_relaxed);
    sequencerStartTime_.store(0, std::memory_order_relaxed);
    setPlayhead(0, 0);
    channelFilter_.clear();
    for (std::uint8_t channel = 0; channel < 16; ++channel)
        channelFilter_.push_back(channel);
    // The render thread reads the mask, not the vector, so the mask is published once all sixteen
    // channels are back.
    publishChannelMask();
}

void AUMIDISequencer::setSamplerate(double value) { samplerate = value; }

std::shared_ptr<MIDISequence16> AUMIDISequencer::sequence() const { return view().sequence; }

std::vector<AUMIDIEventExPtr> AUMIDISequencer::getEventList() const { return view().records; }

AUMIDIEventExPtr AUMIDISequencer::getCurrentEvent() const {
    const auto& records = view().records;
    const std::int64_t index = getCurrentEventIndex();
    if (index < 0 || index >= static_cast<std::int64_t>(records.size()))
        return nullptr;
    return records[static_cast<std::size_t>(index)];
}

std::int64_t AUMIDISequencer::getCurrentEventIndex() const {
    return currentEventIndex_.load(std::memory_order_relaxed);
}

bool AUMIDISequencer::isEmpty() const { return !currentFile.has_value(); }

void AUMIDISequencer::setStatusFilter(std::vector<std::uint8_t> kinds) {
    // One bit per status kind, with the high nibble as the bit number: 0x90 sets bit 9 and 0xB0
    // bit 11, together 0x0A00. A value with a channel in its low nibble, such as 0x91, sets no bit
    // but stays in the stored list.
    std::uint16_t mask = 0;
    for (const std::uint8_t kind : kinds)
        if ((kind & 0x0F) == 0)
            mask |= std::uint16_t(1u << (kind >> 4));
    statusFilter_ = std::move(kinds);
    statusMask_.store(mask, std::memory_order_relaxed);
}

void AUMIDISequencer::dumpout() {
    debugprint("AUMIDISequencer: The following MIDI data is loaded and scheduled for playing: ");
    for (const auto& record : view().records) {
        const AUMIDIEvent header = record->event();
        debugprint(" - " + std::to_string(header.eventSampleTime) + " : (" + std::to_string(header.data[0]) + ", " +
                   std::to_string(header.data[1]) + ", " + std::to_string(header.data[2]) + ")");
    }
}

// --- Event lists ------------------------------------------------------------------------

const AUMIDISequencerEventList& AUMIDISequencer::view() const {
    // Lists are freed only by collectRetired() on this same control thread, so
    // whichever of the two is read stays valid for the operation that reads it.
    if (const EventList* waiting = pendingNow_.load(std::memory_order_acquire))
        return *waiting;
    return *playing_.load(std::memory_order_acquire);
}

// Emptying the slots first gives the render thread room to retire more lists. A list that is still
// pinned stays in lingering_ and is tried again at the next publish or drop.
void AUMIDISequencer::collectRetired() {
    for (auto& slot : retired_)
        if (EventList* list = slot.exchange(nullptr, std::memory_order_acq_rel))
            lingering_.push_back(list);
    std::erase_if(lingering_, [](EventList* list) {
        if (list->pins.load(std::memory_order_acquire) != 0)
            return false;
        delete list;
        return true;
    });
}

// The exchange publishes the list with its contents and hands back the one still waiting: after
// two loads between two render calls, the first list is deleted here and only the second can play.
void AUMIDISequencer::publishNow(std::unique_ptr<EventList> list) {
    collectRetired();
    // A list the render thread never took is ours to free.
    delete pendingNow_.exchange(list.release(), std::memory_order_acq_rel);
}

void AUMIDISequencer::publishAtWrap(std::unique_ptr<EventList> list) {
    collectRetired();
    delete pendingAtWrap_.exchange(list.release(), std::memory_order_acq_rel);
}

void AUMIDISequencer::dropPendingLoad() {
    collectRetired();
    delete pendingAtWrap_.exchange(nullptr, std::memory_order_acq_rel);
}

// --- Loading and saving -------------------------------------------------------------------

std::vector<AUMIDIEventExPtr> AUMIDISequencer::convert(MIDISequence16& sequence) {
    sequence.musicSequenceToSequenceNode();
    auto records = sequence.nodesToAUMIDIEvent(samplerate, cable);
    if (!isMultiChannel()) {
        // The records are fresh, so they can be moved before anyone sees them.
        for (auto& record : records) {
            // In single-channel mode the channel messages move to currentChannel: with channel 5,
            // 0x93 becomes 0x95. System messages from 0xF0 up and first bytes below 0x80 stay as
            // they are.
            const std::uint8_t status = record->data()[0];
            if (status >= STATUS_NOTEOFF && status < STATUS_SYSEX)
                record->data()[0] = std::uint8_t((status & 0xF0) | (currentChannel & 0x0F));
        }
    }
    return records;
}

std::unique_ptr<AUMIDISequencerEventList> AUMIDISequencer::readFile(const platform::URL& url) {
    std::error_code error;
    auto sequence = MIDISequence16::create();
    if (std::filesystem::is_directory(url, error) || !sequence->loadFromFile(url)) {
        debugprint("AUMIDISequencer::ERROR: The given MIDI file (" + platform::Console::quoted(url.string(), '\'') + ") could not be read.");
        return nullptr;
    }
    auto records = convert(*sequence);
    return std::make_unique<EventList>(std::move(sequence), std::move(records), true);
}

// A load still waiting for the wrap goes first, or its older music would replace this list later.
// The delegate is told last, so if it asks for the sequence or the events it gets the new ones.
void AUMIDISequencer::completeLoad(std::unique_ptr<EventList> list) {
    dropPendingLoad();
    sequencerPosition_.store(0, std::memory_order_relaxed);
    publishNow(std::move(list));
    setPlayhead(0, 0);
    if (AUMIDISequencerDelegate* target = delegate())
        target->sequencerDidLoad();
}

// Playback stops and the tempo factor returns to 1 even when the load then fails. A failure also
// clears currentFile and any waiting load, but leaves the published events alone.
void AUMIDISequencer::loadMIDIFile(const platform::URL& url, bool force) {
    stop();
    tempoFactor_.store(1.0, std::memory_order_relaxed);
    currentFile = url;
    std::error_code error;
    if (!std::filesystem::exists(url, error)) {
        debugprint("AUMIDISequencer::ERROR: The given MIDI file (" + platform::Console::quoted(url.string(), '\'') + ") does not exist.");
        currentFile.reset();
        dropPendingLoad();
        return;
    }
    debugprint("AUMIDISequencer: The following MIDI file will be loaded and parsed: " + platform::Console::quoted(url.string(), '\''));
    auto list = readFile(url);
    if (!list) {
        currentFile.reset();
        dropPendingLoad();
        return;
    }
    // An unforced load only parks its list: currentFile already names the new file, while view()
    // shows the old events until the wrap.
    if (force) {
        rewind();
        completeLoad(std::move(list));
    } else {
        publishAtWrap(std::move(list));
    }
}

// Unlike loadMIDIFile(), this calls no stop() and leaves the tempo factor and currentFile as they
// were.
void AUMIDISequencer::loadSequence(const MusicSequence& musicSequence) {
    auto sequence = MIDISequence16::create();
    sequence->setMusicSequence(musicSequence);
    sequence->diagnostics();
    auto records = convert(*sequence);
    completeLoad(std::make_unique<EventList>(std::move(sequence), std::move(records), true));
}

std::vector<AUMIDIEventExPtr> AUMIDISequencer::getTempoEvents() {
    const auto sequence = view().sequence;
    const MusicTrack track = sequence->getTempoTrack();
    if (!track)
        return {};
    return sequence->getTempoEvents(track, samplerate);
}

std::uint8_t AUMIDISequencer::getPatchForChannel(std::uint8_t channel) {
    return view().sequence->getPatchForChannel(channel);
}

void AUMIDISequencer::loadArranger() {
    arranger->loadTrack(0, platform::URL());
    arranger->loadTrack(1, platform::URL());
}

// The file is written from the sequence, not from the records, so channels rewritten by convert()
// do not reach it.
bool AUMIDISequencer::saveMIDIFile(const platform::URL& url) { return view().sequence->saveToFile(url); }

// No second form of save is settled yet: the caller learns that nothing was written.
bool AUMIDISequencer::saveMIDIFile2(const platform::URL& url) {
    debugprint("AUMIDISequencer::ERROR: The second save writes no file (" + platform::Console::quoted(url.string(), '\'') + "); use saveMIDIFile.");
    return false;
}

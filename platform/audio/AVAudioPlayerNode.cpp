/*
 * Passes decoded segments to the render thread through a ring of atomic slots, and news of played
 * ones back through the message queue. Scheduling stores a raw pointer in the slot at tail_ and
 * keeps ownership in owned_, under mutex_. render() plays the slot at head_ without locking or
 * freeing, and posts the serial of a finished segment. segmentConsumed() looks that serial up,
 * releases the segment and runs its completion. stop() has to keep rendering out before it clears
 * the slots.
 */
#include "platform/audio/AVAudioPlayerNode.h"

#include "platform/foundation/RenderMessageQueue.h"

#include <algorithm>
#include <thread>

AVAudioPlayerNode::AVAudioPlayerNode() : outputFormat_(AVAudioFormat::standardFormat(48000.0, 2)) {}

AVAudioPlayerNode::~AVAudioPlayerNode() {
    // Rendering has to end before the queue forgets this node, since a render call still running
    // could post another message that carries `this`.
    playing_.store(false);
    waitForRender();
    platform::RenderMessageQueue::shared().forget(this);
}

std::shared_ptr<AVAudioFormat> AVAudioPlayerNode::outputFormatForBus(AVAudioNodeBus bus) const {
    std::lock_guard lock(mutex_);
    return bus == 0 ? outputFormat_ : nullptr;
}

void AVAudioPlayerNode::setOutputFormat(std::shared_ptr<AVAudioFormat> format) {
    std::lock_guard lock(mutex_);
    if (format)
        outputFormat_ = std::move(format);
}

bool AVAudioPlayerNode::scheduleFile(const std::shared_ptr<AVAudioFile>& file, Completion completion,
                                     NSError* outError) {
    if (!file)
        return false;
    {
        std::lock_guard lock(mutex_);
        if (slots_[tail_ % kSlots].load() != nullptr)
            return queueFull(outError);  // before decoding what could not be queued
    }
    // Decoding runs without the lock, so the slot may be taken meanwhile; schedule() tests it
    // again.
    NSError error;
    auto samples = std::make_shared<const std::vector<std::vector<float>>>(file->readAllChannels(&error));
    if (samples->empty()) {
        if (outError)
            *outError = error;
        return false;
    }
    return scheduleSamples(std::move(samples), std::move(completion), outError);
}

bool AVAudioPlayerNode::queueFull(NSError* outError) {
    if (outError)
        *outError = NSError::status(kAudioUnitErr_CannotDoInCurrentContext,
                                    "The player's queue is full: " + std::to_string(kSlots) + " passes wait to be played.");
    return false;
}

bool AVAudioPlayerNode::scheduleSamples(Samples samples, Completion completion, NSError* outError) {
    return schedule(std::move(samples), false, {}, std::move(completion), outError);
}

bool AVAudioPlayerNode::scheduleLoop(Samples samples, PassesPlayed passesPlayed, Completion completion,
                                     NSError* outError) {
    return schedule(std::move(samples), true, std::move(passesPlayed), std::move(completion), outError);
}

bool AVAudioPlayerNode::schedule(Samples samples, bool loops, PassesPlayed passesPlayed, Completion completion,
                                 NSError* outError) {
    auto segment = std::make_unique<Segment>();
    // The first channel's length counts for all: render() reads this many frames from whichever
    // channel it copies, so none may be shorter.
    segment->frames = samples && !samples->empty() ? samples->front().size() : 0;
    if (segment->frames == 0) {
        if (outError)
            *outError = NSError::status(kAudioUnitErr_InvalidParameter, "There are no samples to play.");
        return false;
    }
    segment->samples = std::move(samples);
    segment->completion = std::move(completion);
    segment->loops = loops;
    segment->passesPlayed = std::move(passesPlayed);
    std::lock_guard lock(mutex_);
    // The slot at tail_ is occupied only when the ring is full: after 16 unplayed segments, tail_
    // % 16 is back at the slot being played.
    if (slots_[tail_ % kSlots].load() != nullptr)
        return queueFull(outError);
    segment->serial = ++nextSerial_;
    // From this store on the render thread may use the segment, so every field is set before it.
    // It may even finish before owned_ has it, but segmentConsumed() needs mutex_ and so cannot
    // look too early.
    slots_[tail_ % kSlots].store(segment.get());
    ++tail_;
    owned_.push_back(std::move(segment));
    return true;
}

void AVAudioPlayerNode::play() { playing_.store(true); }

void AVAudioPlayerNode::pause() { playing_.store(false); }

// Call it after clearing playing_. render() raises rendering_ before it reads playing_, both
// sequentially consistent, so a call that this loop misses sees false and leaves the slots alone.
void AVAudioPlayerNode::waitForRender() const {
    while (rendering_.load() != 0)
        std::this_thread::yield();
}

void AVAudioPlayerNode::stop() {
    playing_.store(false);
    waitForRender();
    std::vector<std::unique_ptr<Segment>> dropped;
    {
        std::lock_guard lock(mutex_);
        for (auto& slot : slots_)
            slot.store(nullptr);
        // The counters are not reset, only made equal, so the next segment scheduled goes into the
        // slot that render() looks at next.
        head_.store(tail_);
        position_.store(0);
        dropped.swap(owned_);
    }
    // Runs after mutex_ is released, so a completion can schedule again without deadlock.
    for (auto& segment : dropped)
        if (segment->completion)
            segment->completion();
}

// With 5 passes counted and 3 reported it returns 2. The counter is read once, so a pass that ends
// in between is left for the next call.
std::uint64_t AVAudioPlayerNode::Segment::takeUnreported() {
    const std::uint64_t counted = passes.load();
    const std::uint64_t unreported = counted - reported;
    reported = counted;
    return unreported;
}

std::vector<std::unique_ptr<AVAudioPlayerNode::Segment>>::iterator AVAudioPlayerNode::owned(std::uint64_t serial) {
    return std::find_if(owned_.begin(), owned_.end(), [&](const auto& segment) { return segment->serial == serial; });
}

void AVAudioPlayerNode::segmentConsumed(void* context, const std::uint64_t& serial) {
    auto* self = static_cast<AVAudioPlayerNode*>(context);
    std::unique_ptr<Segment> done;
    std::uint64_t passes = 0;
    {
        std::lock_guard lock(self->mutex_);
        const auto found = self->owned(serial);
        if (found == self->owned_.end())
            return;  // stop() ran its completion already
        // Ownership moves to a local, so the samples are freed here, off the render thread and
        // after the lock is released.
        done = std::move(*found);
        self->owned_.erase(found);
        passes = done->takeUnreported();
    }
    // Passes that no report has told of, the last one included, are delivered before the
    // completion.
    if (passes != 0 && done->passesPlayed)
        done->passesPlayed(passes);
    if (done->completion)
        done->completion();
}

void AVAudioPlayerNode::reportPasses(void* context, const std::uint64_t& serial) {
    auto* self = static_cast<AVAudioPlayerNode*>(context);
    PassesPlayed report;
    std::uint64_t passes = 0;
    {
        std::lock_guard lock(self->mutex_);
        const auto found = self->owned(serial);
        if (found == self->owned_.end())
            return;  // stopped
        Segment& segment = **found;
        // Before the count is read: a pass counted after it posts a report of its own.
        segment.reportPosted.store(false);
        passes = segment.takeUnreported();
        // Copied, because the callback may call stop(), which destroys the segment.
        report = segment.passesPlayed;
    }
    // Zero is possible: a pass that ends between clearing the flag and reading the count is told
    // of here, and the report it posted then finds nothing new.
    if (passes != 0 && report)
        report(passes);
}

void AVAudioPlayerNode::passEnded(Segment& segment) noexcept {
    // Counted before the flag is tried, so a report already on its way includes this pass when it
    // reads the count.
    segment.passes.fetch_add(1);
    if (!segment.reportPosted.exchange(true) &&
        !platform::RenderMessageQueue::shared().tryPostCompletion(&AVAudioPlayerNode::reportPasses, this,
                                                                  segment.serial))
        segment.reportPosted.store(false);  // the next pass tries again, and tells of this one too
}

void AVAudioPlayerNode::render(float* const* channels, UInt32 channelCount, UInt32 frames) noexcept {
    rendering_.fetch_add(1);
    UInt32 written = 0;
    if (playing_.load()) {
        while (written < frames) {
            const std::size_t head = head_.load();
            Segment* segment = slots_[head % kSlots].load();
            if (!segment)
                break;
            std::size_t position = position_.load(std::memory_order_relaxed);
            // Limited by both the call and the segment: with 512 frames wanted and a segment of
            // 300 at position 200, 100 are copied and the loop goes on with whatever plays next.
            const auto count = static_cast<UInt32>(std::min<std::size_t>(frames - written, segment->frames - position));
            const std::vector<std::vector<float>>& samples = *segment->samples;
            const std::size_t sourceChannels = samples.size();
            for (UInt32 channel = 0; channel < channelCount; ++channel) {
                // A mono source feeds both sides of a stereo connection: for channel 1, min(1, 0)
                // picks channel 0 again.
                const float* source = samples[std::min<std::size_t>(channel, sourceChannels - 1)].data();
                std::copy_n(source + position, count, channels[channel] + written);
            }
            written += count;
            position += count;
            if (position >= segment->frames) {
                position = 0;
                // A loop looks at the following slot only at the end of a pass, so what is
                // scheduled after it never cuts a pass short.
                if (segment->loops && slots_[(head + 1) % kSlots].load() == nullptr) {
                    passEnded(*segment);
                } else {
                    if (segment->loops)
                        segment->passes.fetch_add(1);  // reported with the loop's end
                    // Emptying the slot lets schedule() fill it again. The segment itself lives
                    // until its serial is handled, so nothing may touch it after the post below.
                    slots_[head % kSlots].store(nullptr);
                    head_.store(head + 1);
                    platform::RenderMessageQueue::shared().tryPostCompletion(&AVAudioPlayerNode::segmentConsumed,
                                                                             this, segment->serial);
                }
            }
            position_.store(position, std::memory_order_relaxed);
        }
    }
    // While paused or stopped, written is still 0 and the whole call becomes silence.
    for (UInt32 channel = 0; channel < channelCount; ++channel)
        std::fill(channels[channel] + written, channels[channel] + frames, 0.0f);
    // Comes last, since stop() and the destructor may proceed as soon as the count is 0.
    rendering_.fetch_sub(1);
}

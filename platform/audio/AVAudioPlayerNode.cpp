#include "platform/audio/AVAudioPlayerNode.h"

#include "platform/foundation/RenderMessageQueue.h"

#include <algorithm>
#include <thread>

AVAudioPlayerNode::AVAudioPlayerNode() : outputFormat_(AVAudioFormat::standardFormat(48000.0, 2)) {}

AVAudioPlayerNode::~AVAudioPlayerNode() {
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
    auto segment = std::make_unique<Segment>();
    segment->frames = samples && !samples->empty() ? samples->front().size() : 0;
    if (segment->frames == 0) {
        if (outError)
            *outError = NSError::status(kAudioUnitErr_InvalidParameter, "There are no samples to play.");
        return false;
    }
    segment->samples = std::move(samples);
    segment->completion = std::move(completion);
    std::lock_guard lock(mutex_);
    if (slots_[tail_ % kSlots].load() != nullptr)
        return queueFull(outError);
    segment->serial = ++nextSerial_;
    slots_[tail_ % kSlots].store(segment.get());
    ++tail_;
    owned_.push_back(std::move(segment));
    return true;
}

void AVAudioPlayerNode::play() { playing_.store(true); }

void AVAudioPlayerNode::pause() { playing_.store(false); }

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
        head_.store(tail_);
        position_.store(0);
        dropped.swap(owned_);
    }
    for (auto& segment : dropped)
        if (segment->completion)
            segment->completion();
}

void AVAudioPlayerNode::segmentConsumed(void* context, const std::uint64_t& serial) {
    auto* self = static_cast<AVAudioPlayerNode*>(context);
    std::unique_ptr<Segment> done;
    {
        std::lock_guard lock(self->mutex_);
        auto found = std::find_if(self->owned_.begin(), self->owned_.end(),
                                  [&](const auto& owned) { return owned->serial == serial; });
        if (found == self->owned_.end())
            return;  // stop() ran its completion already
        done = std::move(*found);
        self->owned_.erase(found);
    }
    if (done->completion)
        done->completion();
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
            const auto count = static_cast<UInt32>(std::min<std::size_t>(frames - written, segment->frames - position));
            const std::vector<std::vector<float>>& samples = *segment->samples;
            const std::size_t sourceChannels = samples.size();
            for (UInt32 channel = 0; channel < channelCount; ++channel) {
                const float* source = samples[std::min<std::size_t>(channel, sourceChannels - 1)].data();
                std::copy_n(source + position, count, channels[channel] + written);
            }
            written += count;
            position += count;
            if (position >= segment->frames) {
                slots_[head % kSlots].store(nullptr);
                head_.store(head + 1);
                position = 0;
                platform::RenderMessageQueue::shared().tryPostCompletion(&AVAudioPlayerNode::segmentConsumed, this,
                                                                         segment->serial);
            }
            position_.store(position, std::memory_order_relaxed);
        }
    }
    for (UInt32 channel = 0; channel < channelCount; ++channel)
        std::fill(channels[channel] + written, channels[channel] + frames, 0.0f);
    rendering_.fetch_sub(1);
}

#pragma once

#include "platform/audio/AVAudioFile.h"
#include "platform/audio/AVAudioNode.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Plays scheduled files, one after the other. A file is decoded into memory
// when scheduled (off the render thread); the render thread only copies
// samples. Each completion runs once, off the render thread: from the main run
// loop once its data is consumed, or from stop(), which drops the schedule.
class AVAudioPlayerNode : public AVAudioNode {
public:
    using Completion = std::function<void()>;

    AVAudioPlayerNode();
    ~AVAudioPlayerNode() override;

    NSUInteger numberOfOutputs() const override { return 1; }
    std::shared_ptr<AVAudioFormat> outputFormatForBus(AVAudioNodeBus bus) const override;

    // Queues the whole file after what is already scheduled; false (the
    // completion not kept) when the file cannot be read, the error then filled
    // in, or the queue is full.
    bool scheduleFile(const std::shared_ptr<AVAudioFile>& file, Completion completion = {},
                      NSError* outError = nullptr);
    void play();
    // Keeps the schedule and the position.
    void pause();
    // Drops the schedule; the completions of what was scheduled run here.
    void stop();
    bool isPlaying() const { return playing_.load(); }

    // Render thread: fills `channels` with the next frames, silence past the schedule.
    void render(float* const* channels, UInt32 channelCount, UInt32 frames) noexcept;

private:
    friend class AVAudioEngine;
    struct Segment {
        std::vector<std::vector<float>> samples;
        std::size_t frames = 0;
        Completion completion;
    };
    static constexpr std::size_t kSlots = 16;

    void setOutputFormat(std::shared_ptr<AVAudioFormat> format);
    static void segmentConsumed(void* context, const Segment* const& segment);
    // Waits until no render call is inside the schedule.
    void waitForRender() const;

    mutable std::mutex mutex_;  // control side only
    std::shared_ptr<AVAudioFormat> outputFormat_;
    std::vector<std::unique_ptr<Segment>> owned_;

    std::array<std::atomic<Segment*>, kSlots> slots_{};
    std::atomic<std::size_t> head_{0};  // next slot the render thread plays
    std::size_t tail_ = 0;              // next slot to fill (control side)
    std::atomic<std::size_t> position_{0};
    std::atomic<bool> playing_{false};
    mutable std::atomic<int> rendering_{0};
};

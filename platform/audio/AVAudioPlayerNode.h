#pragma once

#include "platform/audio/AVAudioFile.h"
#include "platform/audio/AVAudioNode.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Plays scheduled files and samples, one after the other. A file is decoded into
// memory when scheduled (off the render thread); the render thread only copies
// samples, as many channels as its connection has, the last one again where the
// samples have fewer. Each completion runs once, off the render thread: from the
// main run loop once its data is consumed, or from stop(), which drops the schedule.
//
// A loop plays over and over on the render side, wrapping to its start by itself
// (within one render call where it is shorter than the call), so that no pass waits
// for the main thread. The render thread counts its passes; the main run loop is
// told of them, each report giving every pass ended since the one before, so none
// is lost while the main loop does not run.
class AVAudioPlayerNode : public AVAudioNode {
public:
    using Completion = std::function<void()>;
    // A loop's passes that ended since the last report; on the main run loop.
    using PassesPlayed = std::function<void(std::uint64_t passes)>;
    // Decoded audio, one vector per channel, each as long as the first; shared by
    // every pass scheduled from it, so a loop is decoded once.
    using Samples = std::shared_ptr<const std::vector<std::vector<float>>>;
    // The queue's length: at most this many passes wait to be played.
    static constexpr std::size_t kSlots = 16;

    AVAudioPlayerNode();
    ~AVAudioPlayerNode() override;

    NSUInteger numberOfOutputs() const override { return 1; }
    std::shared_ptr<AVAudioFormat> outputFormatForBus(AVAudioNodeBus bus) const override;

    // Queues the whole file after what is already scheduled; false, the
    // completion not kept and the error filled in, when the file cannot be read
    // or the queue is full.
    bool scheduleFile(const std::shared_ptr<AVAudioFile>& file, Completion completion = {},
                      NSError* outError = nullptr);
    // The same for samples decoded before; false, as above, when they hold no
    // frames or the queue is full.
    bool scheduleSamples(Samples samples, Completion completion = {}, NSError* outError = nullptr);
    // Queues samples that loop until stop(), or until something scheduled after them
    // takes over at the end of a pass; the completion runs when the loop ends. False,
    // as above, when they hold no frames or the queue is full.
    bool scheduleLoop(Samples samples, PassesPlayed passesPlayed, Completion completion = {},
                      NSError* outError = nullptr);
    void play();
    // Keeps the schedule and the position.
    void pause();
    // Drops the schedule; the completions of what was scheduled run here, and the
    // passes of a loop not yet reported are not.
    void stop();
    bool isPlaying() const { return playing_.load(); }

    // Render thread: fills `channels` with the next frames, silence past the schedule.
    void render(float* const* channels, UInt32 channelCount, UInt32 frames) noexcept;

private:
    friend class AVAudioEngine;
    struct Segment {
        Samples samples;
        std::size_t frames = 0;
        Completion completion;
        bool loops = false;
        PassesPlayed passesPlayed;
        // Names it in the word of its end: a segment made after a stop may take the
        // memory of one that ended before it, whose word is still on its way.
        std::uint64_t serial = 0;
        // A loop's passes, counted on the render thread. One report at a time is on
        // its way: it tells of every pass counted until the main loop reads it.
        std::atomic<std::uint64_t> passes{0};
        std::atomic<bool> reportPosted{false};
        std::uint64_t reported = 0;  // under mutex_

        // Main run loop, under mutex_: the passes not reported yet, now reported.
        std::uint64_t takeUnreported();
    };

    void setOutputFormat(std::shared_ptr<AVAudioFormat> format);
    static bool queueFull(NSError* outError);
    bool schedule(Samples samples, bool loops, PassesPlayed passesPlayed, Completion completion, NSError* outError);
    // Render thread: a loop's pass ended and it plays on.
    void passEnded(Segment& segment) noexcept;
    static void segmentConsumed(void* context, const std::uint64_t& serial);
    static void reportPasses(void* context, const std::uint64_t& serial);
    // Under mutex_: the owned segment of that serial; end() once stop() dropped it.
    std::vector<std::unique_ptr<Segment>>::iterator owned(std::uint64_t serial);
    // Waits until no render call is inside the schedule.
    void waitForRender() const;

    mutable std::mutex mutex_;  // control side only
    std::shared_ptr<AVAudioFormat> outputFormat_;
    std::vector<std::unique_ptr<Segment>> owned_;
    std::uint64_t nextSerial_ = 0;

    std::array<std::atomic<Segment*>, kSlots> slots_{};
    std::atomic<std::size_t> head_{0};  // next slot the render thread plays
    std::size_t tail_ = 0;              // next slot to fill (control side)
    std::atomic<std::size_t> position_{0};
    std::atomic<bool> playing_{false};
    mutable std::atomic<int> rendering_{0};
};

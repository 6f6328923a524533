#pragma once

// The blocks a host and an audio unit hand each other. Every block is an
// InlineFunction: it lives in fixed inline storage, so the render thread can
// hold, copy, call and drop one without allocating. A block needing more state
// than fits captures one shared_ptr to it (made on the main thread).
//
// A block that one thread replaces while the render thread reads it lives in an
// AtomicBlock: the reader uses it in place (or takes a copy) without locking or
// waiting; the writer publishes the new block and frees the old one once no
// reader holds it.

#include "platform/audio/AudioTypes.h"
#include "platform/audio/InlineFunction.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>

using AUHostTransportStateFlags = std::uint32_t;
inline constexpr AUHostTransportStateFlags AUHostTransportStateChanged = 1u << 0;
inline constexpr AUHostTransportStateFlags AUHostTransportStateMoving = 1u << 1;
inline constexpr AUHostTransportStateFlags AUHostTransportStateRecording = 1u << 2;
inline constexpr AUHostTransportStateFlags AUHostTransportStateCycling = 1u << 3;

inline constexpr std::size_t kAudioBlockCapacity = 64;

// Fills `inputData` with the input for one render call. When the list's data
// pointers are null the block may point them at its own memory.
using AURenderPullInputBlock =
    platform::InlineFunction<AUAudioUnitStatus(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                                               AUAudioFrameCount frameCount, NSInteger inputBusNumber,
                                               AudioBufferList* inputData),
                             kAudioBlockCapacity>;

// The render entry an audio unit implements. `realtimeEventListHead` and
// `pullInputBlock` may be null; an empty pull block counts as none.
using AUInternalRenderBlock = platform::InlineFunction<
    AUAudioUnitStatus(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                      AUAudioFrameCount frameCount, NSInteger outputBusNumber, AudioBufferList* outputData,
                      const AURenderEvent* realtimeEventListHead, const AURenderPullInputBlock* pullInputBlock),
    kAudioBlockCapacity>;

// The render entry a host calls (the audio unit's internal render block behind
// its state checks).
using AURenderBlock = platform::InlineFunction<
    AUAudioUnitStatus(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                      AUAudioFrameCount frameCount, NSInteger outputBusNumber, AudioBufferList* outputData,
                      const AURenderPullInputBlock* pullInputBlock),
    kAudioBlockCapacity>;

using AUMIDIOutputEventBlock =
    platform::InlineFunction<OSStatus(AUEventSampleTime eventSampleTime, std::uint8_t cable, NSInteger length,
                                      const std::uint8_t* midiBytes),
                             kAudioBlockCapacity>;

using AUHostMusicalContextBlock = platform::InlineFunction<
    bool(double* currentTempo, double* timeSignatureNumerator, NSInteger* timeSignatureDenominator,
         double* currentBeatPosition, NSInteger* sampleOffsetToNextBeat, double* currentMeasureDownbeatPosition),
    kAudioBlockCapacity>;

using AUHostTransportStateBlock =
    platform::InlineFunction<bool(AUHostTransportStateFlags* transportStateFlags, double* currentSamplePosition,
                                  double* cycleStartBeatPosition, double* cycleEndBeatPosition),
                             kAudioBlockCapacity>;

using AUScheduleMIDIEventBlock =
    platform::InlineFunction<void(AUEventSampleTime eventSampleTime, std::uint8_t cable, NSInteger length,
                                  const std::uint8_t* midiBytes),
                             kAudioBlockCapacity>;

// Schedules a parameter change (a ramp when rampDurationSampleFrames is above 0).
using AUScheduleParameterBlock =
    platform::InlineFunction<void(AUEventSampleTime eventSampleTime, AUAudioFrameCount rampDurationSampleFrames,
                                  AUParameterAddress parameterAddress, AUValue value),
                             kAudioBlockCapacity>;

namespace platform {

// One block shared between a writer thread and render threads.
// read() and load() are lock-free and never allocate; at most `Readers` threads
// may be inside them at one time (more only retry). store() may allocate and
// waits until no reader still uses the block it replaces, so the old block (and
// whatever it captured) is always released on the writer's thread.
// read() lends the block for the duration of one call: what a render thread
// should use. load() copies it; the copy keeps what the block captured alive,
// and may then be the last owner when it is dropped.
template <class Block, std::size_t Readers = 8>
class AtomicBlock {
public:
    AtomicBlock() = default;
    explicit AtomicBlock(Block block) { store(std::move(block)); }
    AtomicBlock(const AtomicBlock&) = delete;
    AtomicBlock& operator=(const AtomicBlock&) = delete;
    ~AtomicBlock() { delete current_.load(std::memory_order_acquire); }

    // Replaces the block; an empty block clears it. Not for render threads.
    void store(Block block) {
        Holder* fresh = block ? new Holder{std::move(block)} : nullptr;
        std::lock_guard<std::mutex> lock(writers_);
        Holder* old = current_.exchange(fresh, std::memory_order_seq_cst);
        if (!old)
            return;
        for (auto& hazard : hazards_)
            while (hazard.load(std::memory_order_seq_cst) == old)
                std::this_thread::yield();
        delete old;
    }
    void reset() { store(Block{}); }

    // Calls visit(block) with the current block (an empty one when none is set);
    // a store() meanwhile waits until visit returns. Render-thread safe.
    template <class Visitor>
    decltype(auto) read(Visitor&& visit) const {
        for (;;) {
            Holder* holder = current_.load(std::memory_order_seq_cst);
            if (!holder)
                return visit(empty_);
            std::atomic<Holder*>* slot = claim(holder);
            if (!slot)
                continue;
            if (current_.load(std::memory_order_seq_cst) == holder) {
                struct Release {
                    std::atomic<Holder*>* slot;
                    ~Release() { slot->store(nullptr, std::memory_order_release); }
                } release{slot};
                return visit(const_cast<const Block&>(holder->block));
            }
            slot->store(nullptr, std::memory_order_release);
        }
    }

    // A copy of the current block (empty when none is set). Render-thread safe.
    Block load() const noexcept {
        return read([](const Block& block) { return Block(block); });
    }

    bool isSet() const noexcept { return current_.load(std::memory_order_acquire) != nullptr; }

private:
    struct Holder {
        Block block;
    };

    std::atomic<Holder*>* claim(Holder* holder) const noexcept {
        for (auto& hazard : hazards_) {
            Holder* expected = nullptr;
            if (hazard.compare_exchange_strong(expected, holder, std::memory_order_seq_cst))
                return &hazard;
        }
        return nullptr;
    }

    static inline const Block empty_{};
    std::atomic<Holder*> current_{nullptr};
    mutable std::atomic<Holder*> hazards_[Readers]{};
    std::mutex writers_;
};

} // namespace platform

/*
 * Passes MIDI events by value through a fixed ring, with a counter in each cell in place of a
 * lock. The two positions only grow; masking one picks a cell, and the cell's sequence tells
 * whether it is ready for the push or pop at that position. A thread claims a cell by advancing
 * the position with a compare-exchange, and owns it until it stores the next sequence. The
 * sequencer pushes in addRealtimeEvent and pops in emitInjected.
 */
#pragma once

#include "platform/audio/AudioTypes.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// The MIDI messages injected into a sequencer, waiting for its next render call.
// Bounded and lock-free (a sequence-numbered ring after D. Vyukov): any thread
// may push and pop, nobody allocates, locks or waits. A push into a full queue
// is refused and counted.
class AUMIDISequencerEventQueue {
public:
    static constexpr std::size_t CAPACITY = 1024;  // power of two

    AUMIDISequencerEventQueue() noexcept {
        // A sequence equal to the position means free, so the first lap finds every cell ready.
        for (std::size_t i = 0; i < CAPACITY; ++i)
            cells[i].sequence.store(i, std::memory_order_relaxed);
    }
    AUMIDISequencerEventQueue(const AUMIDISequencerEventQueue&) = delete;
    AUMIDISequencerEventQueue& operator=(const AUMIDISequencerEventQueue&) = delete;

    bool tryPush(const AUMIDIEvent& event) noexcept {
        std::size_t position = enqueuePosition.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells[position & MASK];
            const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
            // At position 1029 a cell still holding sequence 6 was filled at position 5 and not
            // yet popped: the difference is negative and the queue is full.
            const auto difference = static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position);
            if (difference == 0) {
                if (enqueuePosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    cell.event = event;
                    // Stored after the event, with release order; earlier, a pop could read a
                    // half-written event.
                    cell.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            } else if (difference < 0) {
                refused.fetch_add(1, std::memory_order_relaxed);
                return false;
            } else {
                position = enqueuePosition.load(std::memory_order_relaxed);
            }
        }
    }

    bool tryPop(AUMIDIEvent& event) noexcept {
        std::size_t position = dequeuePosition.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells[position & MASK];
            const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
            const auto difference =
                static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position + 1);
            if (difference == 0) {
                if (dequeuePosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    event = cell.event;
                    // The value the push of the next lap looks for: a pop at position 5 leaves
                    // 1029.
                    cell.sequence.store(position + CAPACITY, std::memory_order_release);
                    return true;
                }
            } else if (difference < 0) {
                // Also the answer while a push has claimed this cell but not yet finished it.
                return false;
            } else {
                position = dequeuePosition.load(std::memory_order_relaxed);
            }
        }
    }

    // Drops everything waiting.
    void clear() noexcept {
        AUMIDIEvent discarded{};
        while (tryPop(discarded)) {
        }
    }

    bool empty() const noexcept {
        // Only a snapshot when other threads are active.
        return dequeuePosition.load(std::memory_order_acquire) == enqueuePosition.load(std::memory_order_acquire);
    }
    std::uint64_t refusedCount() const noexcept { return refused.load(std::memory_order_relaxed); }

private:
    static constexpr std::size_t MASK = CAPACITY - 1;
    static_assert((CAPACITY & MASK) == 0, "the capacity must be a power of two");

    struct Cell {
        std::atomic<std::size_t> sequence;
        AUMIDIEvent event;
    };

    std::array<Cell, CAPACITY> cells;
    // Separate cache lines, so pushing and popping threads do not slow each other down.
    alignas(64) std::atomic<std::size_t> enqueuePosition{0};
    alignas(64) std::atomic<std::size_t> dequeuePosition{0};
    alignas(64) std::atomic<std::uint64_t> refused{0};
};

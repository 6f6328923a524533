#pragma once

#include "platform/foundation/Console.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <type_traits>

namespace platform {

// Carries console text and small fixed records from render threads to the main
// run loop. Bounded and lock-free (a sequence-numbered ring after D. Vyukov):
// producers never allocate, lock or block; when the ring is full the message is
// dropped and counted. Everything is allocated when the queue is built, at load
// time. The main run loop drains it, running each message's handler in order.
//
// Records hand over state (a controller change, a parameter) and must not be
// lost behind console text: text takes at most kTextLimit places, so the rest of
// the ring stays for records even while the main loop does not run for a while.
// Completions (work finished on a render thread that the main thread goes on
// with) must not be lost behind records either: records leave the last
// kCompletionRoom places to them, and a completion that finds no room even so
// is reported as such.
class RenderMessageQueue {
public:
    static constexpr std::size_t kCapacity = 4096;      // power of two
    static constexpr std::size_t kTextLimit = 1024;     // text is dropped beyond this many waiting messages
    static constexpr std::size_t kCompletionRoom = 64;  // places records leave to completions
    // Room for a whole MIDI record of 256 bytes with its header; text longer than this is cut.
    static constexpr std::size_t kPayloadBytes = 288;

    using Handler = void (*)(void* context, const std::byte* payload, std::size_t size);

    RenderMessageQueue();
    ~RenderMessageQueue();
    RenderMessageQueue(const RenderMessageQueue&) = delete;
    RenderMessageQueue& operator=(const RenderMessageQueue&) = delete;

    // The process-wide queue that the main run loop drains.
    static RenderMessageQueue& shared();

    bool tryPush(Handler handler, void* context, const void* payload, std::size_t size) noexcept {
        return push(handler, context, payload, size, kCapacity - kCompletionRoom);
    }
    bool tryPushText(std::string_view text, Console::Stream stream, bool appendLineFeed = false) noexcept;

    // Posts a trivially copyable record; `function(context, value)` runs on the
    // thread that drains the queue. The caller keeps `context` alive until then
    // (or calls forget()).
    template <class T>
    bool tryPost(void (*function)(void* context, const T& value), void* context, const T& value) noexcept {
        return pushRecord(function, context, value, kCapacity - kCompletionRoom);
    }
    // The same for a completion, which may take the places records leave free.
    template <class T>
    bool tryPostCompletion(void (*function)(void* context, const T& value), void* context, const T& value) noexcept {
        if (pushRecord(function, context, value, kCapacity))
            return true;
        lostCompletions_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }

    // Runs every waiting message in order; returns how many ran. Not for render threads.
    std::size_t drain();
    // Drains, skipping the messages whose context is `context`: for owners that go away.
    // Waits for a drain under way on another thread, so that no handler still runs
    // with the context once it returns.
    void forget(const void* context);

    std::uint64_t droppedCount() const noexcept { return dropped_.load(std::memory_order_relaxed); }
    bool empty() const noexcept;

private:
    struct Message {
        Handler handler;
        void* context;
        std::size_t size;
        alignas(std::max_align_t) std::byte payload[kPayloadBytes];
    };
    struct Cell {
        std::atomic<std::size_t> sequence;
        Message message;
    };

    // Refuses when `limit` or more messages are waiting.
    bool push(Handler handler, void* context, const void* payload, std::size_t size, std::size_t limit) noexcept;
    template <class T>
    bool pushRecord(void (*function)(void*, const T&), void* context, const T& value, std::size_t limit) noexcept {
        static_assert(std::is_trivially_copyable_v<T>, "records must be trivially copyable");
        static_assert(sizeof(function) + sizeof(T) <= kPayloadBytes, "record too large");
        std::byte bytes[sizeof(function) + sizeof(T)];
        std::memcpy(bytes, &function, sizeof function);
        std::memcpy(bytes + sizeof function, &value, sizeof value);
        return push(&invokeTyped<T>, context, bytes, sizeof bytes, limit);
    }
    bool tryPop(Message& message) noexcept;
    std::size_t drainSkipping(const void* context);
    void reportDrops();

    template <class T>
    static void invokeTyped(void* context, const std::byte* payload, std::size_t) {
        void (*function)(void*, const T&);
        std::memcpy(&function, payload, sizeof function);
        alignas(T) std::byte storage[sizeof(T)];
        std::memcpy(storage, payload + sizeof function, sizeof(T));
        function(context, *std::launder(reinterpret_cast<const T*>(storage)));
    }

    std::unique_ptr<Cell[]> cells_;
    alignas(64) std::atomic<std::size_t> enqueuePosition_{0};
    alignas(64) std::atomic<std::size_t> dequeuePosition_{0};
    alignas(64) std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> lostCompletions_{0};  // among dropped_
    // Held by the draining thread (never by producers); recursive, so that a
    // handler may drain again.
    std::recursive_mutex consumer_;
    std::uint64_t droppedReported_ = 0;
    std::uint64_t lostCompletionsReported_ = 0;
};

} // namespace platform

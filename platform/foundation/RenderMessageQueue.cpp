/*
 * Moves messages from producer threads to a draining thread through a ring whose cells each carry
 * a sequence number saying whose turn it is. A producer claims a position, fills the cell and
 * publishes it; tryPop takes the message out and frees the cell for the next lap. Draining holds
 * consumer_, runs the handler of each message not skipped, then reports new drops. Text uses the
 * same path, as a flag byte and characters with writeText as its handler.
 */
#include "platform/foundation/RenderMessageQueue.h"

#include <algorithm>
#include <string>

namespace platform {

namespace {

constexpr std::byte kLineFeedFlag{0x01};
constexpr std::byte kErrorFlag{0x02};

// Text messages carry one flag byte, then the text.
void writeText(void*, const std::byte* payload, std::size_t size) {
    // Without a flag byte, size - 1 below would wrap around.
    if (size == 0)
        return;
    const auto flags = payload[0];
    const auto stream = (flags & kErrorFlag) != std::byte{0} ? Console::Stream::Error
                                                              : Console::Stream::Output;
    std::string text(reinterpret_cast<const char*>(payload + 1), size - 1);
    if ((flags & kLineFeedFlag) != std::byte{0})
        text += '\n';
    Console::writeDirect(text, stream);
}

// Built while the library loads, so no render thread ever constructs it.
[[maybe_unused]] const RenderMessageQueue& builtAtLoad = RenderMessageQueue::shared();

} // namespace

RenderMessageQueue::RenderMessageQueue() : cells_(new Cell[kCapacity]) {
    // Sequence equal to position means free for that position, so cell i starts out open to
    // position i.
    for (std::size_t index = 0; index < kCapacity; ++index)
        cells_[index].sequence.store(index, std::memory_order_relaxed);
}

RenderMessageQueue::~RenderMessageQueue() = default;

RenderMessageQueue& RenderMessageQueue::shared() {
    static RenderMessageQueue queue;
    return queue;
}

bool RenderMessageQueue::push(Handler handler, void* context, const void* payload, std::size_t size,
                              std::size_t limit) noexcept {
    // A payload that cannot fit counts as a drop, just like one that meets a full ring.
    if (size > kPayloadBytes) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    constexpr std::size_t mask = kCapacity - 1;
    Cell* cell = nullptr;
    std::size_t position = enqueuePosition_.load(std::memory_order_relaxed);
    for (;;) {
        cell = &cells_[position & mask];
        const std::size_t sequence = cell->sequence.load(std::memory_order_acquire);
        // Zero: the cell is free for this position. Negative: it still belongs to the previous
        // lap. Positive: another producer has already taken the position.
        const auto difference = static_cast<std::intptr_t>(sequence) - static_cast<std::intptr_t>(position);
        if (difference == 0) {
            // Text stops at 1024 waiting messages and records at 4032. Completions pass kCapacity,
            // skip this test and are refused only by a full ring.
            if (limit < kCapacity && position - dequeuePosition_.load(std::memory_order_relaxed) >= limit) {
                dropped_.fetch_add(1, std::memory_order_relaxed);
                return false;
            }
            // A failed exchange, which may be spurious, loads the current position into
            // `position`, so the loop simply tries again.
            if (enqueuePosition_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                break;
        } else if (difference < 0) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            position = enqueuePosition_.load(std::memory_order_relaxed);
        }
    }
    // The claim gives this thread sole use of the cell until the store below, so plain writes
    // suffice.
    cell->message.handler = handler;
    cell->message.context = context;
    cell->message.size = size;
    if (size > 0)
        std::memcpy(cell->message.payload, payload, size);
    // Release makes the message visible to a consumer that acquires this number. Stored any
    // earlier, it would expose a half-written message.
    cell->sequence.store(position + 1, std::memory_order_release);
    return true;
}

bool RenderMessageQueue::tryPushText(std::string_view text, Console::Stream stream,
                                     bool appendLineFeed) noexcept {
    std::byte bytes[kPayloadBytes];
    std::byte flags{0};
    if (appendLineFeed)
        flags |= kLineFeedFlag;
    if (stream == Console::Stream::Error)
        flags |= kErrorFlag;
    bytes[0] = flags;
    // At most 287 bytes of text fit after the flag byte. The line feed travels as a flag, so it
    // survives a cut.
    const std::size_t length = std::min(text.size(), kPayloadBytes - 1);
    std::memcpy(bytes + 1, text.data(), length);
    return push(&writeText, nullptr, bytes, length + 1, kTextLimit);
}

bool RenderMessageQueue::tryPop(Message& message) noexcept {
    constexpr std::size_t mask = kCapacity - 1;
    Cell* cell = nullptr;
    std::size_t position = dequeuePosition_.load(std::memory_order_relaxed);
    for (;;) {
        cell = &cells_[position & mask];
        const std::size_t sequence = cell->sequence.load(std::memory_order_acquire);
        const auto difference =
            static_cast<std::intptr_t>(sequence) - static_cast<std::intptr_t>(position + 1);
        // A filled cell holds its position plus one.
        if (difference == 0) {
            if (dequeuePosition_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                break;
        } else if (difference < 0) {
            // Either nothing waits, or a producer has claimed this place and not yet published it.
            // Messages behind it wait too, which keeps the order.
            return false;
        } else {
            position = dequeuePosition_.load(std::memory_order_relaxed);
        }
    }
    message.handler = cell->message.handler;
    message.context = cell->message.context;
    message.size = cell->message.size;
    std::memcpy(message.payload, cell->message.payload, message.size);
    // Opens the cell to the producer one lap on: position 5 is published as 6 and freed as 4101,
    // and 4101 & 4095 is cell 5 again.
    cell->sequence.store(position + mask + 1, std::memory_order_release);
    return true;
}

// A snapshot that other threads may outdate at once. A place claimed but not yet published counts
// as empty.
bool RenderMessageQueue::empty() const noexcept {
    const std::size_t position = dequeuePosition_.load(std::memory_order_acquire);
    const std::size_t sequence = cells_[position & (kCapacity - 1)].sequence.load(std::memory_order_acquire);
    return sequence != position + 1;
}

std::size_t RenderMessageQueue::drain() { return drainSkipping(nullptr); }

// Messages of other contexts are not put back: their handlers run here, on the calling thread.
// Null is ignored, since drainSkipping takes it to mean that nothing is skipped.
void RenderMessageQueue::forget(const void* context) {
    if (context != nullptr)
        drainSkipping(context);
}

std::size_t RenderMessageQueue::drainSkipping(const void* context) {
    std::lock_guard lock(consumer_);
    std::size_t count = 0;
    Message message;
    while (tryPop(message)) {
        if (context != nullptr && message.context == context)
            continue;
        // The message is a local copy and its cell is already free, so the handler may push or
        // drain again. Skipped messages are not counted.
        message.handler(message.context, message.payload, message.size);
        ++count;
    }
    reportDrops();
    return count;
}

// Call with consumer_ held, as the reported totals are plain integers. Only the growth since the
// last report is printed: 10 drops with 7 already reported gives 3.
void RenderMessageQueue::reportDrops() {
    const auto dropped = droppedCount();
    if (dropped == droppedReported_)
        return;
    const auto lost = lostCompletions_.load(std::memory_order_relaxed);
    const std::string completions =
        lost == lostCompletionsReported_
            ? ""
            : " " + std::to_string(lost - lostCompletionsReported_) +
                  " of them completions: what was to follow them on the main thread will not run.";
    Console::writeDirect("RenderMessageQueue::WARNING: " + std::to_string(dropped - droppedReported_) +
                             " render-thread messages were dropped (queue full or message too long)." +
                             completions + "\n",
                         Console::Stream::Error);
    droppedReported_ = dropped;
    lostCompletionsReported_ = lost;
}

} // namespace platform

#include "platform/audio/ControllerChangeOverflow.h"

namespace platform {

namespace {

// A place's state word: bit 0 while a writer holds it, bit 1 while a change
// waits, a generation above them, so that a reader sees any write in between.
constexpr std::uint64_t kPlaceWriting = 1;
constexpr std::uint64_t kPlaceWaiting = 2;
constexpr std::uint64_t kPlaceGeneration = 4;

static_assert((ControllerChangeOverflow::kPlaces & (ControllerChangeOverflow::kPlaces - 1)) == 0);

} // namespace

struct ControllerChangeOverflow::Place {
    std::atomic<std::uint64_t> state{0};
    std::atomic<std::uint32_t> key{0};
    std::atomic<AUEventSampleTime> time{0};
    std::atomic<std::uint64_t> order{0};
    std::atomic<std::uint8_t> value{0};
};

ControllerChangeOverflow::ControllerChangeOverflow() : places_(new Place[kPlaces]) {}

ControllerChangeOverflow::~ControllerChangeOverflow() = default;

bool ControllerChangeOverflow::holds(std::size_t length, const std::uint8_t* bytes) noexcept {
    return length == 3 && bytes && (bytes[0] & 0xF0) == 0xB0 && bytes[1] < 0x80 && bytes[2] < 0x80;
}

std::size_t ControllerChangeOverflow::placeOf(std::uint32_t key) noexcept {
    // Channel and controller in the low bits; each further cable shifts them.
    const std::uint32_t index = key - 1;
    return (index + (index >> 11) * 0x2C1u) & (kPlaces - 1);
}

ControllerChangeOverflow::Written ControllerChangeOverflow::write(const Change& change, std::uint64_t clearedBelow,
                                                                  bool onlyOverItsController) noexcept {
    const std::uint32_t key = keyOf(change.cable, change.status, change.controller);
    Place& p = places_[placeOf(key)];
    std::uint64_t s = p.state.load(std::memory_order_relaxed);
    do {
        if (s & kPlaceWriting)
            return Written::refused;
    } while (!p.state.compare_exchange_weak(s, s | kPlaceWriting, std::memory_order_acquire,
                                            std::memory_order_relaxed));
    const bool waits = (s & kPlaceWaiting) && p.order.load(std::memory_order_relaxed) >= clearedBelow;
    Written written = Written::stored;
    if (waits) {
        if (p.key.load(std::memory_order_relaxed) != key)
            written = Written::refused;
        else if (p.order.load(std::memory_order_relaxed) > change.order)
            written = Written::superseded;
        else
            written = Written::replaced;
    } else if (onlyOverItsController) {
        written = Written::refused;
    }
    if (written == Written::refused || written == Written::superseded) {
        p.state.store(s, std::memory_order_release);  // unchanged
        return written;
    }
    p.key.store(key, std::memory_order_relaxed);
    p.time.store(change.time, std::memory_order_relaxed);
    p.order.store(change.order, std::memory_order_relaxed);
    p.value.store(change.value, std::memory_order_relaxed);
    p.state.store(((s & ~(kPlaceWriting | kPlaceWaiting)) + kPlaceGeneration) | kPlaceWaiting,
                  std::memory_order_release);
    waiting_.store(true, std::memory_order_release);
    return written;
}

bool ControllerChangeOverflow::claim(std::size_t place, Change& change) noexcept {
    Place& p = places_[place];
    std::uint64_t s = p.state.load(std::memory_order_acquire);
    if (!(s & kPlaceWaiting))
        return false;
    if (!(s & kPlaceWriting) && p.state.compare_exchange_strong(s, s | kPlaceWriting, std::memory_order_acquire,
                                                                 std::memory_order_relaxed)) {
        const std::uint32_t index = p.key.load(std::memory_order_relaxed) - 1;
        change.time = p.time.load(std::memory_order_relaxed);
        change.order = p.order.load(std::memory_order_relaxed);
        change.cable = std::uint8_t(index >> 11);
        change.status = std::uint8_t(0xB0 | ((index >> 7) & 0x0F));
        change.controller = std::uint8_t(index & 0x7F);
        change.value = p.value.load(std::memory_order_relaxed);
        p.state.store((s & ~kPlaceWaiting) + kPlaceGeneration, std::memory_order_release);
        return true;
    }
    waiting_.store(true, std::memory_order_release);  // look again at the next take
    return false;
}

} // namespace platform

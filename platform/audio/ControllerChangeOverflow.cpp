#include "platform/audio/ControllerChangeOverflow.h"

namespace platform {

namespace {

// A place's state word: bit 0 while a writer fills it, bit 1 while a change
// waits, a generation above them, so that a reader sees any write in between.
constexpr std::uint64_t kWriting = 1;
constexpr std::uint64_t kWaiting = 2;
constexpr std::uint64_t kGeneration = 4;

} // namespace

struct ControllerChangeOverflow::Place {
    std::atomic<std::uint64_t> state{0};
    std::atomic<AUEventSampleTime> time{0};
    std::atomic<std::uint64_t> order{0};
    std::atomic<std::uint32_t> bytes{0};  // status, value and cable; the controller is the place's
};

ControllerChangeOverflow::ControllerChangeOverflow() : places_(new Place[kPlaces]) {}

ControllerChangeOverflow::~ControllerChangeOverflow() = default;

bool ControllerChangeOverflow::holds(std::size_t length, const std::uint8_t* bytes) noexcept {
    return length == 3 && bytes && (bytes[0] & 0xF0) == 0xB0 && bytes[1] < 0x80 && bytes[2] < 0x80;
}

void ControllerChangeOverflow::fill(std::size_t place, std::uint64_t state, const Change& change) noexcept {
    Place& p = places_[place];
    p.time.store(change.time, std::memory_order_relaxed);
    p.order.store(change.order, std::memory_order_relaxed);
    p.bytes.store(std::uint32_t(change.status) | std::uint32_t(change.value) << 8 | std::uint32_t(change.cable) << 16,
                  std::memory_order_relaxed);
    p.state.store(((state & ~(kWriting | kWaiting)) + kGeneration) | kWaiting, std::memory_order_release);
    waiting_.store(true, std::memory_order_release);
}

bool ControllerChangeOverflow::write(const Change& change, bool& superseded) noexcept {
    const std::size_t place = std::size_t(change.status & 0x0F) * 128 + (change.controller & 0x7F);
    std::atomic<std::uint64_t>& state = places_[place].state;
    std::uint64_t s = state.load(std::memory_order_relaxed);
    do {
        if (s & kWriting)
            return false;
    } while (!state.compare_exchange_weak(s, s | kWriting, std::memory_order_acquire, std::memory_order_relaxed));
    superseded = (s & kWaiting) != 0;
    fill(place, s, change);
    return true;
}

bool ControllerChangeOverflow::restore(std::size_t place, const Change& change) noexcept {
    std::atomic<std::uint64_t>& state = places_[place].state;
    std::uint64_t s = state.load(std::memory_order_relaxed);
    do {
        if (s & (kWriting | kWaiting))
            return false;
    } while (!state.compare_exchange_weak(s, s | kWriting, std::memory_order_acquire, std::memory_order_relaxed));
    fill(place, s, change);
    return true;
}

bool ControllerChangeOverflow::claim(std::size_t place, Change& change) noexcept {
    Place& p = places_[place];
    std::uint64_t s = p.state.load(std::memory_order_acquire);
    if (!(s & kWaiting))
        return false;
    if (!(s & kWriting)) {
        change.time = p.time.load(std::memory_order_relaxed);
        change.order = p.order.load(std::memory_order_relaxed);
        const std::uint32_t bytes = p.bytes.load(std::memory_order_relaxed);
        change.status = std::uint8_t(bytes);
        change.value = std::uint8_t(bytes >> 8);
        change.cable = std::uint8_t(bytes >> 16);
        change.controller = std::uint8_t(place % 128);
        // Unchanged state: no writer began since the load, so the fields belong together.
        if (p.state.compare_exchange_strong(s, s & ~kWaiting, std::memory_order_acq_rel, std::memory_order_relaxed))
            return true;
    }
    waiting_.store(true, std::memory_order_release);  // look again at the next take
    return false;
}

} // namespace platform

#include "platform/foundation/Timer.h"

#include "platform/foundation/RunLoop.h"

namespace platform {

Timer::Timer(double interval, bool repeats, Block block)
    : interval_(interval > 0.0 ? interval : 0.0001), repeats_(repeats), block_(std::move(block)) {}

std::shared_ptr<Timer> Timer::scheduledTimer(double interval, bool repeats, Block block) {
    return scheduledTimer(RunLoop::main(), interval, repeats, std::move(block));
}

std::shared_ptr<Timer> Timer::scheduledTimer(RunLoop& runLoop, double interval, bool repeats, Block block) {
    auto timer = std::make_shared<Timer>(interval, repeats, std::move(block));
    runLoop.addTimer(timer);
    return timer;
}

// An invalidated timer lets go of its block at once (or, when the block itself
// invalidates it, right after the block returns), so whatever the block holds
// is released without waiting for the run loop's next pass.
void Timer::invalidate() {
    valid_ = false;
    if (!firing_)
        block_ = nullptr;
}

void Timer::fire() {
    // The block may invalidate the timer or drop the last outside reference.
    auto keepAlive = shared_from_this();
    if (!block_)
        return;
    firing_ = true;
    block_(*this);
    firing_ = false;
    if (!valid_)
        block_ = nullptr;
}

} // namespace platform
